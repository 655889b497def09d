// The wire trace's callback for hosts.
#include <mutex>

#include "Api/ExportGuard.h"
#include "BrindleExt.h"
#include "Log/WireLog.h"

namespace {

struct HostCallBack {
  BRINDLE_WIRE_TRACE_CALLBACK callBack;
  void* context;
};
HostCallBack g_host{nullptr, nullptr};
std::mutex g_setLock;  // two hosts' threads setting at once

// The host's function has the export calling convention; the log side calls a plain one.
void Forward(const char* port, const char* line, void* context) {
  const HostCallBack* host = static_cast<const HostCallBack*>(context);
  host->callBack(port, line, host->context);
}

}  // namespace

extern "C" {

CAML_API CAML_STATUS CAML_CALL Brindle_SetWireTraceCallBack(BRINDLE_WIRE_TRACE_CALLBACK pfnCallBack, void* pContext) {
  return brindle::api::Guarded("Brindle_SetWireTraceCallBack", [&] {
    std::lock_guard<std::mutex> lock(g_setLock);
    // Off first, so that no record sees the pair half changed.
    brindle::log::SetWireTraceCallBack(nullptr, nullptr);
    if (pfnCallBack == nullptr) return CAML_STATUS_OK;
    g_host = HostCallBack{pfnCallBack, pContext};
    brindle::log::SetWireTraceCallBack(&Forward, &g_host);
    return CAML_STATUS_OK;
  });
}

}  // extern "C"
