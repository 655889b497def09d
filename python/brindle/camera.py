"""Discovery and one camera's handle: connect, registers, description file, link settings, upgrade,
link-loss notice."""
from __future__ import annotations

import ctypes
import os
import time
from dataclasses import dataclass
from typing import Callable, Iterator, List, Optional, Sequence, Union

from . import _lib
from ._status import OK, BrindleTimeoutError, NoDeviceError, error_for

BAUD_BITS = {1: 9600, 2: 19200, 4: 38400, 8: 57600, 0x10: 115200, 0x20: 230400, 0x40: 460800, 0x80: 921600}
BAUD_HIGHEST = 0x40000000
LINK_LOST = 0x00008001
XML_LIMIT = 16 * 1024 * 1024


@dataclass(frozen=True)
class Device:
    """One camera that discovery found (a CamL_DEV_INFO record)."""

    port: str
    model: str
    family: str
    version: str
    manufacturer: str
    serial: str

    @classmethod
    def _from_record(cls, r: _lib.DevInfo) -> "Device":
        t = _lib.field_text
        return cls(t(r.chPortName), t(r.chModelName), t(r.chFamilyName), t(r.chDeviceVersion),
                   t(r.chManufacturerName), t(r.chSerialNumber))

    def _record(self) -> _lib.DevInfo:
        r = _lib.DevInfo()
        for field, text in (("chPortName", self.port), ("chModelName", self.model),
                            ("chFamilyName", self.family), ("chDeviceVersion", self.version),
                            ("chManufacturerName", self.manufacturer), ("chSerialNumber", self.serial)):
            raw = text.encode("utf-8")
            if len(raw) > 64:
                raise ValueError("%s is longer than 64 bytes" % field)
            setattr(r, field, raw)
        return r


def version() -> str:
    """The library's version, e.g. "4.4.1.2"."""
    v = _lib.function("OX_CamL_GetSDKVersion")()
    return "%d.%d.%d.%d" % (v >> 24 & 0xFF, v >> 16 & 0xFF, v >> 8 & 0xFF, v & 0xFF)


def ports() -> List[str]:
    """The serial ports (native and frame-grabber) the library can reach."""
    plist = _lib.SerialPortList()
    _lib.check("OX_CamL_GetSerialPortList", ctypes.byref(plist))
    return [bytes(plist.chPortName[i]).split(b"\0", 1)[0].decode("utf-8", "replace")
            for i in range(min(plist.nPortNum, 64))]


def _select(names: Sequence[str]) -> None:
    plist = _lib.SerialPortList()
    if len(names) > 64:
        raise ValueError("at most 64 ports can be selected")
    for i, name in enumerate(names):
        raw = name.encode("utf-8")
        if len(raw) >= 80:
            raise ValueError("port name too long: %r" % name)
        plist.chPortName[i].value = raw
    plist.nPortNum = len(names)
    _lib.check("OX_CamL_SetEnumSerialPorts", ctypes.byref(plist))


def _rate_bit(bps: int) -> int:
    for bit, rate in BAUD_BITS.items():
        if rate == bps:
            return bit
    raise ValueError("%r is not a Camera Link rate (%s)" % (bps, ", ".join(map(str, BAUD_BITS.values()))))


def discover(ports: Optional[Sequence[str]] = None, rates: Optional[Sequence[int]] = None,
             first_rate: Optional[int] = None) -> List[Device]:
    """Cameras behind the given ports (all ports when None). rates (bits per second) are probed on
    every port, first_rate before the others; by default several ports are probed at 9600 and the
    rate this process last set, one named port at every rate it supports. The port selection and
    the rates are process-wide in the library: they are set for this discovery and put back after."""
    if isinstance(ports, str):
        ports = [ports]
    mask = 0
    for bps in rates or []:
        mask |= _rate_bit(bps)
    first = _rate_bit(first_rate) if first_rate else 0
    _select(list(ports or []))
    try:
        if mask or first:
            _lib.check("Brindle_SetDiscoveryRates", mask, first)
        dlist = _lib.DevInfoList()
        _lib.check("OX_CamL_EnumDevice", ctypes.byref(dlist))
        return [Device._from_record(dlist.stDevInfo[i]) for i in range(min(dlist.nDeviceNum, 16))]
    finally:
        if mask or first:
            _lib.check("Brindle_SetDiscoveryRates", 0, 0)
        if ports:
            _select([])


