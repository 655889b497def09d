// Discovery on real ports (ptys, COM ports under Wine, two virtual frame-grabber libraries): a
// camera left at another rate, a port held elsewhere, and probes side by side giving what one probe
// after the other gives, without two calls into one frame-grabber library at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BrindleExt.h"
#include "CameraFixture.h"
#include "ClSerial/GrabberDir.h"
#include "Platform/SerialPort.h"
#include "support/CamSimProcess.h"

using namespace devctltest;

namespace {

class DiscoveryPorts : public Camera {
 protected:
  // Rates and worker count outlive a single test, so both go back to 0 here. Otherwise a mask set
  // by one test would decide what the next one finds.
  void TearDown() override {
    EXPECT_EQ(Brindle_SetDiscoveryRates(0, 0), CAML_STATUS_OK);
    EXPECT_EQ(Brindle_SetDiscoveryWorkers(0), CAML_STATUS_OK);
    Camera::TearDown();
  }

  // The count is checked against CAML_MAX_DEVICES as well, so a wrong count fails a comparison in
  // the test and does not read behind the array.
  static std::vector<std::string> Serials(const CamL_DEV_INFO_LIST& list) {
    std::vector<std::string> serials;
    for (uint32_t i = 0; i < list.nDeviceNum && i < CAML_MAX_DEVICES; ++i)
      serials.push_back(brindle::devctl::FieldText(list.stDevInfo[i].chSerialNumber));
    return serials;
  }

