/*
 * Brindle: find and control Camera Link cameras over their serial channel.
 *
 * Plain C interface. Every call returns a 32-bit status (0 on success, 0x8000xxxx on failure),
 * except the version calls and OX_CamL_IsDeviceConnected. Outputs are written only on success
 * unless a call says otherwise (OX_CamL_GetUpgradeProcess always writes its progress).
 */
#ifndef BRINDLE_H
#define BRINDLE_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define CAML_CALL __stdcall
#if defined(BRINDLE_BUILDING_LIBRARY)
#define CAML_API __declspec(dllexport)
#else
#define CAML_API __declspec(dllimport)
#endif
#else
#define CAML_CALL
#if defined(BRINDLE_BUILDING_LIBRARY)
#define CAML_API __attribute__((visibility("default")))
#else
#define CAML_API
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Status values -------------------------------------------------------------------------- */
typedef uint32_t CAML_STATUS;

#define CAML_STATUS_OK                   0x00000000u
#define CAML_STATUS_BAD_HANDLE           0x80000000u
#define CAML_STATUS_UNSUPPORTED          0x80000001u
#define CAML_STATUS_NOT_READY            0x80000003u
#define CAML_STATUS_BAD_PARAMETER        0x80000004u
#define CAML_STATUS_NO_RESOURCE          0x80000006u
#define CAML_STATUS_BUFFER_TOO_SMALL     0x8000000Au
#define CAML_STATUS_FILE_ERROR           0x8000000Fu
#define CAML_STATUS_PORT_IN_USE          0x80000014u
#define CAML_STATUS_CONNECT_FAILED       0x800000FFu
#define CAML_STATUS_DEVICE_ERROR         0x80000100u
#define CAML_STATUS_UNKNOWN_ERROR        0x800001FFu
#define CAML_STATUS_UPGRADE_BUSY         0x80000402u
#define CAML_STATUS_UPGRADE_QUERY_FAILED 0x80000403u
/* The log-server link codes stay inside the library; listed so that log records can be read. */
#define CAML_STATUS_SOCKET_FAILED        0x80000500u
#define CAML_STATUS_BIND_FAILED          0x80000501u
#define CAML_STATUS_HOST_NAME_FAILED     0x80000503u
#define CAML_STATUS_SEND_FAILED          0x80000504u

/* Results of OX_CamL_SetCamLinkLogPath besides CAML_STATUS_OK and CAML_STATUS_BAD_PARAMETER. */
#define LOG_RESULT_RUNNING      (-3) /* the logger is started and no longer takes names */
#define LOG_RESULT_BAD_ARGUMENT (-5) /* a name is empty or too long */

/* OX_CamL_GetSDKVersion: four 8-bit fields, major.minor.revision.build. */
#define CAML_SDK_VERSION 0x04040102u

/* ---- Records -------------------------------------------------------------------------------- */
/* Texts fill their fields; a text as long as its field has no terminating zero. */
typedef struct CamL_DEV_INFO {
  char chPortName[64];
  char chModelName[64];
  char chFamilyName[64];
  char chDeviceVersion[64];
  char chManufacturerName[64];
  char chSerialNumber[64];
  uint8_t nReserved[152];
} CamL_DEV_INFO;

#define CAML_MAX_DEVICES 16
typedef struct CamL_DEV_INFO_LIST {
  uint32_t nDeviceNum;
  CamL_DEV_INFO stDevInfo[CAML_MAX_DEVICES];
} CamL_DEV_INFO_LIST;

#define CAML_MAX_PORTS 64
#define CAML_PORT_NAME_SLOT 80
typedef struct CamL_SERIAL_PORT_LIST {
  uint32_t nPortNum;
  char chPortName[CAML_MAX_PORTS][CAML_PORT_NAME_SLOT];
  uint8_t nReserved[16];
} CamL_SERIAL_PORT_LIST;

/* ---- Baud rates: the bit values of the Camera Link serial interface --------------------------- */
typedef enum enBaudrate {
  CAML_BAUDRATE_9600 = 0x00000001,
  CAML_BAUDRATE_19200 = 0x00000002,
  CAML_BAUDRATE_38400 = 0x00000004,
  CAML_BAUDRATE_57600 = 0x00000008,
  CAML_BAUDRATE_115200 = 0x00000010,
  CAML_BAUDRATE_230400 = 0x00000020,
  CAML_BAUDRATE_460800 = 0x00000040,
  CAML_BAUDRATE_921600 = 0x00000080,
  CAML_BAUDRATE_HIGHEST = 0x40000000 /* setter only: the highest rate both the port and the camera support */
} enBaudrate;

/* ---- Exception callback --------------------------------------------------------------------- */
#define CAML_EXCEPTION_LINK_LOST 0x00008001u
/* Called on a library thread, never on the caller's. */
typedef void(CAML_CALL* CamLExceptionCallBack)(uint32_t nMsgType, void* pUser);

/* ---- Exports -------------------------------------------------------------------------------- */
typedef void* CAML_HANDLE;

/* Library level */
CAML_API uint32_t CAML_CALL OX_CamL_GetSDKVersion(void);
CAML_API uint32_t CAML_CALL OX_CamL_GetDriverVersion(void);
CAML_API CAML_STATUS CAML_CALL OX_CamL_StartAcquisition(CAML_HANDLE hHandle);
CAML_API CAML_STATUS CAML_CALL OX_CamL_StopAcquisition(CAML_HANDLE hHandle);
CAML_API CAML_STATUS CAML_CALL OX_CamL_GetOneFrameTimeout(CAML_HANDLE hHandle, void* pFrame, uint32_t nFrameSize,
                                                          uint32_t* pnFrameLen, uint32_t nTimeOutMs);

