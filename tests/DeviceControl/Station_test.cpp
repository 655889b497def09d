// Discovery with its own arguments and handles for exactly the camera asked for, against virtual
// cameras on real ports: cameras held by this process's handles, held elsewhere, silent, damaged,
// slow; several threads at once; by port (any name of it), serial number and user-defined name.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BrindleExt.h"
#include "CameraFixture.h"
#include "Platform/SerialPort.h"

using namespace devctltest;

namespace {

// Returns the result by pointer with every field zeroed except nSize, which is set before the
// call. The call must answer CAML_STATUS_OK even when no camera is found; callers tell the cases
// apart by nCameraNum and the port rows. The tests use workers = 1 for the calling thread and 0
// for worker threads.
std::unique_ptr<BRINDLE_DISCOVERY> Discover(const std::vector<std::string>& ports, uint32_t workers = 0) {
  auto result = std::make_unique<BRINDLE_DISCOVERY>();
  result->nSize = sizeof(BRINDLE_DISCOVERY);
  std::vector<const char*> names;
  // These pointers lead into the strings of ports, which the caller keeps alive until the call
  // returns.
  for (const std::string& p : ports) names.push_back(p.c_str());
  EXPECT_EQ(Brindle_DiscoverCameras(names.data(), static_cast<uint32_t>(names.size()), 0, 0, workers, result.get()),
            CAML_STATUS_OK);
  return result;
}

// Finds a row by the exact port name, so the tests do not depend on the order of the rows. The
// pointer leads into d and is valid only as long as d is; null means that the port has no row.
const BRINDLE_PORT_RESULT* RowOf(const BRINDLE_DISCOVERY& d, const std::string& port) {
  for (uint32_t i = 0; i < d.nPortNum; ++i)
    if (port == d.stPorts[i].chPortName) return &d.stPorts[i];
  return nullptr;
}

// Read this right after the call under test, before another library call can replace the text. In
// a gtest message (<< LastError()) it runs only when the check has failed.
std::string LastError() {
  char text[BRINDLE_LAST_ERROR_TEXT_SIZE] = {};
  Brindle_GetLastErrorText(text, sizeof text);
  return text;
}

// Goes through FieldText because a device record's text field may fill all its 64 bytes and then
// has no zero byte to end it.
std::string Serial(const CamL_DEV_INFO& info) { return brindle::devctl::FieldText(info.chSerialNumber); }

// Owns the virtual cameras and the handles of one test. Tests add to both through Start and
// Connect, or push a handle they created themselves, and leave the clean-up to TearDown.
class Station : public Camera {
 protected:
  // Starts a camera and lists its port; false (with a failure) when it does not start.
  CamSim& Start(const std::vector<std::string>& options) {
    // Each camera sits behind a unique_ptr, so the reference returned here stays valid when later
    // calls make the vector grow.
    m_cams.push_back(std::make_unique<CamSim>());
    CamSim& cam = *m_cams.back();
    EXPECT_TRUE(cam.Start(options)) << cam.Error();
    MakeListed({cam.Port()});
    return cam;
  }
  void TearDown() override {
    // Handles go first, while their cameras still run: m_cams is destroyed only with the fixture
    // object, after TearDown.
    for (CAML_HANDLE h : m_handles) OX_CamL_DestroyHandle(h);
    Camera::TearDown();
  }
  CAML_HANDLE Connect(const CamL_DEV_INFO& info) {
    CAML_HANDLE h = nullptr;
    EXPECT_EQ(OX_CamL_CreateHandle(&h, 0, &info), CAML_STATUS_OK);
    EXPECT_EQ(OX_CamL_ConnectDevice(h), CAML_STATUS_OK) << LastError();
    // Recorded even when connecting failed, so TearDown destroys the handle in either case.
    // Callers must not destroy it themselves.
    m_handles.push_back(h);
    return h;
  }
  std::vector<std::unique_ptr<CamSim>> m_cams;
  std::vector<CAML_HANDLE> m_handles;
};

// Sets up six ports that each end in a different outcome and asks for all of them in one call,
// while one camera is connected through a handle of this process.
TEST_F(Station, EveryPortIsAnsweredWhileACameraIsConnectedAndEachSaysWhatItFound) {
  CamSim& here = Start({"--serial", "ST-0001", "--user-name", "left"});
  CamSim& free = Start({"--serial", "ST-0002"});
  CamSim& held = Start({"--serial", "ST-0003"});
  CamSim& damaged = Start({"--serial", "ST-0004", "--corrupt-every", "1"});
  CamSim& slow = Start({"--serial", "ST-0005", "--pending-ms", "2000", "--pending-count", "100"});
  CamSim& silent = Start({"--serial", "ST-0006"});
  // The camera starts normally, so it has a port name to ask for, and is then unplugged: the port
  // stays in the request but nobody answers on it.
  ASSERT_TRUE(silent.Unplug());
  // Start reports failures with EXPECT and carries on; this stops the test before it works with a
  // camera that never started.
  ASSERT_FALSE(HasFailure());

  // The saved list of the 26 exports: here's camera alone.
  const CamL_SERIAL_PORT_LIST sel = Selection({here.Port()});
  // The order matters: this enumeration leaves a saved list of one camera, and the selection is
  // changed only afterwards. A later enumeration that still returns one camera must therefore have
  // used the saved list, not the new selection.
  ASSERT_EQ(OX_CamL_SetEnumSerialPorts(&sel), CAML_STATUS_OK);
  CamL_DEV_INFO_LIST before{};
  ASSERT_EQ(OX_CamL_EnumDevice(&before), CAML_STATUS_OK);
  const CamL_SERIAL_PORT_LIST all = Selection({});
  ASSERT_EQ(OX_CamL_SetEnumSerialPorts(&all), CAML_STATUS_OK);
  auto first = Discover({here.Port()});
  ASSERT_EQ(first->nCameraNum, 1u);
  EXPECT_STREQ(first->stCameras[0].chUserDefinedName, "left");
  Connect(first->stCameras[0].stDevInfo);
  // Opened through the platform layer and not through a camera handle, so discovery cannot take it
  // for one of its own. It has to stay open until the discovery below is done.
  std::unique_ptr<brindle::platform::ISerialPort> holder;  // another program's hold, as the OS shows it
  std::string detail;
  ASSERT_EQ(brindle::platform::OpenSerialPort(held.Port(), holder, detail), brindle::platform::kSerialOk) << detail;

  auto d = Discover({here.Port(), free.Port(), held.Port(), damaged.Port(), slow.Port(), silent.Port()});
  ASSERT_EQ(d->nPortNum, 6u);
  const struct {
    const CamSim& cam;
    uint32_t outcome;
    const char* serial;  // of its camera record, "" none
    const char* detail;  // part of the row's detail
  } expected[] = {
      {here, BRINDLE_PROBE_CONNECTED_HERE, "ST-0001", "held by a handle of this process"},
      {free, BRINDLE_PROBE_CAMERA, "ST-0002", "answered at 9600 baud"},
      {held, BRINDLE_PROBE_BUSY, "", "in use by another program"},
      {damaged, BRINDLE_PROBE_DAMAGED, "", "every answer was damaged"},
      {slow, BRINDLE_PROBE_PENDING_ONLY, "", "asked for more time"},
      {silent, BRINDLE_PROBE_NO_ANSWER, "", "nothing answered at 9600 baud"},
  };
  for (const auto& e : expected) {
    const BRINDLE_PORT_RESULT* row = RowOf(*d, e.cam.Port());
    ASSERT_NE(row, nullptr) << e.cam.Port();
    EXPECT_EQ(row->nOutcome, e.outcome) << e.cam.Port() << ": " << row->chDetail;
    EXPECT_NE(std::string(row->chDetail).find(e.detail), std::string::npos) << row->chDetail;
    // An empty serial stands for a row without a camera. The continue also keeps the index -1 away
    // from stCameras below.
    if (e.serial[0] == '\0') {
      EXPECT_EQ(row->nCamera, -1) << row->chPortName;
      continue;
    }
    ASSERT_GE(row->nCamera, 0) << row->chPortName;
    const BRINDLE_CAMERA_INFO& camera = d->stCameras[row->nCamera];
    EXPECT_EQ(Serial(camera.stDevInfo), e.serial);
    // The two arrays refer to each other: nCamera is an index into stCameras, nPort one into
    // stPorts. Subtracting the array start from the row's address gives its index, so the row at
    // stPorts[3] gives 3.
    EXPECT_EQ(camera.nPort, static_cast<uint32_t>(row - d->stPorts));
    // Checked in both directions: the connected camera must carry the flag and the free one must
    // not.
    EXPECT_EQ((camera.nFlags & BRINDLE_CAMERA_CONNECTED_HERE) != 0, e.outcome == BRINDLE_PROBE_CONNECTED_HERE);
  }
  // Only here and free yield a camera record; the other four ports yield a row alone.
  EXPECT_EQ(d->nCameraNum, 2u);
  EXPECT_STREQ(d->stCameras[RowOf(*d, here.Port())->nCamera].chUserDefinedName, "left");
  EXPECT_GT(RowOf(*d, damaged.Port())->nDamaged, 0u);
  EXPECT_GT(RowOf(*d, slow.Port())->nPending, 0u);
  // nRatesProbed is a bit mask of baud rates. Masking out the one bit checks that 9600 was tried,
  // whatever other rates were.
  EXPECT_EQ(RowOf(*d, silent.Port())->nRatesProbed & CAML_BAUDRATE_9600, static_cast<uint32_t>(CAML_BAUDRATE_9600));

  // The discovery of the 26 exports keeps its rule: the saved list while a camera is connected.
  CamL_DEV_INFO_LIST saved{};
  ASSERT_EQ(OX_CamL_EnumDevice(&saved), CAML_STATUS_OK);
  // Both lists start zeroed, so entries the call leaves alone compare equal too and the whole
  // structure can be compared.
  EXPECT_EQ(std::memcmp(&saved, &before, sizeof saved), 0);
  EXPECT_EQ(saved.nDeviceNum, 1u);
}

// Finding no camera is no error: the status stays CAML_STATUS_OK and the reason for each port is
// found in the last-error text.
TEST_F(Station, ADiscoveryThatFindsNothingSaysWhyInTheLastErrorTextAndTheLog) {
  CamSim& damaged = Start({"--serial", "ST-0011", "--corrupt-every", "1"});
  CamSim& silent = Start({"--serial", "ST-0012"});
  ASSERT_TRUE(silent.Unplug());
  for (uint32_t workers : {1u, 0u}) {  // on the calling thread, and on workers
    auto d = Discover({damaged.Port(), silent.Port()}, workers);
    EXPECT_EQ(d->nCameraNum, 0u);
    const std::string text = LastError();
    // A find result of 0 means that the text begins with this prefix, not merely contains it.
    EXPECT_EQ(text.find("Brindle_DiscoverCameras: CAML_STATUS_OK (0x00000000): no camera found: "), 0u) << text;
    EXPECT_NE(text.find(damaged.Port() + ": something answered but every answer was damaged"), std::string::npos)
        << text;
    EXPECT_NE(text.find(silent.Port() + ": nothing answered at 9600 baud"), std::string::npos) << text;
  }
  // The same for the 26's discovery, and its log says it at level Debug.
  const CamL_SERIAL_PORT_LIST sel = Selection({damaged.Port()});
  ASSERT_EQ(OX_CamL_SetEnumSerialPorts(&sel), CAML_STATUS_OK);
  CamL_DEV_INFO_LIST list{};
  const std::string record = "No camera on port " + damaged.Port() + ": something answered";
  ASSERT_EQ(OX_CamL_EnumDevice(&list), CAML_STATUS_OK);
  EXPECT_EQ(list.nDeviceNum, 0u);
  EXPECT_NE(LastError().find("OX_CamL_EnumDevice: CAML_STATUS_OK (0x00000000): no camera found: " + damaged.Port() +
                             ": something answered but every answer was damaged"),
            std::string::npos)
      << LastError();
  // Three records for the damaged port: two from the loop above (workers 1 and 0) and one from
  // OX_CamL_EnumDevice. Reading the records stops the logger, so this check has to come last.
  EXPECT_EQ(m_log->CountPrefix("Debug", record), 3) << m_log->Dump();  // one per discovery
}

// Four cameras, four threads and three rounds for each of the two modes, so wrong can reach 12 in
// a mode.
TEST_F(Station, ThreadsDiscoveringAtOnceEachGetTheirOwnAnswer) {
  std::vector<CamSim*> cams;
  std::vector<std::string> ports;
  for (int i = 0; i < 4; ++i) {
    cams.push_back(&Start({"--serial", "ST-01" + std::to_string(i)}));
    ports.push_back(cams.back()->Port());
  }
  ASSERT_FALSE(HasFailure());
  // Each thread its own port, then every thread every port: no thread sees another's answer, and
  // no probe finds the port in use by another thread's probe.
  for (bool shared : {false, true}) {
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
      // i is copied because the loop goes on changing it. All else is captured by reference and
      // stays alive until the join below.
      threads.emplace_back([&, i] {
        for (int round = 0; round < 3; ++round) {
          auto d = Discover(shared ? ports : std::vector<std::string>{ports[i]});
          std::vector<std::string> serials;
          for (uint32_t c = 0; c < d->nCameraNum; ++c) serials.push_back(Serial(d->stCameras[c].stDevInfo));
          // Rows may list the cameras in another order than want, which is ascending; sorting
          // leaves only the set of serial numbers to compare.
          std::sort(serials.begin(), serials.end());
          const std::vector<std::string> want =
              shared ? std::vector<std::string>{"ST-010", "ST-011", "ST-012", "ST-013"}
                     : std::vector<std::string>{"ST-01" + std::to_string(i)};
          // The whole list is compared, so a missing, an extra and a doubled camera each count as
          // a wrong answer.
          if (serials != want) ++wrong;
        }
      });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0) << (shared ? "every port" : "own port");
  }
}

