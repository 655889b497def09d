#include "Runtime/Runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>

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
TEST(FairLock, AWaiterGetsTheNextTurn) {
  CFairLock lock;
  struct Shared {
    CFairLock* lock;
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
  SleepMs(1);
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
