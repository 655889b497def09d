// Upgrades through device control against the virtual camera, which checks every packet (header,
// checksum, offsets) and keeps what it received.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CamSimMap.h"
#include "DeviceControl/LogCapture.h"
#include "DeviceControl/DeviceControl.h"
#include "Manager/Manager.h"
#include "Platform/Environment.h"
#include "Upgrade/Upgrade.h"
#include "Upgrade/UpgradePacket.h"
#include "support/CamSim.h"

namespace {

namespace map = brindle::camsim::map;
using Clock = std::chrono::steady_clock;

std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> bytes(n);
  uint32_t x = seed;
  for (auto& b : bytes) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(x >> 24);
  }
  return bytes;
}

// A camera, a handle's manager for it with the port open, and the camera's view of the upgrade.
class Rig {
 public:
  bool Start(std::vector<std::string> options) {
    options.insert(options.end(), {"--serial", "UPG1"});
    if (!m_cam.Start(options)) return Fail(m_cam.Error());
    brindle::platform::SetEnv("BRINDLE_SERIAL_PORTS", m_cam.Port().c_str());
    CamL_SERIAL_PORT_LIST ports{};
    ports.nPortNum = 1;
    std::memcpy(ports.chPortName[0], m_cam.Port().data(), m_cam.Port().size());
    if (CDeviceControl::SetEnumSerialPorts(&ports) != CAML_STATUS_OK) return Fail("port selection");
    CamL_DEV_INFO_LIST list{};
    if (CDeviceControl::EnumDevice(&list) != CAML_STATUS_OK || list.nDeviceNum != 1) return Fail("discovery");
    m_manager = std::make_unique<CManager>();
    if (m_manager->Init(0, &list.stDevInfo[0]) != CAML_STATUS_OK) return Fail("set-up");
    if (m_manager->m_pDeviceControl->CLPortConnectDevice() != CAML_STATUS_OK) return Fail("connect");
    return true;
  }

  CManager& Manager() { return *m_manager; }
  CUpgradeProc& Proc() { return *m_manager->m_pUpgradeProc; }
  brindle::test::CamSim& Cam() { return m_cam; }
  std::string FilePath(const std::string& name) { return m_cam.Dir() + "/" + name; }
  // The camera's byte count and running checksum over everything it accepted, in order.
  bool ReceivedIs(const std::vector<uint8_t>& file) {
    return Diag(map::kDiagBytesReceived) == file.size() &&
           Diag(map::kDiagFileChecksum) == brindle::upgrade::Checksum(file.data(), static_cast<uint32_t>(file.size()));
  }

  std::string WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = FilePath(name);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  uint32_t Diag(uint64_t address) {
    uint8_t word[4] = {};
    EXPECT_EQ(m_manager->m_pDeviceControl->ReadMem(address, 4, word), CAML_STATUS_OK);
    return brindle::upgrade::LoadBigEndian32(word);
  }

