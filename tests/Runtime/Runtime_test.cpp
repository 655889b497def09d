#include "Runtime/Runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

using namespace brindle::rt;

TEST(AlignedAlloc, AlignmentTable) {
  struct Case {
    size_t alignment;
    size_t expectMultipleOf;  // 0: expect null
  };
  const Case cases[] = {{0, 8}, {1, 8}, {4, 8}, {8, 8}, {16, 16}, {64, 64}, {4096, 4096}, {3, 0}, {48, 0}};
  for (const Case& c : cases) {
    void* p = AlignedAlloc(100, c.alignment);
    if (c.expectMultipleOf == 0) {
      EXPECT_EQ(p, nullptr) << "alignment " << c.alignment;
      continue;
    }
    ASSERT_NE(p, nullptr) << "alignment " << c.alignment;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % c.expectMultipleOf, 0u) << "alignment " << c.alignment;
    // The whole block is usable (ASan reports an overrun otherwise).
    static_cast<unsigned char*>(p)[99] = 0xAA;
    AlignedFree(p);
  }
}

TEST(AlignedAlloc, HugeSizeFailsCleanly) { EXPECT_EQ(AlignedAlloc(SIZE_MAX - 4, 64), nullptr); }

TEST(Thread, RunsAtHighestAndIsCollected) {
  std::atomic<int> ran{0};
  ThreadHandle t = StartThread(
      [](void* arg) -> uint32_t {
        static_cast<std::atomic<int>*>(arg)->fetch_add(1);
        return 7;
      },
      &ran);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(GetThreadPriorityLevel(t), kThreadPriorityHighest);
  EXPECT_TRUE(WaitThread(t));
  EXPECT_TRUE(CloseThread(t));
  EXPECT_EQ(ran.load(), 1);
}

TEST(CriticalSection, IsRecursiveAndExcludesOthers) {
  CCriticalSection cs;
  cs.Enter();
  cs.Enter();  // a second entry on the same thread must not deadlock
  struct Probe {
    CCriticalSection* cs;
    bool acquired;
  } probe{&cs, true};
  ThreadHandle t = StartThread(
      [](void* arg) -> uint32_t {
        auto* p = static_cast<Probe*>(arg);
        p->acquired = p->cs->TryEnter();
        if (p->acquired) p->cs->Leave();
        return 0;
      },
      &probe);
  ASSERT_NE(t, nullptr);
  WaitThread(t);
  CloseThread(t);
  EXPECT_FALSE(probe.acquired);
  cs.Leave();
  cs.Leave();
  EXPECT_TRUE(cs.TryEnter());
  cs.Leave();
}

TEST(Event, AutoResetsAndTimesOut) {
  CEvent ev;
  ASSERT_TRUE(ev.Valid());
  EXPECT_FALSE(ev.Wait(10));
  ev.Set();
  EXPECT_TRUE(ev.Wait(0));
  EXPECT_FALSE(ev.Wait(0));  // reset by the wait that took it
  ThreadHandle t = StartThread(
      [](void* arg) -> uint32_t {
        SleepMs(20);
        static_cast<CEvent*>(arg)->Set();
        return 0;
      },
      &ev);
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(ev.Wait(CEvent::kWaitForever));
  WaitThread(t);
  CloseThread(t);
}

// A thread that holds the lock for a while, leaves and at once enters again (an upgrade sending
// packet after packet) must let a waiting thread in at its next turn.
TEST(Lock, AWaiterGetsTheNextTurn) {
  CLock lock{ELockRank::kPort};
  struct Shared {
    CLock* lock;
    std::atomic<bool> started{false};
    std::atomic<bool> entered{false};
  } shared{&lock};
  lock.Enter();
  ThreadHandle waiter = StartThread(
      [](void* arg) -> uint32_t {
        auto* s = static_cast<Shared*>(arg);
        s->started = true;
        s->lock->Enter();
        s->lock->Enter();  // recursive
        s->entered = true;
        s->lock->Leave();
        s->lock->Leave();
        return 0;
      },
      &shared);
  ASSERT_NE(waiter, nullptr);
  while (!shared.started) SleepMs(1);
  // Time for the waiter to queue behind the held lock: 1 ms was too little on a loaded machine
  // (under Wine it queued only during the third turn).
  SleepMs(50);
  lock.Leave();
  uint32_t turns = 0;
  while (!shared.entered && turns < 200) {
    lock.Enter();
    SleepMs(1);
    lock.Leave();
    ++turns;
  }
  WaitThread(waiter);
  CloseThread(waiter);
  EXPECT_TRUE(shared.entered.load());
  // The waiter queued at the latest during the first of these turns.
  EXPECT_LE(turns, 2u);
  EXPECT_TRUE(lock.TryEnter());
  EXPECT_TRUE(lock.TryEnter());  // recursive
  lock.Leave();
  lock.Leave();
}

