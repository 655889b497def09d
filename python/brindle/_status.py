"""Status codes of the C interface and the exceptions that stand for them."""
from __future__ import annotations

from typing import Dict, Optional, Type

STATUS_NAMES: Dict[int, str] = {
    0x00000000: "CAML_STATUS_OK",
    0x80000000: "CAML_STATUS_BAD_HANDLE",
    0x80000001: "CAML_STATUS_UNSUPPORTED",
    0x80000003: "CAML_STATUS_NOT_READY",
    0x80000004: "CAML_STATUS_BAD_PARAMETER",
    0x80000006: "CAML_STATUS_NO_RESOURCE",
    0x8000000A: "CAML_STATUS_BUFFER_TOO_SMALL",
    0x8000000F: "CAML_STATUS_FILE_ERROR",
    0x80000014: "CAML_STATUS_PORT_IN_USE",
    0x800000FF: "CAML_STATUS_CONNECT_FAILED",
    0x80000100: "CAML_STATUS_DEVICE_ERROR",
    0x800001FF: "CAML_STATUS_UNKNOWN_ERROR",
    0x80000402: "CAML_STATUS_UPGRADE_BUSY",
    0x80000403: "CAML_STATUS_UPGRADE_QUERY_FAILED",
    0x80000500: "CAML_STATUS_SOCKET_FAILED",
    0x80000501: "CAML_STATUS_BIND_FAILED",
    0x80000503: "CAML_STATUS_HOST_NAME_FAILED",
    0x80000504: "CAML_STATUS_SEND_FAILED",
}
OK = 0


def status_name(status: int) -> str:
    """The status's name, or a hexadecimal form for a value the header does not name."""
    return STATUS_NAMES.get(status, "status 0x%08X" % status)


class BrindleError(Exception):
    """A failing status of the library, with the library's own reason (its last-error text)."""

    def __init__(self, status: int, call: str, reason: str = "") -> None:
        self.status = status
        self.name = status_name(status)
        self.call = call
        self.reason = reason
        # The library's text already names the call and the status.
        super().__init__(reason or "%s: %s (0x%08X)" % (call, self.name, status))


class BadHandleError(BrindleError):
    """The handle is not live (destroyed, or never created)."""


class UnsupportedError(BrindleError):
    """The library does not offer this call."""


class NotReadyError(BrindleError):
    """The handle is not in a state for this call (e.g. not connected)."""


class BadParameterError(BrindleError, ValueError):
    """An argument was refused (a rate the camera lacks, a value out of range, ...)."""


class NoResourceError(BrindleError):
    """Memory, a file or another resource could not be had."""


class BufferTooSmallError(BrindleError):
    """The answer did not fit."""


class FileError(BrindleError):
    """A file (e.g. an upgrade file) could not be used."""


class PortInUseError(BrindleError):
    """Another program or handle holds the port."""


class ConnectFailedError(BrindleError):
    """The camera could not be connected."""


class DeviceError(BrindleError):
    """The camera refused a request or did not answer (see reason)."""


class NoDeviceError(BrindleError, LookupError):
    """No camera matched what was asked for."""

    def __init__(self, what: str) -> None:
        super().__init__(CONNECT_FAILED, "discover", what)


class UpgradeError(BrindleError):
    """An upgrade ended with an error; camera_error is the camera's error number when it gave one."""

    def __init__(self, status: int, call: str, reason: str = "") -> None:
        super().__init__(status, call, reason)
        self.camera_error: Optional[int] = status if 0 < status <= 0xFFFF else None


class UpgradeBusyError(UpgradeError):
    """An upgrade is already running on this handle."""


class BrindleTimeoutError(BrindleError, TimeoutError):
    """A wait of the package (e.g. for an upgrade) ran out."""


CONNECT_FAILED = 0x800000FF
_CLASSES: Dict[int, Type[BrindleError]] = {
    0x80000000: BadHandleError,
    0x80000001: UnsupportedError,
    0x80000003: NotReadyError,
    0x80000004: BadParameterError,
    0x80000006: NoResourceError,
    0x8000000A: BufferTooSmallError,
    0x8000000F: FileError,
    0x80000014: PortInUseError,
    0x800000FF: ConnectFailedError,
    0x80000100: DeviceError,
    0x80000402: UpgradeBusyError,
    0x80000403: UpgradeError,
}


def error_for(status: int, call: str, reason: str) -> BrindleError:
    cls = _CLASSES.get(status)
    if cls is None:
        cls = UpgradeError if 0 < status <= 0xFFFF else BrindleError
    return cls(status, call, reason)
