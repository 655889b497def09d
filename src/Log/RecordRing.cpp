/*
 * Passes records from one producer to one consumer through a circular array of preallocated
 * buffers, with no lock of its own. The producer fills the slot from ProducerSlot and publishes it
 * with Commit; the consumer reads the slot from ConsumerSlot and gives it back with Release. Equal
 * indices mean empty, so one position stays unused to tell a full ring from an empty one. Create
 * and Free replace the memory and reset the indices without synchronising, so neither side may use
 * the ring meanwhile.
 */
#include "Log/RecordRing.h"

#include <cstring>
#include <new>

#include "Log/Logger.h"
#include "Runtime/Runtime.h"

namespace {
constexpr uint32_t kMinSlots = 10;
constexpr uint32_t kMaxSlots = 1024;
constexpr size_t kSlotAlignment = 64;
// A usual record's length: header and a short message.
constexpr uint32_t kPreparedBytes = 256;
}  // namespace

CRecordRing::~CRecordRing() { Free(); }

int32_t CRecordRing::Create(uint32_t requestedSlots, uint32_t slotSize) {
  // The old slots go first, so a failed call leaves a ring without memory, which hands out no
  // slots.
  Free();
  if (slotSize == 0) return LOG_RESULT_BAD_ARGUMENT;
  const uint32_t positions =
      (requestedSlots >= kMinSlots && requestedSlots <= kMaxSlots) ? requestedSlots + 1 : kMaxSlots;
  Slot* slots = new (std::nothrow) Slot[positions];
  if (slots == nullptr) return LOG_RESULT_NO_MEMORY;
  for (uint32_t i = 0; i < positions; ++i) {
    slots[i].pBuffer = static_cast<char*>(brindle::rt::AlignedAlloc(slotSize, kSlotAlignment));
    if (slots[i].pBuffer == nullptr) {
      // Slots before i own a buffer and slot i got none, so just those are freed. The members are
      // still untouched at this point.
      for (uint32_t k = 0; k < i; ++k) brindle::rt::AlignedFree(slots[k].pBuffer);
      delete[] slots;
      return LOG_RESULT_NO_MEMORY;
    }
    std::memset(slots[i].pBuffer, 0, slotSize);
    slots[i].nCapacity = slotSize;
    slots[i].nLength = 0;
  }
  m_pSlots = slots;
  m_nPositions = positions;
  m_nSlotSize = slotSize;
  m_nWriteIndex.store(0, std::memory_order_relaxed);
  m_nReadIndex.store(0, std::memory_order_relaxed);
  m_nProducerReadIndex = 0;
  m_nConsumerWriteIndex = 0;
  return LOG_RESULT_OK;
}

void CRecordRing::Free() {
  if (m_pSlots == nullptr) return;
  for (uint32_t i = 0; i < m_nPositions; ++i) brindle::rt::AlignedFree(m_pSlots[i].pBuffer);
  delete[] m_pSlots;
  m_pSlots = nullptr;
  m_nPositions = 0;
  m_nSlotSize = 0;
  m_nWriteIndex.store(0, std::memory_order_relaxed);
  m_nReadIndex.store(0, std::memory_order_relaxed);
  m_nProducerReadIndex = 0;
  m_nConsumerWriteIndex = 0;
}

bool CRecordRing::Empty() const {
  return m_nReadIndex.load(std::memory_order_acquire) == m_nWriteIndex.load(std::memory_order_acquire);
}

bool CRecordRing::Full() const {
  // Without memory the ring counts as full as well as empty: nothing can be queued or taken.
  if (m_pSlots == nullptr) return true;
  return Next(m_nWriteIndex.load(std::memory_order_relaxed)) == m_nReadIndex.load(std::memory_order_acquire);
}

CRecordRing::Slot* CRecordRing::ProducerSlot() {
  if (m_pSlots == nullptr) return nullptr;
  const int32_t write = m_nWriteIndex.load(std::memory_order_relaxed);
  // With 11 positions and write at 10, Next gives 0; a remembered read index of 0 then looks full
  // and the shared one is loaded. A stale copy can only hide free slots, never invent them.
  if (Next(write) == m_nProducerReadIndex) {
    m_nProducerReadIndex = m_nReadIndex.load(std::memory_order_acquire);
    if (Next(write) == m_nProducerReadIndex) return nullptr;
  }
  return &m_pSlots[write];
}

void CRecordRing::Commit() {
  // Valid only after ProducerSlot returned a slot: advancing a full ring would make the indices
  // equal, and its records would look gone.
  m_nWriteIndex.store(Next(m_nWriteIndex.load(std::memory_order_relaxed)), std::memory_order_release);
}

void CRecordRing::PrepareNext() const {
  if (m_pSlots == nullptr) return;
  const int32_t write = m_nWriteIndex.load(std::memory_order_relaxed);
  if (Next(write) == m_nProducerReadIndex) return;  // full as far as the producer knows
  const char* buffer = m_pSlots[write].pBuffer;
  const uint32_t bytes = m_nSlotSize < kPreparedBytes ? m_nSlotSize : kPreparedBytes;
  // With slots of 256 bytes or more this asks for four 64-byte lines.
  for (uint32_t offset = 0; offset < bytes; offset += kSlotAlignment) __builtin_prefetch(buffer + offset, 1, 3);
  __builtin_prefetch(&m_pSlots[write], 1, 3);
}

const CRecordRing::Slot* CRecordRing::ConsumerSlot() const {
  if (m_pSlots == nullptr) return nullptr;
  const int32_t read = m_nReadIndex.load(std::memory_order_relaxed);
  if (read == m_nConsumerWriteIndex) {
    m_nConsumerWriteIndex = m_nWriteIndex.load(std::memory_order_acquire);
    if (read == m_nConsumerWriteIndex) return nullptr;
  }
  return &m_pSlots[read];
}

void CRecordRing::Release() {
  // Valid only after ConsumerSlot returned a record, which may be overwritten from here on.
  m_nReadIndex.store(Next(m_nReadIndex.load(std::memory_order_relaxed)), std::memory_order_release);
}