  // The selection has to be set first, because the enumeration takes its ports from it. The record
  // is zeroed because discovery leaves entries behind the count unwritten, and one test compares
  // whole records byte by byte.
  static CamL_DEV_INFO_LIST Discover(const std::vector<std::string>& ports) {
    const CamL_SERIAL_PORT_LIST sel = Selection(ports);
    EXPECT_EQ(OX_CamL_SetEnumSerialPorts(&sel), CAML_STATUS_OK);
    CamL_DEV_INFO_LIST list;
    std::memset(&list, 0, sizeof(list));
    EXPECT_EQ(OX_CamL_EnumDevice(&list), CAML_STATUS_OK);
    return list;
  }
};

TEST_F(DiscoveryPorts, ACameraLeftAtAnotherRateIsFoundWhereItsPortIsNamedOrAllRatesAreAsked) {
  CamSim cam, empty;
  ASSERT_TRUE(cam.Start({"--serial", "RATE-115200", "--initial-baud", "115200", "--check-host-baud"})) << cam.Error();
  ASSERT_TRUE(empty.Start({"--serial", "UNPLUGGED"})) << empty.Error();
  // The port stays in the list but nothing answers on it. It serves to make a selection of two
  // ports, which is probed at fewer rates than a single named one.
  ASSERT_TRUE(empty.Unplug());
  MakeListed({cam.Port(), empty.Port()});
  struct Case {
    const char* what;
    bool named;  // a one-port selection, else the camera's port and an empty one
    uint32_t mask, first;
    bool found;
  } cases[] = {
      {"a named port is probed at every rate", true, 0, 0, true},
      {"several ports: 9600 and the last set rate only", false, 0, 0, false},
      {"every rate on every port", false, 0xFF, 0, true},
      {"a start rate", false, 0, CAML_BAUDRATE_115200, true},
      {"a start rate outside the mask", false, CAML_BAUDRATE_9600, CAML_BAUDRATE_115200, true},
      {"a mask without the camera's rate", true, CAML_BAUDRATE_9600 | CAML_BAUDRATE_57600, 0, false},
  };
  // The camera talks at 115200 only. With mask 0 a one-port selection reaches that rate, and a
  // two-port selection needs either mask 0xFF or 115200 as the start rate. The start rate is tried
  // even when the mask holds 9600 alone, whereas a mask of 9600 and 57600 hides the camera even on
  // a named port.
  for (const Case& c : cases) {
    ASSERT_EQ(Brindle_SetDiscoveryRates(c.mask, c.first), CAML_STATUS_OK) << c.what;
    const CamL_DEV_INFO_LIST list =
        Discover(c.named ? std::vector<std::string>{cam.Port()} : std::vector<std::string>{cam.Port(), empty.Port()});
    EXPECT_EQ(Serials(list), c.found ? std::vector<std::string>{"RATE-115200"} : std::vector<std::string>{})
        << c.what;
  }
  EXPECT_EQ(Brindle_SetDiscoveryRates(0x100, 0), CAML_STATUS_BAD_PARAMETER);
}

TEST_F(DiscoveryPorts, APortHeldElsewhereIsAWarningAndABusyPort) {
  CamSim held, free;
  ASSERT_TRUE(held.Start({"--serial", "HELD"})) << held.Error();
  ASSERT_TRUE(free.Start({"--serial", "FREE"})) << free.Error();
  MakeListed({held.Port(), free.Port()});
  std::unique_ptr<brindle::platform::ISerialPort> holder;
  std::string detail;
  // This handle stays open across the first discovery, and that is what makes the port busy. The
  // other camera must still be found.
  ASSERT_EQ(brindle::platform::OpenSerialPort(held.Port(), holder, detail), brindle::platform::kSerialOk) << detail;

  EXPECT_EQ(Serials(Discover({held.Port(), free.Port()})), std::vector<std::string>{"FREE"});
  CamL_SERIAL_PORT_LIST busy;
  ASSERT_EQ(Brindle_GetBusyPorts(&busy), CAML_STATUS_OK);
  ASSERT_EQ(busy.nPortNum, 1u);
  EXPECT_EQ(std::string(busy.chPortName[0]), held.Port());
  EXPECT_EQ(m_log->CountPrefix("Warning", "Port " + held.Port() + " is in use by another program or handle: "), 1)
      << m_log->Dump();
  // A port in use is reported as a warning only, so the error record of a failed probe must be
  // absent.
  EXPECT_EQ(m_log->CountPrefix("Error", "CCLPort::ProbeDevice failed"), 0) << m_log->Dump();

  // Closing the handle frees the port. The next discovery then finds both cameras and replaces the
  // busy list with an empty one.
  holder.reset();
  std::vector<std::string> both = Serials(Discover({held.Port(), free.Port()}));
  std::sort(both.begin(), both.end());  // the module's order of the two ptys
  EXPECT_EQ(both, (std::vector<std::string>{"FREE", "HELD"}));
  ASSERT_EQ(Brindle_GetBusyPorts(&busy), CAML_STATUS_OK);
  EXPECT_EQ(busy.nPortNum, 0u);
  EXPECT_EQ(Brindle_GetBusyPorts(nullptr), CAML_STATUS_BAD_PARAMETER);
}

TEST_F(DiscoveryPorts, APortWhoseNameDoesNotFitTheListIsAWarningNamingIt) {
  CamSim cam;
  ASSERT_TRUE(cam.Start({"--serial", "LONG"})) << cam.Error();
  if (cam.Port().empty() || cam.Port()[0] != '/') GTEST_SKIP() << "COM ports have short names";
  // The 70 letters alone exceed the 64 characters a listed name may have, whatever the length of
  // the directory in front.
  const std::string longName = brindle::test::ShortTmpRoot() + "/" + std::string(70, 'p');
  // A link left by an aborted run would make create_symlink throw.
  std::filesystem::remove(longName);
  std::filesystem::create_symlink(cam.Port(), longName);
  MakeListed({longName});

  CamL_SERIAL_PORT_LIST list;
  std::memset(&list, 0, sizeof(list));
  ASSERT_EQ(OX_CamL_GetSerialPortList(&list), CAML_STATUS_OK);
  for (uint32_t i = 0; i < list.nPortNum; ++i) EXPECT_NE(std::string(list.chPortName[i]), longName);
  EXPECT_EQ(m_log->CountPrefix("Warning", "Port " + longName + " is left out of the port list: its name has "), 1)
      << m_log->Dump();
  std::filesystem::remove(longName);
}

TEST_F(DiscoveryPorts, ASymlinkAndThePortBehindItAreProbedOneAfterTheOther) {
  CamSim cam;
  ASSERT_TRUE(cam.Start({"--serial", "LINKED"})) << cam.Error();
  if (cam.Port().empty() || cam.Port()[0] != '/') GTEST_SKIP() << "COM ports have no symlinks";
  // Short enough for a device record's 64-character port field, wherever the checkout is.
  const std::string link = brindle::test::ShortTmpRoot() + "/L" + std::to_string(brindle::rt::CurrentProcessId());
  ASSERT_LE(link.size(), 64u) << link;
  // The process id in the name keeps test processes running at the same time apart, but ids are
  // reused, so an old link may still be there.
  std::filesystem::remove(link);
  std::error_code error;
  std::filesystem::create_symlink(cam.Port(), link, error);
  ASSERT_FALSE(error) << error.message();
  MakeListed({cam.Port(), link});
  // Side by side the second name would find the port in use; one after the other both answer.
  EXPECT_EQ(Serials(Discover({cam.Port(), link})), (std::vector<std::string>{"LINKED", "LINKED"}));
  CamL_SERIAL_PORT_LIST busy;
  ASSERT_EQ(Brindle_GetBusyPorts(&busy), CAML_STATUS_OK);
  // This is the real proof of the order: had the two probes overlapped, one of them would have
  // found the port open and put it in this list.
  EXPECT_EQ(busy.nPortNum, 0u);
  std::filesystem::remove(link);
}

TEST_F(DiscoveryPorts, SideBySideGivesTheSequentialListAndRecordsAndNoLibraryIsEnteredTwice) {
  // Native: three cameras and an unplugged one. Two grabber libraries: a camera, nothing, a camera
  // whose answers take the time of a real line.
  std::vector<std::unique_ptr<CamSim>> cams;
  std::vector<std::string> ports;
  for (int i = 0; i < 4; ++i) {
    cams.push_back(std::make_unique<CamSim>());
    ASSERT_TRUE(cams.back()->Start({"--serial", "NATIVE-" + std::to_string(i)})) << cams.back()->Error();
    ports.push_back(cams.back()->Port());
  }
  // Index 2 falls silent, which is why NATIVE-2 is missing from the serials expected below.
  ASSERT_TRUE(cams[2]->Unplug());
  MakeListed(ports);
  brindle::test::GrabberDir grabbers({"clsercamsim"});
  // The copy under a second name acts as a library of its own, with its own variable for its
  // ports. Ports of different libraries may therefore be probed side by side, those of one library
  // may not.
  grabbers.CopyAs("clsercamsim", "clsercamsim2");
  grabbers.Use("--serial GRAB-A0;none;--serial GRAB-A2 --line-rate");
  ScopedEnv second("BRINDLE_CLSERCAMSIM2_PORTS", "--serial GRAB-B0 --line-rate;none;--serial GRAB-B2");
  const std::string overlaps = grabbers.Path() + "/overlaps.txt";
  // The simulated libraries write to this file when two calls overlap in one of them. The path
  // must be set before the first discovery loads and uses them.
  ScopedEnv report("BRINDLE_CLSERCAMSIM_OVERLAPS", overlaps.c_str());
  for (const char* p : {"clsercamsim:0", "clsercamsim:1", "clsercamsim:2", "clsercamsim2:0", "clsercamsim2:1",
                        "clsercamsim2:2"})
    ports.push_back(p);

  struct Outcome {
    CamL_DEV_INFO_LIST list;
    std::vector<std::string> records;
  };
  // Runs one discovery with the given worker count and a log capture of its own, so the records of
  // the two runs do not mix. Records are sorted because side by side probes may write them in
  // varying order; what must agree is the set of texts.
  auto discover = [&](uint32_t workers) {
    Outcome o;
    m_log = std::make_unique<LogCapture>();
    EXPECT_EQ(Brindle_SetDiscoveryWorkers(workers), CAML_STATUS_OK);
    o.list = Discover(ports);
    for (const LogRecord& r : m_log->Records())
      o.records.push_back(r.level + " " + r.function + " [" + r.devId + "] " + r.message);
    std::sort(o.records.begin(), o.records.end());
    return o;
  };
  const Outcome one = discover(1);
  const Outcome many = discover(16);
  // (The native ports come in the module's order, which need not be the order they were made in.)
  std::vector<std::string> serials = Serials(one.list);
  std::sort(serials.begin(), serials.end());
  EXPECT_EQ(serials, (std::vector<std::string>{"GRAB-A0", "GRAB-A2", "GRAB-B0", "GRAB-B2", "NATIVE-0", "NATIVE-1",
                                               "NATIVE-3"}));
  // Comparing the whole record checks the order of the entries too, so a probe that finishes early
  // must not move its camera forward.
  EXPECT_EQ(std::memcmp(&one.list, &many.list, sizeof(one.list)), 0);
  EXPECT_EQ(one.records, many.records);
  EXPECT_EQ(ReadWholeFile(overlaps), "<absent>") << "discovery entered one library from two threads";

  // The report works: a read that waits on one port while another thread reads another port.
  std::unique_ptr<brindle::platform::ISerialPort> a, b;
  std::string detail;
  // Port 1 is the "none" entry of the library, so a read on it gets no data and stays inside the
  // library until its time-out.
  ASSERT_EQ(brindle::platform::OpenSerialPort("clsercamsim:1", a, detail), brindle::platform::kSerialOk) << detail;
  ASSERT_EQ(brindle::platform::OpenSerialPort("clsercamsim:0", b, detail), brindle::platform::kSerialOk) << detail;
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    char byte;
    uint32_t size = 1;
    a->Read(&byte, &size, 1000);  // nothing is connected: waits the whole time-out
    done = true;
  });
  // Short reads of 20 ms repeat until the long read of 1000 ms has ended, so some of them fall
  // inside it without any exact timing.
  while (!done) {
    char byte;
    uint32_t size = 1;
    b->Read(&byte, &size, 20);
  }
  waiter.join();
  // The absent file above means something only if an overlap does get reported, so one is provoked
  // here on purpose and its text is looked for.
  EXPECT_NE(ReadWholeFile(overlaps).find("clsercamsim: clSerialRead (port 0) while clSerialRead (port 1) runs"),
            std::string::npos)
      << ReadWholeFile(overlaps);
}

}  // namespace
