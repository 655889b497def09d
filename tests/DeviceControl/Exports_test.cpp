// The device-control exports: handle checks and null arguments, the saved list while connected,
// a callback that disconnects through the interface, baud calls on an unconnected handle.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "CameraFixture.h"

using namespace devctltest;

namespace {

// Drives the exported C interface with handles that were never created, live but unconnected,
// connected, and already destroyed. The fixture tests start a simulated camera, create a handle
// from its record and check three things together: returned statuses, the process-wide connected
// value and captured log lines. The loss tests register a callback, unplug the camera and poll an
// atomic counter until the callback has stored what its own interface calls returned. Creating
// comes before connecting, and the callback's data is filled in before it is registered.
TEST(DeviceExports, BadHandlesAndNullArguments) {
  int notAHandle = 0;
  // A non-null pointer that no create call returned, so refusing it takes more than a null test.
  CAML_HANDLE bad = &notAHandle;
  uint8_t buf[8] = {};
  uint32_t value = 0;
  for (CAML_HANDLE h : {bad, static_cast<CAML_HANDLE>(nullptr)}) {
    EXPECT_EQ(OX_CamL_ConnectDevice(h), CAML_STATUS_BAD_HANDLE);
    EXPECT_EQ(OX_CamL_DisConnectDevice(h), CAML_STATUS_BAD_HANDLE);
    // This export returns a plain 0 or 1, so a bad handle reads as "not connected" instead of
    // giving a status.
    EXPECT_EQ(OX_CamL_IsDeviceConnected(h), 0);
    EXPECT_EQ(OX_CamL_GetGenICamXML(h, buf, sizeof(buf), &value), CAML_STATUS_BAD_HANDLE);
    EXPECT_EQ(OX_CamL_GetGenICamZIP(h, buf, sizeof(buf), &value), CAML_STATUS_BAD_HANDLE);
    EXPECT_EQ(OX_CamL_ReadMem(h, buf, 0, 4), CAML_STATUS_BAD_HANDLE);
    EXPECT_EQ(OX_CamL_WriteMem(h, buf, 0, 4), CAML_STATUS_BAD_HANDLE);
    EXPECT_EQ(OX_CamL_RegisterExceptionCallBack(h, nullptr, nullptr), CAML_STATUS_BAD_HANDLE);
    EXPECT_EQ(OX_CamL_SetDeviceBaudrate(h, CAML_BAUDRATE_9600), CAML_STATUS_BAD_HANDLE);
    EXPECT_EQ(OX_CamL_GetDeviceBaudrate(h, &value), CAML_STATUS_BAD_HANDLE);
    EXPECT_EQ(OX_CamL_GetSupportDeviceBaudrate(h, &value), CAML_STATUS_BAD_HANDLE);
    EXPECT_EQ(OX_CamL_SetSerialTimeOut(h, 100), CAML_STATUS_BAD_HANDLE);
  }
  EXPECT_EQ(OX_CamL_EnumDevice(nullptr), CAML_STATUS_BAD_PARAMETER);
  EXPECT_EQ(OX_CamL_GetSerialPortList(nullptr), CAML_STATUS_BAD_PARAMETER);
  EXPECT_EQ(OX_CamL_SetEnumSerialPorts(nullptr), CAML_STATUS_BAD_PARAMETER);

  // A live handle (never connected): null outputs are refused, the ZIP is not offered.
  CamL_DEV_INFO rec;
  std::memset(&rec, 0, sizeof(rec));
  // The copied lengths leave out the terminating zero: 14 is exactly the text, and the bytes after
  // it stay zero from the memset.
  std::memcpy(rec.chPortName, "brindle-absent", 14);
  std::memcpy(rec.chSerialNumber, "S", 1);
  CAML_HANDLE h = nullptr;
  ASSERT_EQ(OX_CamL_CreateHandle(&h, 0, &rec), CAML_STATUS_OK);
  // All output arguments are null here, yet the answer is the unsupported status: it takes
  // precedence over the argument check.
  EXPECT_EQ(OX_CamL_GetGenICamZIP(h, nullptr, 0, nullptr), CAML_STATUS_UNSUPPORTED);
  EXPECT_EQ(OX_CamL_GetGenICamXML(h, nullptr, 0, &value), CAML_STATUS_BAD_PARAMETER);
  EXPECT_EQ(OX_CamL_GetGenICamXML(h, buf, 0, nullptr), CAML_STATUS_BAD_PARAMETER);
  // Starting from 5 proves that the call writes the length: before any connection there is no
  // description, so a zero-sized buffer suffices and 0 is reported.
  value = 5;
  EXPECT_EQ(OX_CamL_GetGenICamXML(h, buf, 0, &value), CAML_STATUS_OK);
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(OX_CamL_ReadMem(h, nullptr, 0, 4), CAML_STATUS_BAD_PARAMETER);
  EXPECT_EQ(OX_CamL_WriteMem(h, nullptr, 0, 4), CAML_STATUS_BAD_PARAMETER);
  EXPECT_EQ(OX_CamL_GetDeviceBaudrate(h, nullptr), CAML_STATUS_BAD_PARAMETER);
  EXPECT_EQ(OX_CamL_GetSupportDeviceBaudrate(h, nullptr), CAML_STATUS_BAD_PARAMETER);
  // Disconnecting a handle that never connected succeeds, and the handle stays valid for the
  // destroy below.
  EXPECT_EQ(OX_CamL_DisConnectDevice(h), CAML_STATUS_OK);
  EXPECT_EQ(OX_CamL_IsDeviceConnected(h), 0);
  EXPECT_EQ(OX_CamL_DestroyHandle(h), CAML_STATUS_OK);
}

class ExportsCamera : public Camera {};

// Shared between the test and the callback, which may run on another thread, hence the atomics.
// The initial all-ones values differ from the expected results of 0, so a callback that stored
// nothing cannot pass. The handle is a plain field and has to be set before registration.
struct InsideCallback {
  CAML_HANDLE handle = nullptr;
  std::atomic<int> calls{0};
  std::atomic<uint32_t> disconnect{0xFFFFFFFFu};
  std::atomic<uint8_t> connectedAfter{0xFF};
};

// The counter is raised last, so a test that sees calls equal to 1 also sees both stored results.
void CAML_CALL DisconnectInside(uint32_t, void* user) {
  auto* c = static_cast<InsideCallback*>(user);
  c->disconnect = OX_CamL_DisConnectDevice(c->handle);
  c->connectedAfter = OX_CamL_IsDeviceConnected(c->handle);
  c->calls++;
}

// Asks for the connected state after the destroy on purpose: the handle is invalid by then and has
// to read as 0. The counter again comes last.
void CAML_CALL DestroyInside(uint32_t, void* user) {
  auto* c = static_cast<InsideCallback*>(user);
  c->disconnect = OX_CamL_DestroyHandle(c->handle);
  c->connectedAfter = OX_CamL_IsDeviceConnected(c->handle);
  c->calls++;
}

// Polls every 10 ms and tests the condition before the deadline, so it is evaluated at least once
// even with ms at 0. The steady clock keeps the wait unaffected by system time changes.
bool Within(int ms, const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST_F(ExportsCamera, SavedListWhileConnectedAndADisconnectFromInsideTheCallback) {
  CamSim cam;
  CamL_DEV_INFO record;
  ASSERT_TRUE(StartCamera(cam, {"--serial", "EXP1"}, &record));
  // Puts the profile folder under this camera's own directory, so files kept there do not mix with
  // another test's.
  ScopedEnv env("ALLUSERSPROFILE", (cam.Dir() + "/p").c_str());
  CamL_DEV_INFO_LIST saved;
  // Taken before connecting, as the reference that the later discovery is compared with.
  ASSERT_EQ(OX_CamL_EnumDevice(&saved), CAML_STATUS_OK);
  ASSERT_EQ(saved.nDeviceNum, 1u);

  CAML_HANDLE h = nullptr;
  ASSERT_EQ(OX_CamL_CreateHandle(&h, 0, &saved.stDevInfo[0]), CAML_STATUS_OK);
  ASSERT_EQ(OX_CamL_ConnectDevice(h), CAML_STATUS_OK);
  EXPECT_EQ(OX_CamL_IsDeviceConnected(h), 1);
  // A short timeout lets unanswered reads fail quickly, so the loss is noticed well within the
  // wait below.
  ASSERT_EQ(OX_CamL_SetSerialTimeOut(h, 100), CAML_STATUS_OK);
  InsideCallback inside;
  inside.handle = h;
  ASSERT_EQ(OX_CamL_RegisterExceptionCallBack(h, &DisconnectInside, &inside), CAML_STATUS_OK);

  // While connected, discovery hands out the saved list, even with the camera gone.
  ASSERT_TRUE(cam.Unplug());
  CamL_DEV_INFO_LIST list;
  // The fill pattern exposes any byte that discovery leaves unwritten, because the comparison
  // covers the whole structure and not just the one used entry.
  std::memset(&list, 0x3C, sizeof(list));
  ASSERT_EQ(OX_CamL_EnumDevice(&list), CAML_STATUS_OK);
  EXPECT_EQ(std::memcmp(&list, &saved, sizeof(list)), 0);

  // The loss notice disconnects through the interface from inside the callback.
  ASSERT_TRUE(Within(15000, [&] { return inside.calls.load() == 1; }));
  EXPECT_EQ(inside.disconnect.load(), CAML_STATUS_OK);
  EXPECT_EQ(inside.connectedAfter.load(), 0);
  EXPECT_EQ(OX_CamL_IsDeviceConnected(h), 0);
  EXPECT_EQ(g_bDevConnected.load(), 0);
  // The disconnect inside the callback ended the connection but not the handle, so destroying it
  // still succeeds.
  EXPECT_EQ(OX_CamL_DestroyHandle(h), CAML_STATUS_OK);
  // Checked again after the destroy: the teardown must not deliver a second notice.
  EXPECT_EQ(inside.calls.load(), 1);
  EXPECT_EQ(m_log->Count("Warning", "BeatHeartThread Exception exit"), 1) << m_log->Dump();
  // Exactly three failed reads are expected for one loss. Only the prefix is matched because an
  // error value follows it.
  EXPECT_EQ(m_log->CountPrefix("Error", "[ReadMem]Read Failed, Error["), 3) << m_log->Dump();
  EXPECT_EQ(m_log->CountPrefix("Info", "CML HeartBeat End, ThreadId["), 1) << m_log->Dump();
}

TEST_F(ExportsCamera, ACallbackMayDestroyItsHandle) {
  CamSim cam;
  CamL_DEV_INFO record;
  ASSERT_TRUE(StartCamera(cam, {"--serial", "EXP3"}, &record));
  ScopedEnv env("ALLUSERSPROFILE", (cam.Dir() + "/p").c_str());
  CAML_HANDLE h = nullptr;
  ASSERT_EQ(OX_CamL_CreateHandle(&h, 0, &record), CAML_STATUS_OK);
  ASSERT_EQ(OX_CamL_ConnectDevice(h), CAML_STATUS_OK);
  ASSERT_EQ(OX_CamL_SetSerialTimeOut(h, 100), CAML_STATUS_OK);
  InsideCallback inside;
  inside.handle = h;
  ASSERT_EQ(OX_CamL_RegisterExceptionCallBack(h, &DestroyInside, &inside), CAML_STATUS_OK);
  // From here the callback owns the teardown, so the test makes no further call on the handle
  // until the callback has finished.
  ASSERT_TRUE(cam.Unplug());
  ASSERT_TRUE(Within(15000, [&] { return inside.calls.load() == 1; }));
  EXPECT_EQ(inside.disconnect.load(), CAML_STATUS_OK);
  EXPECT_EQ(inside.connectedAfter.load(), 0);
  // Destroyed once already, the handle is now refused like one that never existed.
  EXPECT_EQ(OX_CamL_DestroyHandle(h), CAML_STATUS_BAD_HANDLE);
}

TEST_F(ExportsCamera, BaudCallsOnAnUnconnectedHandleLeaveThePortFree) {
  CamSim cam;
  CamL_DEV_INFO record;
  ASSERT_TRUE(StartCamera(cam, {"--serial", "EXP2"}, &record));
  ScopedEnv env("ALLUSERSPROFILE", (cam.Dir() + "/p").c_str());
  CAML_HANDLE a = nullptr, b = nullptr;
  ASSERT_EQ(OX_CamL_CreateHandle(&a, 0, &record), CAML_STATUS_OK);
  ASSERT_EQ(OX_CamL_CreateHandle(&b, 0, &record), CAML_STATUS_OK);
  uint32_t rate = 0, mask = 0;
  ASSERT_EQ(OX_CamL_GetDeviceBaudrate(a, &rate), CAML_STATUS_OK);
  // Rates are single-bit codes, not baud numbers, which is why the supported rates below can be
  // tested as a mask.
  EXPECT_EQ(rate, static_cast<uint32_t>(CAML_BAUDRATE_9600));
  ASSERT_EQ(OX_CamL_GetSupportDeviceBaudrate(a, &mask), CAML_STATUS_OK);
  EXPECT_NE(mask & CAML_BAUDRATE_9600, 0u);
  // Setting the rate already in use leaves the camera at 9600 for the connection that follows.
  EXPECT_EQ(OX_CamL_SetDeviceBaudrate(a, CAML_BAUDRATE_9600), CAML_STATUS_OK);
  EXPECT_EQ(g_bDevConnected.load(), 0);
  EXPECT_EQ(OX_CamL_IsDeviceConnected(a), 0);
  // The other handle connects: nothing of the temporary connections holds the port.
  EXPECT_EQ(OX_CamL_ConnectDevice(b), CAML_STATUS_OK);
  // Both handles were created from the same record, so they compete for one port and the second is
  // turned away.
  EXPECT_EQ(OX_CamL_ConnectDevice(a), CAML_STATUS_PORT_IN_USE);
  // Destroyed while still connected: the destroy itself has to end the connection, as the final
  // check for 0 confirms.
  EXPECT_EQ(OX_CamL_DestroyHandle(b), CAML_STATUS_OK);
  EXPECT_EQ(OX_CamL_DestroyHandle(a), CAML_STATUS_OK);
  EXPECT_EQ(g_bDevConnected.load(), 0);
}

// Two cameras through the interface: destroying or disconnecting one handle leaves the other
// connected, and its baud calls use its own connection.
TEST_F(ExportsCamera, OneHandlesTeardownLeavesAnotherConnected) {
  CamSim camA, camB;
  CamL_DEV_INFO recordA, recordB;
  ASSERT_TRUE(StartCamera(camA, {"--serial", "EXPA"}, &recordA));
  ASSERT_TRUE(StartCamera(camB, {"--serial", "EXPB"}, &recordB));
  ScopedEnv env("ALLUSERSPROFILE", (camA.Dir() + "/p").c_str());
  CAML_HANDLE a = nullptr, b = nullptr;
  ASSERT_EQ(OX_CamL_CreateHandle(&a, 0, &recordA), CAML_STATUS_OK);
  ASSERT_EQ(OX_CamL_ConnectDevice(a), CAML_STATUS_OK);
  // Round 0 disconnects the second handle before destroying it; round 1 destroys it while
  // connected. Both paths must spare the first.
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(OX_CamL_CreateHandle(&b, 0, &recordB), CAML_STATUS_OK);
    ASSERT_EQ(OX_CamL_ConnectDevice(b), CAML_STATUS_OK);
    if (round == 0) {
      EXPECT_EQ(OX_CamL_DisConnectDevice(b), CAML_STATUS_OK);
    }
    EXPECT_EQ(OX_CamL_DestroyHandle(b), CAML_STATUS_OK);
    uint32_t rate = 0;
    EXPECT_EQ(OX_CamL_GetDeviceBaudrate(a, &rate), CAML_STATUS_OK) << round;
    EXPECT_EQ(OX_CamL_IsDeviceConnected(a), 1) << round;
    uint8_t value[4];
    // A real read shows that the first camera's link still works, beyond what the connected state
    // claims.
    EXPECT_EQ(OX_CamL_ReadMem(a, value, brindle::camsim::map::kScratch, 4), CAML_STATUS_OK) << round;
    // The process-wide value must still be 1 after the other handle is gone, and falls to 0 once
    // the first is destroyed too.
    EXPECT_EQ(g_bDevConnected.load(), 1) << round;
  }
  EXPECT_EQ(OX_CamL_DestroyHandle(a), CAML_STATUS_OK);
  EXPECT_EQ(g_bDevConnected.load(), 0);
}

}  // namespace
