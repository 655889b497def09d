// Win32 thread, lock and event services.
#include "Runtime/Runtime.h"

#include <windows.h>
#include <process.h>

#include <new>

#include "Runtime/ThreadRecord.h"
#include "Runtime/ThreadStart.h"

namespace brindle::rt {

namespace {
unsigned __stdcall Trampoline(void* p) { return detail::RunStartBlock(static_cast<detail::StartBlock*>(p)); }
}  // namespace

ThreadHandle StartThread(ThreadProc proc, void* arg) {
  if (proc == nullptr) return nullptr;
  auto* block = new (std::nothrow) detail::StartBlock{proc, arg, {}, false};
  if (block == nullptr) return nullptr;
  if (!block->go.Valid()) {
    delete block;
    return nullptr;
  }
  // Through the C runtime, so that its per-thread state is set up.
  const uintptr_t h = _beginthreadex(nullptr, 0, Trampoline, block, 0, nullptr);
  if (h == 0) {
    delete block;
    return nullptr;
  }
  HANDLE thread = reinterpret_cast<HANDLE>(h);
  if (!SetThreadPriority(thread, kThreadPriorityHighest)) {
    // The thread waits for us before running the procedure: tell it to end, then collect it.
    block->run = false;
    block->go.Set();
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    return nullptr;
  }
  block->run = true;
  block->go.Set();
  return thread;
}

bool WaitThread(ThreadHandle thread) {
  if (thread != nullptr) WaitForSingleObject(static_cast<HANDLE>(thread), INFINITE);
  return true;
}

bool WaitThreadOrEvent(ThreadHandle thread, CEvent& event) {
  HANDLE handles[2];
  DWORD count = 0;
  if (event.m_impl != nullptr) handles[count++] = static_cast<HANDLE>(event.m_impl);
  if (thread != nullptr) handles[count++] = static_cast<HANDLE>(thread);
  if (count != 0) WaitForMultipleObjects(count, handles, FALSE, INFINITE);
  return true;
}

bool CloseThread(ThreadHandle thread) {
  if (thread != nullptr) CloseHandle(static_cast<HANDLE>(thread));
  return true;
}

int GetThreadPriorityLevel(ThreadHandle thread) {
  return thread != nullptr ? GetThreadPriority(static_cast<HANDLE>(thread)) : 0;
}

void SleepMs(uint32_t ms) { Sleep(ms); }
uint32_t CurrentThreadId() { return GetCurrentThreadId(); }
uint32_t CurrentProcessId() { return GetCurrentProcessId(); }

static_assert(sizeof(CRITICAL_SECTION) <= 64, "critical section fits the inline storage");
static_assert(kThreadPriorityHighest == THREAD_PRIORITY_HIGHEST, "same level as Win32");

CCriticalSection::CCriticalSection() { InitializeCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(m_storage)); }
CCriticalSection::~CCriticalSection() { DeleteCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(m_storage)); }
void CCriticalSection::Enter() { EnterCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(m_storage)); }
void CCriticalSection::Leave() { LeaveCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(m_storage)); }
bool CCriticalSection::TryEnter() { return TryEnterCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(m_storage)) != 0; }

CEvent::CEvent() : m_impl(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {}
CEvent::~CEvent() {
  if (m_impl != nullptr) CloseHandle(static_cast<HANDLE>(m_impl));
}
bool CEvent::Valid() const { return m_impl != nullptr; }
void CEvent::Set() {
  if (m_impl != nullptr) SetEvent(static_cast<HANDLE>(m_impl));
}
bool CEvent::Wait(uint32_t timeoutMs) {
  if (m_impl == nullptr) return false;
  return WaitForSingleObject(static_cast<HANDLE>(m_impl), timeoutMs == kWaitForever ? INFINITE : timeoutMs) ==
         WAIT_OBJECT_0;
}

}  // namespace brindle::rt

namespace brindle::rt::detail {

namespace {
DWORD g_threadKey = FLS_OUT_OF_INDEXES;
ThreadEndCallBack g_threadEnd = nullptr;
// Fiber-local storage: unlike TlsAlloc it calls back when a thread ends, also in a DLL.
VOID NTAPI ThreadEndThunk(PVOID value) {
  if (g_threadEnd != nullptr) g_threadEnd(value);
}
}  // namespace

bool ThreadKeyCreate(ThreadEndCallBack callback) {
  g_threadEnd = callback;
  g_threadKey = FlsAlloc(&ThreadEndThunk);
  return g_threadKey != FLS_OUT_OF_INDEXES;
}
void* ThreadKeyGet() { return FlsGetValue(g_threadKey); }
bool ThreadKeySet(void* value) { return FlsSetValue(g_threadKey, value) != FALSE; }
void ThreadKeyDelete() {
  // FlsFree may call back for the values still set; the callback frees those records itself.
  FlsFree(g_threadKey);
  g_threadKey = FLS_OUT_OF_INDEXES;
  g_threadEnd = nullptr;
}

}  // namespace brindle::rt::detail

namespace brindle::rt {

// The common case in one step: the thread's record has the block.
void* ThreadBlock(ThreadSlot slot, size_t size) {
  const auto index = static_cast<size_t>(slot);
  if (detail::g_bThreadRecordsAlive && index < detail::kThreadSlots) {
    auto* record = static_cast<detail::ThreadRecord*>(detail::ThreadKeyGet());
    if (record != nullptr && record->blocks[index] != nullptr) return record->blocks[index];
  }
  return detail::ThreadBlockSlow(slot, size);
}

}  // namespace brindle::rt

// The C++ runtime is linked into the DLL, and with it the emergency pool it allocates for
// exceptions thrown when the heap is exhausted (some 70 KiB, from the C runtime's heap). Nothing
// else frees it: without this, every load and unload of the DLL would leave one behind. The
// pool's owner is this DLL alone, and no exception is in flight while it unloads.
namespace __gnu_cxx {
void __freeres();
}  // namespace __gnu_cxx

namespace {
struct RuntimePoolAtUnload {
  RuntimePoolAtUnload() = default;
  RuntimePoolAtUnload(const RuntimePoolAtUnload&) = delete;
  RuntimePoolAtUnload& operator=(const RuntimePoolAtUnload&) = delete;
  ~RuntimePoolAtUnload() { __gnu_cxx::__freeres(); }
} g_runtimePoolAtUnload;
}  // namespace