// b and c share the user name "right" on purpose, which makes that name ambiguous, while "left" is
// unique but belongs to a camera that is already held.
TEST_F(Station, AHandleIsForExactlyTheCameraAskedForOrTheCallSaysWhy) {
  CamSim& a = Start({"--serial", "ST-0021", "--user-name", "left"});
  CamSim& b = Start({"--serial", "ST-0022", "--user-name", "right"});
  CamSim& c = Start({"--serial", "ST-0023", "--user-name", "right"});
  ASSERT_FALSE(HasFailure());
  // Another name of b's port: a symlink to it, or its COM name in lower case.
  std::string other = b.Port();
  if (other[0] == '/') {
    const char* tmp = std::getenv("BRINDLE_TEST_TMP");
    other = std::string(tmp ? tmp : "/tmp") + "/station-link-" + std::to_string(brindle::rt::CurrentProcessId());
    // create_symlink throws when the name exists, and a run that stopped early may have left a
    // link under the same process id.
    std::filesystem::remove(other);
    std::filesystem::create_symlink(b.Port(), other);
  } else {
    // The cast matters: tolower is undefined for negative values, which a plain char can have.
    for (char& ch : other) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  }
  // a is held by a handle of this process from here on.
  CAML_HANDLE first = nullptr;
  CamL_DEV_INFO info{};
  ASSERT_EQ(Brindle_CreateHandleFor(&first, BRINDLE_OPEN_BY_PORT, a.Port().c_str(), 0, 0, 0, &info), CAML_STATUS_OK)
      << LastError();
  // Stored before the connection is checked, so that TearDown destroys the handle even if that
  // ASSERT ends the test.
  m_handles.push_back(first);
  EXPECT_EQ(Serial(info), "ST-0021");
  ASSERT_EQ(OX_CamL_ConnectDevice(first), CAML_STATUS_OK) << LastError();

  // Rows run in order and a stays held throughout. The kind 7 in the last row is none of the three
  // used above, and its text must name the BRINDLE_OPEN_BY_ constants.
  const struct {
    uint32_t by;
    std::string key;
    CAML_STATUS status;
    std::string serialOrText;  // the camera opened, or part of the last-error text
  } cases[] = {
      {BRINDLE_OPEN_BY_PORT, b.Port(), CAML_STATUS_OK, "ST-0022"},
      {BRINDLE_OPEN_BY_PORT, other, CAML_STATUS_OK, "ST-0022"},
      {BRINDLE_OPEN_BY_SERIAL, "ST-0023", CAML_STATUS_OK, "ST-0023"},
      {BRINDLE_OPEN_BY_USER_NAME, "left", CAML_STATUS_PORT_IN_USE, "held by another handle of this process"},
      {BRINDLE_OPEN_BY_PORT, a.Port(), CAML_STATUS_PORT_IN_USE, "held by another handle of this process"},
      {BRINDLE_OPEN_BY_USER_NAME, "right", CAML_STATUS_BAD_PARAMETER, "2 cameras are named right:"},
      {BRINDLE_OPEN_BY_SERIAL, "ST-9999", CAML_STATUS_CONNECT_FAILED, "no camera found with serial number ST-9999"},
      {BRINDLE_OPEN_BY_PORT, "no-such-port", CAML_STATUS_BAD_PARAMETER, "unknown port no-such-port"},
      {BRINDLE_OPEN_BY_SERIAL, "", CAML_STATUS_BAD_PARAMETER, "empty"},
      {7, "x", CAML_STATUS_BAD_PARAMETER, "BRINDLE_OPEN_BY_"},
  };
  for (const auto& k : cases) {
    CAML_HANDLE h = nullptr;
    CamL_DEV_INFO got{};
    const CAML_STATUS status = Brindle_CreateHandleFor(&h, k.by, k.key.c_str(), 0, 0, 0, &got);
    EXPECT_EQ(status, k.status) << k.key << ": " << LastError();
    if (status == CAML_STATUS_OK) {
      EXPECT_EQ(Serial(got), k.serialOrText) << k.key;
      EXPECT_EQ(OX_CamL_ConnectDevice(h), CAML_STATUS_OK) << k.key << ": " << LastError();
      // Has to happen within the row: the next one opens b again under its other name, and a
      // handle still holding the port would turn that into CAML_STATUS_PORT_IN_USE.
      OX_CamL_DestroyHandle(h);
    } else {
      EXPECT_EQ(h, nullptr);
      EXPECT_NE(LastError().find(k.serialOrText), std::string::npos) << LastError();
    }
  }
  // Both cameras of the shared name are listed.
  CAML_HANDLE h = nullptr;
  // Passes null for the device record. The status alone would not show what was refused, so the
  // serial numbers in the text confirm that it was the shared name.
  EXPECT_EQ(Brindle_CreateHandleFor(&h, BRINDLE_OPEN_BY_USER_NAME, "right", 0, 0, 0, nullptr),
            CAML_STATUS_BAD_PARAMETER);
  EXPECT_NE(LastError().find("ST-0022"), std::string::npos) << LastError();
  EXPECT_NE(LastError().find("ST-0023"), std::string::npos) << LastError();
  if (other[0] == '/') std::filesystem::remove(other);
  (void)c;
}

