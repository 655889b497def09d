// CCLPort against the virtual camera: discovery, probing, connecting, XML files, registers and the
// serial link, over a pty (or a COM port mapped onto it under Wine).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "GenICam/CLProtocol/CCLPort.h"
#include "Platform/Environment.h"
#include "Options.h"
#include "GenICam/Sha1.h"
#include "ZipWriter.h"
#include "support/CamSim.h"

using namespace CLProtocol;
using GenICam::gcstring;
using Clock = std::chrono::steady_clock;
namespace map = brindle::camsim::map;

namespace {

// Picks, from the templates the port class itself offers, the one that names both the runtime
// folder and the module. It returns an empty string when none matches. Only the first test asserts
// that it is not empty; the others pass the result straight to ProbeDevice.
gcstring Template() {
  GenICam::gcstring_vector templates;
  CCLPort::GetDeviceIDTemplates(templates);
  for (const auto& t : templates)
    if (t.find("Runtime") != gcstring::npos && t.find("GenCP_MD_VC120_v3_0_OX.dll") != gcstring::npos) return t;
  return {};
}

// Whole milliseconds since t0, rounded down. The steady clock keeps the time limits below
// independent of changes to the system time.
long ElapsedMs(Clock::time_point t0) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

// Turns a GenICam exception into its description, so that a test can look for text in it. The
// fixed text "no exception" stands for a normal return and is what callers compare with. An
// exception of another type passes through and fails the test.
std::string Describe(const std::function<void()>& f) {
  try {
    f();
  } catch (const GenICam::GenericException& e) {
    return e.GetDescription();
  }
  return "no exception";
}

}  // namespace

TEST(CCLPort, TemplateQualifiesAndProbeGivesTheSevenFieldIdentifier) {
  const gcstring tmpl = Template();
  ASSERT_FALSE(tmpl.empty());
  brindle::test::CamSim cam;
  // The manufacturer holds the identifier's own separator and the model a space: the first must be
  // replaced, the second must come through unchanged.
  ASSERT_TRUE(cam.Start({"--manufacturer", "Acme#1", "--family", "F", "--model", "M 2", "--version", "3.1",
                         "--serial", "SN42"}))
      << cam.Error();
  const gcstring id = CCLPort::ProbeDevice(cam.Port(), tmpl, 100);
  CDeviceID parsed;
  ASSERT_TRUE(parsed.FromString(id)) << id;
  EXPECT_EQ(parsed.GetModuleName(), "GenCP_MD_VC120_v3_0_OX.dll");
  EXPECT_EQ(parsed.GetCameraManufacturer(), "Acme_1");  // '#' would split the identifier
  EXPECT_EQ(parsed.GetCameraFamily(), "F");
  EXPECT_EQ(parsed.GetCameraModel(), "M 2");
  EXPECT_EQ(parsed.GetCameraVersion(), "3.1");
  EXPECT_EQ(parsed.GetCameraSerialNumber(), "SN42");
  // The probe closed the port again: connecting with that identifier works.
  CCLPort port;
  port.Connect(cam.Port(), id);
}

TEST(CCLPort, ProbeListsEnvironmentPortsAndFindsNothingWhereNothingAnswers) {
  brindle::test::CamSim cam;
  ASSERT_TRUE(cam.Start()) << cam.Error();
  // The port stands between two blank entries, so the list has to be split at the semicolons for
  // the port to appear by its exact name.
  ASSERT_TRUE(brindle::platform::SetEnv("BRINDLE_SERIAL_PORTS", (" ;" + cam.Port() + "; ").c_str()));
  GenICam::gcstring_vector ports;
  CCLPort::GetPortIDs(ports);
  // Taken back before the check, so that a failure cannot leave the variable set for later tests
  // in this process.
  brindle::platform::SetEnv("BRINDLE_SERIAL_PORTS", nullptr);
  EXPECT_EQ(std::count(ports.begin(), ports.end(), cam.Port()), 1);

  ASSERT_TRUE(cam.Unplug());
  const auto t0 = Clock::now();
  // A port where nothing answers gives an empty identifier and no exception, unlike a port that is
  // in use, which makes the probe throw.
  EXPECT_EQ(CCLPort::ProbeDevice(cam.Port(), Template(), 100), "");
  // One time-out of 100 ms plus 250 ms of slack for a busy machine. Trying several rates with a
  // full time-out each would not fit.
  EXPECT_LT(ElapsedMs(t0), 100 + 250);
}

