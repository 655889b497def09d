#include "DeviceControl/GlobalState.h"

#include "DeviceControl/DeviceControl.h"

// All created during static initialisation, before any export can run.
std::atomic<uint8_t> g_bDevConnected{0};
int32_t g_nPortConnectedHandles = 0;
brindle::rt::CCriticalSection g_csDevConnected;
CamL_SERIAL_PORT_LIST g_stEnumSerialPorts{};
brindle::rt::CCriticalSection g_csEnumSerialPorts;
CamL_DEV_INFO_LIST g_stDevListCache{};
brindle::rt::CCriticalSection g_csDevListCache;
int32_t g_nDevNum = 0;
brindle::rt::CCriticalSection g_csPortEnum;
brindle::rt::CCriticalSection g_csDiscovery;
