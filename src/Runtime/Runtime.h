// Threads, waits, critical sections, events and aligned allocation: the only way the rest of the
// library reaches the operating system's threading. Win32 and POSIX implementations live in
// win32/ and posix/.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

namespace brindle::rt {

// Level every library thread runs at (two steps above normal).
// Win32's THREAD_PRIORITY_HIGHEST; named apart so that <windows.h> (a macro of that name) can be included.
constexpr int kThreadPriorityHighest = 2;

using ThreadProc = uint32_t (*)(void* arg);
using ThreadHandle = void*;
class CEvent;

// Starts proc(arg) at kThreadPriorityHighest. Null when the thread cannot be created or given its
// priority; in the latter case the thread is released before it runs the procedure, so nothing is
// left running unowned.
ThreadHandle StartThread(ThreadProc proc, void* arg);
// Waits without time-out; always true.
bool WaitThread(ThreadHandle thread);
// Waits without time-out until the thread has set the event as its last act or has ended. Win32
// waits for either, so that a thread already gone (process exit) or one still held back by the
// loader at its end (library unload) does not block the caller; POSIX waits for the thread's end.
bool WaitThreadOrEvent(ThreadHandle thread, CEvent& event);
// Releases the handle; always true.
bool CloseThread(ThreadHandle thread);
// The priority level a thread of ours was given (kThreadPriorityHighest), as the platform reports it.
int GetThreadPriorityLevel(ThreadHandle thread);
void SleepMs(uint32_t ms);
uint32_t CurrentThreadId();
uint32_t CurrentProcessId();

// The platform's recursive lock, for the runtime's own bookkeeping. Storage is inline so that a
// critical section can live in static data and be initialised during static initialisation.
class CCriticalSection {
 public:
  CCriticalSection();
  ~CCriticalSection();
  CCriticalSection(const CCriticalSection&) = delete;
  CCriticalSection& operator=(const CCriticalSection&) = delete;

  void Enter();
  void Leave();
  bool TryEnter();

 private:
  alignas(16) unsigned char m_storage[64];
};

// Scoped use of a critical section (the runtime's own bookkeeping; the library locks with CLock).
class CSectionGuard {
 public:
  explicit CSectionGuard(CCriticalSection& cs) : m_cs(cs) { m_cs.Enter(); }
  ~CSectionGuard() { m_cs.Leave(); }
  CSectionGuard(const CSectionGuard&) = delete;
  CSectionGuard& operator=(const CSectionGuard&) = delete;

 private:
  CCriticalSection& m_cs;
};

// Where a lock stands in the library's lock order, outermost first. A thread may enter a lock only
// while every lock it holds ranks before it (re-entering a lock it holds is always allowed).
enum class ELockRank : uint8_t {
  kHandle,       // a handle's slot lock, held for a whole call on the handle
  kManager,      // the handle manager's own lock (upgrade start, teardown, progress reads)
  kUpgrade,      // the upgrade engine's lock, around one register access of its threads
  kDiscovery,    // one discovery at a time
  kPort,         // device control's port lock, around each access to the camera
  kMap,          // the node map
  kClient,       // the GenCP client: one transaction at a time
  kSerialSession,  // a raw serial session: one call at a time
  kDeviceState,  // process-wide device-control state: connected count, port selection, device lists
  kCallBack,     // a handle's exception callback registration
  kProgress,     // a handle's connect progress: read by any thread while the connect holds the handle
  kRegistry,     // the handle registry: innermost of the call frame
  kSerialSessions,  // the table of raw serial sessions
  kWireTrace,    // the wire trace's host callback, held while it runs
  kLogControl,   // logger start and stop
  kLogger,       // the logger lock, taken briefly by every record
  kSink,         // the sink's file names, count and rotation
  kLink,         // the log link's socket
  kLogTap,       // the queue of records for a host's log callback: a record is written under any lock
};
const char* LockRankName(ELockRank rank);

// The library's one lock: recursive, handed over in arrival order (a thread that leaves and at
// once enters again, as an upgrade sending packet after packet does, cannot keep it from a
// waiter), and aware of its rank. Builds with lock checks (debug and sanitizer builds) report an
// entry against the order, a release by a thread that does not hold the lock and a release out of
// scope order. Uncontended entry and release are one atomic step each.
class CLock {
 public:
  explicit CLock(ELockRank rank) : m_rank(rank) {}
  ~CLock() = default;
  CLock(const CLock&) = delete;
  CLock& operator=(const CLock&) = delete;

