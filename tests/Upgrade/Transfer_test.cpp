// The two upgrade threads against a scripted camera: what they write, when they stop, and the
// status and progress they leave. The wire path through device control is covered by the API tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Runtime/Runtime.h"
#include "Upgrade/Upgrade.h"
#include "Upgrade/UpgradePacket.h"

namespace {

using brindle::upgrade::LoadBigEndian32;
using brindle::upgrade::StoreBigEndian32;

constexpr uint64_t kPacketAddress = 0x00100000;

struct Packet {
  uint16_t count;
  uint32_t checksum, fileLength, offset;
  std::vector<uint8_t> data;
  uint32_t size;
};

// A camera that takes upgrade packets at one address and answers the progress register from a
// script: progress(received bytes, read number) -> register value, or a failure status.
class ScriptedCamera : public brindle::upgrade::IRegisterAccess {
 public:
  std::function<CAML_STATUS(uint32_t received, uint32_t reads, uint32_t* value)> progress = [](uint32_t, uint32_t,
                                                                                               uint32_t* value) {
    *value = 100;
    return CAML_STATUS_OK;
  };
  CAML_STATUS firstAddrStatus = CAML_STATUS_OK;
  int failWriteAt = -1;        // packet index whose write fails
  int holdWriteAt = -1;        // packet index whose write waits until `release` says so
  bool holdFirstAddr = false;  // the address read waits until `release` says so
  std::function<bool()> release;
  std::atomic<bool> holding{false};  // a held call is waiting for `release`

  CAML_STATUS ReadMem(uint64_t address, uint32_t length, void* buffer) override {
    EXPECT_EQ(length, 4u);
    if (address == REG_UPGRADE_FIRST_ADDR) {
      if (holdFirstAddr) Hold();
      if (firstAddrStatus != CAML_STATUS_OK) return firstAddrStatus;
      StoreBigEndian32(static_cast<uint8_t*>(buffer), static_cast<uint32_t>(kPacketAddress));
      return CAML_STATUS_OK;
    }
    EXPECT_EQ(address, REG_UPGRADE_PROGRESS);
    uint32_t value = 0;
    std::unique_lock<std::mutex> held(m_mutex);
    const CAML_STATUS status = progress(m_received, m_reads++, &value);
    held.unlock();
    StoreBigEndian32(static_cast<uint8_t*>(buffer), value);
    return status;
  }

  CAML_STATUS WriteMem(uint64_t address, const void* buffer, uint32_t length) override {
    EXPECT_EQ(address, kPacketAddress);
    EXPECT_LE(length, 1000u);
    const auto* b = static_cast<const uint8_t*>(buffer);
    Packet p{static_cast<uint16_t>(b[2] << 8 | b[3]),
             LoadBigEndian32(b + 4),
             LoadBigEndian32(b + 12),
             LoadBigEndian32(b + 16),
             std::vector<uint8_t>(b + 20, b + length),
             length};
    EXPECT_EQ(b[0] << 8 | b[1], 1);
    EXPECT_EQ(LoadBigEndian32(b + 8), 0u);
    EXPECT_EQ(p.count + 20u, length);
    const int index = static_cast<int>(Packets().size());
    if (index == holdWriteAt) Hold();
    if (index == failWriteAt) return CAML_STATUS_DEVICE_ERROR;
    std::lock_guard<std::mutex> held(m_mutex);
    m_received += p.count;
    m_packets.push_back(std::move(p));
    return CAML_STATUS_OK;
  }

  std::vector<Packet> Packets() {
    std::lock_guard<std::mutex> held(m_mutex);
    return m_packets;
  }

 private:
  void Hold() {
    holding = true;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!release() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  }

