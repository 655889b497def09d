// Firmware upgrades as a host runs them through the loaded library, against virtual cameras.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/HostSession.h"

using namespace brindle::test;
using HostUpgrade = HostSession;

// Sends a firmware file through the loaded library's upgrade calls and checks what a host sees of
// a success, a camera error, a pulled cable and an early destroy. OX_CamL_LocalUpgrade returns
// while the transfer goes on in the background, so the tests then wait, within time limits, on the
// upgrade status or on the camera's diagnostic registers. Those registers hold the camera's own
// count of what arrived, a second witness beside the progress the library reports.
TEST_F(HostUpgrade, AFirmwareUpgradeRunsToCompletion) {
  StartCameras({"UPG-1"});
  CAML_HANDLE h = Open("UPG-1");
  ASSERT_NE(h, nullptr);
  // Preset to 55 so that the 0 checked below must have been written by the call, although it
  // answers NOT_READY.
  uint32_t progress = 55;
  EXPECT_EQ(Api().OX_CamL_GetUpgradeProcess(h, &progress), CAML_STATUS_NOT_READY);
  EXPECT_EQ(progress, 0u);
  EXPECT_EQ(Api().OX_CamL_GetUpgradeProcess(h, nullptr), CAML_STATUS_BAD_PARAMETER);
  EXPECT_EQ(Api().OX_CamL_LocalUpgrade(h, nullptr), CAML_STATUS_FILE_ERROR);  // no earlier path

  // 1048576 bytes do not divide into 980-byte packets: 1069 full ones leave 956 bytes, so a short
  // last packet is covered too.
  const std::vector<uint8_t> file = Pattern(1 << 20, 77);
  const std::string path = WriteFile("fw.bin", file);
  ASSERT_EQ(Api().OX_CamL_LocalUpgrade(h, path.c_str()), CAML_STATUS_OK);
  // Under way from the moment the call returned: a reconnect would pull the port from under it.
  EXPECT_EQ(Api().Brindle_Reconnect(h, 0), CAML_STATUS_NOT_READY);
  EXPECT_EQ(Api().OX_CamL_LocalUpgrade(h, path.c_str()), CAML_STATUS_UPGRADE_BUSY);
  uint32_t last = 0;
  bool monotonic = true;
  // A non-zero status also ends the wait, so a failed upgrade is reported at once instead of after
  // 30 seconds.
  const bool ended = Within(std::chrono::seconds(30), [&] {
    const uint32_t status = Api().OX_CamL_GetUpgradeProcess(h, &progress);
    EXPECT_EQ(status, 0u);
    monotonic = monotonic && progress >= last;
    last = progress;
    return status != 0 || progress == 100;
  });
  ASSERT_TRUE(ended);
  EXPECT_TRUE(monotonic);
  EXPECT_EQ(Reg32(h, map::kDiagBytesReceived), file.size());
  EXPECT_EQ(Reg32(h, map::kDiagFileChecksum),
            brindle::upgrade::Checksum(file.data(), static_cast<uint32_t>(file.size())));
  EXPECT_EQ(Reg32(h, map::kDiagPacketsRejected), 0u);
  EXPECT_EQ(progress, 100u);
  EXPECT_EQ(Api().Brindle_Reconnect(h, 0), CAML_STATUS_OK) << "the upgrade has ended";
  EXPECT_EQ(Api().OX_CamL_DestroyHandle(h), CAML_STATUS_OK);
}

TEST_F(HostUpgrade, UpgradeFailuresReachTheHost) {
  StartCameras({"ERR-1"}, {"--upgrade-error", "3@50"});
  CAML_HANDLE h = Open("ERR-1");
  ASSERT_NE(h, nullptr);
  // The path string is a temporary, gone after this statement while the upgrade still runs.
  ASSERT_EQ(Api().OX_CamL_LocalUpgrade(h, WriteFile("fw.bin", Pattern(5000, 1)).c_str()), CAML_STATUS_OK);
  uint32_t progress = 0;
  EXPECT_EQ(AwaitUpgrade(h, &progress), 3u);  // the camera's own error number
  // The reason comes from the upgrade's own thread, not from the polling call.
  char text[BRINDLE_LAST_ERROR_TEXT_SIZE] = {};
  ASSERT_EQ(Api().Brindle_GetLastErrorText(text, sizeof text), CAML_STATUS_OK);
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(std::string(text).rfind("OX_CamL_GetUpgradeProcess: error number 3 from the camera (0x00000003): ", 0), 0u)
      << text;
  EXPECT_NE(std::string(text).find("Upgrade failed. Status[3]"), std::string::npos) << text;
  EXPECT_EQ(Api().OX_CamL_DestroyHandle(h), CAML_STATUS_OK);
}

