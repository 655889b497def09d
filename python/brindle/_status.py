"""Status codes of the C interface and the exceptions that stand for them.

Every error of the package is a BrindleError. Those a caller commonly tells apart are also the
built-in exception a Python programmer reaches for first: an unknown feature is a KeyError, a camera
that does not answer a TimeoutError, a lost link a ConnectionError, a refused value a ValueError."""
from __future__ import annotations

from typing import Dict, List, Optional, Tuple, Type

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
BAD_PARAMETER = 0x80000004
NOT_READY = 0x80000003
BUFFER_TOO_SMALL = 0x8000000A
CONNECT_FAILED = 0x800000FF
DEVICE_ERROR = 0x80000100
UNKNOWN_ERROR = 0x800001FF
# The serial layer's time-out number, which the library's texts carry for a camera that is silent.
_TIMEOUT_MARK = "-10004"


def status_name(status: int) -> str:
    """The status's name, or a hexadecimal form for a value the header does not name."""
    return STATUS_NAMES.get(status, "status 0x%08X" % status)


class BrindleError(Exception):
    """A failure of the library or the package.

    status is the library's status (0 for a failure of the package alone), name its name, call the
    export that failed, reason (also last_error) the library's last-error text, feature the
    feature's name when the call was about one."""

    def __init__(self, status: int, call: str, reason: str = "", feature: Optional[str] = None) -> None:
        self.status = status
        self.name = status_name(status)
        self.call = call
        self.reason = reason
        self.feature = feature
        # The library's text already names the call and the status.
        self.message = reason or "%s: %s (0x%08X)" % (call, self.name, status)
        super().__init__(self.message)

    @property
    def last_error(self) -> str:
        """The library's last-error text for the failed call ("" when the package failed alone)."""
        return self.reason

    def __str__(self) -> str:  # KeyError's own form would quote the text
        return self.message


class LibraryNotFound(BrindleError, OSError):
    """No Brindle library could be loaded; the message lists every place that was tried."""

    def __init__(self, message: str) -> None:
        super().__init__(0, "load", message)


class BadHandleError(BrindleError):
    """The handle is not live (destroyed, or never created)."""


class UnsupportedError(BrindleError):
    """The library does not offer this call, or the feature's access mode forbids it now."""


class AccessError(UnsupportedError):
    """The feature cannot be read or written now (read-only, write-only, not available, locked)."""


class NotReadyError(BrindleError):
    """The handle is not in a state for this call (e.g. not connected)."""


class LinkLostError(BrindleError, ConnectionError):
    """The heartbeat declared the link lost: the camera stopped answering (unplugged, switched off);
    calls fail with this until the camera is connected again."""


class BadParameterError(BrindleError, ValueError):
    """An argument was refused (a rate the camera lacks, a value out of range, ...)."""


class FeatureNotFoundError(BadParameterError, KeyError):
    """The camera has no feature of that name."""


class FeatureTypeError(BrindleError, TypeError):
    """The feature has another type than the call or the value needs."""


class NoResourceError(BrindleError):
    """Memory, a file or another resource could not be had."""


class BufferTooSmallError(BrindleError):
    """The answer did not fit."""


class FileError(BrindleError):
    """A file (an upgrade file, a configuration file) could not be used."""


class PortInUseError(BrindleError):
    """Another program or handle holds the port."""


class ConnectFailedError(BrindleError):
    """The camera could not be connected."""


class DeviceError(BrindleError):
    """The camera refused a request, or its description is at fault (see reason)."""


class DeviceTimeoutError(DeviceError, TimeoutError):
    """The camera did not answer within the serial time-out."""


class NoDeviceError(BrindleError, LookupError):
    """No camera matched what was asked for; the message names what was probed."""

    def __init__(self, what: str) -> None:
        super().__init__(CONNECT_FAILED, "discover", what)


class ConfigurationError(DeviceError):
    """Loading a configuration set some features but not all; failures lists (name, reason)."""

    def __init__(self, status: int, call: str, reason: str, failures: List[Tuple[str, str]]) -> None:
        super().__init__(status, call, reason)
        self.failures = failures


class UpgradeError(BrindleError):
    """An upgrade ended with an error. camera_error is the camera's error number when it gave one,
    phase the last phase seen ("transfer" or "camera")."""

    def __init__(self, status: int, call: str, reason: str = "", feature: Optional[str] = None,
                 phase: str = "") -> None:
        super().__init__(status, call, reason, feature)
        self.camera_error: Optional[int] = status if 0 < status <= 0xFFFF else None
        self.phase = phase


class UpgradeBusyError(UpgradeError):
    """An upgrade is already running on this handle."""


class UpgradeCancelled(UpgradeError):
    """The upgrade was cancelled while the file was being sent; the camera may need another upgrade."""


class BrindleTimeoutError(BrindleError, TimeoutError):
    """A wait of the package (e.g. for an upgrade or a command) ran out."""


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


def error_for(status: int, call: str, reason: str, feature: Optional[str] = None, lost: bool = False) -> BrindleError:
    """The exception for a failing status of call, with the library's reason; lost: the handle's
    link was declared lost, so that a silent camera or a refused call is a LinkLostError."""
    cls = _CLASSES.get(status)
    if lost and status in (NOT_READY, DEVICE_ERROR):
        cls = LinkLostError
    elif status == DEVICE_ERROR and _TIMEOUT_MARK in reason:
        cls = DeviceTimeoutError
    elif status == 0x80000001 and feature is not None:
        cls = AccessError
    elif cls is None:
        cls = UpgradeError if 0 < status <= 0xFFFF else BrindleError
    return cls(status, call, reason, feature)