/* Global */
CAML_API CAML_STATUS CAML_CALL OX_CamL_EnumDevice(CamL_DEV_INFO_LIST* pstDevList);
CAML_API CAML_STATUS CAML_CALL OX_CamL_GetSerialPortList(CamL_SERIAL_PORT_LIST* pstPortList);
CAML_API CAML_STATUS CAML_CALL OX_CamL_SetEnumSerialPorts(const CamL_SERIAL_PORT_LIST* pstPortList);
CAML_API CAML_STATUS CAML_CALL OX_CamL_SetLogDebugLevel(uint32_t nLevel);
CAML_API CAML_STATUS CAML_CALL OX_CamL_SetCamLinkLogPath(const char* pLogPath);

/* Handles */
CAML_API CAML_STATUS CAML_CALL OX_CamL_CreateHandle(CAML_HANDLE* phHandle, uint32_t nLogFlag,
                                                    const CamL_DEV_INFO* pstDevInfo);
CAML_API CAML_STATUS CAML_CALL OX_CamL_DestroyHandle(CAML_HANDLE hHandle);
CAML_API CAML_STATUS CAML_CALL OX_CamL_ConnectDevice(CAML_HANDLE hHandle);
CAML_API CAML_STATUS CAML_CALL OX_CamL_DisConnectDevice(CAML_HANDLE hHandle);
/* One-byte truth value: non-zero only for a live, connected handle. */
CAML_API uint8_t CAML_CALL OX_CamL_IsDeviceConnected(CAML_HANDLE hHandle);
CAML_API CAML_STATUS CAML_CALL OX_CamL_GetGenICamXML(CAML_HANDLE hHandle, void* pData, uint32_t nDataSize,
                                                     uint32_t* pnDataLen);
CAML_API CAML_STATUS CAML_CALL OX_CamL_GetGenICamZIP(CAML_HANDLE hHandle, void* pData, uint32_t nDataSize,
                                                     uint32_t* pnDataLen);
CAML_API CAML_STATUS CAML_CALL OX_CamL_ReadMem(CAML_HANDLE hHandle, void* pBuffer, uint64_t nAddress,
                                               uint32_t nLength);
CAML_API CAML_STATUS CAML_CALL OX_CamL_WriteMem(CAML_HANDLE hHandle, const void* pBuffer, uint64_t nAddress,
                                                uint32_t nLength);
CAML_API CAML_STATUS CAML_CALL OX_CamL_RegisterExceptionCallBack(CAML_HANDLE hHandle,
                                                                 CamLExceptionCallBack cbException, void* pUser);
CAML_API CAML_STATUS CAML_CALL OX_CamL_SetDeviceBaudrate(CAML_HANDLE hHandle, uint32_t enBaudrate);
CAML_API CAML_STATUS CAML_CALL OX_CamL_GetDeviceBaudrate(CAML_HANDLE hHandle, uint32_t* penBaudrate);
CAML_API CAML_STATUS CAML_CALL OX_CamL_GetSupportDeviceBaudrate(CAML_HANDLE hHandle, uint32_t* pnBaudrateMask);
CAML_API CAML_STATUS CAML_CALL OX_CamL_SetSerialTimeOut(CAML_HANDLE hHandle, uint32_t nTimeOut);
CAML_API CAML_STATUS CAML_CALL OX_CamL_LocalUpgrade(CAML_HANDLE hHandle, const char* pFilePathName);
/* Writes the progress (0..100) whatever the status; returns the upgrade status, which may be the
   camera's own error number (1..65535). */
CAML_API CAML_STATUS CAML_CALL OX_CamL_GetUpgradeProcess(CAML_HANDLE hHandle, uint32_t* pnProcess);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* ---- Layout checks: these records cross the boundary byte for byte ----------------------------- */
#ifdef __cplusplus
#define CAML_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define CAML_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif
CAML_STATIC_ASSERT(sizeof(CamL_DEV_INFO) == 536, "CamL_DEV_INFO is 536 bytes");
CAML_STATIC_ASSERT(offsetof(CamL_DEV_INFO, chModelName) == 64, "chModelName at 64");
CAML_STATIC_ASSERT(offsetof(CamL_DEV_INFO, chFamilyName) == 128, "chFamilyName at 128");
CAML_STATIC_ASSERT(offsetof(CamL_DEV_INFO, chDeviceVersion) == 192, "chDeviceVersion at 192");
CAML_STATIC_ASSERT(offsetof(CamL_DEV_INFO, chManufacturerName) == 256, "chManufacturerName at 256");
CAML_STATIC_ASSERT(offsetof(CamL_DEV_INFO, chSerialNumber) == 320, "chSerialNumber at 320");
CAML_STATIC_ASSERT(offsetof(CamL_DEV_INFO, nReserved) == 384, "nReserved at 384");
CAML_STATIC_ASSERT(sizeof(CamL_DEV_INFO_LIST) == 8580, "CamL_DEV_INFO_LIST is 8580 bytes");
CAML_STATIC_ASSERT(offsetof(CamL_DEV_INFO_LIST, stDevInfo) == 4, "stDevInfo at 4");
CAML_STATIC_ASSERT(sizeof(CamL_SERIAL_PORT_LIST) == 5140, "CamL_SERIAL_PORT_LIST is 5140 bytes");
CAML_STATIC_ASSERT(offsetof(CamL_SERIAL_PORT_LIST, chPortName) == 4, "chPortName at 4");
CAML_STATIC_ASSERT(offsetof(CamL_SERIAL_PORT_LIST, nReserved) == 5124, "nReserved at 5124");
CAML_STATIC_ASSERT(sizeof(enBaudrate) == 4, "baud-rate values are 32-bit");
#undef CAML_STATIC_ASSERT

#endif /* BRINDLE_H */
