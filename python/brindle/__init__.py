"""Camera Link cameras over their serial channel, through the Brindle library (ctypes, nothing to
compile): discovery, registers, the GenICam description and its features, link settings, firmware
upgrades, link-loss notices and reconnection.

    import brindle
    with brindle.Camera("/dev/ttyUSB0") as cam:
        print(cam.features["Width"])
"""
from ._lib import last_error_text
from ._status import (AccessError, BadHandleError, BadParameterError, BrindleError, BrindleTimeoutError,
                      BufferTooSmallError, ConfigurationError, ConnectFailedError, DeviceError, DeviceTimeoutError,
                      FeatureNotFoundError, FeatureTypeError, FileError, LibraryNotFound, LinkLostError, NoDeviceError,
                      NoResourceError, NotReadyError, PortInUseError, UnsupportedError, UpgradeBusyError,
                      UpgradeCancelled, UpgradeError, status_name)
from .camera import (Camera, ConnectPhase, ConnectProgress, Device, Discovery, LinkStats, Probe, busy_ports, discover,
                     ports, probe, version)
from .features import AccessMode, Entry, FeatureDescription, Features, FeatureType, Node, Value, Visibility
from .log import TRACE, forward_log, stop_forwarding_log
from .serial import SerialPort
from .upgrade import Upgrade

__version__ = "4.4.1"
__all__ = [
    "Camera", "ConnectPhase", "ConnectProgress", "Device", "Discovery", "LinkStats", "Probe", "busy_ports", "discover",
    "ports", "probe", "version",
    "last_error_text", "status_name", "forward_log", "stop_forwarding_log", "TRACE",
    "Features", "Node", "Value", "FeatureType", "AccessMode", "Visibility", "Entry", "FeatureDescription", "Upgrade", "SerialPort",
    "BrindleError", "LibraryNotFound", "AccessError", "BadHandleError", "BadParameterError", "BrindleTimeoutError",
    "BufferTooSmallError", "ConfigurationError", "ConnectFailedError", "DeviceError", "DeviceTimeoutError",
    "FeatureNotFoundError", "FeatureTypeError", "FileError", "LinkLostError", "NoDeviceError", "NoResourceError",
    "NotReadyError", "PortInUseError", "UnsupportedError", "UpgradeBusyError", "UpgradeCancelled", "UpgradeError",
]
