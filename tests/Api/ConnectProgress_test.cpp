// Brindle_GetConnectProgress and Brindle_CancelConnect as a host sees them: a connect at 9600 baud
// watched from a second thread (phases in order, bytes that grow, a time left that fits the line),
// cancelled mid-download (it fails at once, leaves nothing in the cache, and the handle connects
// again), a connect from the cache, and a handle destroyed while its connect runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/HostSession.h"

using namespace brindle::test;
using ConnectProgress = HostSession;

namespace {

constexpr uint32_t kUnknown = 0xFFFFFFFFu;
constexpr uint32_t kPacket = 1008;  // description bytes per GenCP packet

BRINDLE_CONNECT_PROGRESS Progress(CAML_HANDLE h) {
  BRINDLE_CONNECT_PROGRESS p;
  std::memset(&p, 0xEE, sizeof p);  // every field must be written
  p.nSize = sizeof p;
  EXPECT_EQ(Api().Brindle_GetConnectProgress(h, &p), CAML_STATUS_OK) << LastErrorText();
  return p;
}

// OX_CamL_ConnectDevice or Brindle_Reconnect on a thread of its own, with its result and that
// thread's last-error text.
class Connecting {
 public:
  Connecting(CAML_HANDLE h, bool reconnect) : m_h(h) {
    m_thread = std::thread([this, h, reconnect] {
      m_status = reconnect ? Api().Brindle_Reconnect(h, 0) : Api().OX_CamL_ConnectDevice(h);
      if (m_status != CAML_STATUS_OK) m_error = LastErrorText();
      m_ended = Clock::now();
      m_done = true;
    });
  }
  // A test that stopped early does not wait for the rest of a download.
  ~Connecting() {
    if (!Done()) (void)Api().Brindle_CancelConnect(m_h);
    Join();
  }
  void Join() {
    if (m_thread.joinable()) m_thread.join();
  }
  bool Done() const { return m_done.load(); }
  CAML_STATUS Status() const { return m_status; }
  const std::string& Error() const { return m_error; }
  Clock::time_point Ended() const { return m_ended; }

 private:
  CAML_HANDLE m_h;
  std::thread m_thread;
  std::atomic<bool> m_done{false};
  CAML_STATUS m_status = CAML_STATUS_UNKNOWN_ERROR;
  std::string m_error;
  Clock::time_point m_ended;
};

// What a host polling the progress saw: each phase once, in the order they came, and every
// count of bytes.
struct Watched {
  std::vector<uint32_t> phases;
  std::vector<uint64_t> bytes;
  BRINDLE_CONNECT_PROGRESS last{};
};

// Polls h until done() or the connect ended.
template <typename Until>
Watched Watch(CAML_HANDLE h, const Connecting& c, Until done) {
  Watched w;
  const auto bound = Clock::now() + std::chrono::seconds(60);
  for (bool first = true; !c.Done() && Clock::now() < bound; first = false) {
    if (!first) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    w.last = Progress(h);
    // Idle until the other thread has begun its connect.
    if (w.phases.empty() && w.last.nPhase == BRINDLE_CONNECT_IDLE) continue;
    if (w.phases.empty() || w.phases.back() != w.last.nPhase) w.phases.push_back(w.last.nPhase);
    if (w.bytes.empty() || w.bytes.back() != w.last.nBytesDone) w.bytes.push_back(w.last.nBytesDone);
    if (done(w.last)) break;
  }
  return w;
}

// Regular files in the handle's description cache (also temporary ones).
std::vector<std::string> CachedFiles(const std::filesystem::path& profile) {
  std::vector<std::string> files;
  const std::filesystem::path cache = profile / "GenICam" / "xml" / "cache";
  std::error_code ec;
  if (!std::filesystem::exists(cache, ec)) return files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(cache, ec))
    if (entry.is_regular_file()) files.push_back(entry.path().filename().string());
  return files;
}

}  // namespace

