// CRecordRing: the bounded queue of fixed-size record slots between the threads that write records
// (one at a time, under the logger lock) and the sink's writer thread (the only consumer). All
// memory is allocated at creation; queuing and taking a record allocate nothing.
#pragma once

#include <atomic>
#include <cstdint>

class CRecordRing {
 public:
  struct Slot {
    char* pBuffer;       // slot size bytes, 64-byte aligned
    uint32_t nCapacity;  // bytes in pBuffer
    uint32_t nLength;    // length of the record held
  };

  CRecordRing() = default;
  ~CRecordRing();
  CRecordRing(const CRecordRing&) = delete;
  CRecordRing& operator=(const CRecordRing&) = delete;

  // Allocates the slots: 10..1024 requested slots give that many plus one positions, anything else
  // 1025. 0, LOG_RESULT_BAD_ARGUMENT (slot size 0) or LOG_RESULT_NO_MEMORY (nothing kept).
  int32_t Create(uint32_t requestedSlots, uint32_t slotSize);
  void Free();

  uint32_t Positions() const { return m_nPositions; }
  uint32_t SlotSize() const { return m_nSlotSize; }
  bool Empty() const;
  bool Full() const;

  // Producer: the slot the next record goes into (null when full), then Commit to publish it.
  Slot* ProducerSlot();
  void Commit();
  // Asks the processor for the next slot's first bytes for writing, so that taking them from the
  // writer's cache (which read them a round ago) overlaps with what the producer does until its
  // next record instead of holding up that record.
  void PrepareNext() const;
  // Consumer: the oldest record (null when empty), then Release once it is written.
  const Slot* ConsumerSlot() const;
  void Release();

 private:
  int32_t Next(int32_t index) const { return index + 1 == static_cast<int32_t>(m_nPositions) ? 0 : index + 1; }

  uint32_t m_nPositions = 0;
  uint32_t m_nSlotSize = 0;
  Slot* m_pSlots = nullptr;
  // Each index is stored by one side only; the other side reads it with acquire, so a record's
  // bytes and length are visible before the advanced write index is, and a slot is reused only
  // after the advanced read index says it was written out.
  alignas(64) std::atomic<int32_t> m_nWriteIndex{0};
  // The producer's last look at the read index: the shared one (whose cache line the consumer
  // writes for every record) is read again only when the ring looks full from here.
  int32_t m_nProducerReadIndex = 0;
  alignas(64) std::atomic<int32_t> m_nReadIndex{0};
  // The consumer's last look at the write index, likewise: while the writer is behind, the
  // producer's line is not pulled over for every record (which would make each record's commit
  // wait for it to come back).
  mutable int32_t m_nConsumerWriteIndex = 0;
};
