// POSIX stand-in for the Win32 thread, lock and event services.
#include "Runtime/Runtime.h"

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "Runtime/ThreadRecord.h"
#include "Runtime/ThreadStart.h"

namespace brindle::rt {

namespace {

struct PosixThread {
  pthread_t thread;
  int priority;
  bool joined = false;
};

void* Trampoline(void* p) {
  detail::RunStartBlock(static_cast<detail::StartBlock*>(p));
  return nullptr;
}

// Unprivileged processes cannot raise a thread above the default on Linux, and SCHED_OTHER has a
// single static priority; so the level is recorded and reported, which is what callers rely on,
// and not forced on the scheduler (that would make every thread start fail for normal users).
bool ApplyPriority(PosixThread* t, int level) {
  t->priority = level;
  return true;
}

}  // namespace

ThreadHandle StartThread(ThreadProc proc, void* arg) {
  if (proc == nullptr) return nullptr;
  auto* block = new (std::nothrow) detail::StartBlock{proc, arg, {}, false};
  if (block == nullptr) return nullptr;
  if (!block->go.Valid()) {
    delete block;
    return nullptr;
  }
  auto* t = new (std::nothrow) PosixThread{};
  if (t == nullptr) {
    delete block;
    return nullptr;
  }
  if (pthread_create(&t->thread, nullptr, Trampoline, block) != 0) {
    delete block;
    delete t;
    return nullptr;
  }
  if (!ApplyPriority(t, kThreadPriorityHighest)) {
    block->run = false;
    block->go.Set();
    pthread_join(t->thread, nullptr);
    delete t;
    return nullptr;
  }
  block->run = true;
  block->go.Set();
  return t;
}

bool WaitThread(ThreadHandle thread) {
  auto* t = static_cast<PosixThread*>(thread);
  if (t != nullptr && !t->joined) {
    pthread_join(t->thread, nullptr);
    t->joined = true;
  }
  return true;
}

bool WaitThreadOrEvent(ThreadHandle thread, CEvent& event) {
  (void)event;
  return WaitThread(thread);
}

bool CloseThread(ThreadHandle thread) {
  auto* t = static_cast<PosixThread*>(thread);
  if (t == nullptr) return true;
  if (!t->joined) pthread_detach(t->thread);
  delete t;
  return true;
}

int GetThreadPriorityLevel(ThreadHandle thread) {
  auto* t = static_cast<PosixThread*>(thread);
  return t != nullptr ? t->priority : 0;
}

void SleepMs(uint32_t ms) {
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

uint32_t CurrentThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }
uint32_t CurrentProcessId() { return static_cast<uint32_t>(getpid()); }

// ---- critical section --------------------------------------------------------------------------
static_assert(sizeof(pthread_mutex_t) <= 64, "mutex fits the inline storage");

CCriticalSection::CCriticalSection() {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(reinterpret_cast<pthread_mutex_t*>(m_storage), &attr);
  pthread_mutexattr_destroy(&attr);
}
CCriticalSection::~CCriticalSection() { pthread_mutex_destroy(reinterpret_cast<pthread_mutex_t*>(m_storage)); }
void CCriticalSection::Enter() { pthread_mutex_lock(reinterpret_cast<pthread_mutex_t*>(m_storage)); }
void CCriticalSection::Leave() { pthread_mutex_unlock(reinterpret_cast<pthread_mutex_t*>(m_storage)); }
bool CCriticalSection::TryEnter() { return pthread_mutex_trylock(reinterpret_cast<pthread_mutex_t*>(m_storage)) == 0; }

// ---- auto-reset event --------------------------------------------------------------------------
namespace {
struct PosixEvent {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  bool signalled = false;
};
}  // namespace

CEvent::CEvent() : m_impl(nullptr) {
  auto* e = new (std::nothrow) PosixEvent{};
  if (e == nullptr) return;
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_mutex_init(&e->mutex, nullptr);
  pthread_cond_init(&e->cond, &attr);
  pthread_condattr_destroy(&attr);
  m_impl = e;
}

CEvent::~CEvent() {
  auto* e = static_cast<PosixEvent*>(m_impl);
  if (e == nullptr) return;
  pthread_cond_destroy(&e->cond);
  pthread_mutex_destroy(&e->mutex);
  delete e;
}

bool CEvent::Valid() const { return m_impl != nullptr; }

void CEvent::Set() {
  auto* e = static_cast<PosixEvent*>(m_impl);
  if (e == nullptr) return;
  pthread_mutex_lock(&e->mutex);
  e->signalled = true;
  pthread_cond_signal(&e->cond);
  pthread_mutex_unlock(&e->mutex);
}

bool CEvent::Wait(uint32_t timeoutMs) {
  auto* e = static_cast<PosixEvent*>(m_impl);
  if (e == nullptr) return false;
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += timeoutMs / 1000;
  deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  pthread_mutex_lock(&e->mutex);
  while (!e->signalled) {
    if (timeoutMs == kWaitForever) {
      pthread_cond_wait(&e->cond, &e->mutex);
    } else if (pthread_cond_timedwait(&e->cond, &e->mutex, &deadline) == ETIMEDOUT) {
      break;
    }
  }
  const bool got = e->signalled;
  e->signalled = false;  // auto-reset
  pthread_mutex_unlock(&e->mutex);
  return got;
}

}  // namespace brindle::rt

namespace brindle::rt::detail {

namespace {
pthread_key_t g_threadKey;
// The key's value mirrored in the thread's static TLS, read without a call: the key remains for
// its end-of-thread callback. Plain pointer, zero for every thread when the library loads.
__attribute__((tls_model("initial-exec"))) thread_local void* t_threadValue = nullptr;

ThreadEndCallBack g_threadEnd = nullptr;
// Runs on the ending thread: the mirror goes first, so that a later call on this thread (another
// library's end-of-thread code) finds no record instead of the freed one.
void ThreadEnded(void* value) {
  t_threadValue = nullptr;
  if (g_threadEnd != nullptr) g_threadEnd(value);
}
}  // namespace

bool ThreadKeyCreate(ThreadEndCallBack callback) {
  g_threadEnd = callback;
  return pthread_key_create(&g_threadKey, &ThreadEnded) == 0;
}
void* ThreadKeyGet() { return t_threadValue; }
bool ThreadKeySet(void* value) {
  if (pthread_setspecific(g_threadKey, value) != 0) return false;
  t_threadValue = value;
  return true;
}
void ThreadKeyDelete() {
  pthread_key_delete(g_threadKey);
  t_threadValue = nullptr;
}

}  // namespace brindle::rt::detail

namespace brindle::rt {

// The common case in one step: the thread's record is in its static TLS and has the block.
void* ThreadBlock(ThreadSlot slot, size_t size) {
  const auto index = static_cast<size_t>(slot);
  auto* record = static_cast<detail::ThreadRecord*>(detail::t_threadValue);
  if (record != nullptr && detail::g_bThreadRecordsAlive && index < detail::kThreadSlots &&
      record->blocks[index] != nullptr)
    return record->blocks[index];
  return detail::ThreadBlockSlow(slot, size);
}

}  // namespace brindle::rt
