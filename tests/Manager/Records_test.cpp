// The records the manager and the upgrade engine write: level, device identifier and text.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "DeviceControl/LogCapture.h"
#include "Manager/Manager.h"
#include "Upgrade/Upgrade.h"

using devctltest::LogCapture;

namespace {

CamL_DEV_INFO Info() {
  CamL_DEV_INFO info{};
  std::memcpy(info.chPortName, "COM3", 4);
  std::memcpy(info.chSerialNumber, "00A1", 4);
  return info;
}

// Writes a file of the given size and returns its path. A size of 0 still creates the file, which
// separates the empty-file failure from the one for a file that cannot be opened.
std::string ScratchFile(const std::string& name, size_t bytes) {
  const char* root = std::getenv("BRINDLE_TEST_TMP");
  const std::filesystem::path dir =
      (root != nullptr ? std::filesystem::path(root) : std::filesystem::temp_directory_path()) /
      ("records-" + std::to_string(brindle::rt::CurrentProcessId()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / name).string();
  std::ofstream(path, std::ios::binary) << std::string(bytes, 'R');
  return path;
}

}  // namespace

TEST(Records, SetUpAndUpgradeFailuresAreLoggedWithTheirTexts) {
  // Declared outside the inner block so that the capture outlives the manager. The records are
  // examined only after the manager is gone, when those written during its teardown would be in as
  // well.
  LogCapture log;
  {
    CManager manager;
    const CamL_DEV_INFO info = Info();
    ASSERT_EQ(manager.Init(0, &info), CAML_STATUS_OK);
    EXPECT_EQ(manager.LocalUpgrade(nullptr), CAML_STATUS_FILE_ERROR);
    EXPECT_EQ(manager.LocalUpgrade(ScratchFile("empty", 0).c_str()), CAML_STATUS_FILE_ERROR);
    // Not connected: the sending side's first read fails.
    ASSERT_EQ(manager.LocalUpgrade(ScratchFile("fw", 100).c_str()), CAML_STATUS_OK);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The wait is bounded, and the transfer must be over before the flag is set by hand below, or
    // its end could clear the flag again.
    while (manager.m_pUpgradeProc->m_bRunning != 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Setting the flag by hand gives the busy answer without having to catch a real transfer in
    // progress. It goes back to 0 before the manager is destroyed, so that teardown does not meet
    // a transfer that is not there.
    manager.m_pUpgradeProc->m_bRunning = 1;  // as while a transfer runs
    EXPECT_EQ(manager.LocalUpgrade(nullptr), CAML_STATUS_UPGRADE_BUSY);
    manager.m_pUpgradeProc->m_bRunning = 0;
    // The last argument is the manager whose name becomes the record's device identifier. The null
    // call that follows must add no record, which the final count of 1 confirms.
    SetLogLevelCallBack(5, "CamLLogLevel", &manager);
    SetLogLevelCallBack(6, "CamLLogLevel", nullptr);  // writes nothing
  }
  // Records with an empty identifier come from code that does not pass on the handle's name, and
  // the others carry "COM3(00A1)". The number in brackets is the status code in hexadecimal, so
  // the texts change if a status value does.
  struct Expected {
    const char* level;
    const char* devId;
    const char* message;
  } expected[] = {
      {"Error", "", "open file fail"},
      {"Error", "", "data len =0"},
      {"Error", "COM3(00A1)", "Please verify that the file path is correct , Read UpgFile failed, Ret[0x8000000f]"},
      {"Error", "", "Read first addr failed, Ret[0x80000100]"},
      {"Error", "COM3(00A1)", "Device is upgradeing, Ret[0x80000402]"},
      {"Info", "COM3(00A1)", "Set private log level name[CamLLogLevel] valude[5]"},
  };
  for (const Expected& e : expected) {
    const devctltest::LogRecord* r = log.Find(e.message);
    ASSERT_NE(r, nullptr) << e.message << "\n" << log.Dump();
    EXPECT_EQ(r->level, e.level) << e.message;
    EXPECT_EQ(r->devId, e.devId) << e.message;
  }
  // These texts continue with a path or a thread id that differs from run to run, so only the
  // prefix is compared. Of the four LocalUpgrade calls just the one with the 100-byte file starts
  // a transfer, hence one start and one end for each thread.
  EXPECT_EQ(log.CountPrefix("Info", "Brindle Dll, Path["), 1);
  EXPECT_EQ(log.CountPrefix("Info", "CML UpgradeSend Start, ThreadId["), 1);
  EXPECT_EQ(log.CountPrefix("Info", "CML UpgradeSend End, ThreadId["), 1);
  EXPECT_EQ(log.CountPrefix("Info", "CML QueryProcess Thread Start, ThreadId["), 1);
  EXPECT_EQ(log.CountPrefix("Info", "CML QueryProcess Thread End, ThreadId["), 1);
  EXPECT_EQ(log.CountPrefix("Info", "Set private log level"), 1);
}
