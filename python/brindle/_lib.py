"""Finding and loading the Brindle library, and the C prototypes of the calls the package makes."""
from __future__ import annotations

import ctypes
import ctypes.util
import os
import sys
import threading
from typing import Any, Callable, List, Optional

from ._status import BrindleError, LibraryNotFound, OK, error_for

_WINDOWS = sys.platform == "win32"
LIBRARY_NAMES = ["Brindle.dll"] if _WINDOWS else ["libBrindle.so"]

CamLExceptionCallBack = (ctypes.WINFUNCTYPE if _WINDOWS else ctypes.CFUNCTYPE)(  # type: ignore[attr-defined]
    None, ctypes.c_uint32, ctypes.c_void_p)


class LogRecord(ctypes.Structure):
    _fields_ = [("nSize", ctypes.c_uint32), ("nLevel", ctypes.c_uint32), ("nDropped", ctypes.c_uint32),
                ("nThreadId", ctypes.c_uint32), ("nLine", ctypes.c_int32), ("nReserved0", ctypes.c_uint32),
                ("pTime", ctypes.c_char_p), ("pSource", ctypes.c_char_p), ("pFunction", ctypes.c_char_p),
                ("pDevId", ctypes.c_char_p), ("pMessage", ctypes.c_char_p)]


LogCallBack = (ctypes.WINFUNCTYPE if _WINDOWS else ctypes.CFUNCTYPE)(  # type: ignore[attr-defined]
    None, ctypes.POINTER(LogRecord), ctypes.c_void_p)


class DevInfo(ctypes.Structure):
    _fields_ = [
        ("chPortName", ctypes.c_char * 64),
        ("chModelName", ctypes.c_char * 64),
        ("chFamilyName", ctypes.c_char * 64),
        ("chDeviceVersion", ctypes.c_char * 64),
        ("chManufacturerName", ctypes.c_char * 64),
        ("chSerialNumber", ctypes.c_char * 64),
        ("nReserved", ctypes.c_uint8 * 152),
    ]


class DevInfoList(ctypes.Structure):
    _fields_ = [("nDeviceNum", ctypes.c_uint32), ("stDevInfo", DevInfo * 16)]


class SerialPortList(ctypes.Structure):
    _fields_ = [("nPortNum", ctypes.c_uint32), ("chPortName", (ctypes.c_char * 80) * 64),
                ("nReserved", ctypes.c_uint8 * 16)]


class FeatureInfo(ctypes.Structure):
    _fields_ = [("nType", ctypes.c_uint32), ("nAccessMode", ctypes.c_uint32), ("nVisibility", ctypes.c_uint32),
                ("nRepresentation", ctypes.c_uint32), ("nDisplayNotation", ctypes.c_uint32),
                ("nDisplayPrecision", ctypes.c_int32), ("nFlags", ctypes.c_uint32), ("nEntryCount", ctypes.c_uint32),
                ("nMin", ctypes.c_int64), ("nMax", ctypes.c_int64), ("nInc", ctypes.c_int64),
                ("dMin", ctypes.c_double), ("dMax", ctypes.c_double), ("dInc", ctypes.c_double),
                ("nPollingTimeMs", ctypes.c_int64), ("nReserved", ctypes.c_uint8 * 32)]


PORT_NAME_SIZE = 256
MAX_DISCOVERY_PORTS = 64


class PortResult(ctypes.Structure):
    _fields_ = [("chPortName", ctypes.c_char * PORT_NAME_SIZE), ("nOutcome", ctypes.c_uint32),
                ("nBaudrate", ctypes.c_uint32), ("nRatesProbed", ctypes.c_uint32), ("nDamaged", ctypes.c_uint32),
                ("nPending", ctypes.c_uint32), ("nCamera", ctypes.c_int32), ("nReserved0", ctypes.c_uint32 * 2),
                ("chDetail", ctypes.c_char * 256), ("nReserved", ctypes.c_uint8 * 32)]


class CameraInfo(ctypes.Structure):
    _fields_ = [("stDevInfo", DevInfo), ("chPortName", ctypes.c_char * PORT_NAME_SIZE),
                ("chUserDefinedName", ctypes.c_char * 68), ("nFlags", ctypes.c_uint32),
                ("nBaudrate", ctypes.c_uint32), ("nPort", ctypes.c_uint32), ("nReserved", ctypes.c_uint8 * 24)]


