"""Discovery and one camera's handle: connect, registers, description file, link settings,
upgrade, link-loss notice and reconnection."""
from __future__ import annotations

import ctypes
import enum
import os
import threading
import traceback
import warnings
import weakref
from dataclasses import dataclass
from typing import Any, Callable, List, Optional, Sequence, Union

from . import _lib
from ._status import BUFFER_TOO_SMALL, OK, NoDeviceError, PortInUseError, error_for
from .features import Features, PathArg
from .upgrade import Upgrade

BAUD_BITS = {1: 9600, 2: 19200, 4: 38400, 8: 57600, 0x10: 115200, 0x20: 230400, 0x40: 460800, 0x80: 921600}
BAUD_HIGHEST = 0x40000000
LINK_LOST = 0x00008001
XML_LIMIT = 16 * 1024 * 1024
OPEN_BY_PORT, OPEN_BY_SERIAL = 0, 1
PROBE_OUTCOMES = ["camera", "connected here", "busy", "no answer", "damaged answers", "pending acknowledges only",
                  "identity unreadable", "failed", "not probed"]
PROBE_BUSY = 2
# How often a thread waiting for a connect looks at Ctrl-C and the progress.
CONNECT_SLICE = 0.1

# The library calls a loss callback no more once OX_CamL_DestroyHandle has returned, having waited
# for a notice under way, so close() lets the C callback object go then. One exception: a camera
# closed from inside its own notice (on_link_lost, or its last reference dropped there) returns
# without waiting for the call it is part of, and that call still runs the object's code. Such an
# object is kept for the life of the process, one per camera closed that way.
_running_callbacks: List[Any] = []
# The cameras (their notice tokens) whose loss notice runs on this thread.
_in_notice = threading.local()


class ConnectPhase(str, enum.Enum):
    """Where a connect is."""
    IDLE = "idle"  # none runs (see ConnectProgress.result for the last one)
    OPENING = "opening"  # opening the port, reading the bootstrap registers
    DESCRIPTION = "description"  # downloading the description
    BUILDING = "building"  # building the features, starting the heartbeat


_PHASES = [ConnectPhase.IDLE, ConnectPhase.OPENING, ConnectPhase.DESCRIPTION, ConnectPhase.BUILDING]


@dataclass(frozen=True)
class ConnectProgress:
    """One reading of a connect's progress (Camera.connect_progress, or the progress callback of
    Camera(), connect() and reconnect())."""

    phase: ConnectPhase
    bytes_done: int
    """Description bytes read from the camera so far."""
    bytes_total: int
    """The description's size on the camera; 0 while not known."""
    elapsed: float
    """Seconds since the connect began."""
    left: Optional[float]
    """Estimated seconds left of the download; None while not known."""
    from_cache: bool
    """True when the description came from the cache (nothing downloaded)."""
    result: int
    """The library's status of the last connect that ended (0: it succeeded), while phase is IDLE."""

    @property
    def percent(self) -> Optional[float]:
        """The download's share done (0..100), None while its size is not known."""
        if self.bytes_total <= 0:
            return None
        return min(100.0, 100.0 * self.bytes_done / self.bytes_total)

    @classmethod
    def _from_record(cls, r: _lib.ConnectProgress) -> "ConnectProgress":
        phase = _PHASES[r.nPhase] if r.nPhase < len(_PHASES) else ConnectPhase.BUILDING
        return cls(phase, int(r.nBytesDone), int(r.nBytesTotal), r.nElapsedMs / 1000.0,
                   None if r.nLeftMs == 0xFFFFFFFF else r.nLeftMs / 1000.0, bool(r.nFromCache), int(r.nResult))


ProgressCallback = Callable[[ConnectProgress], None]


