// Records handed to a host's callback: what arrives, what the level and a full queue leave out,
// and when a callback can no longer be called.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "BrindleExt.h"
#include "Log/LogTestUtil.h"
#include "Log/Logger.h"

using logtest::WaitFor;

namespace {

struct Got {
  uint32_t level, dropped, thread;
  int32_t line;
  std::string time, source, function, devId, message;
};

// What a host keeps: every record, in order, with a way to hold the callback.
struct Host {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<Got> records;
  bool hold = false;      // the callback waits while this is set
  bool inside = false;    // a call is under way
  uint32_t dropped = 0;
  std::function<void(Host&)> also;  // run inside the callback, after the record is kept

  static void CAML_CALL Callback(const BRINDLE_LOG_RECORD* r, void* user) {
    auto* host = static_cast<Host*>(user);
    std::unique_lock<std::mutex> held(host->lock);
    host->inside = true;
    EXPECT_EQ(r->nSize, sizeof *r);
    host->records.push_back({r->nLevel, r->nDropped, r->nThreadId, r->nLine, r->pTime, r->pSource, r->pFunction,
                             r->pDevId, r->pMessage});
    host->dropped += r->nDropped;
    host->changed.notify_all();
    host->changed.wait(held, [host] { return !host->hold; });
    auto also = host->also;
    held.unlock();
    if (also) also(*host);
    held.lock();
    host->inside = false;
    host->changed.notify_all();
  }
  size_t Count() {
    std::lock_guard<std::mutex> held(lock);
    return records.size();
  }
  void Hold(bool on) {
    std::lock_guard<std::mutex> held(lock);
    hold = on;
    changed.notify_all();
  }
  bool Inside() {
    std::lock_guard<std::mutex> held(lock);
    return inside;
  }
};

class LogTapTest : public testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(Brindle_SetLogCallBack(nullptr, nullptr, 0), CAML_STATUS_OK); }
  Host host;
};

}  // namespace

TEST_F(LogTapTest, RecordsArriveWithTheirPartsWithoutLogFilesAndAboveTheLevelNot) {
  ASSERT_EQ(GetLogger()->m_bStarted, 0u);  // no files: the callback alone
  ASSERT_EQ(Brindle_SetLogCallBack(&Host::Callback, &host, LOG_LEVEL_WARNING), CAML_STATUS_OK);
  const int line = __LINE__ + 1;
  BRINDLE_LOG(LOG_LEVEL_WARNING, "CDeviceControl::ConnectDevice", "/dev/ttyS0(SN1)", "port %s at %d", "x", 9600);
  BRINDLE_LOG(LOG_LEVEL_INFO, "CDeviceControl::ConnectDevice", "", "an Info record is above the level");
  BRINDLE_LOG(LOG_LEVEL_ERROR, nullptr, "", "second %u", 2u);
  ASSERT_TRUE(WaitFor([&] { return host.Count() == 2; }));
  const Got& first = host.records[0];
  EXPECT_EQ(first.level, static_cast<uint32_t>(LOG_LEVEL_WARNING));
  EXPECT_EQ(first.message, "port x at 9600");
  EXPECT_EQ(first.function, "ConnectDevice");
  EXPECT_EQ(first.source, "LogTap_test.cpp");
  EXPECT_EQ(first.line, line);
  EXPECT_EQ(first.devId, "/dev/ttyS0(SN1)");
  EXPECT_EQ(first.thread, brindle::rt::CurrentThreadId());
  EXPECT_TRUE(std::regex_match(first.time, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d:\d{3})"))) << first.time;
  EXPECT_EQ(host.records[1].message, "second 2");
  EXPECT_EQ(host.records[1].function, "");
  EXPECT_EQ(host.dropped, 0u);
  // Bad levels change nothing.
  EXPECT_EQ(Brindle_SetLogCallBack(&Host::Callback, &host, 0), CAML_STATUS_BAD_PARAMETER);
  EXPECT_EQ(Brindle_SetLogCallBack(&Host::Callback, &host, 8), CAML_STATUS_BAD_PARAMETER);
  BRINDLE_LOG(LOG_LEVEL_ERROR, "F", "", "still registered");
  ASSERT_TRUE(WaitFor([&] { return host.Count() == 3; }));
  // A long message is cut to what a record holds.
  const std::string longText(3000, 'm');
  BRINDLE_LOG(LOG_LEVEL_ERROR, "F", "", "%s", longText.c_str());
  ASSERT_TRUE(WaitFor([&] { return host.Count() == 4; }));
  EXPECT_EQ(host.records[3].message, std::string(1023, 'm'));
}

TEST_F(LogTapTest, AFullQueueDropsAndCountsWhileWritersNeverWait) {
  host.Hold(true);
  ASSERT_EQ(Brindle_SetLogCallBack(&Host::Callback, &host, 7), CAML_STATUS_OK);
  BRINDLE_LOG(LOG_LEVEL_INFO, "F", "", "first");
  ASSERT_TRUE(WaitFor([&] { return host.Inside(); }));  // taken out of the queue, held in the callback
  const int total = 1000;
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w)
    writers.emplace_back([w] {
      for (int i = 0; i < (total - 1) / 4 + (w < (total - 1) % 4 ? 1 : 0); ++i)
        BRINDLE_LOG(LOG_LEVEL_DEBUG, "F", "", "record %d of writer %d", i, w);
    });
  for (std::thread& t : writers) t.join();  // returned while the callback is held: nobody waited
  host.Hold(false);
  ASSERT_TRUE(WaitFor([&] { return host.Count() == 1 + BRINDLE_LOG_QUEUE_RECORDS; }));
  BRINDLE_LOG(LOG_LEVEL_INFO, "F", "", "after");
  ASSERT_TRUE(WaitFor([&] { return host.Count() == 2 + BRINDLE_LOG_QUEUE_RECORDS; }));
  EXPECT_EQ(host.dropped, static_cast<uint32_t>(total - 1 - BRINDLE_LOG_QUEUE_RECORDS));
  EXPECT_EQ(host.records.back().message, "after");
  EXPECT_EQ(host.records[1].dropped, host.dropped);  // told with the first record delivered after the drops
}

