// Process-wide state of device control, shared by every handle and by the global operations.
#pragma once

#include <atomic>
#include <cstdint>

#include "Brindle.h"
#include "Runtime/Runtime.h"

// Guards the table of connected handles (HandleConnections.cpp) and g_bDevConnected with it; a
// leaf lock.
extern brindle::rt::CLock g_csDevConnected;

// Port selection that limits discovery; nPortNum 0 means every port. Guarded by g_csEnumSerialPorts.
extern CamL_SERIAL_PORT_LIST g_stEnumSerialPorts;
extern brindle::rt::CLock g_csEnumSerialPorts;

// Saved list of the last discovery. Guarded by g_csDevListCache.
extern CamL_DEV_INFO_LIST g_stDevListCache;
extern brindle::rt::CLock g_csDevListCache;

// Entries recorded so far by the running discovery; guarded by g_csPortEnum, which discovery holds
// while it records the probes' answers in request order.
extern int32_t g_nDevNum;
extern brindle::rt::CLock g_csPortEnum;

// Held for a whole discovery of the shared state (g_nDevNum, the saved list), so that two such
// discoveries never share g_nDevNum or interleave their writes of the saved list. Taken before
// g_csPortEnum and never inside any other library lock.
extern brindle::rt::CLock g_csSharedDiscovery;
