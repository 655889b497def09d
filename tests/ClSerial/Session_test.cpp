// GenCP through a frame grabber's serial library: the virtual frame grabber's cameras reached by
// CCLPort exactly as a tty or COM port would be.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "CamSimMap.h"
#include "GenICam/CLProtocol/CCLPort.h"
#include "GrabberDir.h"
#include "Platform/ClSerial.h"

using namespace brindle::platform;
using brindle::test::GrabberDir;
using CLProtocol::CCLPort;
using GenICam::gcstring;
namespace map = brindle::camsim::map;

namespace {

gcstring Template() {
  GenICam::gcstring_vector templates;
  CCLPort::GetDeviceIDTemplates(templates);
  return templates.empty() ? gcstring() : templates[0];
}

class ClSerialSession : public ::testing::Test {
 protected:
  void SetUp() override {
    m_control = m_dir.Path() + "/control";
    MakeDirectory(m_control.c_str());
    // Port 0: a camera; port 1: a camera whose cable the test pulls; port 2: nothing; port 3: a
    // camera whose answers take the time of a real line.
    m_dir.Use("--serial SN-S;--serial SN-U --control-dir " + m_control + ";none;--serial SN-L --line-rate");
  }
  void TearDown() override { SetEnv("CLSERIALPATH", nullptr); }

  // Connects port to the camera that a probe finds there.
  void Connect(CCLPort& port, const char* id) {
    const gcstring device = CCLPort::ProbeDevice(id, Template(), 100);
    ASSERT_FALSE(device.empty()) << id;
    port.Connect(id, device);
  }

  void Control(const char* what) { std::ofstream(m_control + "/" + what) << "\n"; }

  GrabberDir m_dir{{"clsercamsim", "clserminimal"}};
  std::string m_control;
};

std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
  return v;
}

TEST_F(ClSerialSession, ProbeConnectRegistersXmlAndBaudThroughTheLibrary) {
  const gcstring device = CCLPort::ProbeDevice("clsercamsim:0", Template(), 100);
  EXPECT_NE(device.find("#SN-S"), gcstring::npos) << device;
  EXPECT_EQ(CCLPort::ProbeDevice("clsercamsim:2", Template(), 100), "") << "nothing behind port 2";

  CCLPort port;
  ASSERT_NO_THROW(port.Connect("clsercamsim:0", device));
  // One packet and several.
  for (size_t n : {size_t{8}, size_t{3000}}) {
    const auto out = Pattern(n, static_cast<uint8_t>(n));
    std::vector<uint8_t> in(n);
    port.Write(out.data(), map::kScratch, static_cast<int64_t>(n));
    port.Read(in.data(), map::kScratch, static_cast<int64_t>(n));
    EXPECT_EQ(in, out) << n << " bytes";
  }
  GenICam::gcstring_vector xmlIds;
  port.GetXMLIDs(xmlIds);
  ASSERT_EQ(xmlIds.size(), 1u);
  EXPECT_NE(port.GetXML(false).find("<RegisterDescription"), gcstring::npos);

  EXPECT_EQ(port.SupportedBaudrates(), 0xFFu);
  ASSERT_NO_THROW(port.SetDeviceBauderate(0x10));
  EXPECT_EQ(port.GetDeviceBauderate(), 0x10u);
  // The host side really runs at the new rate: put it back to 9600 alone and the camera no longer
  // hears it; return to 115200 and it does.
  port.SetSerialTimeOut(200);
  uint32_t value = 0;
  ASSERT_EQ(port.clSetBaudRate(0x01), 0);
  EXPECT_THROW(port.Read(&value, map::kScratch, 4), GenICam::TimeoutException);
  ASSERT_EQ(port.clSetBaudRate(0x10), 0);
  EXPECT_NO_THROW(port.Read(&value, map::kScratch, 4));
  EXPECT_EQ(port.clSetBaudRate(0x300), kSerialBaudRateNotSupported);
}

