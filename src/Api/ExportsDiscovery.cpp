// Global exports that reach device control: port list, port selection, discovery.
#include <string>

#include "Api/ExportGuard.h"
#include "Brindle.h"
#include "DeviceControl/DeviceControl.h"

extern "C" {

CAML_API CAML_STATUS CAML_CALL OX_CamL_EnumDevice(CamL_DEV_INFO_LIST* pstDevList) {
  return brindle::api::Guarded("OX_CamL_EnumDevice", [&] {
    // A discovery that finds nothing succeeds, and its last-error text says why.
    std::string summary;
    const CAML_STATUS status = CDeviceControl::EnumDevice(pstDevList, &summary);
    if (status == CAML_STATUS_OK && !summary.empty()) brindle::api::SetLastNotice("OX_CamL_EnumDevice", summary.c_str());
    return status;
  });
}

CAML_API CAML_STATUS CAML_CALL OX_CamL_GetSerialPortList(CamL_SERIAL_PORT_LIST* pstPortList) {
  return brindle::api::Guarded("OX_CamL_GetSerialPortList", [&] { return CDeviceControl::GetSerialPortList(pstPortList); });
}

CAML_API CAML_STATUS CAML_CALL OX_CamL_SetEnumSerialPorts(const CamL_SERIAL_PORT_LIST* pstPortList) {
  return brindle::api::Guarded("OX_CamL_SetEnumSerialPorts", [&] { return CDeviceControl::SetEnumSerialPorts(pstPortList); });
}

}  // extern "C"
