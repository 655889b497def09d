"""Camera Link cameras over their serial channel, through the Brindle library (ctypes, nothing to
compile): discovery, registers, the GenICam description and its features, link settings, firmware
upgrades and link-loss notices.

    import brindle
    with brindle.Camera("/dev/ttyUSB0") as cam:
        print(cam.features["Width"])
"""
from ._lib import LibraryNotFound, last_error_text
from ._status import (BadHandleError, BadParameterError, BrindleError, BrindleTimeoutError, BufferTooSmallError,
                      ConnectFailedError, DeviceError, FileError, NoDeviceError, NoResourceError, NotReadyError,
                      PortInUseError, UnsupportedError, UpgradeBusyError, UpgradeError, status_name)
from .camera import Camera, Device, busy_ports, discover, ports, version

__version__ = "4.4.1"
__all__ = [
    "Camera", "Device", "busy_ports", "discover", "ports", "version", "last_error_text", "status_name", "LibraryNotFound",
    "BrindleError", "BadHandleError", "BadParameterError", "BrindleTimeoutError", "BufferTooSmallError",
    "ConnectFailedError", "DeviceError", "FileError", "NoDeviceError", "NoResourceError", "NotReadyError",
    "PortInUseError", "UnsupportedError", "UpgradeBusyError", "UpgradeError",
]
