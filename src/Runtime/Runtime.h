// Threads, waits, critical sections, events and aligned allocation: the only way the rest of the
// library reaches the operating system's threading. Win32 and POSIX implementations live in
// win32/ and posix/.
#pragma once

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

// Recursive lock. Storage is inline so that a critical section can live in static data and be
// initialised during static initialisation.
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

// Scoped use: entered now, left when the scope ends, also when an exception passes.
class CLockGuard {
 public:
  explicit CLockGuard(CCriticalSection& cs) : m_cs(cs) { m_cs.Enter(); }
  // Takes over a lock the caller has already entered.
  struct Adopt {};
  CLockGuard(CCriticalSection& cs, Adopt) : m_cs(cs) {}
  ~CLockGuard() { m_cs.Leave(); }
  CLockGuard(const CLockGuard&) = delete;
  CLockGuard& operator=(const CLockGuard&) = delete;

 private:
  CCriticalSection& m_cs;
};

// Recursive lock that hands itself over in arrival order. A thread that leaves and at once enters
// again (an upgrade sending packet after packet) would otherwise keep an ordinary lock for as long
// as it likes, and a register read of another thread would wait for the whole transfer.
class CFairLock {
 public:
  CFairLock() = default;
  ~CFairLock() = default;
  CFairLock(const CFairLock&) = delete;
  CFairLock& operator=(const CFairLock&) = delete;

  void Enter();
  void Leave();
  // Enters only when the lock is free with nobody queued, or already held by this thread.
  bool TryEnter();

 private:
  std::mutex m_mutex;
  std::condition_variable m_turn;
  uint64_t m_nextTicket = 0;
  uint64_t m_serving = 0;
  std::thread::id m_owner;
  uint32_t m_depth = 0;
};

class CFairLockGuard {
 public:
  explicit CFairLockGuard(CFairLock& lock) : m_lock(lock) { m_lock.Enter(); }
  ~CFairLockGuard() { m_lock.Leave(); }
  CFairLockGuard(const CFairLockGuard&) = delete;
  CFairLockGuard& operator=(const CFairLockGuard&) = delete;

 private:
  CFairLock& m_lock;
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