TEST_F(HostUpgrade, UnplugDuringAnUpgrade) {
  StartCameras({"UNP-1"}, {"--delay-ms", "3"});
  CAML_HANDLE h = Open("UNP-1");
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(Api().OX_CamL_LocalUpgrade(h, WriteFile("fw.bin", Pattern(400 * 980, 2)).c_str()), CAML_STATUS_OK);
  // Bytes must have arrived before the cable is pulled, or the loss would not fall inside the
  // transfer.
  ASSERT_TRUE(Within(std::chrono::seconds(10), [&] { return Reg32(h, map::kDiagBytesReceived) > 0; }));
  ASSERT_TRUE(m_cams[0]->Unplug());
  uint32_t progress = 9;
  const uint32_t first = AwaitUpgrade(h, &progress);
  EXPECT_TRUE(first == CAML_STATUS_DEVICE_ERROR || first == CAML_STATUS_UPGRADE_QUERY_FAILED) << std::hex << first;
  // The progress side may see the loss first; the sending side's failure then replaces its status.
  uint32_t status = first;
  // If the first status was already DEVICE_ERROR, one more query must still return it: fetching a
  // failure does not clear it.
  EXPECT_TRUE(Within(std::chrono::seconds(20), [&] {
    status = Api().OX_CamL_GetUpgradeProcess(h, &progress);
    return status == CAML_STATUS_DEVICE_ERROR;
  })) << std::hex << status;
  EXPECT_EQ(progress, 0u);
  EXPECT_EQ(Api().OX_CamL_DestroyHandle(h), CAML_STATUS_OK);
}

TEST_F(HostUpgrade, DestroyingAHandleMidTransfer) {
  StartCameras({"DST-1"}, {"--delay-ms", "3"});
  CAML_HANDLE h = Open("DST-1");
  ASSERT_NE(h, nullptr);
  const size_t length = 400 * 980;
  ASSERT_EQ(Api().OX_CamL_LocalUpgrade(h, WriteFile("fw.bin", Pattern(length, 3)).c_str()), CAML_STATUS_OK);
  ASSERT_TRUE(Within(std::chrono::seconds(10), [&] { return Reg32(h, map::kDiagBytesReceived) > 0; }));
  const auto before = Clock::now();
  EXPECT_EQ(Api().OX_CamL_DestroyHandle(h), CAML_STATUS_OK);  // after both upgrade threads ended
  // Bounds only the time; the byte count read below shows that the transfer was cut short.
  EXPECT_LT(Clock::now() - before, std::chrono::seconds(3));
  uint32_t progress = 0;
  EXPECT_EQ(Api().OX_CamL_GetUpgradeProcess(h, &progress), CAML_STATUS_BAD_HANDLE);

  // The camera's counters outlive the handle, so a new connection can read how far the old one
  // got.
  CAML_HANDLE again = Open("DST-1");
  ASSERT_NE(again, nullptr);
  const uint32_t received = Reg32(again, map::kDiagBytesReceived);
  EXPECT_GT(received, 0u);
  EXPECT_LT(received, length);
  // Five packets make 4900 bytes, remainder 0; a stop inside the fifth, say at 4500, would leave
  // 580.
  EXPECT_EQ(received % 980, 0u);  // whole packets only
  EXPECT_EQ(Reg32(again, map::kDiagPacketsRejected), 0u);
  EXPECT_EQ(Reg32(again, map::kDiagBytesReceived), received);  // and nothing more arrives
  EXPECT_EQ(Api().OX_CamL_DestroyHandle(again), CAML_STATUS_OK);
}