class Discovery(ctypes.Structure):
    _fields_ = [("nSize", ctypes.c_uint32), ("nCameraNum", ctypes.c_uint32), ("nPortNum", ctypes.c_uint32),
                ("nReserved0", ctypes.c_uint32), ("stCameras", CameraInfo * 16),
                ("stPorts", PortResult * MAX_DISCOVERY_PORTS)]


class ConnectProgress(ctypes.Structure):
    _fields_ = [("nSize", ctypes.c_uint32), ("nPhase", ctypes.c_uint32), ("nBytesDone", ctypes.c_uint64),
                ("nBytesTotal", ctypes.c_uint64), ("nElapsedMs", ctypes.c_uint32), ("nLeftMs", ctypes.c_uint32),
                ("nFromCache", ctypes.c_uint32), ("nResult", ctypes.c_uint32), ("nReserved", ctypes.c_uint8 * 24)]


class LinkStats(ctypes.Structure):
    _fields_ = [("nSize", ctypes.c_uint32), ("nReserved0", ctypes.c_uint32), ("nExchanges", ctypes.c_uint64),
                ("nResends", ctypes.c_uint64), ("nDamaged", ctypes.c_uint64), ("nTimeouts", ctypes.c_uint64),
                ("nPending", ctypes.c_uint64), ("nRateChanges", ctypes.c_uint64), ("nLosses", ctypes.c_uint64),
                ("nReconnects", ctypes.c_uint64), ("nReserved", ctypes.c_uint8 * 56)]


assert ctypes.sizeof(LinkStats) == 128
assert ctypes.sizeof(PortResult) == 576 and ctypes.sizeof(CameraInfo) == 896
assert ctypes.sizeof(Discovery) == 51216 and ctypes.sizeof(ConnectProgress) == 64
assert ctypes.sizeof(DevInfo) == 536 and ctypes.sizeof(DevInfoList) == 8580
assert ctypes.sizeof(SerialPortList) == 5140

H = ctypes.c_void_p
U32 = ctypes.c_uint32
P = ctypes.POINTER

