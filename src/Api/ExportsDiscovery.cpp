// Global exports that reach device control: port list, port selection, discovery.
#include "Brindle.h"
#include "DeviceControl/DeviceControl.h"

extern "C" {

CAML_API CAML_STATUS CAML_CALL OX_CamL_EnumDevice(CamL_DEV_INFO_LIST* pstDevList) {
  return CDeviceControl::EnumDevice(pstDevList);
}

CAML_API CAML_STATUS CAML_CALL OX_CamL_GetSerialPortList(CamL_SERIAL_PORT_LIST* pstPortList) {
  return CDeviceControl::GetSerialPortList(pstPortList);
}

CAML_API CAML_STATUS CAML_CALL OX_CamL_SetEnumSerialPorts(const CamL_SERIAL_PORT_LIST* pstPortList) {
  return CDeviceControl::SetEnumSerialPorts(pstPortList);
}

}  // extern "C"