TEST(CCLPort, ProbeAt9600BaudReadsTheIdentityWhileItFlows) {
  // 384 bytes of identity take ~400 ms at 9600 baud: far more than the probe's time-out.
  brindle::test::CamSim cam;
  ASSERT_TRUE(cam.Start({"--line-rate", "--serial", "SLOW9600"})) << cam.Error();
  // Success with 100 ms here means the time-out cannot be a limit on the whole 400 ms transfer.
  const gcstring id = CCLPort::ProbeDevice(cam.Port(), Template(), 100);
  CDeviceID parsed;
  ASSERT_TRUE(parsed.FromString(id)) << id;
  EXPECT_EQ(parsed.GetCameraSerialNumber(), "SLOW9600");
}

TEST(CCLPort, PortInUseCarriesMinus10003) {
  brindle::test::CamSim cam;
  ASSERT_TRUE(cam.Start()) << cam.Error();
  const gcstring id = CCLPort::ProbeDevice(cam.Port(), Template(), 200);
  ASSERT_FALSE(id.empty());
  // Held by pointer so that the test can destroy the holder, and with it the open port, while the
  // second object lives on.
  auto first = std::make_unique<CCLPort>();
  first->Connect(cam.Port(), id);
  CCLPort second;
  EXPECT_NE(Describe([&] { second.Connect(cam.Port(), id); }).find("-10003"), std::string::npos);
  EXPECT_NE(Describe([&] { CCLPort::ProbeDevice(cam.Port(), Template(), 100); }).find("-10003"), std::string::npos);
  // Destroying the holder closes the port.
  first.reset();
  // The same object that was refused above must be able to connect now; the failed attempt may not
  // leave it unusable.
  second.Connect(cam.Port(), id);
}

TEST(CCLPort, ConnectRefusesAnotherCameraAndMalformedIdentifiers) {
  brindle::test::CamSim cam;
  ASSERT_TRUE(cam.Start({"--serial", "REAL1"})) << cam.Error();
  const gcstring id = CCLPort::ProbeDevice(cam.Port(), Template(), 200);
  CDeviceID parsed;
  ASSERT_TRUE(parsed.FromString(id));
  // Rebuilt from the probed fields with only the serial number changed, so the refusal can come
  // from nothing else.
  const gcstring other = parsed.GetDirectory() + "#" + parsed.GetModuleName() + "#" + parsed.GetCameraManufacturer() +
                         "#" + parsed.GetCameraFamily() + "#" + parsed.GetCameraModel() + "#" +
                         parsed.GetCameraVersion() + "#OTHER9";
  CCLPort port;
  const std::string text = Describe([&] { port.Connect(cam.Port(), other); });
  EXPECT_NE(text.find("REAL1"), std::string::npos) << text;
  EXPECT_NE(text.find("OTHER9"), std::string::npos) << text;
  // Three fields where an identifier has seven.
  EXPECT_NE(Describe([&] { port.Connect(cam.Port(), "not#an#identifier"); }), "no exception");
  // A refused connect leaves the port free and the object unconnected.
  uint8_t b[4];
  EXPECT_NE(Describe([&] { port.Read(b, 0, 4); }), "no exception");
  port.Connect(cam.Port(), id);
  port.Read(b, 0, 4);
}

TEST(CCLPort, XmlIdentifiersAreStableSafeAndFollowTheFileVersion) {
  brindle::test::CamSim cam;
  ASSERT_TRUE(cam.Start({"--xml-version", "2.5.7"})) << cam.Error();
  const gcstring id = CCLPort::ProbeDevice(cam.Port(), Template(), 200);
  GenICam::gcstring_vector ids1, ids2;
  gcstring xml;
  {
    // The block destroys this port before the next one opens the same device; two at once would
    // fail with the port-in-use error.
    CCLPort port;
    port.Connect(cam.Port(), id);
    port.GetXMLIDs(ids1);
    xml = port.GetXML(false);
  }
  {
    CCLPort port;
    port.Connect(cam.Port(), id);
    port.GetXMLIDs(ids2);
  }
  ASSERT_EQ(ids1.size(), 1u);
  EXPECT_EQ(ids1, ids2);
  EXPECT_NE(ids1[0].find("2_5_7"), gcstring::npos) << ids1[0];
  // The identifier may hold only these characters, none of which is a path separator or a blank,
  // so it can serve as part of a file name. The dots of the file version therefore show up as
  // underscores above.
  EXPECT_EQ(ids1[0].find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-."),
            gcstring::npos)
      << ids1[0];
  EXPECT_NE(ids1[0][0], '.');
  EXPECT_NE(xml.find("<RegisterDescription"), gcstring::npos);
  EXPECT_NE(xml.find("Device"), gcstring::npos);

  brindle::test::CamSim newer;
  ASSERT_TRUE(newer.Start({"--xml-version", "2.5.8"})) << newer.Error();
  CCLPort port;
  // The probe is an argument, so it has finished and closed the port before Connect opens it.
  port.Connect(newer.Port(), CCLPort::ProbeDevice(newer.Port(), Template(), 200));
  GenICam::gcstring_vector ids3;
  port.GetXMLIDs(ids3);
  ASSERT_EQ(ids3.size(), 1u);
  // Only the file version differs between the two cameras, 2.5.7 against 2.5.8, and that alone
  // must change the identifier.
  EXPECT_NE(ids3[0], ids1[0]);
}

