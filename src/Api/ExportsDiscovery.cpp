// Global exports that reach device control: port list, port selection, discovery.
#include "Brindle.h"

extern "C" {

CAML_API CAML_STATUS CAML_CALL OX_CamL_EnumDevice(CamL_DEV_INFO_LIST* pstDevList) {
  if (pstDevList == nullptr) return CAML_STATUS_BAD_PARAMETER;
  return CAML_STATUS_UNSUPPORTED;  // discovery lands with device control
}

CAML_API CAML_STATUS CAML_CALL OX_CamL_GetSerialPortList(CamL_SERIAL_PORT_LIST* pstPortList) {
  if (pstPortList == nullptr) return CAML_STATUS_BAD_PARAMETER;
  return CAML_STATUS_UNSUPPORTED;  // port listing lands with device control
}

CAML_API CAML_STATUS CAML_CALL OX_CamL_SetEnumSerialPorts(const CamL_SERIAL_PORT_LIST* pstPortList) {
  if (pstPortList == nullptr) return CAML_STATUS_BAD_PARAMETER;
  return CAML_STATUS_UNSUPPORTED;  // port selection lands with device control
}

}  // extern "C"