  std::mutex m_mutex;
  std::vector<Packet> m_packets;
  uint32_t m_received = 0;
  uint32_t m_reads = 0;
};

std::string WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
  const char* root = std::getenv("BRINDLE_TEST_TMP");
  std::filesystem::path dir = (root != nullptr ? std::filesystem::path(root) : std::filesystem::temp_directory_path()) /
                              ("upgrade-transfer-" + std::to_string(brindle::rt::CurrentProcessId()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path path = dir / name;
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path.string();
}

std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>((i * 131) ^ (i >> 8));
  return bytes;
}

bool WaitFor(const std::function<bool()>& done, std::chrono::seconds bound = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Loads and starts an upgrade of `bytes` against `camera`.
void Start(CUpgradeProc& proc, ScriptedCamera& camera, const std::string& name, const std::vector<uint8_t>& bytes) {
  proc.SetRegisterAccess(&camera);
  proc.m_strFilePath = WriteFile(name, bytes);
  ASSERT_EQ(proc.ReadUpgFile(), CAML_STATUS_OK);
  ASSERT_EQ(proc.StartUpgrade(), CAML_STATUS_OK);
}

}  // namespace

TEST(UpgradeTransfer, FilesAreCutIntoPacketsOf980WithAShortOrEmptyLast) {
  struct Case {
    size_t length;
    std::vector<uint32_t> sizes;
  } cases[] = {{1960, {1000, 1000, 20}}, {500, {520}}, {1, {21}}, {2941, {1000, 1000, 1000, 21}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    ScriptedCamera camera;
    // 100 only once every byte has arrived.
    camera.progress = [length = c.length](uint32_t received, uint32_t, uint32_t* value) {
      *value = received == length ? 100 : 0;
      return CAML_STATUS_OK;
    };
    const std::vector<uint8_t> file = Pattern(c.length);
    CUpgradeProc proc;
    Start(proc, camera, "f" + std::to_string(c.length), file);
    ASSERT_TRUE(WaitFor([&] { return proc.m_bRunning == 0; }));
    EXPECT_EQ(proc.m_nStatus, 0u);
    EXPECT_EQ(proc.m_nProgress, 100u);

    const std::vector<Packet> packets = camera.Packets();
    ASSERT_EQ(packets.size(), c.sizes.size());
    for (size_t i = 0; i < packets.size(); ++i) {
      const Packet& p = packets[i];
      EXPECT_EQ(p.size, c.sizes[i]);
      EXPECT_EQ(p.offset, 980 * i);
      EXPECT_EQ(p.fileLength, c.length);
      EXPECT_EQ(p.checksum, brindle::upgrade::Checksum(p.data.data(), p.count));
      EXPECT_TRUE(std::equal(p.data.begin(), p.data.end(), file.begin() + static_cast<long>(p.offset)));
    }
    EXPECT_EQ(packets.back().count == 0, c.length % 980 == 0);
    if (packets.back().count == 0) {
      EXPECT_EQ(packets.back().checksum, 0u);
    }
  }
}

TEST(UpgradeTransfer, ProgressFollowsTheCameraAndEndsOnItsErrorNumber) {
  ScriptedCamera camera;
  // 50, a lower 40 (ignored), an error number below phase 50 (ignored), then error 3 at phase 50.
  const uint32_t script[] = {0x00000032, 0x00000028, 0x00030010, 0x00030032};
  std::atomic<uint32_t> seen{0};
  camera.progress = [&](uint32_t, uint32_t reads, uint32_t* value) {
    *value = script[reads < 4 ? reads : 3];
    seen = reads + 1;
    return CAML_STATUS_OK;
  };
  CUpgradeProc proc;
  Start(proc, camera, "small", Pattern(10));
  ASSERT_TRUE(WaitFor([&] { return seen >= 3; }));
  EXPECT_EQ(proc.m_nProgress, 50u);  // never down
  EXPECT_EQ(proc.m_nStatus, 0u);
  ASSERT_TRUE(WaitFor([&] { return proc.m_bRunning == 0; }));
  EXPECT_EQ(seen.load(), 4u);
  EXPECT_EQ(proc.m_nStatus, 3u);
}

TEST(UpgradeTransfer, ThreeFailedProgressReadsInARowEndTheUpgrade) {
  ScriptedCamera camera;
  std::atomic<uint32_t> reads{0};
  // One good read, two failures, one good (the count starts again), then only failures.
  camera.progress = [&](uint32_t, uint32_t n, uint32_t* value) {
    reads = n + 1;
    *value = 10;
    return n == 0 || n == 3 ? CAML_STATUS_OK : CAML_STATUS_DEVICE_ERROR;
  };
  CUpgradeProc proc;
  Start(proc, camera, "q", Pattern(1000));
  ASSERT_TRUE(WaitFor([&] { return proc.m_bRunning == 0; }));
  EXPECT_EQ(proc.m_nStatus, CAML_STATUS_UPGRADE_QUERY_FAILED);
  EXPECT_EQ(reads.load(), 7u);  // 1 + 2 + 1 + 3
  EXPECT_EQ(camera.Packets().size(), 2u);
  EXPECT_EQ(proc.m_nProgress, 10u);  // the progress side does not reset what it found
}

TEST(UpgradeTransfer, SendingFailuresEndWithTheirStatusAndFreeTheFile) {
  {
    ScriptedCamera camera;
    camera.firstAddrStatus = CAML_STATUS_UNKNOWN_ERROR;
    camera.progress = [](uint32_t, uint32_t, uint32_t* value) {
      *value = 0;
      return CAML_STATUS_OK;
    };
    CUpgradeProc proc;
    Start(proc, camera, "a", Pattern(3000));
    ASSERT_TRUE(WaitFor([&] { return proc.m_bRunning == 0; }));
    EXPECT_EQ(proc.m_nStatus, CAML_STATUS_UNKNOWN_ERROR);
    EXPECT_TRUE(camera.Packets().empty());
  }
  for (int failAt : {1, 3}) {  // a middle packet, and the last (short) one
    SCOPED_TRACE(failAt);
    ScriptedCamera camera;
    camera.failWriteAt = failAt;
    camera.progress = [](uint32_t, uint32_t, uint32_t* value) {
      *value = 30;
      return CAML_STATUS_OK;
    };
    CUpgradeProc proc;
    Start(proc, camera, "w", Pattern(3000));
    ASSERT_TRUE(WaitFor([&] { return proc.m_bRunning == 0; }));
    EXPECT_EQ(proc.m_nStatus, CAML_STATUS_DEVICE_ERROR);
    EXPECT_EQ(camera.Packets().size(), static_cast<size_t>(failAt));
    EXPECT_EQ(proc.m_nProgress, 0u);
    EXPECT_EQ(proc.m_pFileDataBuf, nullptr);
    EXPECT_EQ(proc.m_nFileLen, 0);
  }
}

TEST(UpgradeTransfer, ProgressSideEndingEarlyStopsTheSenderWithDeviceError) {
  // The camera reports an error before the first packet is sent: the sender stops before that
  // packet, and its status replaces the camera's number.
  ScriptedCamera camera;
  CUpgradeProc proc;
  camera.holdFirstAddr = true;
  camera.release = [&] { return proc.m_bRunning == 0; };
  camera.progress = [](uint32_t, uint32_t, uint32_t* value) {
    *value = 0x00070050;
    return CAML_STATUS_OK;
  };
  Start(proc, camera, "e", Pattern(5000));
  ASSERT_TRUE(WaitFor([&] { return proc.m_nStatus == CAML_STATUS_DEVICE_ERROR; }));
  EXPECT_TRUE(camera.Packets().empty());
}

TEST(UpgradeTransfer, DestroyMidTransferStopsAtThePacketBoundary) {
  ScriptedCamera camera;
  camera.holdWriteAt = 2;
  std::atomic<CUpgradeProc*> proc{new CUpgradeProc};
  // The held write returns once destruction has cleared the running flag.
  camera.release = [&] { return proc.load()->m_bRunning == 0; };
  camera.progress = [](uint32_t, uint32_t, uint32_t* value) {
    *value = 5;
    return CAML_STATUS_OK;
  };
  Start(*proc, camera, "d", Pattern(20 * 980));
  ASSERT_TRUE(WaitFor([&] { return camera.Packets().size() == 2; }));
  delete proc.load();  // returns only after both threads have ended
  const size_t sent = camera.Packets().size();
  EXPECT_EQ(sent, 3u);  // the packet in flight completes; none follows
}

TEST(UpgradeTransfer, LoaderReadsWholeFilesAndRefusesMissingAndEmptyOnes) {
  CUpgradeProc proc;
  EXPECT_EQ(proc.ReadUpgFile(), CAML_STATUS_FILE_ERROR);  // never given a path
  proc.m_strFilePath = WriteFile("missing-dir-file", {}) + ".absent";
  EXPECT_EQ(proc.ReadUpgFile(), CAML_STATUS_FILE_ERROR);
  proc.m_strFilePath = WriteFile("empty", {});
  EXPECT_EQ(proc.ReadUpgFile(), CAML_STATUS_FILE_ERROR);
  EXPECT_EQ(proc.m_pFileDataBuf, nullptr);

  const std::vector<uint8_t> first = Pattern(4000), second = {0x42};
  proc.m_strFilePath = WriteFile("first", first);
  ASSERT_EQ(proc.ReadUpgFile(), CAML_STATUS_OK);
  ASSERT_EQ(proc.m_nFileLen, 4000);
  EXPECT_EQ(std::memcmp(proc.m_pFileDataBuf, first.data(), first.size()), 0);
  proc.m_strFilePath = WriteFile("second", second);
  ASSERT_EQ(proc.ReadUpgFile(), CAML_STATUS_OK);
  ASSERT_EQ(proc.m_nFileLen, 1);
  EXPECT_EQ(proc.m_pFileDataBuf[0], 0x42);
  // Backslashes work as separators on every OS.
  std::string windowsStyle = proc.m_strFilePath;
  for (char& ch : windowsStyle)
    if (ch == '/') ch = '\\';
  proc.m_strFilePath = windowsStyle;
  EXPECT_EQ(proc.ReadUpgFile(), CAML_STATUS_OK);
}

TEST(UpgradeTransfer, ANewStartAfterAFinishedUpgradeSendsTheFileAgain) {
  ScriptedCamera camera;
  std::atomic<uint32_t> target{1500};
  camera.progress = [&](uint32_t received, uint32_t, uint32_t* value) {
    *value = received == target ? 100 : 0;
    return CAML_STATUS_OK;
  };
  CUpgradeProc proc;
  EXPECT_EQ(proc.m_nStatus, CAML_STATUS_NOT_READY);
  Start(proc, camera, "twice", Pattern(1500));
  ASSERT_TRUE(WaitFor([&] { return proc.m_bRunning == 0; }));
  target = 3000;
  ASSERT_EQ(proc.ReadUpgFile(), CAML_STATUS_OK);
  ASSERT_EQ(proc.StartUpgrade(), CAML_STATUS_OK);
  ASSERT_TRUE(WaitFor([&] { return camera.Packets().size() == 4; }));
  ASSERT_TRUE(WaitFor([&] { return proc.m_bRunning == 0; }));
  EXPECT_EQ(proc.m_nStatus, 0u);
}

TEST(UpgradeTransfer, AProgressRegisterThatStopsChangingEndsTheUpgrade) {
  // Every byte arrives, then the register sticks: at 99, past 100, or at an error number below
  // phase 50 (which by itself does not count). The stall bound ends each with a failure.
  struct Case {
    const char* what;
    uint32_t stuckValue;
    uint32_t status;
  } cases[] = {{"stuck at 99", 99, CAML_STATUS_DEVICE_ERROR},
               {"past 100", 150, CAML_STATUS_DEVICE_ERROR},
               {"error below phase 50", 0x00030010, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedCamera camera;
    camera.progress = [&c](uint32_t received, uint32_t, uint32_t* value) {
      *value = received == 3000 ? c.stuckValue : received * 50 / 3000;
      return CAML_STATUS_OK;
    };
    CUpgradeProc proc;
    proc.m_nStallLimitMs = 300;
    Start(proc, camera, "stuck", Pattern(3000));
    ASSERT_TRUE(WaitFor([&] { return proc.m_bRunning == 0; }));
    EXPECT_EQ(proc.m_nStatus, c.status);
    EXPECT_LE(proc.m_nProgress, 100u);
    EXPECT_EQ(camera.Packets().size(), 4u);
  }
}

TEST(UpgradeTransfer, ProgressThatMovesSlowlyIsNoStall) {
  // One step per reading: the whole upgrade takes many stall bounds, and completes.
  ScriptedCamera camera;
  camera.progress = [](uint32_t received, uint32_t reads, uint32_t* value) {
    *value = received < 3000 ? 0 : std::min<uint32_t>(100, 90 + reads);
    return CAML_STATUS_OK;
  };
  CUpgradeProc proc;
  proc.m_nStallLimitMs = 100;
  Start(proc, camera, "slow", Pattern(3000));
  ASSERT_TRUE(WaitFor([&] { return proc.m_bRunning == 0; }));
  EXPECT_EQ(proc.m_nStatus, 0u);
  EXPECT_EQ(proc.m_nProgress, 100u);
}

TEST(UpgradeTransfer, ThePreviousUpgradesHundredIsNotThisOnesCompletion) {
  // The camera still shows 100 when the new upgrade starts; the sending side waits until the
  // progress side has read it twice. The upgrade runs on and completes with its own 100.
  ScriptedCamera camera;
  std::atomic<uint32_t> reads{0};
  camera.progress = [&](uint32_t received, uint32_t n, uint32_t* value) {
    reads = n + 1;
    *value = received == 0 || received == 3000 ? 100 : received * 50 / 3000;
    return CAML_STATUS_OK;
  };
  camera.holdFirstAddr = true;
  camera.release = [&] { return reads >= 2; };
  CUpgradeProc proc;
  proc.m_nStallLimitMs = 5000;
  Start(proc, camera, "stale", Pattern(3000));
  ASSERT_TRUE(WaitFor([&] { return proc.m_bRunning == 0; }));
  EXPECT_EQ(proc.m_nStatus, 0u);
  EXPECT_EQ(proc.m_nProgress, 100u);
  EXPECT_EQ(camera.Packets().size(), 4u);
}

// A cancel stops the transfer at the next packet boundary; once the last packet is on its way the
// camera writes its flash and a cancel is refused, whichever of the two comes first deciding.
TEST(UpgradeTransfer, CancelStopsSendingButNeverTheFlashWrite) {
  struct Case {
    size_t packets;
    int holdAt;          // the write held while the cancel comes
    bool cancelled;      // the cancel is accepted
    size_t packetsSent;  // what the camera got in the end
  };
  const Case cases[] = {{6, 2, true, 3}, {6, 5, false, 6}, {1, 0, false, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE("hold at packet " + std::to_string(c.holdAt) + " of " + std::to_string(c.packets));
    ScriptedCamera camera;
    std::atomic<bool> go{false};
    camera.holdWriteAt = c.holdAt;
    camera.release = [&] { return go.load(); };
    const size_t size = c.packets * 980 - 1;
    camera.progress = [&](uint32_t received, uint32_t, uint32_t* value) {
      *value = received == size ? 100 : 10;
      return CAML_STATUS_OK;
    };
    CUpgradeProc proc;
    Start(proc, camera, "cancel", Pattern(size));
    ASSERT_TRUE(WaitFor([&] { return camera.holding.load(); }));
    EXPECT_EQ(proc.CancelTransfer(), c.cancelled);
    go = true;
    ASSERT_TRUE(WaitFor([&] { return proc.m_bRunning == 0; }));
    EXPECT_EQ(camera.Packets().size(), c.packetsSent);
    EXPECT_EQ(proc.m_nStatus.load(), c.cancelled ? CAML_STATUS_DEVICE_ERROR : CAML_STATUS_OK);
    EXPECT_EQ(proc.m_nProgress.load(), c.cancelled ? 0u : 100u);
    EXPECT_FALSE(proc.CancelTransfer());  // nothing under way
  }
}