# name: (restype, argtypes). Statuses are c_uint32.
_PROTOTYPES = {
    "OX_CamL_GetSDKVersion": (U32, []),
    "OX_CamL_GetDriverVersion": (U32, []),
    "OX_CamL_EnumDevice": (U32, [P(DevInfoList)]),
    "OX_CamL_GetSerialPortList": (U32, [P(SerialPortList)]),
    "OX_CamL_SetEnumSerialPorts": (U32, [P(SerialPortList)]),
    "OX_CamL_SetLogDebugLevel": (U32, [U32]),
    "OX_CamL_SetCamLinkLogPath": (U32, [ctypes.c_char_p]),
    "OX_CamL_CreateHandle": (U32, [P(H), U32, P(DevInfo)]),
    "OX_CamL_DestroyHandle": (U32, [H]),
    "OX_CamL_ConnectDevice": (U32, [H]),
    "OX_CamL_DisConnectDevice": (U32, [H]),
    "OX_CamL_IsDeviceConnected": (ctypes.c_uint8, [H]),
    "OX_CamL_GetGenICamXML": (U32, [H, ctypes.c_void_p, U32, P(U32)]),
    "OX_CamL_ReadMem": (U32, [H, ctypes.c_void_p, ctypes.c_uint64, U32]),
    "OX_CamL_WriteMem": (U32, [H, ctypes.c_void_p, ctypes.c_uint64, U32]),
    "OX_CamL_RegisterExceptionCallBack": (U32, [H, CamLExceptionCallBack, ctypes.c_void_p]),
    "OX_CamL_SetDeviceBaudrate": (U32, [H, U32]),
    "OX_CamL_GetDeviceBaudrate": (U32, [H, P(U32)]),
    "OX_CamL_GetSupportDeviceBaudrate": (U32, [H, P(U32)]),
    "OX_CamL_SetSerialTimeOut": (U32, [H, U32]),
    "OX_CamL_LocalUpgrade": (U32, [H, ctypes.c_char_p]),
    "OX_CamL_GetUpgradeProcess": (U32, [H, P(U32)]),
    "Brindle_GetLastErrorText": (U32, [ctypes.c_char_p, U32]),
    "Brindle_SetDiscoveryRates": (U32, [U32, U32]),
    "Brindle_SetDiscoveryWorkers": (U32, [U32]),
    "Brindle_GetBusyPorts": (U32, [P(SerialPortList)]),
    "Brindle_ListFeatures": (U32, [H, ctypes.c_char_p, U32, ctypes.c_char_p, U32, P(U32)]),
    "Brindle_DescribeFeature": (U32, [H, ctypes.c_char_p, P(FeatureInfo)]),
    "Brindle_GetFeatureText": (U32, [H, ctypes.c_char_p, U32, ctypes.c_char_p, U32, P(U32)]),
    "Brindle_GetInteger": (U32, [H, ctypes.c_char_p, P(ctypes.c_int64)]),
    "Brindle_SetInteger": (U32, [H, ctypes.c_char_p, ctypes.c_int64]),
    "Brindle_GetFloat": (U32, [H, ctypes.c_char_p, P(ctypes.c_double)]),
    "Brindle_SetFloat": (U32, [H, ctypes.c_char_p, ctypes.c_double]),
    "Brindle_GetEnumeration": (U32, [H, ctypes.c_char_p, ctypes.c_char_p, U32, P(U32)]),
    "Brindle_SetEnumeration": (U32, [H, ctypes.c_char_p, ctypes.c_char_p]),
    "Brindle_GetEnumerationValue": (U32, [H, ctypes.c_char_p, P(ctypes.c_int64)]),
    "Brindle_SetEnumerationValue": (U32, [H, ctypes.c_char_p, ctypes.c_int64]),
    "Brindle_GetBoolean": (U32, [H, ctypes.c_char_p, P(ctypes.c_uint8)]),
    "Brindle_SetBoolean": (U32, [H, ctypes.c_char_p, ctypes.c_uint8]),
    "Brindle_GetString": (U32, [H, ctypes.c_char_p, ctypes.c_char_p, U32, P(U32)]),
    "Brindle_SetString": (U32, [H, ctypes.c_char_p, ctypes.c_char_p]),
    "Brindle_ExecuteCommand": (U32, [H, ctypes.c_char_p]),
    "Brindle_IsCommandDone": (U32, [H, ctypes.c_char_p, P(ctypes.c_uint8)]),
    "Brindle_GetFeatureValue": (U32, [H, ctypes.c_char_p, ctypes.c_char_p, U32, P(U32)]),
    "Brindle_SetFeatureValue": (U32, [H, ctypes.c_char_p, ctypes.c_char_p]),
    "Brindle_InvalidateFeatures": (U32, [H, ctypes.c_char_p]),
    "Brindle_SaveFeatures": (U32, [H, ctypes.c_char_p]),
    "Brindle_SaveFeaturesToText": (U32, [H, ctypes.c_char_p, U32, P(U32)]),
    "Brindle_LoadFeatures": (U32, [H, ctypes.c_char_p, P(U32), ctypes.c_char_p, U32, P(U32)]),
    "Brindle_LoadFeaturesFromText": (U32, [H, ctypes.c_char_p, P(U32), ctypes.c_char_p, U32, P(U32)]),
    "Brindle_GetLastErrorLength": (U32, []),
    "Brindle_DiscoverCameras": (U32, [P(ctypes.c_char_p), U32, U32, U32, U32, P(Discovery)]),
    "Brindle_CreateHandleFor": (U32, [P(H), U32, ctypes.c_char_p, U32, U32, U32, P(DevInfo)]),
    "Brindle_GetConnectProgress": (U32, [H, P(ConnectProgress)]),
    "Brindle_CancelConnect": (U32, [H]),
    "Brindle_GetLinkStats": (U32, [H, P(LinkStats)]),
    "Brindle_Reconnect": (U32, [H, U32]),
    "Brindle_CancelUpgrade": (U32, [H]),
    "Brindle_SetFastTransfers": (U32, [H, U32]),
    "Brindle_SetCamLinkLogPathW": (U32, [ctypes.c_wchar_p]),
    "Brindle_LocalUpgradeW": (U32, [H, ctypes.c_wchar_p]),
    "Brindle_SaveFeaturesW": (U32, [H, ctypes.c_wchar_p]),
    "Brindle_LoadFeaturesW": (U32, [H, ctypes.c_wchar_p, P(U32), ctypes.c_char_p, U32, P(U32)]),
    "Brindle_SetLogCallBack": (U32, [LogCallBack, ctypes.c_void_p, U32]),
    "Brindle_SerialOpen": (U32, [ctypes.c_char_p, U32, P(ctypes.c_void_p)]),
    "Brindle_SerialClose": (U32, [ctypes.c_void_p]),
    "Brindle_SerialWrite": (U32, [ctypes.c_void_p, ctypes.c_char_p, U32, U32]),
    "Brindle_SerialRead": (U32, [ctypes.c_void_p, ctypes.c_char_p, U32, U32, P(U32)]),
    "Brindle_SerialReadUntil": (U32, [ctypes.c_void_p, ctypes.c_char_p, U32, ctypes.c_char_p, U32, U32, P(U32)]),
    "Brindle_SerialFlush": (U32, [ctypes.c_void_p]),
    "Brindle_SerialSetBaudrate": (U32, [ctypes.c_void_p, U32]),
}