TEST_F(LogTapTest, UnregisteringWaitsForACallUnderWayAndEndsEveryCall) {
  host.Hold(true);
  ASSERT_EQ(Brindle_SetLogCallBack(&Host::Callback, &host, 7), CAML_STATUS_OK);
  BRINDLE_LOG(LOG_LEVEL_INFO, "F", "", "held");
  BRINDLE_LOG(LOG_LEVEL_INFO, "F", "", "queued before the unregistration");
  ASSERT_TRUE(WaitFor([&] { return host.Inside(); }));
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the window a wait must cover
    host.Hold(false);
  });
  ASSERT_EQ(Brindle_SetLogCallBack(nullptr, nullptr, 0), CAML_STATUS_OK);
  EXPECT_FALSE(host.Inside());  // returned only once the call had ended
  EXPECT_EQ(host.Count(), 2u);  // what was queued before still went out
  BRINDLE_LOG(LOG_LEVEL_INFO, "F", "", "after");
  release.join();
  EXPECT_EQ(host.Count(), 2u);
}

TEST_F(LogTapTest, ACallbackMayUnregisterOrCallTheLibraryFromInside) {
  Host second;
  // The callback logs (queued behind itself) and then replaces itself: it gets nothing more, and
  // what was queued for it is left out.
  host.also = [&](Host& h) {
    if (h.Count() == 1) {
      BRINDLE_LOG(LOG_LEVEL_INFO, "F", "", "from inside");
      EXPECT_EQ(Brindle_SetLogCallBack(&Host::Callback, &second, 7), CAML_STATUS_OK);
    }
  };
  ASSERT_EQ(Brindle_SetLogCallBack(&Host::Callback, &host, 7), CAML_STATUS_OK);
  BRINDLE_LOG(LOG_LEVEL_INFO, "F", "", "one");
  ASSERT_TRUE(WaitFor([&] { return host.Count() == 1 && !host.Inside(); }));
  BRINDLE_LOG(LOG_LEVEL_INFO, "F", "", "two");
  ASSERT_TRUE(WaitFor([&] { return second.Count() == 1; }));
  EXPECT_EQ(host.Count(), 1u);
  EXPECT_EQ(second.records[0].message, "two");
  // Unregistering from inside returns at once.
  std::atomic<bool> returned{false};
  second.also = [&](Host&) {
    EXPECT_EQ(Brindle_SetLogCallBack(nullptr, nullptr, 0), CAML_STATUS_OK);
    returned = true;
  };
  BRINDLE_LOG(LOG_LEVEL_INFO, "F", "", "three");
  ASSERT_TRUE(WaitFor([&] { return returned.load() && !second.Inside(); }));
  BRINDLE_LOG(LOG_LEVEL_INFO, "F", "", "four");
  EXPECT_EQ(second.Count(), 2u);
}
