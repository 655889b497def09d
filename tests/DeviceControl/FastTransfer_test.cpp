// Fast transfers of the description download against the virtual camera, which ignores what the
// host sends at another rate than its own: the link is raised only for the download, confirmed,
// stepped down when a rate does not hold, and always put back; with the setting off nothing changes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CameraFixture.h"
#include "DeviceControl/FastLink.h"

using namespace devctltest;

namespace {

int CountContaining(LogCapture& log, const std::string& text) {
  int n = 0;
  for (const LogRecord& r : log.Records())
    if (r.message.find(text) != std::string::npos) ++n;
  return n;
}

unsigned BitsPerSecond(uint32_t bit) {
  static const unsigned kRates[] = {9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};
  for (unsigned i = 0; i < 8; ++i)
    if (bit == (1u << i)) return kRates[i];
  return 0;
}

std::string MarkerOf(const std::string& profile, const std::string& port) {
  return profile + "\\GenICam\\xml\\cache\\%link-" + brindle::devctl::SafePathComponent(port);
}

TEST_F(Camera, TheDescriptionDownloadRunsAtTheFastestRateThatHoldsAndTheRateComesBack) {
  constexpr uint32_t kFastest = 0xFFFFFFFFu;  // the fastest rate both ends support (the host's ports differ)
  const struct Case {
    const char* what;
    std::vector<std::string> options;
    uint32_t fast;      // the setting
    uint32_t raisedTo;  // the rate the download runs at; 0: no rate change at all
    int stepDowns;      // rates that did not hold (a Warning each)
  } cases[] = {
      {"every rate", {}, 1, kFastest, 0},
      // Every host port here offers at least 9600 to 115200.
      {"a cable too poor for the two fastest", {"--baud-mask", "0x1F", "--garble-rates", "0x18"}, 1,
       CAML_BAUDRATE_38400, 2},
      {"a camera of 9600 baud only", {"--baud-mask", "1"}, 1, 0, 0},
      {"the setting off", {}, 0, 0, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CamSim cam;
    CamL_DEV_INFO record;
    std::vector<std::string> options = {"--serial", "FAST" + std::to_string(++n), "--check-host-baud", "--xml-as",
                                        "both"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    ASSERT_TRUE(StartCamera(cam, options, &record));
    const std::string profile = cam.Dir() + "/p";
    ScopedEnv env("ALLUSERSPROFILE", profile.c_str());
    CDeviceControl dc;
    ASSERT_EQ(dc.Init(&record), CAML_STATUS_OK);
    dc.m_bFastTransfers.store(c.fast);
    m_log.reset();
    m_log = std::make_unique<LogCapture>();
    ASSERT_EQ(dc.ConnectDevice(), CAML_STATUS_OK) << m_log->Dump();
    EXPECT_EQ(HeldXml(dc), CameraXml());
    // Both ends are back where they started, and the camera answers there.
    uint32_t rate = 0;
    EXPECT_EQ(dc.GetDeviceBaudrate(&rate), CAML_STATUS_OK);
    EXPECT_EQ(rate, CAML_BAUDRATE_9600);
    EXPECT_EQ(dc.m_CLPort->LinkBaudrate(), CAML_BAUDRATE_9600);
    EXPECT_FALSE(fs::PathExists(MarkerOf(profile, cam.Port()).c_str()));
    uint32_t raisedTo = c.raisedTo;
    if (raisedTo == kFastest) {
      const uint32_t common = dc.m_CLPort->SupportedBaudrates();
      for (raisedTo = 0x80; raisedTo > 1 && (common & raisedTo) == 0;) raisedTo >>= 1;
    }
    dc.DeInit();
    if (raisedTo != 0) {
      const std::string raised = "Link rate raised from 9600 to " + std::to_string(BitsPerSecond(raisedTo)) +
                                 " baud for the description download.";
      EXPECT_EQ(m_log->Count("Info", raised), 1) << m_log->Dump();
      EXPECT_EQ(m_log->Count("Info", "Link rate back at 9600 baud after the description download."), 1)
          << m_log->Dump();
    } else {
      EXPECT_EQ(CountContaining(*m_log, "Link rate"), 0) << m_log->Dump();
    }
    EXPECT_EQ(m_log->CountPrefix("Warning", "Link rate "), c.stepDowns) << m_log->Dump();
    for (const LogRecord& r : m_log->Records()) EXPECT_NE(r.level, "Error") << r.message;
  }
}

// A process that ended mid-transfer leaves the camera at the raised rate and its marker behind: a
// discovery over several ports (9600 and the rate this process set) finds the camera only by it.
TEST_F(Camera, ADiscoveryProbesTheRateAMarkerNamesFirst) {
  CamSim cam;
  ASSERT_TRUE(cam.Start({"--serial", "MARKED", "--check-host-baud", "--initial-baud", "115200"})) << cam.Error();
  MakeListed({cam.Port()});
  const CamL_SERIAL_PORT_LIST sel = Selection({cam.Port(), cam.Port() + "-absent"});
  CDeviceControl::SetEnumSerialPorts(&sel);
  const std::string profile = cam.Dir() + "/p";
  ScopedEnv env("ALLUSERSPROFILE", profile.c_str());
  const std::string marker = MarkerOf(profile, cam.Port());
  const std::string folder = profile + "\\GenICam\\xml\\cache";
  for (const std::string& level : {profile, profile + "\\GenICam", profile + "\\GenICam\\xml", folder})
    fs::MakeDirectory(level.c_str());
  const struct Case {
    const char* what;
    std::string content;  // "": no marker
    uint32_t found;
  } cases[] = {
      {"no marker", "", 0},
      {"a marker of another port", "port=" + cam.Port() + "x\nrate=16\n", 0},
      {"a marker that names no single rate", "port=" + cam.Port() + "\nrate=48\n", 0},
      {"the marker of the transfer", "port=" + cam.Port() + "\nrate=16\nserial=MARKED\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::RemoveFile(marker.c_str());
    if (!c.content.empty()) {
      ASSERT_TRUE(WriteWholeFile(marker, c.content));
    }
    EXPECT_EQ(brindle::devctl::MarkedRate(cam.Port()), c.found != 0 ? uint32_t{CAML_BAUDRATE_115200} : 0u);
    CamL_DEV_INFO_LIST list;
    std::memset(&list, 0, sizeof(list));
    ASSERT_EQ(CDeviceControl::GetDeviceInfoFromSerial(&list), CAML_STATUS_OK);
    EXPECT_EQ(list.nDeviceNum, c.found);
  }
}

// A default discovery (several ports: 9600 and the rate this process set) of a camera left at
// another rate hears only damaged answers at 9600, and then probes every rate.
TEST_F(Camera, ADiscoveryThatHearsDamagedAnswersProbesEveryRate) {
  CamSim cam;
  ASSERT_TRUE(cam.Start({"--serial", "DAMAGED", "--initial-baud", "115200", "--garble-other-rates"})) << cam.Error();
  MakeListed({cam.Port()});
  const CamL_SERIAL_PORT_LIST sel = Selection({cam.Port(), cam.Port() + "-absent"});
  CDeviceControl::SetEnumSerialPorts(&sel);
  CamL_DEV_INFO_LIST list;
  std::memset(&list, 0, sizeof(list));
  ASSERT_EQ(CDeviceControl::GetDeviceInfoFromSerial(&list), CAML_STATUS_OK);
  ASSERT_EQ(list.nDeviceNum, 1u);
  EXPECT_EQ(brindle::devctl::FieldText(list.stDevInfo[0].chSerialNumber), "DAMAGED");
}

}  // namespace
