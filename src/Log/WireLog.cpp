/*
 * Supplies the wire tap with two functions: one says whether anyone wants trace lines, the other
 * hands a line to the logger and to a registered callback.
 */
#include "Log/WireLog.h"

#include <atomic>

#include "GenICam/WireTrace.h"
#include "Log/Logger.h"
#include "Runtime/Runtime.h"

namespace brindle::log {

namespace {

// The record's own level: above Trace, so that only the level "7 everything" takes it.
constexpr int32_t kWireLevel = 7;

brindle::rt::CLock g_callBackLock{brindle::rt::ELockRank::kWireTrace};
BRINDLE_WIRE_TRACE_CALLBACK g_callBack = nullptr;
void* g_context = nullptr;
std::atomic<bool> g_haveCallBack{false};

bool Wanted() { return g_haveCallBack.load(std::memory_order_acquire) || GetLogger()->Takes(kWireLevel); }

void Record(const char* port, const char* line) {
  if (GetLogger()->Takes(kWireLevel))
    GetLogger()->Write(kWireLevel, __FILE__, __LINE__, "WireTrace", port, "Port %s %s", port, line);
  // Spares the lock when no callback is set. The pointer is tested again under the lock because it
  // may be cleared in between.
  if (!g_haveCallBack.load(std::memory_order_acquire)) return;
  brindle::rt::CLockGuard lock(g_callBackLock);
  // Called with the lock held, so a thread replacing the callback waits until a call with the old
  // context has ended.
  if (g_callBack != nullptr) g_callBack(port, line, g_context);
}

const wire::Tap kTap{&Wanted, &Record};

}  // namespace

void InstallWireTap() { wire::InstallTap(&kTap); }

void SetWireTraceCallBack(BRINDLE_WIRE_TRACE_CALLBACK callback, void* context) {
  GetLogger();  // the tap comes with the logger
  brindle::rt::CLockGuard lock(g_callBackLock);
  g_callBack = callback;
  g_context = context;
  g_haveCallBack.store(callback != nullptr, std::memory_order_release);
}

}  // namespace brindle::log
