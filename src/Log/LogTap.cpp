#include "Log/LogTap.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "Platform/Environment.h"
#include "Runtime/Runtime.h"

namespace brindle::log {

std::atomic<uint32_t> g_nTapLevel{0};

namespace {

// One queued record: the texts packed behind each other, each zero-terminated, cut to fit.
struct TapSlot {
  int32_t level;
  int32_t line;
  uint32_t threadId;
  uint16_t source, function, devId, message;  // offsets into text
  char time[32];
  char text[1024 + 320];
};

// A registration: its queue, its delivery thread and the callback. Replaced whole, never changed
// in place, so that a delivery thread only ever sees its own callback.
struct Tap {
  BrindleLogCallBack callback = nullptr;
  void* user = nullptr;
  TapSlot* slots = nullptr;  // kTapQueueRecords
  uint32_t head = 0, count = 0, dropped = 0;  // under g_csTap
  std::atomic<uint32_t> running{1};
  // Cleared when the callback itself unregistered: nothing more is delivered, not even what waits.
  std::atomic<uint32_t> drain{1};
  TapSlot delivering;  // the record being delivered: its slot may be reused meanwhile
  brindle::rt::CEvent wake;
  brindle::rt::CEvent exited;  // set by the delivery thread as its last act
  brindle::rt::ThreadHandle thread = nullptr;
  std::atomic<uint32_t> threadId{0};
};

// Guards g_pTap and the queue of the tap it points to. Innermost: held only to copy a record.
brindle::rt::CLock g_csTap(brindle::rt::ELockRank::kLogTap);
Tap* g_pTap = nullptr;
// A tap whose delivery thread unregistered it from inside its callback: collected by a later
// registration or at unload, once that thread has ended. Under g_csRetired.
brindle::rt::CLock g_csRetired(brindle::rt::ELockRank::kLogTap);
Tap* g_pRetired = nullptr;

uint16_t Put(TapSlot& slot, size_t& used, const char* text, size_t length) {
  const size_t room = sizeof slot.text - used - 1;
  const size_t n = length < room ? length : room;
  const uint16_t at = static_cast<uint16_t>(used);
  std::memcpy(slot.text + used, text, n);
  slot.text[used + n] = '\0';
  used += n + 1;
  return at;
}

size_t Bounded(const char* text, size_t limit) {
  if (text == nullptr) return 0;
  const void* zero = std::memchr(text, 0, limit);
  return zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - text) : limit;
}

uint32_t Deliver(void* arg) {
  Tap* tap = static_cast<Tap*>(arg);
  tap->threadId = brindle::rt::CurrentThreadId();
  TapSlot* local = &tap->delivering;
  for (;;) {
    bool have = false;
    uint32_t dropped = 0;
    {
      brindle::rt::CLockGuard held(g_csTap);
      const bool stopped = tap->running.load(std::memory_order_acquire) == 0;
      if (stopped && tap->drain.load(std::memory_order_acquire) == 0) break;
      if (tap->count > 0) {
        std::memcpy(local, &tap->slots[tap->head], sizeof(TapSlot));
        tap->head = (tap->head + 1) % kTapQueueRecords;
        --tap->count;
        dropped = tap->dropped;
        tap->dropped = 0;
        have = true;
      } else if (stopped) {
        break;  // everything queued before the stop is out
      }
    }
    if (!have) {
      tap->wake.Wait(1000);
      continue;
    }
    BRINDLE_LOG_RECORD record{};
    record.nSize = sizeof record;
    record.nLevel = static_cast<uint32_t>(local->level);
    record.nDropped = dropped;
    record.nThreadId = local->threadId;
    record.nLine = local->line;
    record.pTime = local->time;
    record.pSource = local->text + local->source;
    record.pFunction = local->text + local->function;
    record.pDevId = local->text + local->devId;
    record.pMessage = local->text + local->message;
    tap->callback(&record, tap->user);
  }
  tap->exited.Set();
  return 0;
}

void Collect(Tap* tap) {
  if (tap == nullptr) return;
  if (tap->thread != nullptr) {
    brindle::rt::WaitThreadOrEvent(tap->thread, tap->exited);
    brindle::rt::CloseThread(tap->thread);
  }
  std::free(tap->slots);
  delete tap;
}

bool OnOwnThread(const Tap* tap) {
  return tap->thread != nullptr && tap->threadId.load() == brindle::rt::CurrentThreadId();
}

// Ends the delivery of a tap no longer registered: drains its queue and waits for its thread. On
// that thread itself (the callback unregistered) nothing more is delivered and the tap is retired,
// to be collected by a later registration or at unload once the thread has ended.
void Retire(Tap* tap) {
  if (tap == nullptr) return;
  const bool own = OnOwnThread(tap);
  if (own) tap->drain.store(0, std::memory_order_release);
  tap->running.store(0, std::memory_order_release);
  tap->wake.Set();
  if (!own) {
    Collect(tap);
    return;
  }
  Tap* earlier = nullptr;
  {
    brindle::rt::CLockGuard held(g_csRetired);
    earlier = g_pRetired;
    g_pRetired = tap;
  }
  Collect(earlier);  // retired by its own thread, which is not this one: ending, or ended
}

Tap* Swap(Tap* next, uint32_t level) {
  brindle::rt::CLockGuard held(g_csTap);
  Tap* previous = g_pTap;
  g_pTap = next;
  g_nTapLevel.store(next != nullptr ? level : 0, std::memory_order_relaxed);
  return previous;
}

// Stops the delivery at unload, so that no thread of ours runs the library's code afterwards.
struct TapShutdown {
  ~TapShutdown() {
    Retire(Swap(nullptr, 0));
    Tap* retired = nullptr;
    {
      brindle::rt::CLockGuard held(g_csRetired);
      retired = g_pRetired;
      g_pRetired = nullptr;
    }
    Collect(retired);
  }
} g_tapShutdown;

}  // namespace

