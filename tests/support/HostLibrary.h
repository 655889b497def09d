// The library as a host program sees it: loaded by name at run time (dlopen of libBrindle.so next to
// this program; LoadLibraryA("Brindle.dll") on Windows) with every export looked up by its name.
#pragma once

#include <string>

#include "Brindle.h"
#include "BrindleExt.h"

// clang-format off
#define BRINDLE_EXPORTS(X) \
  X(OX_CamL_GetSDKVersion) \
  X(OX_CamL_GetDriverVersion) \
  X(OX_CamL_StartAcquisition) \
  X(OX_CamL_StopAcquisition) \
  X(OX_CamL_GetOneFrameTimeout) \
  X(OX_CamL_EnumDevice) \
  X(OX_CamL_GetSerialPortList) \
  X(OX_CamL_SetEnumSerialPorts) \
  X(OX_CamL_SetLogDebugLevel) \
  X(OX_CamL_SetCamLinkLogPath) \
  X(OX_CamL_CreateHandle) \
  X(OX_CamL_DestroyHandle) \
  X(OX_CamL_ConnectDevice) \
  X(OX_CamL_DisConnectDevice) \
  X(OX_CamL_IsDeviceConnected) \
  X(OX_CamL_GetGenICamXML) \
  X(OX_CamL_GetGenICamZIP) \
  X(OX_CamL_ReadMem) \
  X(OX_CamL_WriteMem) \
  X(OX_CamL_RegisterExceptionCallBack) \
  X(OX_CamL_SetDeviceBaudrate) \
  X(OX_CamL_GetDeviceBaudrate) \
  X(OX_CamL_GetSupportDeviceBaudrate) \
  X(OX_CamL_SetSerialTimeOut) \
  X(OX_CamL_LocalUpgrade) \
  X(OX_CamL_GetUpgradeProcess)

// The extensions of BrindleExt.h a host test calls.
#define BRINDLE_EXT_EXPORTS(X) \
  X(Brindle_GetLastErrorText) \
  X(Brindle_GetLastErrorLength) \
  X(Brindle_ListFeatures) \
  X(Brindle_DescribeFeature) \
  X(Brindle_GetFeatureText) \
  X(Brindle_GetInteger) \
  X(Brindle_SetInteger) \
  X(Brindle_GetFloat) \
  X(Brindle_SetFloat) \
  X(Brindle_GetEnumeration) \
  X(Brindle_SetEnumeration) \
  X(Brindle_GetEnumerationValue) \
  X(Brindle_SetEnumerationValue) \
  X(Brindle_GetBoolean) \
  X(Brindle_SetBoolean) \
  X(Brindle_GetString) \
  X(Brindle_SetString) \
  X(Brindle_ExecuteCommand) \
  X(Brindle_IsCommandDone) \
  X(Brindle_GetFeatureValue) \
  X(Brindle_SetFeatureValue) \
  X(Brindle_InvalidateFeatures) \
  X(Brindle_SaveFeatures) \
  X(Brindle_SaveFeaturesToText) \
  X(Brindle_LoadFeatures) \
  X(Brindle_LoadFeaturesFromText) \
  X(Brindle_SaveFeaturesWith) \
  X(Brindle_LoadFeaturesWith) \
  X(Brindle_CancelFeatureLoad) \
  X(Brindle_DiscoverCameras) \
  X(Brindle_CreateHandleFor) \
  X(Brindle_Reconnect) \
  X(Brindle_GetLinkStats) \
  X(Brindle_GetConnectProgress) \
  X(Brindle_CancelConnect) \
  X(Brindle_SetFastTransfers)
// clang-format on

namespace brindle::test {

// One pointer per export, named as the export; null until Load resolved it.
struct BrindleApi {
#define BRINDLE_API_MEMBER(name) decltype(&::name) name = nullptr;
  BRINDLE_EXPORTS(BRINDLE_API_MEMBER)
  BRINDLE_EXT_EXPORTS(BRINDLE_API_MEMBER)
#undef BRINDLE_API_MEMBER

  // Loads the library and resolves all 26 names and the extensions above; false with the reason in error. The library stays
  // loaded for the life of the process, as hosts usually keep it.
  bool Load(std::string& error);
};

// The OS part: open the library by its file name, find one symbol (null when absent).
void* OpenHostLibrary(std::string& error);
void* HostLibrarySymbol(void* library, const char* name);

}  // namespace brindle::test