// A library without the optional functions: reads without clGetNumBytesAvail, and a host port that
// stays at 9600 because the library cannot change its rate.
TEST_F(ClSerialSession, LibraryWithOnlyTheRequiredFunctions) {
  CCLPort port;
  ASSERT_NO_FATAL_FAILURE(Connect(port, "clserminimal:0"));
  const auto out = Pattern(2000, 3);
  std::vector<uint8_t> in(out.size());
  port.Write(out.data(), map::kScratch, static_cast<int64_t>(out.size()));
  port.Read(in.data(), map::kScratch, static_cast<int64_t>(in.size()));
  EXPECT_EQ(in, out);
  EXPECT_EQ(port.SupportedBaudrates(), 0x01u);
  try {
    port.SetDeviceBauderate(0x10);
    ADD_FAILURE() << "115200 accepted without the library's baud call";
  } catch (const GenICam::GenericException& e) {
    EXPECT_NE(std::string(e.GetDescription()).find("-10008"), std::string::npos) << e.GetDescription();
  }
  EXPECT_EQ(port.GetDeviceBauderate(), 0x01u) << "the camera stays where the host can reach it";
  EXPECT_EQ(port.clSetBaudRate(0x10), kSerialBaudRateNotSupported);
}

// At 9600 baud a 1000-byte answer takes over a second, ten times the time-out: the bytes that have
// arrived are handed on as they come, with or without clGetNumBytesAvail, so the transfer is not cut.
TEST_F(ClSerialSession, SlowLineIsNotCutByTheTimeOut) {
  for (const char* id : {"clsercamsim:3", "clserminimal:3"}) {
    CCLPort port;
    ASSERT_NO_FATAL_FAILURE(Connect(port, id));
    port.SetSerialTimeOut(100);
    std::vector<uint8_t> in(1000);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NO_THROW(port.Read(in.data(), map::kScratch, static_cast<int64_t>(in.size()))) << id;
    // Ten bit times per byte: the answer cannot have come faster than the line carries it.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000)) << id;
  }
}

TEST_F(ClSerialSession, PortInUse) {
  auto first = std::make_unique<CCLPort>();
  ASSERT_NO_FATAL_FAILURE(Connect(*first, "clsercamsim:0"));
  // In this process: refused before the library is asked.
  CCLPort second;
  try {
    second.Connect("clsercamsim:0", CCLPort::ProbeDevice("clsercamsim:1", Template(), 100));
    ADD_FAILURE() << "second connection accepted";
  } catch (const GenICam::GenericException& e) {
    EXPECT_NE(std::string(e.GetDescription()).find("-10003"), std::string::npos) << e.GetDescription();
  }
  EXPECT_THROW(CCLPort::ProbeDevice("clsercamsim:0", Template(), 100), GenICam::GenericException);

  // The library's own refusal, with its own text: the same library reached under another path.
  SetEnv("CLSERIALPATH", (m_dir.Path() + "/.").c_str());
  std::unique_ptr<ISerialPort> port;
  std::string detail;
  EXPECT_EQ(OpenSerialPort("clsercamsim:0", port, detail), kSerialPortInUse);
  EXPECT_NE(detail.find("-10003 Port in use"), std::string::npos) << detail;
  SetEnv("CLSERIALPATH", m_dir.Path().c_str());

  // Closing frees the port for the next user.
  uint32_t value = 0;
  EXPECT_NO_THROW(first->Read(&value, map::kScratch, 4));
  first.reset();
  EXPECT_NO_FATAL_FAILURE(Connect(second, "clsercamsim:0"));
}

TEST_F(ClSerialSession, CameraThatStopsAnswering) {
  CCLPort port;
  ASSERT_NO_FATAL_FAILURE(Connect(port, "clsercamsim:1"));
  port.SetSerialTimeOut(300);
  uint32_t value = 0;
  ASSERT_NO_THROW(port.Read(&value, map::kScratch, 4));

  Control("unplug");
  const auto start = std::chrono::steady_clock::now();
  try {
    port.Read(&value, map::kScratch, 4);
    ADD_FAILURE() << "an unplugged camera answered";
  } catch (const GenICam::TimeoutException& e) {
    EXPECT_NE(std::string(e.GetDescription()).find("-10004"), std::string::npos) << e.GetDescription();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "the time-out bounds the wait";
  EXPECT_FALSE(PathExists((m_control + "/unplug").c_str())) << "the grabber took the unplug";

  // Plugged in again, the same connection goes on.
  Control("replug");
  EXPECT_NO_THROW(port.Read(&value, map::kScratch, 4));
}

}  // namespace
