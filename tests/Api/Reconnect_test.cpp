// The loss callback's lifetime and connecting a handle again, as a host sees them: no callback once
// OX_CamL_DestroyHandle or a new registration has returned (so the host may free the context at
// once), callbacks that destroy their own handle, and Brindle_Reconnect after a loss and a replug.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "support/HostSession.h"

using namespace brindle::test;
using Reconnect = HostSession;

namespace {

// A callback that stays inside until `release` is set (at most 2 s), then writes to its context:
// into freed memory, if the library let the host free it meanwhile.
struct Slow {
  std::atomic<bool> inside{false};
  std::atomic<bool> release{false};
  std::atomic<int> calls{0};
} g_slow;
struct Context {
  int calls = 0;
};
void CAML_CALL SlowCallBack(uint32_t, void* user) {
  g_slow.inside = true;
  Within(std::chrono::seconds(2), [] { return g_slow.release.load(); });
  static_cast<Context*>(user)->calls++;
  g_slow.calls++;
  g_slow.inside = false;
}
void CAML_CALL Other(uint32_t, void*) {}

struct SelfDestroy {
  CAML_HANDLE handle = nullptr;
  std::atomic<uint32_t> registered{0xFFFFFFFF}, destroyed{0xFFFFFFFF};
} g_self;
void CAML_CALL DestroyFromInside(uint32_t, void*) {
  g_self.registered = Api().OX_CamL_RegisterExceptionCallBack(g_self.handle, &Other, nullptr);
  g_self.destroyed = Api().OX_CamL_DestroyHandle(g_self.handle);
}

std::atomic<int> g_losses{0};
void CAML_CALL CountLoss(uint32_t message, void*) {
  if (message == CAML_EXCEPTION_LINK_LOST) g_losses++;
}

}  // namespace

// Ending the registration while its callback runs: the call returns only after the callback, and
// the context freed right after is never touched.
TEST_F(Reconnect, NoCallbackAfterDestroyOrANewRegistrationReturns) {
  StartCameras({"CB-1", "CB-2"});
  for (bool destroy : {true, false}) {
    CAML_HANDLE h = Open(destroy ? "CB-1" : "CB-2");
    ASSERT_NE(h, nullptr);
    g_slow.inside = false;
    g_slow.release = false;
    auto* context = new Context;
    ASSERT_EQ(Api().OX_CamL_RegisterExceptionCallBack(h, &SlowCallBack, context), CAML_STATUS_OK);
    ASSERT_TRUE(m_cams[destroy ? 0 : 1]->Unplug());
    ASSERT_TRUE(Within(std::chrono::seconds(20), [] { return g_slow.inside.load(); })) << "no loss notice";
    if (destroy) {
      EXPECT_EQ(Api().OX_CamL_DestroyHandle(h), CAML_STATUS_OK);
    } else {
      EXPECT_EQ(Api().OX_CamL_RegisterExceptionCallBack(h, &Other, nullptr), CAML_STATUS_OK);
    }
    EXPECT_FALSE(g_slow.inside.load()) << (destroy ? "destroy" : "registration") << " returned during the callback";
    g_slow.release = true;
    delete context;
    if (!destroy) {
      EXPECT_EQ(Api().OX_CamL_DestroyHandle(h), CAML_STATUS_OK);
    }
  }
  EXPECT_EQ(g_slow.calls.load(), 2);
}

TEST_F(Reconnect, ACallbackMayRegisterAgainAndDestroyItsOwnHandle) {
  StartCameras({"CB-3"});
  g_self.handle = Open("CB-3");
  ASSERT_NE(g_self.handle, nullptr);
  ASSERT_EQ(Api().OX_CamL_RegisterExceptionCallBack(g_self.handle, &DestroyFromInside, nullptr), CAML_STATUS_OK);
  ASSERT_TRUE(m_cams[0]->Unplug());
  ASSERT_TRUE(Within(std::chrono::seconds(20), [] { return g_self.destroyed.load() != 0xFFFFFFFF; }))
      << "the callback did not come back";
  EXPECT_EQ(g_self.registered.load(), CAML_STATUS_OK);
  EXPECT_EQ(g_self.destroyed.load(), CAML_STATUS_OK);
  EXPECT_EQ(Api().OX_CamL_DestroyHandle(g_self.handle), CAML_STATUS_BAD_HANDLE);
}

