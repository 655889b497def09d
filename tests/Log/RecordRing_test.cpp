/*
 * Exercises the record ring on its own, first from a single thread and then with one producer and
 * one consumer running at once. A record travels by being written into the slot from ProducerSlot,
 * published with Commit, read through ConsumerSlot and handed back with Release. A null slot means
 * full on the producing side and empty on the consuming side, so callers test for it before
 * touching the buffer.
 */
#include "Log/RecordRing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>

#include "Log/Logger.h"

TEST(RecordRing, PositionsSlotsAndRefusals) {
  struct Case {
    uint32_t requested;
    uint32_t positions;
  };
  // Requests of 9, 1025 and 0 give 1024 positions, not the request plus one. For 1025 that means
  // 1023 records fit, while a request of exactly 1024 gives 1025 positions and holds 1024.
  const Case cases[] = {{10, 11}, {1024, 1025}, {500, 501}, {9, 1024}, {1025, 1024}, {0, 1024}};
  for (const Case& c : cases) {
    CRecordRing ring;
    ASSERT_EQ(ring.Create(c.requested, 1024), LOG_RESULT_OK) << c.requested;
    EXPECT_EQ(ring.Positions(), c.positions) << c.requested;
    // One position always stays free.
    uint32_t queued = 0;
    while (CRecordRing::Slot* slot = ring.ProducerSlot()) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(slot->pBuffer) % 64, 0u);
      EXPECT_EQ(slot->nCapacity, 1024u);
      slot->pBuffer[1023] = 'x';  // the whole slot is ours (ASan)
      ring.Commit();
      ++queued;
    }
    EXPECT_EQ(queued, c.positions - 1) << c.requested;
    EXPECT_TRUE(ring.Full());
  }
  CRecordRing ring;
  EXPECT_EQ(ring.Create(1024, 0), LOG_RESULT_BAD_ARGUMENT);
  EXPECT_EQ(ring.ProducerSlot(), nullptr);
  EXPECT_EQ(ring.ConsumerSlot(), nullptr);
}

TEST(RecordRing, FreshSlotsAreZeroAndOrderIsKeptAcrossWraps) {
  CRecordRing ring;
  ASSERT_EQ(ring.Create(10, 64), LOG_RESULT_OK);
  const CRecordRing::Slot* first = nullptr;
  {
    CRecordRing::Slot* s = ring.ProducerSlot();
    for (uint32_t i = 0; i < s->nCapacity; ++i) ASSERT_EQ(s->pBuffer[i], 0);
  }
  int next = 0;
  for (int round = 0; round < 5; ++round) {
    // Seven records fit in the ten usable places, so no slot is refused here. Over five rounds 35
    // records pass through 11 positions, so slots are reused and the order must survive the wrap.
    for (int i = 0; i < 7; ++i) {
      CRecordRing::Slot* s = ring.ProducerSlot();
      ASSERT_NE(s, nullptr);
      s->nLength = static_cast<uint32_t>(std::snprintf(s->pBuffer, s->nCapacity, "r%d", round * 7 + i));
      ring.Commit();
    }
    while ((first = ring.ConsumerSlot()) != nullptr) {
      EXPECT_EQ(std::string(first->pBuffer, first->nLength), "r" + std::to_string(next++));
      ring.Release();
    }
    EXPECT_TRUE(ring.Empty());
  }
  EXPECT_EQ(next, 35);
}

// One producer and one consumer without a lock between them: every record arrives whole, in order.
TEST(RecordRing, ProducerAndConsumerShareOnlyTheIndices) {
  CRecordRing ring;
  ASSERT_EQ(ring.Create(16, 256), LOG_RESULT_OK);
  constexpr int kRecords = 20000;
  std::thread producer([&ring] {
    for (int i = 0; i < kRecords;) {
      CRecordRing::Slot* s = ring.ProducerSlot();
      if (s == nullptr) {
        std::this_thread::yield();
        continue;
      }
      // Length and content vary with i, so a torn or stale slot shows.
      const int len = std::snprintf(s->pBuffer, s->nCapacity, "%d:%0*d", i, i % 200, i);
      s->nLength = static_cast<uint32_t>(len);
      // The length and the text must both be in place before Commit, because the consumer may read
      // the slot as soon as it is published.
      ring.Commit();
      ++i;
    }
  });
  int expected = 0;
  // The longest record is a five-digit number, a colon and 199 padded digits, 205 characters, so
  // it fits here and in a 256-byte slot. For i = 205 the text is "205:00205".
  char want[256];
  while (expected < kRecords) {
    const CRecordRing::Slot* s = ring.ConsumerSlot();
    if (s == nullptr) {
      std::this_thread::yield();
      continue;
    }
    const int len = std::snprintf(want, sizeof want, "%d:%0*d", expected, expected % 200, expected);
    ASSERT_EQ(s->nLength, static_cast<uint32_t>(len));
    ASSERT_EQ(std::memcmp(s->pBuffer, want, static_cast<size_t>(len)), 0) << expected;
    ring.Release();
    ++expected;
  }
  producer.join();
  EXPECT_TRUE(ring.Empty());
}
