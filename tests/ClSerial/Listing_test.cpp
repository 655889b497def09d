// Frame-grabber ports as discovery sees them: the libraries in CLSERIALPATH, one that lacks a
// required function, one that has only the required ones, and a file that is no library.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Brindle.h"
#include "GenICam/CLProtocol/CCLPort.h"
#include "GrabberDir.h"
#include "Platform/ClSerial.h"

using namespace brindle::platform;
using brindle::test::GrabberDir;

namespace {

std::vector<std::string> Listed() {
  std::vector<std::string> ids;
  ListSerialPorts(ids);
  return ids;
}

// Two cameras and an empty port between them.
const char kPorts[] = "--serial SN-A;none;--serial SN-B --model Other";

const std::string kLongStem = "clser" + std::string(58, 'x');

class ClSerialListing : public ::testing::Test {
 protected:
  void SetUp() override {
    SetEnv("CLSERIALPATH", nullptr);
    m_native = Listed();
    m_dir.AddJunk("clserjunk");
    // "<stem>:0" would be 65 characters: such a library's ports cannot be named.
    m_dir.CopyAs("clsercamsim", kLongStem);
    m_dir.Use(kPorts);
  }
  void TearDown() override { SetEnv("CLSERIALPATH", nullptr); }

  GrabberDir m_dir{{"clsercamsim", "clserbroken", "clserminimal"}};
  std::vector<std::string> m_native;
};

TEST_F(ClSerialListing, EveryPortOfEveryUsableLibraryAfterTheNativePorts) {
  std::vector<std::string> expected = m_native;
  for (const char* id : {"clsercamsim:0", "clsercamsim:1", "clsercamsim:2", "clserminimal:0", "clserminimal:1",
                         "clserminimal:2"})
    expected.push_back(id);
  EXPECT_EQ(Listed(), expected);
  EXPECT_EQ(Listed(), expected) << "a second listing names the same ports";

  GenICam::gcstring_vector viaModule;
  CLProtocol::CCLPort::GetPortIDs(viaModule);
  EXPECT_EQ(std::vector<std::string>(viaModule.begin(), viaModule.end()), expected);

  // Why the other files give no ports.
  const auto libs = ClSerialLibraries();
  ASSERT_EQ(libs.size(), 5u);
  EXPECT_EQ(libs[0].stem, "clserbroken");
  EXPECT_FALSE(libs[0].usable);
  EXPECT_NE(libs[0].problem.find("clSerialRead"), std::string::npos) << libs[0].problem;
  EXPECT_NE(libs[0].problem.find("-10099"), std::string::npos) << libs[0].problem;
  EXPECT_EQ(libs[1].stem, "clsercamsim");
  EXPECT_TRUE(libs[1].usable) << libs[1].problem;
  EXPECT_EQ(libs[1].ports, 3u);
  EXPECT_EQ(libs[1].manufacturer, "Brindle virtual frame grabber");
  EXPECT_EQ(libs[2].stem, "clserjunk");
  EXPECT_FALSE(libs[2].usable);
  EXPECT_NE(libs[2].problem.find("-10098"), std::string::npos) << libs[2].problem;
  EXPECT_EQ(libs[3].stem, "clserminimal");
  EXPECT_TRUE(libs[3].usable) << libs[3].problem;
  EXPECT_EQ(libs[3].manufacturer, "") << "it has no clGetManufacturerInfo";
  EXPECT_EQ(libs[4].stem, kLongStem);
  EXPECT_NE(libs[4].problem.find("longer than 64"), std::string::npos) << libs[4].problem;
}

TEST_F(ClSerialListing, PortsThatCannotBeOpened) {
  const struct {
    const char* id;
    int32_t code;
    const char* detail;
  } cases[] = {
      {"clserbroken:0", kSerialFunctionNotFound, "clSerialRead"},
      {"clserjunk:0", kSerialUnableToLoadLibrary, "cannot load"},
      {"clsernothere:0", kSerialUnableToLoadLibrary, "no Camera Link serial library"},
      {"clsercamsim:3", kSerialInvalidIndex, "3 port(s)"},
  };
  for (const auto& c : cases) {
    std::unique_ptr<ISerialPort> port;
    std::string detail;
    EXPECT_EQ(OpenSerialPort(c.id, port, detail), c.code) << c.id << ": " << detail;
    EXPECT_FALSE(port) << c.id;
    EXPECT_NE(detail.find(c.detail), std::string::npos) << c.id << ": " << detail;
  }
  // Without CLSERIALPATH there are no frame-grabber ports and none opens.
  SetEnv("CLSERIALPATH", nullptr);
  EXPECT_EQ(Listed(), m_native);
  std::unique_ptr<ISerialPort> port;
  std::string detail;
  EXPECT_EQ(OpenSerialPort("clsercamsim:0", port, detail), kSerialUnableToLoadLibrary) << detail;
}

// The whole way a host goes: port list, selection, discovery through both usable libraries.
TEST_F(ClSerialListing, DiscoveryFindsTheCamerasBehindTheGrabbers) {
  CamL_SERIAL_PORT_LIST list{};
  ASSERT_EQ(OX_CamL_GetSerialPortList(&list), CAML_STATUS_OK);
  CamL_SERIAL_PORT_LIST selection{};
  for (uint32_t i = 0; i < list.nPortNum; ++i) {
    if (std::strncmp(list.chPortName[i], "clser", 5) != 0) continue;
    std::memcpy(selection.chPortName[selection.nPortNum++], list.chPortName[i], sizeof list.chPortName[i]);
  }
  ASSERT_EQ(selection.nPortNum, 6u);
  ASSERT_EQ(OX_CamL_SetEnumSerialPorts(&selection), CAML_STATUS_OK);
  CamL_DEV_INFO_LIST devices{};
  const CAML_STATUS status = OX_CamL_EnumDevice(&devices);
  CamL_SERIAL_PORT_LIST none{};
  OX_CamL_SetEnumSerialPorts(&none);
  ASSERT_EQ(status, CAML_STATUS_OK);

  std::vector<std::string> found;
  for (uint32_t i = 0; i < devices.nDeviceNum; ++i)
    found.push_back(std::string(devices.stDevInfo[i].chPortName, strnlen(devices.stDevInfo[i].chPortName, 64)) +
                    " " +
                    std::string(devices.stDevInfo[i].chSerialNumber, strnlen(devices.stDevInfo[i].chSerialNumber, 64)));
  EXPECT_EQ(found, (std::vector<std::string>{"clsercamsim:0 SN-A", "clsercamsim:2 SN-B", "clserminimal:0 SN-A",
                                             "clserminimal:2 SN-B"}));
}

// A station (or a test rig) that must touch only the ports it names lists nothing else of the
// machine's; the grabbers' ports stay, since CLSERIALPATH names them.
TEST_F(ClSerialListing, OnlyTheNamedPortsWhenAsked) {
  SetEnv("BRINDLE_SERIAL_PORTS", "/tmp/brindle-named-a; /tmp/brindle-named-b");
  SetEnv("BRINDLE_SERIAL_PORTS_ONLY", "1");
  const std::vector<std::string> only = Listed();
  SetEnv("BRINDLE_SERIAL_PORTS_ONLY", nullptr);
  const std::vector<std::string> all = Listed();
  SetEnv("BRINDLE_SERIAL_PORTS", nullptr);

  std::vector<std::string> expected{"/tmp/brindle-named-a", "/tmp/brindle-named-b"};
  for (const char* id : {"clsercamsim:0", "clsercamsim:1", "clsercamsim:2", "clserminimal:0", "clserminimal:1",
                         "clserminimal:2"})
    expected.push_back(id);
  EXPECT_EQ(only, expected);
  // Without the setting the machine's ports come first, then the same.
  ASSERT_GE(all.size(), only.size());
  EXPECT_TRUE(std::equal(only.begin(), only.end(), all.end() - static_cast<std::ptrdiff_t>(only.size())));
}

}  // namespace
