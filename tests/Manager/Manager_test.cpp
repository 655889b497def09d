/*
 * Drives CManager directly, without going through the exported handle functions. Init builds the
 * device control and the upgrade object and composes the handle's name, LocalUpgrade loads a file
 * and starts a transfer in the background, and DeInit takes both objects down again. No device is
 * ever connected, so a transfer that starts is expected to fail, and the tests wait for it to end
 * before they look at its status or start another.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "DeviceControl/DeviceControl.h"
#include "Manager/Manager.h"
#include "Runtime/Runtime.h"
#include "Upgrade/Upgrade.h"

namespace {

// Copies at most the size of each field and adds no terminator. Shorter names end in the zeros of
// the cleared structure, while a 64-character name fills its field completely.
CamL_DEV_INFO Info(const std::string& port, const std::string& serial) {
  CamL_DEV_INFO info{};
  std::memcpy(info.chPortName, port.data(), std::min(port.size(), sizeof(info.chPortName)));
  std::memcpy(info.chSerialNumber, serial.data(), std::min(serial.size(), sizeof(info.chSerialNumber)));
  return info;
}

// Creates the directory but not the file, so the returned path can also stand for a missing file.
// The process id keeps test processes running at the same time apart.
std::string ScratchFile(const std::string& name) {
  const char* root = std::getenv("BRINDLE_TEST_TMP");
  const std::filesystem::path dir =
      (root != nullptr ? std::filesystem::path(root) : std::filesystem::temp_directory_path()) /
      ("manager-" + std::to_string(brindle::rt::CurrentProcessId()));
  std::filesystem::create_directories(dir);
  return (dir / name).string();
}

// Polls the running flag every 2 ms and gives up after ten seconds, so a transfer that hangs fails
// the test instead of blocking it.
bool WaitIdle(CUpgradeProc& proc) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (proc.m_bRunning != 0) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace

TEST(Manager, SetUpNamesTheHandleAndBuildsBothObjectsTeardownEmptiesIt) {
  CManager manager;
  const CamL_DEV_INFO info = Info("COM3", "00A1");
  ASSERT_EQ(manager.Init(0, &info), CAML_STATUS_OK);
  EXPECT_STREQ(manager.m_chDevName, "COM3(00A1)");
  ASSERT_NE(manager.m_pDeviceControl, nullptr);
  ASSERT_NE(manager.m_pUpgradeProc, nullptr);
  EXPECT_EQ(manager.m_pUpgradeProc->m_pDeviceControl, manager.m_pDeviceControl);
  EXPECT_EQ(manager.m_pUpgradeProc->m_nStatus, CAML_STATUS_NOT_READY);
  EXPECT_EQ(manager.m_bLogOwner, 0u);

  EXPECT_EQ(manager.DeInit(), CAML_STATUS_OK);
  EXPECT_EQ(manager.m_pDeviceControl, nullptr);
  EXPECT_EQ(manager.m_pUpgradeProc, nullptr);
  EXPECT_EQ(manager.DeInit(), CAML_STATUS_OK);                      // runs again over nothing
  EXPECT_EQ(manager.LocalUpgrade("x"), CAML_STATUS_BAD_PARAMETER);  // no upgrade object
}

TEST(Manager, NameFieldsThatFillTheirSixtyFourBytesStayInside) {
  CManager manager;
  const CamL_DEV_INFO info = Info(std::string(64, 'P'), std::string(64, 'S'));
  ASSERT_EQ(manager.Init(0, &info), CAML_STATUS_OK);
  // The full name takes 64 + 1 + 64 + 1 = 130 characters. Neither field has a terminator, so the
  // name comes out right only if each read stops at 64 bytes.
  EXPECT_EQ(std::string(manager.m_chDevName), std::string(64, 'P') + "(" + std::string(64, 'S') + ")");
  EXPECT_EQ(manager.Init(0, nullptr), CAML_STATUS_BAD_PARAMETER);
}

TEST(Manager, LocalUpgradeLoadsTheFileAndANullPathReloadsThePreviousOne) {
  CManager manager;
  const CamL_DEV_INFO info = Info("COM3", "00A1");
  ASSERT_EQ(manager.Init(0, &info), CAML_STATUS_OK);
  EXPECT_EQ(manager.LocalUpgrade(nullptr), CAML_STATUS_FILE_ERROR);  // fresh handle: empty path
  EXPECT_EQ(manager.LocalUpgrade(ScratchFile("absent").c_str()), CAML_STATUS_FILE_ERROR);

  const std::string path = ScratchFile("fw.bin");
  std::ofstream(path, std::ios::binary) << std::string(2000, 'F');
  // Not connected: the transfer starts and fails at once on its first register read.
  ASSERT_EQ(manager.LocalUpgrade(path.c_str()), CAML_STATUS_OK);
  // LocalUpgrade returned OK only for loading the file and starting the transfer. The transfer's
  // own result appears later in m_nStatus, so it is read after the running flag drops.
  ASSERT_TRUE(WaitIdle(*manager.m_pUpgradeProc));
  EXPECT_NE(manager.m_pUpgradeProc->m_nStatus, 0u);

  ASSERT_EQ(manager.LocalUpgrade(nullptr), CAML_STATUS_OK);  // same file, read again
  ASSERT_TRUE(WaitIdle(*manager.m_pUpgradeProc));
  // With the file gone, a null path can succeed only from contents kept in memory. The expected
  // file error shows that just the path is remembered.
  std::filesystem::remove(path);
  EXPECT_EQ(manager.LocalUpgrade(nullptr), CAML_STATUS_FILE_ERROR);  // it really reads it anew
  EXPECT_EQ(manager.DeInit(), CAML_STATUS_OK);
}
