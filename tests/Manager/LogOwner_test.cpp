// The process-wide logger as handles set it up: runs in a process of its own, in a scratch
// directory that holds the relative log directory and stands in for the Windows directory.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "Brindle.h"
#include "Log/Logger.h"
#include "Manager/Manager.h"
#include "Platform/Environment.h"
#include "Runtime/Runtime.h"

namespace {

CAML_HANDLE Create(uint32_t logFlag, const char* serial) {
  CamL_DEV_INFO info{};
  std::memcpy(info.chPortName, "COM3", 4);
  std::memcpy(info.chSerialNumber, serial, std::strlen(serial));
  CAML_HANDLE h = nullptr;
  EXPECT_EQ(OX_CamL_CreateHandle(&h, logFlag, &info), CAML_STATUS_OK);
  return h;
}

uint32_t Owner(CAML_HANDLE h) { return static_cast<CManager*>(h)->m_bLogOwner; }

class LogOwner : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* root = std::getenv("BRINDLE_TEST_TMP");
    m_dir = (root != nullptr ? std::filesystem::path(root) : std::filesystem::temp_directory_path()) /
            ("logowner-" + std::to_string(brindle::rt::CurrentProcessId()));
    std::filesystem::remove_all(m_dir);
    std::filesystem::create_directories(m_dir);
    std::filesystem::current_path(m_dir);
    brindle::platform::SetEnv("WINDIR", m_dir.string().c_str());
  }
  std::filesystem::path m_dir;
};

}  // namespace

TEST_F(LogOwner, TheFirstLoggingHandleOwnsTheLoggerAndOnlyItsDestructionStopsIt) {
  CLogger* logger = GetLogger();
  CAML_HANDLE quiet = Create(0, "Q");
  EXPECT_EQ(logger->m_bStarted, 0u);  // a handle without the flag leaves the logger alone

  CAML_HANDLE first = Create(1, "00A1");
  EXPECT_EQ(logger->m_bStarted, 1u);
  EXPECT_EQ(Owner(first), 1u);
  CAML_HANDLE second = Create(1, "B");
  EXPECT_EQ(logger->m_bStarted, 1u);
  EXPECT_EQ(Owner(second), 0u);

  EXPECT_EQ(OX_CamL_DestroyHandle(second), CAML_STATUS_OK);
  EXPECT_EQ(logger->m_bStarted, 1u);
  EXPECT_EQ(OX_CamL_DestroyHandle(quiet), CAML_STATUS_OK);
  EXPECT_EQ(logger->m_bStarted, 1u);
  EXPECT_EQ(OX_CamL_DestroyHandle(first), CAML_STATUS_OK);
  EXPECT_EQ(logger->m_bStarted, 0u);

  // The owner's names took effect: "RoDAVOdi" relative to the working directory, base "Brindle".
  std::ifstream file(m_dir / "RoDAVOdi" / "Brindle_00.log");
  ASSERT_TRUE(file.good());
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("COM3(00A1)"), std::string::npos);
  // The path of the module that holds this code as the platform reports it (this program's own
  // file on POSIX; empty under Windows, where no "Brindle.dll" is loaded by a static test).
  char module[261] = {};
  brindle::platform::ModulePath("Brindle.dll", module, sizeof module);
  EXPECT_NE(text.find(std::string("Brindle Dll, Path[") + module + "]"), std::string::npos);

  // The next set-up with the flag starts it again and owns it.
  CAML_HANDLE again = Create(1, "C");
  EXPECT_EQ(logger->m_bStarted, 1u);
  EXPECT_EQ(Owner(again), 1u);
  EXPECT_EQ(OX_CamL_DestroyHandle(again), CAML_STATUS_OK);
  EXPECT_EQ(logger->m_bStarted, 0u);
}
