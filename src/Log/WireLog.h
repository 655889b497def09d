// The keeper of the wire trace: records at level 7 of the process-wide logger (taken only when
// its level is 7) and, when a host registered one, its callback.
#pragma once

#include "BrindleExt.h"

namespace brindle::log {

// Installs the wire tap; the logger does it when it is created.
void InstallWireTap();
// Null: no callback. Takes effect for the next record.
void SetWireTraceCallBack(BRINDLE_WIRE_TRACE_CALLBACK callback, void* context);

}  // namespace brindle::log
