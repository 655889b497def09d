// Per-thread blocks: one record per thread that asked, linked into a list so that the library's
// unload frees the records of threads that are still running.
#include <cstdlib>

#include "Runtime/Runtime.h"
#include "Runtime/ThreadRecord.h"

namespace brindle::rt {

namespace detail {
bool g_bThreadRecordsAlive = false;
}  // namespace detail

namespace {

using detail::ThreadRecord;
constexpr size_t kSlots = detail::kThreadSlots;

void FreeRecord(ThreadRecord* record) {
  for (void* block : record->blocks) std::free(block);
  std::free(record);
}

// Everything below lives in static storage and is valid from static initialisation on.
class CThreadRecords {
 public:
  CThreadRecords() {
    m_bKey = detail::ThreadKeyCreate(&CThreadRecords::ThreadEnded);
    detail::g_bThreadRecordsAlive = m_bKey;
  }
  CThreadRecords(const CThreadRecords&) = delete;
  CThreadRecords& operator=(const CThreadRecords&) = delete;

  // Library unload (or process exit): no callback may run on freed records, then the records of
  // the threads still running go.
  ~CThreadRecords() {
    detail::g_bThreadRecordsAlive = false;
    if (m_bKey) detail::ThreadKeyDelete();
    m_bKey = false;
    CSectionGuard guard(m_csLock);
    while (m_pHead != nullptr) {
      ThreadRecord* record = m_pHead;
      m_pHead = record->next;
      FreeRecord(record);
    }
  }

  ThreadRecord* Current() {
    if (!m_bKey) return nullptr;
    auto* record = static_cast<ThreadRecord*>(detail::ThreadKeyGet());
    if (record != nullptr) return record;
    record = static_cast<ThreadRecord*>(std::calloc(1, sizeof(ThreadRecord)));
    if (record == nullptr) return nullptr;
    if (!detail::ThreadKeySet(record)) {
      std::free(record);
      return nullptr;
    }
    CSectionGuard guard(m_csLock);
    record->next = m_pHead;
    if (m_pHead != nullptr) m_pHead->prev = record;
    m_pHead = record;
    return record;
  }

 private:
  static void ThreadEnded(void* value);
  void Unlink(ThreadRecord* record) {
    CSectionGuard guard(m_csLock);
    if (record->prev != nullptr) record->prev->next = record->next;
    else m_pHead = record->next;
    if (record->next != nullptr) record->next->prev = record->prev;
  }

  CCriticalSection m_csLock;
  ThreadRecord* m_pHead = nullptr;
  bool m_bKey = false;
};

CThreadRecords g_threadRecords;

void CThreadRecords::ThreadEnded(void* value) {
  auto* record = static_cast<ThreadRecord*>(value);
  if (record == nullptr) return;
  g_threadRecords.Unlink(record);
  FreeRecord(record);
}

}  // namespace

void* detail::ThreadBlockSlow(ThreadSlot slot, size_t size) {
  const auto index = static_cast<size_t>(slot);
  if (index >= kSlots) return nullptr;
  ThreadRecord* record = g_threadRecords.Current();
  if (record == nullptr) return nullptr;
  if (record->blocks[index] == nullptr) record->blocks[index] = std::calloc(1, size);
  return record->blocks[index];
}

}  // namespace brindle::rt
