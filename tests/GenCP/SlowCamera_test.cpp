// Slow cameras through device control: a camera that answers late is asked once per command (no
// copies that it would answer one after the other), and one that keeps asking for more time cannot
// hold discovery, connect or a register read beyond their time-outs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "DeviceControl/CameraFixture.h"

using namespace devctltest;
using Clock = std::chrono::steady_clock;
namespace map = brindle::camsim::map;


// Room for a loaded machine, Wine or a sanitizer to do the work around the waits; a wait that the
// camera could stretch would overrun these bounds by seconds to minutes.
constexpr int kSlackMs = 800 * BRINDLE_TEST_TIME_SCALE;
namespace {

long ElapsedMs(Clock::time_point t0) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

class SlowCamera : public Camera {
 protected:
  // A camera whose faults start once it has been discovered (discovery's probe is too short for it).
  void Start(CamSim& cam, const char* serial, std::vector<std::string> faults, CamL_DEV_INFO* record,
             bool arm = true) {
    faults.insert(faults.end(), {"--serial", serial, "--hold-faults"});
    cam.CountCommands();
    ASSERT_TRUE(StartCamera(cam, faults, record));
    m_env.reset();  // restores the previous value first
    m_env = std::make_unique<ScopedEnv>("ALLUSERSPROFILE", (cam.Dir() + "/p").c_str());
    if (arm) {
      ASSERT_TRUE(cam.ArmFaults());
    }
  }
  std::unique_ptr<ScopedEnv> m_env;
};

}  // namespace

TEST_F(SlowCamera, AnswersInsideTheTimeOutAreWaitedForWithoutResending) {
  for (const char* delay : {"400", "750"}) {
    SCOPED_TRACE(std::string("camera answers after ") + delay + " ms");
    const long delayMs = std::stol(delay);
    CamSim cam;
    CamL_DEV_INFO record;
    ASSERT_NO_FATAL_FAILURE(Start(cam, (std::string("SLOW") + delay).c_str(), {"--delay-ms", delay}, &record));
    CDeviceControl dc;
    ASSERT_EQ(dc.Init(&record), CAML_STATUS_OK);
    const auto before = cam.CommandsHeard();
    const auto t0 = Clock::now();
    ASSERT_EQ(dc.ConnectDevice(), CAML_STATUS_OK);  // the default time-out of 1 s
    const long connectMs = ElapsedMs(t0);
    const auto connected = cam.CommandsHeard();
    ASSERT_TRUE(before.ok && connected.ok);
    const unsigned long long commands = connected.commands - before.commands;
    // One command per exchange, each answered after the delay (the heartbeat may have sent one more).
    EXPECT_EQ(connected.resends, 0u);
    EXPECT_GE(commands, 8u);
    EXPECT_LT(connectMs, static_cast<long>(commands) * (delayMs + 60) + 300);

    // Reads beside the heartbeat: each waits at most for the heartbeat's exchange and its own.
    const auto t1 = Clock::now();
    for (int i = 0; i < 4; ++i) {
      uint32_t value = 0;
      const auto t = Clock::now();
      ASSERT_EQ(dc.ReadMem(map::kScratch, 4, &value), CAML_STATUS_OK);
      EXPECT_LT(ElapsedMs(t), 2 * delayMs + kSlackMs);
    }
    const long readsMs = ElapsedMs(t1);
    const auto after = cam.CommandsHeard();
    EXPECT_EQ(after.resends, 0u);
    // Four reads plus one heartbeat read a second, nothing else.
    EXPECT_LE(after.commands - connected.commands, 4u + static_cast<unsigned long long>(readsMs / 1000 + 2));
    EXPECT_TRUE(dc.IsConnected());
    EXPECT_EQ(m_log->CountPrefix("Error", "[ReadMem]"), 0) << m_log->Dump();
    EXPECT_EQ(dc.DisConnectDevice(), CAML_STATUS_OK);
  }
}

TEST_F(SlowCamera, EndlessPendingAcknowledgesAreBoundedByEachCallsTimeOut) {
  // Ten seconds more, again and again: the camera never answers.
  const std::vector<std::string> pending{"--pending-ms", "10000", "--pending-count", "1000"};

  {
    // Discovery: the probe's own time-out of 100 ms per rate.
    CamSim cam;
    std::vector<std::string> options = pending;
    options.insert(options.end(), {"--serial", "PEND1"});
    ASSERT_TRUE(cam.Start(options)) << cam.Error();
    MakeListed({cam.Port()});
    const CamL_SERIAL_PORT_LIST sel = Selection({cam.Port()});
    CDeviceControl::SetEnumSerialPorts(&sel);
    CamL_DEV_INFO_LIST list;
    std::memset(&list, 0, sizeof(list));
    const auto t0 = Clock::now();
    EXPECT_EQ(CDeviceControl::GetDeviceInfoFromSerial(&list), CAML_STATUS_OK);
    EXPECT_LT(ElapsedMs(t0), 100 + kSlackMs);  // the probe at 9600 baud, and the port's opening
    EXPECT_EQ(list.nDeviceNum, 0u);
  }
  {
    // Connect: the rate search stops at the rate the camera answers at; one time-out in all.
    CamSim cam;
    CamL_DEV_INFO record;
    ASSERT_NO_FATAL_FAILURE(Start(cam, "PEND2", pending, &record));
    CDeviceControl dc;
    ASSERT_EQ(dc.Init(&record), CAML_STATUS_OK);
    const auto t0 = Clock::now();
    EXPECT_NE(dc.ConnectDevice(), CAML_STATUS_OK);
    EXPECT_LT(ElapsedMs(t0), 1000 + kSlackMs);
    EXPECT_EQ(cam.CommandsHeard().resends, 0u);
  }
  {
    // A read on a connected camera: two time-outs, and no copy of the command meanwhile.
    CamSim cam;
    CamL_DEV_INFO record;
    ASSERT_NO_FATAL_FAILURE(Start(cam, "PEND3", pending, &record, false));
    CDeviceControl dc;
    ASSERT_EQ(dc.Init(&record), CAML_STATUS_OK);
    ASSERT_EQ(dc.ConnectDevice(), CAML_STATUS_OK);
    ASSERT_EQ(dc.SetSerialTimeOut(150), CAML_STATUS_OK);
    ASSERT_TRUE(cam.ArmFaults());
    uint32_t value = 0;
    const auto t0 = Clock::now();
    EXPECT_NE(dc.ReadMem(map::kScratch, 4, &value), CAML_STATUS_OK);
    EXPECT_LT(ElapsedMs(t0), 2 * 150 + kSlackMs);
    EXPECT_EQ(cam.CommandsHeard().resends, 0u);
    dc.DeInit();
  }
}
