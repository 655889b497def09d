// The log tap: records handed to a host's callback (Brindle_SetLogCallBack), apart from the files.
// Writers copy a record into a bounded queue and go on; one delivery thread calls the host, with
// no lock of the library held, so that a slow or re-entering callback never stalls a writer.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "BrindleExt.h"

namespace brindle::log {

// Records queued at most; beyond that they are dropped and counted (BRINDLE_LOG_RECORD.nDropped).
constexpr uint32_t kTapQueueRecords = BRINDLE_LOG_QUEUE_RECORDS;

// The highest level the tap takes (0: no callback registered). One relaxed load: writers check it
// before they format anything.
extern std::atomic<uint32_t> g_nTapLevel;

inline bool TapWants(int32_t level) {
  const uint32_t tap = g_nTapLevel.load(std::memory_order_relaxed);
  return tap != 0 && static_cast<int64_t>(level) <= static_cast<int64_t>(tap);
}

// Queues one record for the callback (message already formatted, length bytes); drops it when the
// queue is full or no callback is registered any more.
void TapRecord(int32_t level, const char* sourceName, int32_t line, const char* functionName, const char* devId,
               const char* message, size_t length) noexcept;

// Registers callback for records of level 1..nLevel (replacing any earlier one), or, with a null
// callback, unregisters. Returns once the previous callback can no longer be called, except on the
// delivery thread itself (a callback that unregisters), where it returns at once and the thread
// ends after the callback. Records queued before are delivered to the previous callback first.
// CAML_STATUS_OK, CAML_STATUS_BAD_PARAMETER (level), CAML_STATUS_NO_RESOURCE (queue or thread).
CAML_STATUS SetTap(BrindleLogCallBack callback, void* user, uint32_t level) noexcept;

}  // namespace brindle::log