TEST(CCLPort, AnXmlFileOverOneMebibyteIsReadWhole) {
  // A first camera only lends its scratch directory (in both the test's and the camera's spelling).
  brindle::test::CamSim scratch;
  ASSERT_TRUE(scratch.Start({"--no-xml"})) << scratch.Error();
  // The padding alone is 1,048,586 characters, ten more than a mebibyte, so a reader that stops at
  // one mebibyte would lose the closing tag.
  const std::string body = "<?xml version=\"1.0\"?><RegisterDescription>" + std::string((1u << 20) + 10, ' ') +
                           "</RegisterDescription>";
  {
    // Written under the test's spelling of the folder and handed to the camera under the camera's
    // own. The block closes the stream, so the file is complete before the camera starts.
    std::ofstream big(scratch.Dir() + "/big.xml", std::ios::binary);
    big << body;
  }
  brindle::test::CamSim cam;
  ASSERT_TRUE(cam.Start({"--xml", scratch.CameraDir() + "/big.xml"})) << cam.Error();
  CCLPort port;
  port.Connect(cam.Port(), CCLPort::ProbeDevice(cam.Port(), Template(), 200));
  EXPECT_EQ(port.GetXML(false), body);
}

// Which manifest entry the port uses: the newest file version, zipped or not, the uncompressed one
// on a tie. The identifier's digest tells the entry apart; the text must be the description.
TEST(CCLPort, NewestDescriptionIsUsedZippedOrNot) {
  brindle::test::CamSim scratch;
  ASSERT_TRUE(scratch.Start({"--no-xml"})) << scratch.Error();
  const std::vector<uint8_t>& builtin = brindle::camsim::BuiltinXml();
  const std::string text(builtin.begin(), builtin.end());
  std::string older = text;
  // The 20 characters replaced are exactly "<RegisterDescription". They are put back after a
  // comment, which gives a text that differs from the built-in one but is still a description.
  older.replace(older.find("<RegisterDescription"), 20, "<!-- older -->\n<RegisterDescription");
  const auto write = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream f(scratch.Dir() + "/" + name, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return scratch.CameraDir() + "/" + name;
  };
  const std::string oldXml = write("old.xml", std::vector<uint8_t>(older.begin(), older.end()));
  const std::vector<uint8_t> zip = brindle::camsim::MakeZip("new.xml", builtin);
  const std::string newZip = write("new.zip", zip);
  std::vector<uint8_t> damaged = zip;
  // One byte changes and the length stays the same, so the archive still looks like a zip and
  // fails only when it is unpacked.
  damaged[40] ^= 0x55;  // inside the deflated data
  const std::string badZip = write("bad.zip", damaged);

  // One camera set-up and what the port must make of it. A null error means that GetXML(false) has
  // to return the text.
  struct Case {
    const char* label;
    std::vector<std::string> options;
    std::string version;      // in the identifier
    bool zipChosen;           // the digest is the zip's
    const char* error;        // GetXML(false) throws with this text
  };
  const Case cases[] = {
      {"zip only", {"--xml-as", "zip", "--xml-version", "1.2.3"}, "1_2_3", true, nullptr},
      {"both, a tie", {"--xml-as", "both", "--xml-version", "1.2.3"}, "1_2_3", false, nullptr},
      {"older xml, newer zip", {"--xml", oldXml + "@1.0.0", "--xml", newZip + "@1.0.1"}, "1_0_1", true, nullptr},
      {"newer xml, older zip", {"--xml", newZip + "@1.0.0", "--xml", oldXml + "@2.0.0"}, "2_0_0", false, nullptr},
      {"damaged zip", {"--xml", badZip + "@3.0.0", "--xml", oldXml + "@1.0.0"}, "3_0_0", true, "ZIP archive: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    brindle::test::CamSim cam;
    ASSERT_TRUE(cam.Start(c.options)) << cam.Error();
    CCLPort port;
    port.Connect(cam.Port(), CCLPort::ProbeDevice(cam.Port(), Template(), 200));
    GenICam::gcstring_vector ids;
    port.GetXMLIDs(ids);
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_NE(ids[0].find("_v" + c.version + "_"), gcstring::npos) << ids[0];
    // GetXML(true) must give a zip in every case, even when the entry chosen is uncompressed; that
    // is why its digest can be compared with the identifier below.
    const gcstring raw = port.GetXML(true);
    ASSERT_GE(raw.size(), 4u);
    EXPECT_EQ(raw.substr(0, 2), "PK");
    uint8_t digest[20];
    brindle::genicam::Sha1(reinterpret_cast<const uint8_t*>(raw.data()), raw.size(), digest);
    char hex[17];
    // The first eight digest bytes become 16 hex digits. Each call also writes a terminator that
    // the next one overwrites; the last lands in hex[16], hence 17 characters.
    for (int i = 0; i < 8; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    // Checked both ways: the zip's digest must be in the identifier when the zip was chosen and
    // must be absent when it was not.
    EXPECT_EQ(ids[0].find(hex) != gcstring::npos, c.zipChosen) << ids[0] << " zip digest " << hex;
    const std::string described = Describe([&] { port.GetXML(false); });
    if (c.error) {
      EXPECT_NE(described.find(c.error), std::string::npos) << described;
      // A damaged newest entry is an error and not a reason to fall back to the intact 1.0.0 file,
      // so there is no text to compare.
      continue;
    }
    EXPECT_EQ(described, "no exception");
    const gcstring xml = port.GetXML(false);
    // The altered text is named for its usual role, but in the 2.0.0 case it is the newer entry
    // and so the one expected. The other cases expect the built-in text.
    EXPECT_EQ(xml, std::string(c.zipChosen ? text : c.version == "2_0_0" ? older : text));
  }
}

TEST(CCLPort, RegistersAndBaudRateChangeWithReadBack) {
  brindle::test::CamSim cam;
  ASSERT_TRUE(cam.Start({"--line-rate", "--check-host-baud", "--baud-mask", "0x13"})) << cam.Error();
  const gcstring id = CCLPort::ProbeDevice(cam.Port(), Template(), 100);
  auto port = std::make_unique<CCLPort>();
  port->Connect(cam.Port(), id);
  uint32_t hostMask = 0;
  EXPECT_EQ(port->clGetSupportedBaudRates(&hostMask), CL_ERR_NO_ERR);
  // The port reports only rates that both ends have: the camera's 0x13 (bits 0x1, 0x2 and 0x10)
  // cut down by the host's mask.
  EXPECT_EQ(port->SupportedBaudrates(), 0x13u & hostMask);
  EXPECT_EQ(port->GetDeviceBauderate(), 0x1u);
  EXPECT_NE(Describe([&] { port->SetDeviceBauderate(0x4); }), "no exception");  // the camera lacks 38400
  // The request is 0x14. The camera's 0x13 leaves only 0x10 of it, so the missing 0x4 is passed
  // over here, while asking for it alone is refused.
  port->SetDeviceBauderate(0x10 | 0x4);  // several bits: the fastest both ends have
  EXPECT_EQ(port->GetDeviceBauderate(), 0x10u);

  const uint8_t value[4] = {0xDE, 0xAD, 0xBE, 0xEF};
  port->Write(value, map::kScratch, 4);
  uint8_t back[4] = {};
  port->Read(back, map::kScratch, 4);
  EXPECT_EQ(0, std::memcmp(back, value, 4));

  // A new port object finds the camera at the rate it was left at.
  port.reset();
  CCLPort again;
  again.Connect(cam.Port(), id);
  EXPECT_EQ(again.GetDeviceBauderate(), 0x10u);
  // Puts the camera back at 0x1, the rate it started with.
  again.SetDeviceBauderate(0x1);
}

TEST(CCLPort, UnconnectedCallsThrowAndTheTimeOutIsChecked) {
  CCLPort port;
  uint8_t b[4];
  // A recognisable start value, to show that the failing call leaves the caller's variable alone.
  uint32_t mask = 0x5A;
  EXPECT_NE(Describe([&] { port.Read(b, 0, 4); }), "no exception");
  EXPECT_NE(Describe([&] { port.GetDeviceBauderate(); }), "no exception");
  EXPECT_NE(Describe([&] { port.GetXML(false); }), "no exception");
  // This call reports failure by its return code, where the others throw.
  EXPECT_NE(port.clGetSupportedBaudRates(&mask), CL_ERR_NO_ERR);
  EXPECT_EQ(mask, 0x5Au);
  // The time-out can be set before there is a connection; only zero is refused.
  port.SetSerialTimeOut(500);
  EXPECT_NE(Describe([&] { port.SetSerialTimeOut(0); }), "no exception");
}

TEST(CCLPort, UnplugWhileConnectedFailsWithinTwoTimeOuts) {
  brindle::test::CamSim cam;
  ASSERT_TRUE(cam.Start()) << cam.Error();
  CCLPort port;
  port.Connect(cam.Port(), CCLPort::ProbeDevice(cam.Port(), Template(), 200));
  port.SetSerialTimeOut(300);
  ASSERT_TRUE(cam.Unplug());
  uint8_t b[4];
  // Taken after the unplugging, so that only the failing read is timed.
  const auto t0 = Clock::now();
  EXPECT_NE(Describe([&] { port.Read(b, 0, 4); }), "no exception");
  EXPECT_LT(ElapsedMs(t0), 2 * 300 + 250);  // the command, and once more after the first time-out
}

TEST(CCLPort, ConnectFindsACameraLeftAtAnotherRate) {
  // Another process left the camera at 115200 baud; this one never set a rate on the port.
  brindle::test::CamSim cam;
  ASSERT_TRUE(cam.Start({"--initial-baud", "115200", "--check-host-baud", "--serial", "FAST1",
                         "--no-written-length"}))
      << cam.Error();
  // Written out by hand and not probed, so the Connect below is this process's first contact with
  // the camera and has to find the rate itself.
  const gcstring id = "Runtime/Win64_x64#GenCP_MD_VC120_v3_0_OX.dll#Brindle#VirtualCamera#CamSim-CL#1.0.0#FAST1";
  CCLPort port;
  port.SetSerialTimeOut(300);
  port.Connect(cam.Port(), id);
  EXPECT_EQ(port.GetDeviceBauderate(), 0x10u);
  // Writes are accepted although the camera does not report the length written.
  const uint8_t value[4] = {1, 2, 3, 4};
  port.Write(value, map::kScratch, 4);
  uint8_t back[4] = {};
  port.Read(back, map::kScratch, 4);
  EXPECT_EQ(0, std::memcmp(back, value, 4));
}

TEST(CCLPort, TwoThreadsOnOnePortGetTheirOwnAnswers) {
  // A heartbeat reading while the caller's thread asks for the baud rate: transactions must not mix.
  brindle::test::CamSim cam;
  ASSERT_TRUE(cam.Start()) << cam.Error();
  CCLPort port;
  port.Connect(cam.Port(), CCLPort::ProbeDevice(cam.Port(), Template(), 200));
  // Four different bytes, so an answer that belongs to the other thread's request, or a shifted
  // one, is noticed.
  const uint8_t a[4] = {0xA1, 0xA2, 0xA3, 0xA4};
  port.Write(a, map::kScratch + 0x100, 4);
  std::atomic<int> bad{0};
  std::thread reader([&] {
    for (int i = 0; i < 100; ++i) {
      uint8_t b[4] = {};
      // Caught inside the thread: an exception leaving a thread function would end the whole test
      // program.
      try {
        port.Read(b, map::kScratch + 0x100, 4);
        if (std::memcmp(a, b, 4) != 0) ++bad;
      } catch (const GenICam::GenericException&) {
        ++bad;
      }
    }
  });
  for (int i = 0; i < 100; ++i) {
    try {
      if (port.GetDeviceBauderate() != 0x1u) ++bad;
      // Every tenth round changes the time-out, from 1000 up to 1090 ms, while the other thread
      // may be in the middle of a read.
      if (i % 10 == 0) port.SetSerialTimeOut(1000 + i);
    } catch (const GenICam::GenericException&) {
      ++bad;
    }
  }
  // The reader uses the port and the counter by reference, so it must end before the count is
  // checked and both go out of scope.
  reader.join();
  EXPECT_EQ(bad.load(), 0);
}
