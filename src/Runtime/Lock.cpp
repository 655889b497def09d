// The ranked lock: a ticket lock whose uncontended path is one atomic step each way. A waiter
// looks at its turn for a moment and then sleeps on a condition variable; a leaver wakes the
// sleepers only when there are any.
//
// Lock checks keep, per thread, the locks it holds in the order it entered them.
#include <cstdio>
#include <cstdlib>

#include "Runtime/Runtime.h"

namespace brindle::rt {

namespace {

constexpr const char* kRankNames[] = {
    "handle",       "manager",         "upgrade",     "discovery",   "port",     "map",
    "client",       "serial session",  "device state", "callback",   "progress", "registry",
    "serial sessions", "wire trace",   "log control", "logger",      "sink",     "link",
    "log tap",
};
static_assert(sizeof kRankNames / sizeof kRankNames[0] == static_cast<size_t>(ELockRank::kLogTap) + 1,
              "a name for every rank");

#if defined(BRINDLE_LOCK_CHECKS)
constexpr bool kChecks = true;
#else
constexpr bool kChecks = false;
#endif

void AbortOnReport(const char* report) {
  std::fprintf(stderr, "brindle: %s\n", report);
  std::fflush(stderr);
  std::abort();
}

std::atomic<LockCheckHandler> g_handler{&AbortOnReport};

// "<what> the <lock> lock<middle><other>".
void Report(const char* what, const CLock* lock, const char* middle, const CLock* other) {
  char text[160];
  std::snprintf(text, sizeof text, "%s the %s lock%s%s%s", what, LockRankName(lock->Rank()), middle,
                other != nullptr ? LockRankName(other->Rank()) : "", other != nullptr ? " lock" : "");
  g_handler.load()(text);
}

// The locks this thread holds, outermost first; deeper nesting than this is not checked.
struct HeldLocks {
  const CLock* locks[32];
  unsigned count;
};

HeldLocks& Held() {
  static thread_local HeldLocks held{};
  return held;
}

// Before waiting for lock: every lock held must rank before it.
void CheckEntry(const CLock* lock) {
  if constexpr (kChecks) {
    const HeldLocks& held = Held();
    for (unsigned i = 0; i < held.count && i < 32; ++i) {
      const CLock* h = held.locks[i];
      if (h->Rank() >= lock->Rank()) {
        Report("lock order: entered", lock, " while holding the ", h);
        return;
      }
    }
  }
}

void NoteEntered(const CLock* lock) {
  if constexpr (kChecks) {
    HeldLocks& held = Held();
    if (held.count < 32) held.locks[held.count] = lock;
    ++held.count;
  }
}

void NoteLeft(const CLock* lock) {
  if constexpr (kChecks) {
    HeldLocks& held = Held();
    if (held.count == 0) return;
    --held.count;
    if (held.count < 32 && held.locks[held.count] != lock) {
      Report("lock order: left", lock, " before the ", held.locks[held.count]);
      // Keep the record true: drop this lock where it is, keep the later one.
      for (unsigned i = held.count; i-- > 0;) {
        if (held.locks[i] == lock) {
          for (unsigned j = i; j < held.count; ++j) held.locks[j] = held.locks[j + 1];
          return;
        }
      }
    }
  }
}

}  // namespace

const char* LockRankName(ELockRank rank) {
  const auto i = static_cast<size_t>(rank);
  return i < sizeof kRankNames / sizeof kRankNames[0] ? kRankNames[i] : "unranked";
}

bool LockChecksEnabled() { return kChecks; }

LockCheckHandler SetLockCheckHandler(LockCheckHandler handler) {
  return g_handler.exchange(handler != nullptr ? handler : &AbortOnReport);
}

void CLock::Enter() {
  const std::thread::id self = std::this_thread::get_id();
  // Only this thread ever stores its own id here, so seeing it means it holds the lock.
  if (m_owner.load(std::memory_order_relaxed) == self) {
    ++m_depth;
    return;
  }
  CheckEntry(this);
  const uint32_t ticket = m_nextTicket.fetch_add(1, std::memory_order_acquire);
  if (m_serving.load(std::memory_order_acquire) != ticket) WaitTurn(ticket);
  m_owner.store(self, std::memory_order_relaxed);
  m_depth = 1;
  NoteEntered(this);
}

void CLock::WaitTurn(uint32_t ticket) {
  // The holder of a short section is often out again within a few hundred loads.
  for (int i = 0; i < 256; ++i) {
    if (m_serving.load(std::memory_order_acquire) == ticket) return;
  }
  std::unique_lock<std::mutex> held(m_sleep);
  // Counted before the turn is looked at again, and the leaver advances the turn before it looks
  // at the count (both sequentially consistent): one of the two always sees the other.
  m_sleepers.fetch_add(1, std::memory_order_seq_cst);
  m_turn.wait(held, [&] { return m_serving.load(std::memory_order_seq_cst) == ticket; });
  m_sleepers.fetch_sub(1, std::memory_order_relaxed);
}

bool CLock::TryEnter() {
  const std::thread::id self = std::this_thread::get_id();
  if (m_owner.load(std::memory_order_relaxed) == self) {
    ++m_depth;
    return true;
  }
  // Free with nobody queued: the next ticket is the one being served.
  uint32_t serving = m_serving.load(std::memory_order_acquire);
  if (!m_nextTicket.compare_exchange_strong(serving, serving + 1, std::memory_order_acquire,
                                            std::memory_order_relaxed)) {
    return false;
  }
  m_owner.store(self, std::memory_order_relaxed);
  m_depth = 1;
  NoteEntered(this);
  return true;
}

void CLock::Leave() {
  if constexpr (kChecks) {
    if (m_owner.load(std::memory_order_relaxed) != std::this_thread::get_id() || m_depth == 0) {
      Report("lock owner: left", this, " on a thread that does not hold it", nullptr);
      return;
    }
  }
  if (--m_depth > 0) return;
  NoteLeft(this);
  m_owner.store(std::thread::id(), std::memory_order_relaxed);
  m_serving.fetch_add(1, std::memory_order_seq_cst);
  if (m_sleepers.load(std::memory_order_seq_cst) != 0) {
    // Taken and left so that a sleeper between its count and its wait is either already waiting
    // or sees the new turn.
    { std::lock_guard<std::mutex> sync(m_sleep); }
    m_turn.notify_all();
  }
}

}  // namespace brindle::rt