// Four threads, each taking the lock many times, some by TryEnter: no increment is lost and no
// waiter sleeps through its turn (the test would hang).
TEST(Lock, ExcludesOthersUnderContention) {
  struct Shared {
    CLock lock{ELockRank::kClient};
    uint64_t counter = 0;  // guarded by lock only
  } shared;
  constexpr int kThreads = 4;
  constexpr int kRounds = 5000;
  ThreadHandle threads[kThreads];
  for (ThreadHandle& t : threads) {
    t = StartThread(
        [](void* arg) -> uint32_t {
          auto* s = static_cast<Shared*>(arg);
          for (int i = 0; i < kRounds; ++i) {
            if (i % 3 == 0 && s->lock.TryEnter()) {
              ++s->counter;
              s->lock.Leave();
              continue;
            }
            CLockGuard held(s->lock);
            ++s->counter;
          }
          return 0;
        },
        &shared);
    ASSERT_NE(t, nullptr);
  }
  for (ThreadHandle t : threads) {
    WaitThread(t);
    CloseThread(t);
  }
  EXPECT_EQ(shared.counter, uint64_t{kThreads} * kRounds);
}

namespace {
std::vector<std::string> g_reports;
void Record(const char* report) { g_reports.emplace_back(report); }
}  // namespace

// Builds with lock checks report an entry against the order, a release out of scope order and a
// release by a thread that does not hold the lock; the lock itself stays usable after a report.
TEST(Lock, ChecksTheOrderAndTheOwner) {
  if (!LockChecksEnabled()) GTEST_SKIP() << "this build does not check the lock order";
  const LockCheckHandler previous = SetLockCheckHandler(&Record);
  CLock handle{ELockRank::kHandle};
  CLock upgrade{ELockRank::kUpgrade};
  CLock port{ELockRank::kPort};
  CLock otherPort{ELockRank::kPort};
  CLock map{ELockRank::kMap};
  CLock client{ELockRank::kClient};
  struct Case {
    const char* what;
    std::vector<CLock*> enter;  // in this order, then left in reverse
    const char* report;         // substring of the one report expected; null: none
  };
  const Case cases[] = {
      {"the whole order", {&handle, &upgrade, &port, &map, &client}, nullptr},
      {"a rank skipped", {&handle, &map}, nullptr},
      {"re-entry under an inner lock", {&port, &map, &port}, nullptr},
      {"port under map", {&map, &port}, "entered the port lock while holding the map lock"},
      {"handle under client", {&handle, &client, &handle, &upgrade}, "entered the upgrade lock while holding the client lock"},
      {"two locks of one rank", {&port, &otherPort}, "entered the port lock while holding the port lock"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_reports.clear();
    for (CLock* l : c.enter) l->Enter();
    for (auto it = c.enter.rbegin(); it != c.enter.rend(); ++it) (*it)->Leave();
    if (c.report == nullptr) {
      EXPECT_TRUE(g_reports.empty()) << g_reports.front();
    } else {
      ASSERT_EQ(g_reports.size(), 1u);
      EXPECT_NE(g_reports[0].find(c.report), std::string::npos) << g_reports[0];
    }
  }

  g_reports.clear();
  handle.Enter();
  port.Enter();
  handle.Leave();  // out of scope order
  port.Leave();
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_NE(g_reports[0].find("left the handle lock before the port lock"), std::string::npos) << g_reports[0];

  g_reports.clear();
  port.Enter();
  ThreadHandle stranger = StartThread(
      [](void* arg) -> uint32_t {
        static_cast<CLock*>(arg)->Leave();
        return 0;
      },
      &port);
  ASSERT_NE(stranger, nullptr);
  WaitThread(stranger);
  CloseThread(stranger);
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_NE(g_reports[0].find("left the port lock on a thread that does not hold it"), std::string::npos)
      << g_reports[0];
  port.Leave();  // still this thread's
  EXPECT_TRUE(port.TryEnter());
  port.Leave();
  SetLockCheckHandler(previous);
}