@dataclass(frozen=True)
class LinkStats:
    """A handle's link counters since it was made (they survive reconnects)."""

    exchanges: int
    """Commands the camera answered."""
    resends: int
    """Commands sent again after a time-out or a damaged answer."""
    damaged: int
    """Damaged answers dropped."""
    timeouts: int
    """Commands that got no answer in the end."""
    pending: int
    """Pending acknowledges received (the camera asked for more time)."""
    rate_changes: int
    """Changes of the link's baud rate."""
    losses: int
    """Losses of the link the heartbeat reported."""
    reconnects: int
    """Successful reconnects."""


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
    def _from_record(cls, r: _lib.DevInfo, port: Optional[str] = None) -> "Device":
        t = _lib.field_text
        return cls(port or t(r.chPortName), t(r.chModelName), t(r.chFamilyName), t(r.chDeviceVersion),
                   t(r.chManufacturerName), t(r.chSerialNumber))

    def _record(self) -> _lib.DevInfo:
        r = _lib.DevInfo()
        for name, text in (("chPortName", self.port), ("chModelName", self.model),
                           ("chFamilyName", self.family), ("chDeviceVersion", self.version),
                           ("chManufacturerName", self.manufacturer), ("chSerialNumber", self.serial)):
            raw = text.encode("utf-8")
            if len(raw) > 64:
                raise ValueError("%s is longer than 64 bytes" % name)
            setattr(r, name, raw)
        return r


@dataclass(frozen=True)
class Probe:
    """What discovery found on one port: outcome is one of PROBE_OUTCOMES, detail the library's."""

    port: str
    outcome: str
    detail: str


def version() -> str:
    """The library's version, e.g. "4.4.1.2"."""
    v = _lib.function("OX_CamL_GetSDKVersion")()
    return "%d.%d.%d.%d" % (v >> 24 & 0xFF, v >> 16 & 0xFF, v >> 8 & 0xFF, v & 0xFF)


def _port_names(plist: _lib.SerialPortList) -> List[str]:
    return [bytes(plist.chPortName[i]).split(b"\0", 1)[0].decode("utf-8", "replace")
            for i in range(min(plist.nPortNum, 64))]


def ports() -> List[str]:
    """The serial ports (native and frame-grabber) the library can reach."""
    plist = _lib.SerialPortList()
    _lib.check("OX_CamL_GetSerialPortList", ctypes.byref(plist))
    return _port_names(plist)


def _rate_bit(bps: int) -> int:
    for bit, rate in BAUD_BITS.items():
        if rate == bps:
            return bit
    raise ValueError("%r is not a Camera Link rate (%s)" % (bps, ", ".join(map(str, BAUD_BITS.values()))))


def _rates(rates: Optional[Sequence[int]], first_rate: Optional[int]) -> "tuple[int, int]":
    mask = 0
    for bps in rates or []:
        mask |= _rate_bit(bps)
    return mask, (_rate_bit(first_rate) if first_rate else 0)


class Discovery:
    """The outcome of one discovery: the cameras found and what each probed port showed."""

    def __init__(self, cameras: List[Device], probes: List[Probe], summary: str) -> None:
        self.cameras = cameras
        self.probes = probes
        self.summary = summary

    def __repr__(self) -> str:
        return "<Discovery: %d camera(s) on %d port(s)>" % (len(self.cameras), len(self.probes))