def _candidates() -> List[str]:
    env = os.environ.get("BRINDLE_LIBRARY")
    if env:
        return [env]  # an explicit choice is never replaced by another library
    tried: List[str] = []
    here = os.path.dirname(os.path.abspath(__file__))
    tried += [os.path.join(here, name) for name in LIBRARY_NAMES]
    found = ctypes.util.find_library("Brindle")
    if found:
        tried.append(found)
    tried += LIBRARY_NAMES  # the loader's own search path
    return tried


def _load() -> Any:
    errors: List[str] = []
    loader = ctypes.WinDLL if _WINDOWS else ctypes.CDLL  # type: ignore[attr-defined]
    for path in _candidates():
        if os.sep in path and not os.path.exists(path):
            errors.append("%s (no such file)" % path)
            continue
        try:
            lib = loader(path)
        except OSError as e:
            errors.append("%s (%s)" % (path, e))
            continue
        for name, (restype, argtypes) in _PROTOTYPES.items():
            fn = getattr(lib, name, None)
            if fn is None:
                continue
            fn.restype = restype
            fn.argtypes = argtypes
        return lib
    raise LibraryNotFound("the Brindle library was not found; tried: " + "; ".join(errors) +
                          ". Set BRINDLE_LIBRARY to the library's path.")


_lock = threading.Lock()
_lib: Optional[Any] = None


def lib() -> Any:
    """The loaded library (loaded on first use)."""
    global _lib
    if _lib is None:
        with _lock:
            if _lib is None:
                _lib = _load()
    return _lib


def has(name: str) -> bool:
    """True when the loaded library has the export name."""
    return getattr(lib(), name, None) is not None


def function(name: str) -> Callable[..., Any]:
    """The export name of the loaded library; AttributeError when this library lacks it."""
    fn: Optional[Callable[..., Any]] = getattr(lib(), name, None)
    if fn is None:
        raise AttributeError("the loaded Brindle library has no %s (an older library?)" % name)
    return fn


def last_error_text() -> str:
    """The calling thread's last-error text of the library ("" when nothing failed)."""
    fn = getattr(lib(), "Brindle_GetLastErrorText", None)
    if fn is None:
        return ""
    buffer = ctypes.create_string_buffer(1024)
    if fn(buffer, len(buffer)) != OK:
        return ""
    return buffer.value.decode("utf-8", "replace")


def check(name: str, *args: Any, feature: Optional[str] = None) -> None:
    """Calls name(*args) and raises the status's BrindleError unless it succeeded."""
    status = function(name)(*args)
    if status != OK:
        raise error_for(status, name, last_error_text(), feature)


def encode_path(path: "str | os.PathLike[str]") -> bytes:
    """A path for a char* export: the file system's bytes on POSIX; on Windows the ANSI code page,
    strictly (a name it cannot hold raises UnicodeEncodeError instead of naming another file)."""
    if _WINDOWS:
        return os.fspath(path).encode("mbcs", "strict")
    return os.fsencode(path)


def path_call(name: str, path: "str | os.PathLike[str]", wide_name: Optional[str] = None
              ) -> "tuple[Callable[..., Any], Any]":
    """The export to call with a path and the path in its form: on Windows the wide twin (name + "W"
    unless wide_name says) with the text as it is, where the library has it; else the char* export
    (see encode_path)."""
    if _WINDOWS:
        wide = getattr(lib(), wide_name or name + "W", None)
        if wide is not None:
            return wide, os.fspath(path)
    return function(name), encode_path(path)


def field_text(raw: bytes) -> str:
    """A fixed text field: up to its first zero (ctypes already cuts c_char arrays there)."""
    return raw.decode("utf-8", "replace")


__all__ = ["lib", "function", "check", "last_error_text", "DevInfo", "DevInfoList", "SerialPortList",
           "CamLExceptionCallBack", "LibraryNotFound", "BrindleError"]