void TapRecord(int32_t level, const char* sourceName, int32_t line, const char* functionName, const char* devId,
               const char* message, size_t length) noexcept {
  const brindle::platform::LocalTime t = brindle::platform::GetLocalTimeMs();
  brindle::rt::CLockGuard held(g_csTap);
  Tap* tap = g_pTap;
  if (tap == nullptr || static_cast<int64_t>(level) > static_cast<int64_t>(g_nTapLevel.load())) return;
  if (tap->count == kTapQueueRecords) {
    ++tap->dropped;
    return;
  }
  TapSlot& slot = tap->slots[(tap->head + tap->count) % kTapQueueRecords];
  slot.level = level;
  slot.line = line;
  slot.threadId = brindle::rt::CurrentThreadId();
  const auto u = [](int v) { return static_cast<unsigned>(v); };
  std::snprintf(slot.time, sizeof slot.time, "%04u-%02u-%02u %02u:%02u:%02u:%03u", u(t.year) % 10000, u(t.month) % 100,
                u(t.day) % 100, u(t.hour) % 100, u(t.minute) % 100, u(t.second) % 100, u(t.millisecond) % 1000);
  size_t used = 0;
  slot.message = Put(slot, used, message, Bounded(message, length));
  slot.source = Put(slot, used, sourceName, Bounded(sourceName, 96));
  slot.function = Put(slot, used, functionName, Bounded(functionName, 96));
  slot.devId = Put(slot, used, devId, Bounded(devId, 96));
  const bool wasEmpty = tap->count == 0;
  ++tap->count;
  if (wasEmpty) tap->wake.Set();
}

CAML_STATUS SetTap(BrindleLogCallBack callback, void* user, uint32_t level) noexcept {
  if (callback != nullptr && (level < 1 || level > 7)) return CAML_STATUS_BAD_PARAMETER;
  Tap* tap = nullptr;
  if (callback != nullptr) {
    tap = new (std::nothrow) Tap();
    if (tap == nullptr) return CAML_STATUS_NO_RESOURCE;
    tap->callback = callback;
    tap->user = user;
    tap->slots = static_cast<TapSlot*>(std::calloc(kTapQueueRecords, sizeof(TapSlot)));
    if (tap->slots != nullptr && tap->wake.Valid() && tap->exited.Valid())
      tap->thread = brindle::rt::StartThread(&Deliver, tap);
    if (tap->thread == nullptr) {
      Collect(tap);
      return CAML_STATUS_NO_RESOURCE;
    }
  }
  // The wait for the previous callback runs with no lock held: that callback may register too.
  Retire(Swap(tap, level));
  return CAML_STATUS_OK;
}

}  // namespace brindle::log