def probe(ports: Optional[Sequence[str]] = None, rates: Optional[Sequence[int]] = None,
          first_rate: Optional[int] = None, workers: int = 0) -> Discovery:
    """Discovers cameras and tells what each port showed. Keeps no process-wide state: any number of
    threads may call it at once, also while cameras are open (a port this process holds is reported
    from its handle, not probed)."""
    if isinstance(ports, str):
        ports = [ports]
    mask, first = _rates(rates, first_rate)
    names = [p.encode("utf-8") for p in (ports or [])]
    array = (ctypes.c_char_p * max(len(names), 1))(*names)
    result = _lib.Discovery()
    result.nSize = ctypes.sizeof(result)
    _lib.check("Brindle_DiscoverCameras", array if names else None, len(names), mask, first, workers,
               ctypes.byref(result))
    summary = _lib.last_error_text() if result.nCameraNum == 0 else ""
    t = _lib.field_text
    cameras = [Device._from_record(c.stDevInfo, t(c.chPortName)) for c in result.stCameras[:min(result.nCameraNum, 16)]]
    probes = [Probe(t(p.chPortName), PROBE_OUTCOMES[p.nOutcome] if p.nOutcome < len(PROBE_OUTCOMES) else "failed",
                    t(p.chDetail)) for p in result.stPorts[:min(result.nPortNum, _lib.MAX_DISCOVERY_PORTS)]]
    return Discovery(cameras, probes, summary)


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


def _legacy_discover(ports: Optional[Sequence[str]], mask: int, first: int) -> List[Device]:
    # A library without its own-argument discovery: the process-wide selection, put back after.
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


def discover(ports: Optional[Sequence[str]] = None, rates: Optional[Sequence[int]] = None,
             first_rate: Optional[int] = None) -> List[Device]:
    """Cameras behind the given ports (all ports when None). rates (bits per second) are probed on
    every port, first_rate before the others; by default several ports are probed at 9600 and the
    rate this process last set, one named port at every rate it supports."""
    if isinstance(ports, str):
        ports = [ports]
    if _lib.has("Brindle_DiscoverCameras"):
        return probe(ports, rates, first_rate).cameras
    mask, first = _rates(rates, first_rate)
    return _legacy_discover(ports, mask, first)


def busy_ports() -> List[str]:
    """Ports that the last discovery of OX_CamL_EnumDevice found held by another program or handle."""
    plist = _lib.SerialPortList()
    _lib.check("Brindle_GetBusyPorts", ctypes.byref(plist))
    return _port_names(plist)


def _is_port(what: str) -> bool:
    return what in ports() or os.path.exists(what) or "/" in what or "\\" in what or \
        what.upper().startswith("COM") and what[3:].isdigit()


def _find(what: str) -> Device:
    """The one camera a port name or serial number names (legacy discovery)."""
    if _is_port(what):
        if what not in ports() and not os.path.exists(what):
            raise NoDeviceError("port %s does not exist (the library lists: %s)" % (what, ", ".join(ports()) or "none"))
        found = discover([what])
        if found:
            return found[0]
        if what in busy_ports():
            raise PortInUseError(0x80000014, "discover", "port %s is in use by another program or handle" % what)
        raise NoDeviceError("no camera answers on port %s (probed at every rate it supports)" % what)
    matches = [d for d in discover() if d.serial == what]
    if len(matches) == 1:
        return matches[0]
    if not matches:
        raise NoDeviceError("no camera with serial number %s on any of: %s" % (what, ", ".join(ports()) or "no port"))
    raise NoDeviceError("%d cameras have serial number %s; name the port" % (len(matches), what))


def _trampoline(ref: "weakref.ReferenceType[Camera]", token: object) -> Any:
    """The C callback of a camera's link-loss notice; it holds the camera weakly. token marks the
    notice as running on this thread while it does, for close()."""

    def notice(message: int, user: object) -> None:
        if message != LINK_LOST:
            return
        cam = ref()
        if cam is None:
            return
        running: List[object] = _in_notice.__dict__.setdefault("tokens", [])
        running.append(token)
        try:
            cam._link_lost()
        except Exception:  # an exception must not cross into the library's thread
            traceback.print_exc()
        finally:
            # Dropped while marked: when this was the last reference, the camera closes here.
            del cam
            running.remove(token)

    return _lib.CamLExceptionCallBack(notice)


