// The process-wide logger as handles set it up: runs in a process of its own, in a scratch
// directory that holds the relative log directory and stands in for the Windows directory.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "Api/HandleRegistry.h"
#include "Brindle.h"
#include "Log/LogSink.h"
#include "Log/Logger.h"
#include "Manager/Manager.h"
#include "Platform/Environment.h"
#include "Platform/FileSystem.h"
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

uint32_t Owner(CAML_HANDLE h) { return brindle::api::PeekManager(h)->m_bLogOwner; }

class LogOwner : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* root = std::getenv("BRINDLE_TEST_TMP");
    m_dir = (root != nullptr ? std::filesystem::path(root) : std::filesystem::temp_directory_path()) /
            ("logowner-" + std::to_string(brindle::rt::CurrentProcessId()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(m_dir);
    std::filesystem::create_directories(m_dir);
    m_cwd = std::filesystem::current_path();
    std::filesystem::current_path(m_dir);
    m_hadWindir = brindle::platform::GetEnv("WINDIR", m_windir, sizeof m_windir);
    brindle::platform::SetEnv("WINDIR", m_dir.string().c_str());
  }
  void TearDown() override {
    brindle::platform::SetEnv("WINDIR", m_hadWindir ? m_windir : nullptr);
    std::filesystem::current_path(m_cwd);
  }
  char m_windir[1024] = {};
  bool m_hadWindir = false;
  std::filesystem::path m_cwd;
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

TEST_F(LogOwner, TheOwnersConfigurationFileAndItsLevelCallback) {
  // The configuration file is looked for under the Windows directory the platform reports; where
  // that is not this test's scratch directory (Windows), it would be shared with other tests.
  char windows[261] = {};
  brindle::platform::WindowsDirectory(windows, sizeof windows);
  if (std::filesystem::path(windows) != m_dir) GTEST_SKIP() << "Windows directory is " << windows;
  const std::filesystem::path ini = m_dir / "Temp" / "RoDAVOdi" / "LogServer.ini";
  std::filesystem::create_directories(ini.parent_path());
  std::ofstream(ini) << "[Level]\nCamLLogLevel=5\n";

  const uint32_t checksBefore = GetLogger()->m_pSink != nullptr ? GetLogger()->m_pSink->m_nConfigChecks.load() : 0;
  CAML_HANDLE owner = Create(1, "CFG1");
  ASSERT_EQ(Owner(owner), 1u);
  CLogSink* sink = GetLogger()->m_pSink;
  // An edit of the file while the logger runs: its writer reads it again and calls the callback.
  // The edit must come after the writer has taken the file's first time stamp.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (sink->m_nConfigChecks.load() == checksBefore && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  int64_t now = 0;
  ASSERT_TRUE(brindle::platform::FileModTime(ini.string().c_str(), &now));
  ASSERT_TRUE(brindle::platform::SetFileModTime(ini.string().c_str(), now + 60));
  const std::string expected = "Set private log level name[CamLLogLevel] valude[5]";
  // The writer applies the file's level (5), calls back, then counts the check as done.
  while (sink->m_nLevel.load() != 5 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const uint32_t checks = sink->m_nConfigChecks.load();
  while (sink->m_nConfigChecks.load() == checks && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(OX_CamL_DestroyHandle(owner), CAML_STATUS_OK);  // drains and closes the file
  std::ifstream file(m_dir / "RoDAVOdi" / "Brindle_00.log");
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const size_t at = text.find(expected);
  ASSERT_NE(at, std::string::npos);
  // The record carries the handle's name as its device identifier.
  const size_t lineStart = text.rfind('\n', at);
  EXPECT_NE(text.substr(lineStart == std::string::npos ? 0 : lineStart, at - lineStart).find("COM3(CFG1)"),
            std::string::npos);
}

// Last in this program: it leaves a folder of its own in the logger, and puts the default back.
TEST_F(LogOwner, AFolderTheHostNamedBeforeTheStartIsKept) {
  const std::filesystem::path host = m_dir / "host-logs";
  ASSERT_EQ(OX_CamL_SetCamLinkLogPath(host.string().c_str()), CAML_STATUS_OK);
  CAML_HANDLE owner = Create(1, "HOST1");
  ASSERT_EQ(Owner(owner), 1u);
  EXPECT_STREQ(GetLogger()->m_chBaseName, "Brindle");
  EXPECT_EQ(OX_CamL_DestroyHandle(owner), CAML_STATUS_OK);
  std::ifstream file(host / "Brindle_00.log");
  ASSERT_TRUE(file.good());
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("COM3(HOST1)"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(m_dir / "RoDAVOdi"));
  EXPECT_EQ(OX_CamL_SetCamLinkLogPath("RoDAVOdi"), CAML_STATUS_OK);
}