TEST_F(Reconnect, AfterALossAndAReplugTheHandleConnectsAgainKeepingItsCallback) {
  StartCameras({"RC-1"});
  CAML_HANDLE h = Open("RC-1");
  ASSERT_NE(h, nullptr);
  g_losses = 0;
  ASSERT_EQ(Api().OX_CamL_RegisterExceptionCallBack(h, &CountLoss, nullptr), CAML_STATUS_OK);
  ASSERT_EQ(Api().OX_CamL_SetSerialTimeOut(h, 300), CAML_STATUS_OK);
  const std::vector<uint8_t> data = Pattern(16, 4);
  ASSERT_EQ(Api().OX_CamL_WriteMem(h, data.data(), map::kScratch, 16), CAML_STATUS_OK);

  // The 26 keep their rule: a handle connects once.
  ASSERT_EQ(Api().OX_CamL_DisConnectDevice(h), CAML_STATUS_OK);
  EXPECT_EQ(Api().OX_CamL_ConnectDevice(h), CAML_STATUS_CONNECT_FAILED);
  EXPECT_NE(LastErrorText().find("Node map already created"), std::string::npos) << LastErrorText();
  ASSERT_EQ(Api().Brindle_Reconnect(h, 0), CAML_STATUS_OK) << LastErrorText();
  EXPECT_NE(Api().OX_CamL_IsDeviceConnected(h), 0);

  for (int round = 1; round <= 2; ++round) {
    ASSERT_TRUE(m_cams[0]->Unplug());
    ASSERT_TRUE(Within(std::chrono::seconds(20), [&] { return g_losses.load() == round; })) << round;
    EXPECT_EQ(Api().OX_CamL_IsDeviceConnected(h), 0);
    EXPECT_EQ(Api().Brindle_Reconnect(h, 0), CAML_STATUS_CONNECT_FAILED) << "nothing answers yet";
    ASSERT_TRUE(m_cams[0]->Replug());
    ASSERT_EQ(Api().Brindle_Reconnect(h, 0), CAML_STATUS_OK) << LastErrorText();
    EXPECT_NE(Api().OX_CamL_IsDeviceConnected(h), 0);
    std::vector<uint8_t> back(16);
    ASSERT_EQ(Api().OX_CamL_ReadMem(h, back.data(), map::kScratch, 16), CAML_STATUS_OK);
    EXPECT_EQ(back, data);
    char serial[64] = {};
    EXPECT_EQ(Api().Brindle_GetString(h, "DeviceSerialNumber", serial, sizeof serial, nullptr), CAML_STATUS_OK);
    EXPECT_STREQ(serial, "RC-1");
  }
  EXPECT_EQ(Api().Brindle_Reconnect(h, 1), CAML_STATUS_BAD_PARAMETER);
  EXPECT_EQ(Api().Brindle_Reconnect(nullptr, 0), CAML_STATUS_BAD_HANDLE);
  EXPECT_EQ(Api().OX_CamL_DestroyHandle(h), CAML_STATUS_OK);
}

TEST_F(Reconnect, AnotherCameraOnThePortIsRefused) {
  StartCameras({"RC-2"});
  CAML_HANDLE h = Open("RC-2");
  ASSERT_NE(h, nullptr);
  // The same port, another camera behind it: a new virtual camera takes the place of the first.
  CamSim other;
  ASSERT_TRUE(other.Start({"--serial", "RC-9"})) << other.Error();
  CamL_DEV_INFO info{};
  std::memcpy(info.chPortName, other.Port().data(), other.Port().size());
  std::memcpy(info.chSerialNumber, "RC-2", 4);
  std::memcpy(info.chManufacturerName, "Brindle", 7);
  std::memcpy(info.chModelName, "CamSim-CL", 9);
  std::memcpy(info.chFamilyName, "VirtualCamera", 13);
  std::memcpy(info.chDeviceVersion, "1.0.0", 5);
  CAML_HANDLE wrong = nullptr;
  ASSERT_EQ(Api().OX_CamL_CreateHandle(&wrong, 0, &info), CAML_STATUS_OK);
  EXPECT_EQ(Api().Brindle_Reconnect(wrong, 0), CAML_STATUS_CONNECT_FAILED);
  EXPECT_NE(LastErrorText().find("serial RC-9, not"), std::string::npos) << LastErrorText();
  EXPECT_EQ(Api().OX_CamL_IsDeviceConnected(wrong), 0);
  EXPECT_EQ(Api().OX_CamL_DestroyHandle(wrong), CAML_STATUS_OK);
  EXPECT_EQ(Api().OX_CamL_DestroyHandle(h), CAML_STATUS_OK);
}