def busy_ports() -> List[str]:
    """Ports that the last discovery found held by another program or handle."""
    plist = _lib.SerialPortList()
    _lib.check("Brindle_GetBusyPorts", ctypes.byref(plist))
    return [bytes(plist.chPortName[i]).split(b"\0", 1)[0].decode("utf-8", "replace")
            for i in range(min(plist.nPortNum, 64))]


def _find(what: Union[Device, str]) -> Device:
    if isinstance(what, Device):
        return what
    if not isinstance(what, str) or not what:
        raise TypeError("a Device, a port name or a serial number")
    # A port name is probed alone; a serial number needs every port.
    if what in ports() or os.path.exists(what):
        found = discover([what])
        if found:
            return found[0]
        raise NoDeviceError("no camera answers on port %s" % what)
    matches = [d for d in discover() if d.serial == what]
    if len(matches) == 1:
        return matches[0]
    if not matches:
        raise NoDeviceError("no camera with port or serial number %s" % what)
    raise NoDeviceError("%d cameras have serial number %s; name the port" % (len(matches), what))


class Camera:
    """A connected camera. Use as a context manager: the handle is connected on entry and always
    disconnected and destroyed on exit, also when an exception leaves the block."""

    def __init__(self, device: Union[Device, str], log: bool = False, connect: bool = True) -> None:
        self.device = _find(device)
        self._handle = ctypes.c_void_p()
        self._callback: Optional[object] = None  # the C callback object lives as long as the handle
        self._user_callback: Optional[Callable[["Camera"], None]] = None
        self._features: Optional[object] = None
        record = self.device._record()
        _lib.check("OX_CamL_CreateHandle", ctypes.byref(self._handle), 1 if log else 0, ctypes.byref(record))
        if connect:
            try:
                self.connect()
            except BaseException:
                self.close()
                raise

    # ---- life -----------------------------------------------------------------------------------
    def __enter__(self) -> "Camera":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:
            pass

    @property
    def handle(self) -> int:
        if not self._handle:
            raise ValueError("the camera is closed")
        return int(self._handle.value or 0)

    def _call(self, name: str, *args: object) -> None:
        _lib.check(name, self._require(), *args)

    def _require(self) -> ctypes.c_void_p:
        if not self._handle:
            raise ValueError("the camera is closed")
        return self._handle

    def connect(self) -> None:
        self._call("OX_CamL_ConnectDevice")

    def disconnect(self) -> None:
        self._call("OX_CamL_DisConnectDevice")

    def close(self) -> None:
        """Disconnects and destroys the handle; safe to call more than once."""
        handle = getattr(self, "_handle", None)
        if not handle:
            return
        fn = _lib.lib()
        if self._features is not None:
            self._features._forget()  # type: ignore[attr-defined]
        try:
            if fn.OX_CamL_IsDeviceConnected(handle):
                fn.OX_CamL_DisConnectDevice(handle)
        finally:
            status = fn.OX_CamL_DestroyHandle(handle)
            self._handle = ctypes.c_void_p()
            self._callback = None
            if status != OK:
                raise error_for(status, "OX_CamL_DestroyHandle", _lib.last_error_text())

    @property
    def connected(self) -> bool:
        return bool(self._handle) and bool(_lib.lib().OX_CamL_IsDeviceConnected(self._handle))

    # ---- registers and description ------------------------------------------------------------
    def read(self, address: int, length: int) -> bytes:
        if length < 0 or length > 0xFFFFFFFF:
            raise ValueError("length out of range")
        buffer = ctypes.create_string_buffer(length)
        self._call("OX_CamL_ReadMem", buffer, ctypes.c_uint64(address), length)
        return buffer.raw

    def write(self, address: int, data: bytes) -> None:
        data = bytes(data)
        buffer = ctypes.create_string_buffer(data, len(data))
        self._call("OX_CamL_WriteMem", buffer, ctypes.c_uint64(address), len(data))

    def read_u32(self, address: int) -> int:
        return int.from_bytes(self.read(address, 4), "big")

    def write_u32(self, address: int, value: int) -> None:
        self.write(address, int(value).to_bytes(4, "big"))

    def xml(self) -> str:
        """The camera's GenICam description file."""
        size = ctypes.c_uint32()
        buffer = ctypes.create_string_buffer(1024 * 1024)
        fn = _lib.function("OX_CamL_GetGenICamXML")
        status = fn(self._require(), buffer, len(buffer), ctypes.byref(size))
        if status == 0x8000000A and 0 < size.value <= XML_LIMIT:  # buffer too small: size says how much
            buffer = ctypes.create_string_buffer(size.value)
            status = fn(self._require(), buffer, len(buffer), ctypes.byref(size))
        if status != OK:
            raise error_for(status, "OX_CamL_GetGenICamXML", _lib.last_error_text())
        return buffer.raw[:size.value].split(b"\0", 1)[0].decode("utf-8", "replace")

    # ---- link ---------------------------------------------------------------------------------
    @property
    def baudrate(self) -> int:
        """The link's rate in bits per second; set an int or "highest"."""
        bit = ctypes.c_uint32()
        self._call("OX_CamL_GetDeviceBaudrate", ctypes.byref(bit))
        return BAUD_BITS.get(bit.value, 0)

    @baudrate.setter
    def baudrate(self, rate: Union[int, str]) -> None:
        if isinstance(rate, str):
            if rate.lower() != "highest":
                raise ValueError('a rate in bits per second or "highest"')
            bit = BAUD_HIGHEST
        else:
            bit = _rate_bit(rate)
        self._call("OX_CamL_SetDeviceBaudrate", bit)

    @property
    def supported_baudrates(self) -> List[int]:
        mask = ctypes.c_uint32()
        self._call("OX_CamL_GetSupportDeviceBaudrate", ctypes.byref(mask))
        return [bps for bit, bps in sorted(BAUD_BITS.items()) if mask.value & bit]

    @property
    def serial_timeout(self) -> Optional[int]:
        """The serial time-out in ms last set through this object (the library has no getter)."""
        return getattr(self, "_timeout", None)

    @serial_timeout.setter
    def serial_timeout(self, ms: int) -> None:
        self._call("OX_CamL_SetSerialTimeOut", int(ms))
        self._timeout = int(ms)

    # ---- link loss ----------------------------------------------------------------------------
    def on_link_lost(self, callback: Optional[Callable[["Camera"], None]]) -> None:
        """callback(camera) runs on the library's notice thread once the heartbeat loses the camera.
        None removes it."""
        if callback is None:
            self._call("OX_CamL_RegisterExceptionCallBack", _lib.CamLExceptionCallBack(), None)
            self._callback = None
            return

        def trampoline(message: int, user: object) -> None:
            if message == LINK_LOST:
                try:
                    callback(self)
                except Exception:  # an exception must not cross into the library's thread
                    import traceback
                    traceback.print_exc()

        c_callback = _lib.CamLExceptionCallBack(trampoline)
        self._call("OX_CamL_RegisterExceptionCallBack", c_callback, None)
        self._callback = c_callback

    # ---- upgrade ------------------------------------------------------------------------------
    def upgrade(self, path: str, timeout: float = 600.0, poll: float = 0.2) -> Iterator[int]:
        """Starts a firmware upgrade and yields its progress (0..100) as it changes; raises
        UpgradeError (camera_error set when the camera gave its error number) on failure and
        BrindleTimeoutError when it has not ended within timeout seconds."""
        if not os.path.isfile(path):
            raise FileNotFoundError(path)
        self._call("OX_CamL_LocalUpgrade", os.fsencode(path))
        deadline = time.monotonic() + timeout
        progress = ctypes.c_uint32()
        shown = -1
        fn = _lib.function("OX_CamL_GetUpgradeProcess")
        while True:
            status = fn(self._require(), ctypes.byref(progress))
            if status != OK:
                raise error_for(status, "OX_CamL_GetUpgradeProcess", _lib.last_error_text())
            if progress.value != shown:
                shown = progress.value
                yield shown
            if shown >= 100:
                return
            if time.monotonic() > deadline:
                raise BrindleTimeoutError(0x800001FF, "upgrade", "not finished within %g s" % timeout)
            time.sleep(poll)

    # ---- features -----------------------------------------------------------------------------
    @property
    def features(self) -> "object":
        if self._features is None:
            from .features import Features
            self._features = Features(self)
        return self._features

    def __repr__(self) -> str:
        return "Camera(%r, serial=%r, connected=%s)" % (self.device.port, self.device.serial, self.connected)