  // Waits for the upgrade to end (running flag clear and its status set or progress 100).
  bool WaitEnd(std::chrono::seconds bound = std::chrono::seconds(15)) {
    const auto until = Clock::now() + bound;
    while (Proc().m_bRunning != 0) {
      if (Clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  // Register reads from here are serialised with the upgrade's own, as an export's would be.
  bool WaitTransferUnderWay() {
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (Diag(map::kDiagBytesReceived) == 0) {
      if (Clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  const std::string& Error() const { return m_error; }

 private:
  bool Fail(const std::string& what) {
    m_error = what;
    return false;
  }

  brindle::test::CamSim m_cam;
  std::unique_ptr<CManager> m_manager;
  std::string m_error;
};

}  // namespace

TEST(UpgradeCamera, FilesArriveWholeInValidPackets) {
  struct Case {
    size_t length;
    uint32_t packets;
  } cases[] = {{1 << 20, 1070}, {1960, 3}, {500, 1}, {1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    Rig rig;
    ASSERT_TRUE(rig.Start({})) << rig.Error();
    const std::vector<uint8_t> file = Pattern(c.length, static_cast<uint32_t>(c.length));
    ASSERT_EQ(rig.Manager().LocalUpgrade(rig.WriteFile("fw.bin", file).c_str()), CAML_STATUS_OK);
    ASSERT_TRUE(rig.WaitEnd());
    EXPECT_EQ(rig.Proc().m_nStatus, 0u);
    EXPECT_EQ(rig.Proc().m_nProgress, 100u);
    EXPECT_EQ(rig.Diag(map::kDiagPacketsAccepted), c.packets);
    EXPECT_EQ(rig.Diag(map::kDiagPacketsRejected), 0u);
    EXPECT_TRUE(rig.ReceivedIs(file));
  }
}

TEST(UpgradeCamera, TheCameraErrorNumberBecomesTheStatus) {
  Rig rig;
  ASSERT_TRUE(rig.Start({"--upgrade-error", "3@50"})) << rig.Error();
  ASSERT_EQ(rig.Manager().LocalUpgrade(rig.WriteFile("fw.bin", Pattern(3000, 1)).c_str()), CAML_STATUS_OK);
  ASSERT_TRUE(rig.WaitEnd());
  EXPECT_EQ(rig.Proc().m_nStatus, 3u);
}

TEST(UpgradeCamera, AnUnpluggedCameraEndsTheTransferWithAFailure) {
  Rig rig;
  ASSERT_TRUE(rig.Start({"--delay-ms", "3"})) << rig.Error();
  ASSERT_EQ(rig.Manager().LocalUpgrade(rig.WriteFile("fw.bin", Pattern(400 * 980, 2)).c_str()), CAML_STATUS_OK);
  ASSERT_TRUE(rig.WaitTransferUnderWay());
  ASSERT_TRUE(rig.Cam().Unplug());
  ASSERT_TRUE(rig.WaitEnd(std::chrono::seconds(20)));
  // The progress side may notice first and record its own failure; the sending side's, which
  // follows once its write fails, replaces it.
  const auto until = Clock::now() + std::chrono::seconds(20);
  while (rig.Proc().m_nStatus != CAML_STATUS_DEVICE_ERROR && Clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(rig.Proc().m_nStatus, CAML_STATUS_DEVICE_ERROR);
  EXPECT_EQ(rig.Proc().m_nProgress, 0u);
}

TEST(UpgradeCamera, TeardownMidTransferStopsAtAPacketBoundary) {
  Rig rig;
  ASSERT_TRUE(rig.Start({"--delay-ms", "3"})) << rig.Error();
  const size_t length = 400 * 980;
  ASSERT_EQ(rig.Manager().LocalUpgrade(rig.WriteFile("fw.bin", Pattern(length, 3)).c_str()), CAML_STATUS_OK);
  ASSERT_TRUE(rig.WaitTransferUnderWay());
  const auto before = Clock::now();
  rig.Manager().DeInit();  // returns once both threads have ended
  EXPECT_LT(Clock::now() - before, std::chrono::seconds(2));

  // A fresh handle finds what the camera took: whole packets only, and not the whole file.
  CamL_DEV_INFO_LIST list{};
  ASSERT_EQ(CDeviceControl::EnumDevice(&list), CAML_STATUS_OK);
  ASSERT_EQ(list.nDeviceNum, 1u);
  ASSERT_EQ(rig.Manager().Init(0, &list.stDevInfo[0]), CAML_STATUS_OK);
  ASSERT_EQ(rig.Manager().m_pDeviceControl->CLPortConnectDevice(), CAML_STATUS_OK);
  const uint32_t received = rig.Diag(map::kDiagBytesReceived);
  EXPECT_GT(received, 0u);
  EXPECT_LT(received, length);
  EXPECT_EQ(received % 980, 0u);
  EXPECT_EQ(rig.Diag(map::kDiagPacketsRejected), 0u);
}

TEST(UpgradeCamera, ASecondStartWhileOneRunsIsRefusedAndLeavesItAlone) {
  Rig rig;
  ASSERT_TRUE(rig.Start({"--delay-ms", "1"})) << rig.Error();
  const std::vector<uint8_t> file = Pattern(200 * 980 + 7, 4);
  const std::string path = rig.WriteFile("fw.bin", file);
  ASSERT_EQ(rig.Manager().LocalUpgrade(path.c_str()), CAML_STATUS_OK);
  EXPECT_EQ(rig.Manager().LocalUpgrade(path.c_str()), CAML_STATUS_UPGRADE_BUSY);
  EXPECT_EQ(rig.Manager().LocalUpgrade(nullptr), CAML_STATUS_UPGRADE_BUSY);
  ASSERT_TRUE(rig.WaitEnd());
  EXPECT_EQ(rig.Proc().m_nStatus, 0u);
  EXPECT_TRUE(rig.ReceivedIs(file));
}

TEST(UpgradeCamera, ACameraStuckAt99EndsTheUpgradeAndFreesTheHandleForTheNext) {
  Rig rig;
  ASSERT_TRUE(rig.Start({"--upgrade-stuck-at", "99", "--upgrade-flash-ms", "200"})) << rig.Error();
  rig.Proc().m_nStallLimitMs = 1500;
  const std::string path = rig.WriteFile("fw.bin", Pattern(5 * 980, 5));
  ASSERT_EQ(rig.Manager().LocalUpgrade(path.c_str()), CAML_STATUS_OK);
  ASSERT_TRUE(rig.WaitEnd(std::chrono::seconds(20)));
  EXPECT_EQ(rig.Proc().m_nStatus, CAML_STATUS_DEVICE_ERROR);
  EXPECT_EQ(rig.Proc().m_nProgress, 99u);  // where the camera stopped, as with its own error numbers
  // The register in decimal, as its progress reads.
  const std::string failure = rig.Proc().m_chFailure;
  EXPECT_NE(failure.find("stalled: the progress register stayed at 99 for 1500 ms"), std::string::npos) << failure;
  // No longer busy: a new upgrade starts.
  EXPECT_EQ(rig.Manager().LocalUpgrade(path.c_str()), CAML_STATUS_OK);
}

TEST(UpgradeCamera, ASecondUpgradeRightAfterASuccessfulOneSucceedsToo) {
  // The camera shows the first upgrade's 100 for a while after it; the second must not take it.
  Rig rig;
  ASSERT_TRUE(rig.Start({})) << rig.Error();
  const std::vector<uint8_t> first = Pattern(3 * 980, 6), second = Pattern(4 * 980 + 1, 7);
  ASSERT_EQ(rig.Manager().LocalUpgrade(rig.WriteFile("one.bin", first).c_str()), CAML_STATUS_OK);
  ASSERT_TRUE(rig.WaitEnd());
  ASSERT_EQ(rig.Proc().m_nStatus, 0u);
  ASSERT_EQ(rig.Manager().LocalUpgrade(rig.WriteFile("two.bin", second).c_str()), CAML_STATUS_OK);
  ASSERT_TRUE(rig.WaitEnd());
  EXPECT_EQ(rig.Proc().m_nStatus, 0u);
  EXPECT_EQ(rig.Proc().m_nProgress, 100u);
  EXPECT_TRUE(rig.ReceivedIs(second));
}

// With fast transfers the file goes at the fastest common rate, and the link is back at its rate
// before the upgrade's outcome shows: after success, after the camera refused a packet mid-transfer,
// and after the camera restarted at its power-on rate once it had the file.
TEST(UpgradeCamera, AFastTransferPutsTheRateBackWhateverTheOutcome) {
  const struct Case {
    const char* what;
    std::vector<std::string> options;
    bool succeeds;
  } cases[] = {
      {"success", {}, true},
      {"a packet refused mid-transfer", {"--upgrade-refuse-at", "20"}, false},
      {"the camera restarts after the last packet", {"--upgrade-reset"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    std::vector<std::string> options = {"--check-host-baud"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    ASSERT_TRUE(rig.Start(options)) << rig.Error();
    CDeviceControl& dc = *rig.Manager().m_pDeviceControl;
    dc.m_bFastTransfers = 1;
    devctltest::LogCapture log;
    const std::vector<uint8_t> file = Pattern(40000, 7);
    ASSERT_EQ(rig.Manager().LocalUpgrade(rig.WriteFile("fw.bin", file).c_str()), CAML_STATUS_OK);
    ASSERT_TRUE(rig.WaitEnd(std::chrono::seconds(30)));
    EXPECT_EQ(rig.Proc().m_nStatus == 0, c.succeeds) << rig.Proc().m_nStatus;
    if (c.succeeds) {
      EXPECT_TRUE(rig.ReceivedIs(file));
    }
    uint32_t rate = 0;
    EXPECT_EQ(dc.GetDeviceBaudrate(&rate), CAML_STATUS_OK);
    EXPECT_EQ(rate, CAML_BAUDRATE_9600);
    EXPECT_EQ(dc.m_CLPort->LinkBaudrate(), CAML_BAUDRATE_9600);
    // The fastest rate both ends support: the host's ports differ (a pty takes every rate).
    uint32_t fastest = 0x80;
    while (fastest > 1 && (dc.m_CLPort->SupportedBaudrates() & fastest) == 0) fastest >>= 1;
    const unsigned bps[] = {9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};
    unsigned raised = 0;
    for (unsigned i = 0; i < 8; ++i)
      if (fastest == (1u << i)) raised = bps[i];
    EXPECT_EQ(log.Count("Info", "Link rate raised from 9600 to " + std::to_string(raised) +
                                    " baud for the upgrade transfer."),
              1)
        << log.Dump();
    EXPECT_EQ(log.CountPrefix("Info", "Link rate back at 9600 baud"), 1) << log.Dump();
  }
}