TEST_F(ConnectProgress, ASlowDownloadIsWatchedCancelledAndConnectsAgain) {
  StartCameras({"CP-1"}, {"--line-rate", "--xml-as", "xml"});
  CAML_HANDLE h = Open("CP-1", false);
  ASSERT_NE(h, nullptr);

  BRINDLE_CONNECT_PROGRESS p = Progress(h);
  EXPECT_EQ(p.nPhase, BRINDLE_CONNECT_IDLE);
  EXPECT_EQ(p.nBytesDone, 0u);
  EXPECT_EQ(p.nElapsedMs, 0u);
  EXPECT_EQ(p.nResult, CAML_STATUS_OK);
  for (uint8_t b : p.nReserved) {
    EXPECT_EQ(b, 0);
  }
  EXPECT_EQ(Api().Brindle_CancelConnect(h), CAML_STATUS_NOT_READY) << "no connect is running";

  Connecting connect(h, false);
  const Watched w = Watch(h, connect, [](const BRINDLE_CONNECT_PROGRESS& now) { return now.nBytesDone >= 3 * kPacket; });
  ASSERT_FALSE(connect.Done()) << connect.Error();
  ASSERT_GE(w.last.nBytesDone, 3 * kPacket);
  EXPECT_EQ(w.phases, (std::vector<uint32_t>{BRINDLE_CONNECT_OPENING, BRINDLE_CONNECT_DESCRIPTION}));
  ASSERT_GE(w.bytes.size(), 4u) << "0 and at least three packets";
  for (size_t i = 1; i < w.bytes.size(); ++i) EXPECT_GT(w.bytes[i], w.bytes[i - 1]);
  EXPECT_GT(w.last.nBytesTotal, w.last.nBytesDone);
  EXPECT_EQ(w.last.nFromCache, 0u);
  EXPECT_GE(w.last.nElapsedMs, 3000u) << "three packets take a second each";
  // The time left fits what is left at 9600 baud (about 960 bytes a second).
  ASSERT_NE(w.last.nLeftMs, kUnknown);
  const double lineMs = static_cast<double>(w.last.nBytesTotal - w.last.nBytesDone) * 1000.0 / 960.0;
  EXPECT_GT(w.last.nLeftMs, lineMs / 3) << lineMs;
  EXPECT_LT(w.last.nLeftMs, lineMs * 3) << lineMs;

  // Cancelled, the connect stops at its next packet instead of after the whole file.
  const auto cancelled = Clock::now();
  ASSERT_EQ(Api().Brindle_CancelConnect(h), CAML_STATUS_OK) << LastErrorText();
  connect.Join();
  EXPECT_EQ(connect.Status(), CAML_STATUS_CONNECT_FAILED);
  const std::string cancelText = "cancelled";
  ASSERT_GE(connect.Error().size(), cancelText.size());
  EXPECT_EQ(connect.Error().substr(connect.Error().size() - cancelText.size()), cancelText) << connect.Error();
  EXPECT_LT(connect.Ended() - cancelled, std::chrono::seconds(3 * BRINDLE_TEST_TIME_SCALE));
  p = Progress(h);
  EXPECT_EQ(p.nPhase, BRINDLE_CONNECT_IDLE);
  EXPECT_EQ(p.nResult, CAML_STATUS_CONNECT_FAILED);
  EXPECT_LT(p.nBytesDone, p.nBytesTotal);
  EXPECT_EQ(Api().Brindle_CancelConnect(h), CAML_STATUS_NOT_READY);
  EXPECT_EQ(Api().OX_CamL_IsDeviceConnected(h), 0);
  EXPECT_EQ(CachedFiles(m_dir), std::vector<std::string>{}) << "nothing half-written in the cache";

  // The handle connects again (the download raised to the fastest rate, so as not to wait 40 s).
  ASSERT_EQ(Api().Brindle_SetFastTransfers(h, 1), CAML_STATUS_OK);
  ASSERT_EQ(Api().OX_CamL_ConnectDevice(h), CAML_STATUS_OK) << LastErrorText();
  EXPECT_NE(Api().OX_CamL_IsDeviceConnected(h), 0);
  p = Progress(h);
  EXPECT_EQ(p.nPhase, BRINDLE_CONNECT_IDLE);
  EXPECT_EQ(p.nResult, CAML_STATUS_OK);
  EXPECT_EQ(p.nFromCache, 0u);
  EXPECT_EQ(p.nLeftMs, 0u);
  EXPECT_EQ(p.nBytesDone, p.nBytesTotal);
  std::vector<uint8_t> xml(1 << 20);
  uint32_t xmlLen = 0;
  ASSERT_EQ(Api().OX_CamL_GetGenICamXML(h, xml.data(), static_cast<uint32_t>(xml.size()), &xmlLen), CAML_STATUS_OK);
  EXPECT_EQ(p.nBytesTotal, xmlLen) << "the size the camera's manifest gives";
  EXPECT_EQ(CachedFiles(m_dir).size(), 1u);

  // A reconnect is served from the cache: no download, no description phase.
  Connecting again(h, true);
  const Watched cached = Watch(h, again, [](const BRINDLE_CONNECT_PROGRESS&) { return false; });
  again.Join();
  ASSERT_EQ(again.Status(), CAML_STATUS_OK) << again.Error();
  for (uint32_t phase : cached.phases) EXPECT_NE(phase, BRINDLE_CONNECT_DESCRIPTION);
  p = Progress(h);
  EXPECT_EQ(p.nFromCache, 1u);
  EXPECT_EQ(p.nBytesDone, 0u);
  EXPECT_EQ(p.nResult, CAML_STATUS_OK);
  EXPECT_EQ(p.nPhase, BRINDLE_CONNECT_IDLE);
  EXPECT_GT(p.nElapsedMs, 0u);
  EXPECT_EQ(Api().OX_CamL_DestroyHandle(h), CAML_STATUS_OK);
}

