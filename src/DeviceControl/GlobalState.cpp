/*
 * Storage for the process-wide device-control state and the locks that guard it.
 */
#include "DeviceControl/GlobalState.h"

#include "DeviceControl/DeviceControl.h"

// All created during static initialisation, before any export can run.
std::atomic<uint8_t> g_bDevConnected{0};
brindle::rt::CLock g_csDevConnected{brindle::rt::ELockRank::kDeviceState};
CamL_SERIAL_PORT_LIST g_stEnumSerialPorts{};
brindle::rt::CLock g_csEnumSerialPorts{brindle::rt::ELockRank::kDeviceState};
CamL_DEV_INFO_LIST g_stDevListCache{};
brindle::rt::CLock g_csDevListCache{brindle::rt::ELockRank::kDeviceState};
int32_t g_nDevNum = 0;
brindle::rt::CLock g_csPortEnum{brindle::rt::ELockRank::kDeviceState};
// Ranked apart from the other four locks, because a discovery holds it while it takes
// g_csPortEnum.
brindle::rt::CLock g_csSharedDiscovery{brindle::rt::ELockRank::kDiscovery};