TEST_F(Station, ThreadsOpeningByPortAtOnceEachGetTheirCamera) {
  std::vector<CamSim*> cams;
  for (int i = 0; i < 4; ++i) cams.push_back(&Start({"--serial", "ST-03" + std::to_string(i)}));
  ASSERT_FALSE(HasFailure());
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      CAML_HANDLE h = nullptr;
      CamL_DEV_INFO info{};
      // Connecting is tried only when the handle was created, because || stops at the first
      // failure.
      if (Brindle_CreateHandleFor(&h, BRINDLE_OPEN_BY_PORT, cams[i]->Port().c_str(), 0, 0, 0, &info) !=
              CAML_STATUS_OK ||
          OX_CamL_ConnectDevice(h) != CAML_STATUS_OK) {
        ++wrong;
      } else {
        char serial[64] = {};
        // Asks the connected camera itself instead of trusting info, so a handle that leads to
        // another thread's camera is noticed.
        if (Brindle_GetString(h, "DeviceSerialNumber", serial, sizeof serial, nullptr) != CAML_STATUS_OK ||
            std::string(serial) != "ST-03" + std::to_string(i))
          ++wrong;
      }
      // Covers a handle that was created but could not be connected; h is still null when creation
      // failed.
      if (h != nullptr) OX_CamL_DestroyHandle(h);
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