  void Enter();
  void Leave();
  // Enters only when the lock is free with nobody queued, or already held by this thread.
  bool TryEnter();
  ELockRank Rank() const { return m_rank; }

  // For std::unique_lock and std::lock_guard.
  void lock() { Enter(); }
  void unlock() { Leave(); }

 private:
  void WaitTurn(uint32_t ticket);

  std::atomic<uint32_t> m_nextTicket{0};
  std::atomic<uint32_t> m_serving{0};
  std::atomic<uint32_t> m_sleepers{0};
  std::atomic<std::thread::id> m_owner{};
  uint32_t m_depth = 0;  // the owner's
  const ELockRank m_rank;
  std::mutex m_sleep;
  std::condition_variable m_turn;
};

// True in builds that check the lock order (debug and sanitizer builds).
bool LockChecksEnabled();
// What a failed check calls with its description; the default prints it and aborts. Returns the
// handler it replaces. For tests, which record the report instead.
using LockCheckHandler = void (*)(const char* report);
LockCheckHandler SetLockCheckHandler(LockCheckHandler handler);

// Scoped use: entered now, left when the scope ends, also when an exception passes.
class CLockGuard {
 public:
  explicit CLockGuard(CLock& lock) : m_lock(lock) { m_lock.Enter(); }
  // Takes over a lock the caller has already entered.
  struct Adopt {};
  CLockGuard(CLock& lock, Adopt) : m_lock(lock) {}
  ~CLockGuard() { m_lock.Leave(); }
  CLockGuard(const CLockGuard&) = delete;
  CLockGuard& operator=(const CLockGuard&) = delete;

 private:
  CLock& m_lock;
};

// Auto-reset event: Set releases one waiter (or the next Wait), then the event is reset.
class CEvent {
 public:
  CEvent();
  ~CEvent();
  CEvent(const CEvent&) = delete;
  CEvent& operator=(const CEvent&) = delete;

  bool Valid() const;
  void Set();
  // Infinite when timeoutMs is kWaitForever. True when signalled, false on time-out.
  bool Wait(uint32_t timeoutMs);
  static constexpr uint32_t kWaitForever = 0xFFFFFFFFu;

 private:
  friend bool WaitThreadOrEvent(ThreadHandle thread, CEvent& event);
  void* m_impl;
};

// Block of at least size bytes at a multiple of alignment (a power of two; below 8 counts as 8).
// Null for an alignment that is not a power of two, or when the heap is exhausted.
void* AlignedAlloc(size_t size, size_t alignment);
void AlignedFree(void* block);

// Per-thread blocks of plain bytes, one per slot: zero on a thread's first use, freed when the
// thread ends and, for threads still running then, when the library unloads (so that a host that
// loads and unloads the library leaves nothing behind, which the compiler's own thread-local
// storage does not promise on every platform). Null only when the heap is exhausted.
enum class ThreadSlot : uint32_t { kFailureReason, kCount };
void* ThreadBlock(ThreadSlot slot, size_t size);

namespace detail {
// The OS's thread-local key with an end-of-thread callback (ThreadBlock.cpp holds the rest).
using ThreadEndCallBack = void (*)(void* value);
bool ThreadKeyCreate(ThreadEndCallBack callback);  // once, before any other use
void* ThreadKeyGet();
bool ThreadKeySet(void* value);
void ThreadKeyDelete();  // no callback runs afterwards
}  // namespace detail

}  // namespace brindle::rt