// Destroying the handle while its connect runs: the connect stops at its next packet instead of
// holding the destroy for the rest of the download, and a thread still reading the progress gets
// BAD_HANDLE, never freed memory.
TEST_F(ConnectProgress, DestroyWhileTheConnectRunsStopsItSafely) {
  StartCameras({"CP-2"}, {"--line-rate"});
  CAML_HANDLE h = Open("CP-2", false);
  ASSERT_NE(h, nullptr);
  std::atomic<bool> gone{false};
  std::atomic<int> reads{0};
  std::thread poller([&] {
    BRINDLE_CONNECT_PROGRESS p;
    for (;;) {
      std::memset(&p, 0, sizeof p);
      p.nSize = sizeof p;
      const CAML_STATUS s = Api().Brindle_GetConnectProgress(h, &p);
      if (s == CAML_STATUS_BAD_HANDLE) break;
      EXPECT_EQ(s, CAML_STATUS_OK);
      reads++;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    gone = true;
  });
  // However the test ends, the poller ends too.
  struct DestroyAtEnd {
    CAML_HANDLE h;
    std::thread& poller;
    ~DestroyAtEnd() {
      (void)Api().OX_CamL_DestroyHandle(h);
      if (poller.joinable()) poller.join();
    }
  } destroyAtEnd{h, poller};
  Connecting connect(h, false);
  ASSERT_TRUE(Within(std::chrono::seconds(30), [&] {
    BRINDLE_CONNECT_PROGRESS p;
    p.nSize = sizeof p;
    return connect.Done() || (Api().Brindle_GetConnectProgress(h, &p) == CAML_STATUS_OK && p.nBytesDone > 0);
  }));
  ASSERT_FALSE(connect.Done()) << connect.Error();
  const auto destroying = Clock::now();
  EXPECT_EQ(Api().OX_CamL_DestroyHandle(h), CAML_STATUS_OK);
  EXPECT_LT(Clock::now() - destroying, std::chrono::seconds(3 * BRINDLE_TEST_TIME_SCALE));
  connect.Join();
  EXPECT_EQ(connect.Status(), CAML_STATUS_CONNECT_FAILED);
  poller.join();
  EXPECT_TRUE(gone.load());
  EXPECT_GT(reads.load(), 0);
  BRINDLE_CONNECT_PROGRESS p;
  p.nSize = sizeof p;
  EXPECT_EQ(Api().Brindle_GetConnectProgress(h, &p), CAML_STATUS_BAD_HANDLE);
  EXPECT_EQ(Api().Brindle_CancelConnect(h), CAML_STATUS_BAD_HANDLE);
}

TEST_F(ConnectProgress, RefusesABadRecordOrHandle) {
  StartCameras({"CP-3"});
  CAML_HANDLE h = Open("CP-3", false);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(Api().Brindle_GetConnectProgress(h, nullptr), CAML_STATUS_BAD_PARAMETER);
  BRINDLE_CONNECT_PROGRESS p;
  for (uint32_t size : {0u, 8u, static_cast<uint32_t>(sizeof p) - 1}) {
    std::memset(&p, 0xEE, sizeof p);
    p.nSize = size;
    EXPECT_EQ(Api().Brindle_GetConnectProgress(h, &p), CAML_STATUS_BAD_PARAMETER) << size;
    EXPECT_NE(LastErrorText().find("nSize"), std::string::npos) << LastErrorText();
    EXPECT_EQ(p.nBytesDone, 0xEEEEEEEEEEEEEEEEull) << "nothing written";
  }
  // A connect that ended: the progress stays readable, phase idle, with its result.
  ASSERT_EQ(Api().OX_CamL_ConnectDevice(h), CAML_STATUS_OK) << LastErrorText();
  p = Progress(h);
  EXPECT_EQ(p.nPhase, BRINDLE_CONNECT_IDLE);
  EXPECT_EQ(p.nResult, CAML_STATUS_OK);
  EXPECT_GT(p.nBytesTotal, 0u);
  EXPECT_EQ(Api().Brindle_CancelConnect(h), CAML_STATUS_NOT_READY) << "the connect has ended";
  EXPECT_EQ(Api().OX_CamL_DestroyHandle(h), CAML_STATUS_OK);

  p.nSize = sizeof p;
  for (CAML_HANDLE bad : {h, static_cast<CAML_HANDLE>(nullptr), reinterpret_cast<CAML_HANDLE>(0x1235)}) {
    EXPECT_EQ(Api().Brindle_GetConnectProgress(bad, &p), CAML_STATUS_BAD_HANDLE);
    EXPECT_EQ(Api().Brindle_CancelConnect(bad), CAML_STATUS_BAD_HANDLE);
  }
}