class Camera:
    """A camera's handle, connected unless connect=False. Use as a context manager: the handle is
    disconnected and destroyed on exit, also when an exception leaves the block.

    device is a Device from discover(), a port name or a serial number; a name opens exactly that
    camera or raises NoDeviceError naming what was probed (PortInUseError for a port another program
    or handle holds). With reconnect=True the camera is connected again by itself after a loss of
    the link (on_link_lost, then on_reconnected, run on library threads). fast_transfers=True lets
    the library raise the link rate for a description download or an upgrade and put it back after.
    progress(reading) is called on this thread while the connect runs (see connect())."""

    def __init__(self, device: Union[Device, str], log: bool = False, connect: bool = True,
                 reconnect: bool = False, fast_transfers: bool = False,
                 progress: Optional[ProgressCallback] = None) -> None:
        self._handle = ctypes.c_void_p()
        self._callback: Any = None
        self._notice_token = object()
        self._lost_callbacks: List[Callable[["Camera"], None]] = []
        self._reconnected_callbacks: List[Callable[["Camera"], None]] = []
        self._features: Optional[Features] = None
        self._timeout: Optional[int] = None
        self._auto_reconnect = reconnect
        self._reconnector: Optional[threading.Thread] = None
        self._closing = threading.Event()
        self._lost = False  # set by the link-loss notice, cleared by a connect
        self.device = self._open(device, 1 if log else 0)
        try:
            self._callback = _trampoline(weakref.ref(self), self._notice_token)
            self._call("OX_CamL_RegisterExceptionCallBack", self._callback, None)
            if _lib.has("Brindle_SetFastTransfers"):
                self._call("Brindle_SetFastTransfers", 1 if fast_transfers else 0)
            if connect:
                self.connect(progress)
        except BaseException:
            self.close()
            raise

    def _open(self, device: Union[Device, str], log: int) -> Device:
        if isinstance(device, Device):
            record = device._record()
            _lib.check("OX_CamL_CreateHandle", ctypes.byref(self._handle), log, ctypes.byref(record))
            return device
        if not isinstance(device, str) or not device:
            raise TypeError("a Device, a port name or a serial number")
        if not _lib.has("Brindle_CreateHandleFor"):
            found = _find(device)
            record = found._record()
            _lib.check("OX_CamL_CreateHandle", ctypes.byref(self._handle), log, ctypes.byref(record))
            return found
        by = OPEN_BY_PORT if _is_port(device) else OPEN_BY_SERIAL
        record = _lib.DevInfo()
        status = _lib.function("Brindle_CreateHandleFor")(ctypes.byref(self._handle), by, device.encode("utf-8"), 0, 0,
                                                          log, ctypes.byref(record))
        # No such camera (the text summarises every probe), a port the library cannot name, or a
        # serial number several cameras share (the text lists them).
        if status in (0x800000FF, 0x80000004):
            raise NoDeviceError(_lib.last_error_text())
        if status != OK:
            raise error_for(status, "Brindle_CreateHandleFor", _lib.last_error_text())
        return Device._from_record(record, device if by == OPEN_BY_PORT else None)

    # ---- life -----------------------------------------------------------------------------------
    def __enter__(self) -> "Camera":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __del__(self) -> None:
        if getattr(self, "_handle", None):
            warnings.warn("%r was not closed; closing it now" % self, ResourceWarning, source=self)
            try:
                self.close()
            except Exception:
                pass

    @property
    def handle(self) -> int:
        """The library's handle, as an integer (ValueError once closed)."""
        return int(self._require().value or 0)

    def _require(self) -> ctypes.c_void_p:
        if not self._handle:
            raise ValueError("the camera is closed")
        return self._handle

    def _call(self, name: str, *args: object) -> None:
        status = _lib.function(name)(self._require(), *args)
        if status != OK:
            raise self._error(status, name)

    def _error(self, status: int, name: str, feature: Optional[str] = None) -> Exception:
        return error_for(status, name, _lib.last_error_text(), feature, self._lost)

    def connect(self, progress: Optional[ProgressCallback] = None) -> None:
        """Connects the handle: opens the port, reads the description (from the cache when it has
        it) and builds the features. Ctrl-C, or an exception from progress, cancels a connect under
        way within about a second and is raised once the library has given the handle back (not
        connected, usable). progress(reading) is called on this thread every tenth of a second
        while the reading changes."""
        self._interruptible("OX_CamL_ConnectDevice", progress)
        self._lost = False  # only once connected: a failed attempt leaves the link lost
        if self._features is not None:
            self._features._forget()

    def disconnect(self) -> None:
        """Disconnects; the handle stays and can connect again."""
        self._call("OX_CamL_DisConnectDevice")

    def reconnect(self, progress: Optional[ProgressCallback] = None) -> None:
        """Connects again to the same camera (after a loss, or to start afresh); waits for an
        upgrade under way to end first. Ctrl-C and progress as for connect()."""
        self._wait_for_upgrade()
        if _lib.has("Brindle_Reconnect"):
            self._interruptible("Brindle_Reconnect", progress, 0)
        else:
            if self._connected_now():
                self._call("OX_CamL_DisConnectDevice")
            self._interruptible("OX_CamL_ConnectDevice", progress)
        # Only once connected: while the reconnect loop's attempts fail the link stays lost, and a
        # call meanwhile is a LinkLostError rather than a time-out.
        self._lost = False
        if self._features is not None:
            self._features._forget()

    @property
    def connect_progress(self) -> ConnectProgress:
        """The progress of a connect running on this handle (from any thread), or the outcome of
        the last one."""
        record = _lib.ConnectProgress()
        record.nSize = ctypes.sizeof(record)
        self._call("Brindle_GetConnectProgress", ctypes.byref(record))
        return ConnectProgress._from_record(record)

    @property
    def link_stats(self) -> LinkStats:
        """The handle's link counters: exchanges, resends, damaged answers, time-outs, pending
        acknowledges, rate changes, losses, reconnects (waits for a connect under way)."""
        r = _lib.LinkStats()
        r.nSize = ctypes.sizeof(r)
        self._call("Brindle_GetLinkStats", ctypes.byref(r))
        return LinkStats(r.nExchanges, r.nResends, r.nDamaged, r.nTimeouts, r.nPending, r.nRateChanges, r.nLosses,
                         r.nReconnects)

    def _interruptible(self, name: str, progress: Optional[ProgressCallback], *args: object) -> None:
        """Runs a connect on a worker thread while this thread waits in short slices, so that Ctrl-C
        (which only the main thread sees) and the progress callback run here at once; whatever
        ends the wait early cancels the connect and waits for the library to end it."""
        handle = self._require()
        if not _lib.has("Brindle_CancelConnect"):
            self._call(name, *args)
            return
        outcome: List[Any] = []
        # An Event, not Thread.join(): a join that Ctrl-C interrupts may mark the thread as ended
        # while it still runs (seen with Python 3.11).
        ended = threading.Event()

        def run() -> None:
            try:
                status = _lib.function(name)(handle, *args)
                outcome.append((status, _lib.last_error_text() if status != OK else ""))
            finally:
                ended.set()

        threading.Thread(target=run, name="brindle-connect", daemon=True).start()
        shown: Optional[ConnectProgress] = None
        try:
            while not ended.wait(CONNECT_SLICE):
                if progress is not None and _lib.has("Brindle_GetConnectProgress"):
                    reading = self.connect_progress
                    if reading.phase is not ConnectPhase.IDLE and reading != shown:
                        shown = reading
                        progress(reading)
        except BaseException:
            _cancel_connect(handle, ended)
            raise
        status, reason = outcome[0]
        if status != OK:
            raise error_for(status, name, reason, None, self._lost)

    def close(self) -> None:
        """Disconnects and destroys the handle; safe to call more than once."""
        handle = getattr(self, "_handle", None)
        if not handle:
            return
        self._closing.set()
        fn = _lib.lib()
        if self._features is not None:
            self._features._forget()
        try:
            if fn.OX_CamL_IsDeviceConnected(handle):
                fn.OX_CamL_DisConnectDevice(handle)
        finally:
            status = fn.OX_CamL_DestroyHandle(handle)
            self._handle = ctypes.c_void_p()
            if self._callback is not None:
                if self._notice_token in getattr(_in_notice, "tokens", ()):
                    _running_callbacks.append(self._callback)  # see _running_callbacks
                self._callback = None
            if status != OK:
                raise error_for(status, "OX_CamL_DestroyHandle", _lib.last_error_text())

    @property
    def closed(self) -> bool:
        """True once close() ran."""
        return not self._handle

    def _connected_now(self) -> bool:
        return bool(self._handle) and bool(_lib.lib().OX_CamL_IsDeviceConnected(self._handle))

    @property
    def connected(self) -> bool:
        """True while the handle is connected and the heartbeat has not lost the camera."""
        return self._connected_now()

    # ---- registers and description ------------------------------------------------------------
    def read(self, address: int, length: int) -> bytes:
        """length bytes of camera memory at address."""
        if length < 0 or length > 0xFFFFFFFF:
            raise ValueError("length out of range")
        buffer = ctypes.create_string_buffer(length)
        self._call("OX_CamL_ReadMem", buffer, ctypes.c_uint64(address), length)
        return buffer.raw

    def write(self, address: int, data: bytes) -> None:
        """Writes data to camera memory at address."""
        data = bytes(data)
        buffer = ctypes.create_string_buffer(data, len(data))
        self._call("OX_CamL_WriteMem", buffer, ctypes.c_uint64(address), len(data))

    def read_u32(self, address: int) -> int:
        """One big-endian 32-bit register."""
        return int.from_bytes(self.read(address, 4), "big")

    def write_u32(self, address: int, value: int) -> None:
        """Writes one big-endian 32-bit register."""
        self.write(address, int(value).to_bytes(4, "big"))

    def xml(self) -> str:
        """The camera's GenICam description file."""
        size = ctypes.c_uint32()
        buffer = ctypes.create_string_buffer(1024 * 1024)
        fn = _lib.function("OX_CamL_GetGenICamXML")
        status = fn(self._require(), buffer, len(buffer), ctypes.byref(size))
        if status == BUFFER_TOO_SMALL and 0 < size.value <= XML_LIMIT:  # size says how much
            buffer = ctypes.create_string_buffer(size.value)
            status = fn(self._require(), buffer, len(buffer), ctypes.byref(size))
        if status != OK:
            raise self._error(status, "OX_CamL_GetGenICamXML")
        return buffer.raw[:size.value].split(b"\0", 1)[0].decode("utf-8", "replace")

    # ---- link ---------------------------------------------------------------------------------
    @property
    def baudrate(self) -> int:
        """The link's rate in bits per second; assigning one changes it (see set_baudrate)."""
        bit = ctypes.c_uint32()
        self._call("OX_CamL_GetDeviceBaudrate", ctypes.byref(bit))
        return BAUD_BITS.get(bit.value, 0)

    @baudrate.setter
    def baudrate(self, rate: int) -> None:
        self.set_baudrate(rate)

    def set_baudrate(self, rate: Union[int, str]) -> None:
        """Changes the link's rate: bits per second, or "highest" for the fastest both sides support."""
        if isinstance(rate, str):
            if rate.lower() != "highest":
                raise ValueError('a rate in bits per second or "highest"')
            bit = BAUD_HIGHEST
        else:
            bit = _rate_bit(rate)
        self._call("OX_CamL_SetDeviceBaudrate", bit)

    @property
    def supported_baudrates(self) -> List[int]:
        """The rates both the camera and the host port support, in bits per second."""
        mask = ctypes.c_uint32()
        self._call("OX_CamL_GetSupportDeviceBaudrate", ctypes.byref(mask))
        return [bps for bit, bps in sorted(BAUD_BITS.items()) if mask.value & bit]

    @property
    def serial_timeout(self) -> Optional[int]:
        """The serial time-out in ms last set through this object (the library has no getter)."""
        return self._timeout

    @serial_timeout.setter
    def serial_timeout(self, ms: int) -> None:
        self._call("OX_CamL_SetSerialTimeOut", int(ms))
        self._timeout = int(ms)

    # ---- link loss and reconnection -----------------------------------------------------------
    def on_link_lost(self, callback: Optional[Callable[["Camera"], None]]) -> None:
        """callback(camera) runs on a library thread once the heartbeat loses the camera; None
        removes every such callback."""
        if callback is None:
            self._lost_callbacks.clear()
        else:
            self._lost_callbacks.append(callback)

    def on_reconnected(self, callback: Optional[Callable[["Camera"], None]]) -> None:
        """callback(camera) runs after reconnect=True has connected the camera again; None removes
        every such callback."""
        if callback is None:
            self._reconnected_callbacks.clear()
        else:
            self._reconnected_callbacks.append(callback)

    def _link_lost(self) -> None:
        self._lost = True
        for callback in list(self._lost_callbacks):
            try:
                callback(self)
            except Exception:
                traceback.print_exc()
        if self._auto_reconnect and not self._closing.is_set():
            worker = threading.Thread(target=_reconnect_loop, args=(weakref.ref(self), self._closing),
                                      name="brindle-reconnect", daemon=True)
            self._reconnector = worker
            worker.start()

    def _wait_for_upgrade(self) -> None:
        fn = _lib.function("OX_CamL_GetUpgradeProcess")
        progress = ctypes.c_uint32()
        while not self._closing.is_set():
            status = fn(self._require(), ctypes.byref(progress))
            if status != OK or progress.value >= 100:
                return
            self._closing.wait(0.2)

    # ---- upgrade ------------------------------------------------------------------------------
    def upgrade(self, path: PathArg, timeout: float = 600.0, poll: float = 0.2) -> Upgrade:
        """Starts a firmware upgrade at once and returns the Upgrade that follows it: iterate it for
        the progress (0..100), or call wait(); .cancel() stops it while the file is being sent."""
        return Upgrade(self, path, timeout, poll)

    # ---- features -----------------------------------------------------------------------------
    @property
    def features(self) -> Features:
        """The camera's features by name (a Mapping of values)."""
        if self._features is None:
            self._features = Features(self)
        return self._features

    def __repr__(self) -> str:
        state = "closed" if not self._handle else "open"
        return "Camera(%r, serial=%r, %s)" % (self.device.port, self.device.serial, state)


def _cancel_connect(handle: ctypes.c_void_p, ended: threading.Event) -> None:
    """Cancels the connect running on handle and waits until it has ended. Asked again while it
    runs: the worker may not have reached the library when the first request came (NOT_READY)."""
    cancel = _lib.function("Brindle_CancelConnect")
    asked = False
    while not ended.is_set():
        try:
            if not asked:
                asked = cancel(handle) == OK
            ended.wait(0.05)
        except KeyboardInterrupt:
            pass  # Ctrl-C again: the handle is still the connect's until it ends, so wait on


def _reconnect_loop(ref: "weakref.ReferenceType[Camera]", closing: threading.Event) -> None:
    """Connects a lost camera again, once a second, until it answers or the camera is closed."""
    delay = 0.2
    while not closing.wait(delay):
        cam = ref()
        if cam is None:
            return
        try:
            cam.reconnect()
        except ValueError:
            return  # closed meanwhile
        except Exception:
            delay = 1.0
            del cam
            continue
        for callback in list(cam._reconnected_callbacks):
            try:
                callback(cam)
            except Exception:
                traceback.print_exc()
        return
