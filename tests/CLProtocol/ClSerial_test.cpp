// Ports behind Camera Link serial libraries found through CLSERIALPATH.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "GenICam/CLProtocol/CCLPort.h"
#include "Platform/Environment.h"
#include "Platform/FileSystem.h"
#include "Runtime/Runtime.h"

using namespace brindle::platform;

namespace {

std::string TempDir(const char* name) {
  const char* base = std::getenv("BRINDLE_TEST_TMP");
  MakeDirectory(base ? base : ".");
  const std::string dir = std::string(base ? base : ".") + "/clser-" + name + "-" +
                          std::to_string(brindle::rt::CurrentProcessId());
  MakeDirectory(dir.c_str());
  return dir;
}

bool WriteBytes(const std::string& path, const std::vector<char>& bytes) {
  FILE* f = OpenFile(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

std::vector<char> ReadBytes(const std::string& path) {
  std::vector<char> bytes;
  FILE* f = OpenFile(path.c_str(), "rb");
  if (!f) return bytes;
  const int64_t size = FileSize(f);
  if (size > 0) {
    bytes.resize(static_cast<size_t>(size));
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
  }
  std::fclose(f);
  return bytes;
}

// Our own shared library: it loads, but has none of the Camera Link serial functions.
std::vector<char> LoadableLibraryWithoutTheApi() {
  for (const char* name : {"/bin/libBrindle.so", "/bin/Brindle.dll"}) {
    std::vector<char> bytes = ReadBytes(std::string(BRINDLE_BINARY_DIR) + name);
    if (!bytes.empty()) return bytes;
  }
  return {};
}

}  // namespace

TEST(ClSerial, LibrariesThatCannotServeArePassedOver) {
  const std::string dir = TempDir("broken");
  const std::vector<char> garbage(4096, 'x');
  const std::vector<char> noApi = LoadableLibraryWithoutTheApi();
  ASSERT_FALSE(noApi.empty());
  // Each under both OSes' name patterns; the other OS's names are not even looked at.
  for (const char* name : {"libclsergarbage.so", "clsergarbage.dll"}) ASSERT_TRUE(WriteBytes(dir + "/" + name, garbage));
  for (const char* name : {"libclsernoapi.so", "clsernoapi.dll"}) ASSERT_TRUE(WriteBytes(dir + "/" + name, noApi));
  ASSERT_TRUE(SetEnv("CLSERIALPATH", dir.c_str()));
  GenICam::gcstring_vector ports;
  CLProtocol::CCLPort::GetPortIDs(ports);
  for (const auto& p : ports) EXPECT_EQ(p.find("clser"), std::string::npos) << p;
  // Opening one of them by name says why it cannot work, with the Camera Link error number.
  CLProtocol::CCLPort port;
  try {
    port.Connect("clsernoapi:0", "d#GenCP_MD_VC120_v3_0_OX.dll#m#f#x#v#s");
    FAIL() << "connected through a library without the serial functions";
  } catch (const GenICam::GenericException& e) {
    EXPECT_NE(std::string(e.GetDescription()).find("-10099"), std::string::npos) << e.GetDescription();
  }
  SetEnv("CLSERIALPATH", nullptr);
}
