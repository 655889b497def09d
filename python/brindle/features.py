"""A connected camera's features by name: typed get and set with Python types, descriptions, the
category tree, commands, invalidation and configuration files."""
from __future__ import annotations

import ctypes
import time
from dataclasses import dataclass, field
from typing import TYPE_CHECKING, Any, Callable, Dict, Iterator, List, Optional, Tuple, Union

from . import _lib
from ._status import OK, BrindleTimeoutError, DeviceError, error_for

if TYPE_CHECKING:
    from .camera import Camera

BUFFER_TOO_SMALL = 0x8000000A
TYPES = ["Integer", "Float", "Enumeration", "Boolean", "Command", "String", "Register", "Category", "Port", "Other"]
ACCESS = ["NI", "NA", "WO", "RO", "RW"]
VISIBILITY = ["Beginner", "Expert", "Guru", "Invisible"]
REPRESENTATION = ["Linear", "Logarithmic", "Boolean", "PureNumber", "HexNumber", "IPV4Address", "MACAddress", None]
(TEXT_DISPLAY_NAME, TEXT_DESCRIPTION, TEXT_TOOLTIP, TEXT_UNIT, TEXT_NODE_TYPE, TEXT_ENTRIES, TEXT_SELECTED,
 TEXT_SELECTING, TEXT_CHILDREN) = range(9)
LIST_TREE, LIST_FLAT, LIST_NODES = range(3)
FLAG_STREAMABLE, FLAG_HAS_RANGE, FLAG_HAS_FLOAT_INC = 0x1, 0x2, 0x4


@dataclass(frozen=True)
class Entry:
    symbolic: str
    value: int
    available: bool


@dataclass(frozen=True)
class FeatureDescription:
    name: str
    type: str
    node_type: str
    access: str
    visibility: str
    representation: Optional[str]
    display_name: str
    description: str
    tooltip: str
    unit: str
    streamable: bool
    min: Optional[Union[int, float]] = None
    max: Optional[Union[int, float]] = None
    inc: Optional[Union[int, float]] = None
    entries: List[Entry] = field(default_factory=list)
    selected: List[str] = field(default_factory=list)
    selecting: List[str] = field(default_factory=list)
    polling_time_ms: Optional[int] = None

    @property
    def readable(self) -> bool:
        return self.access in ("RO", "RW")

    @property
    def writable(self) -> bool:
        return self.access in ("WO", "RW")


class ConfigurationError(DeviceError):
    """Loading a configuration set some features but not all; failures lists (name, reason)."""

    def __init__(self, status: int, call: str, reason: str, failures: List[Tuple[str, str]]) -> None:
        super().__init__(status, call, reason)
        self.failures = failures


def _encode(name: str) -> bytes:
    if not isinstance(name, str) or not name:
        raise TypeError("a feature name")
    return name.encode("utf-8")


def _text(call: Callable[[Any, int, Any], int], name: str, size: int = 256) -> str:
    """Runs call(buffer, size, needed) for a text output, growing the buffer once if it asks."""
    needed = ctypes.c_uint32()
    for _ in range(3):
        buffer = ctypes.create_string_buffer(size)
        status = call(buffer, size, ctypes.byref(needed))
        if status == OK:
            return buffer.value.decode("utf-8", "replace")
        if status != BUFFER_TOO_SMALL or needed.value <= size:
            raise error_for(status, name, _lib.last_error_text())
        size = needed.value
    raise error_for(BUFFER_TOO_SMALL, name, _lib.last_error_text())


def _lines(text: str) -> List[str]:
    return [line for line in text.split("\n") if line]


class Features:
    """cam.features["Gain"], cam.features["Gain"] = 3, cam.features.execute("AcquisitionStart"), ..."""

    def __init__(self, camera: "Camera") -> None:
        self._camera = camera
        self._types: Dict[str, Tuple[bytes, int]] = {}  # name -> (encoded name, type): types never change
        self._getters: Dict[str, Callable[[], Any]] = {}
        lib = _lib.lib()
        self._typed = {0: (lib.Brindle_GetInteger, ctypes.c_int64, None),
                       1: (lib.Brindle_GetFloat, ctypes.c_double, None),
                       3: (lib.Brindle_GetBoolean, ctypes.c_uint8, bool)}

    def _forget(self) -> None:
        """The handle is gone: nothing cached may reach it again."""
        self._getters.clear()

    def _h(self) -> ctypes.c_void_p:
        return self._camera._require()

    def _check(self, name: str, status: int) -> None:
        if status != OK:
            raise error_for(status, name, _lib.last_error_text())

    def _kind(self, name: str) -> Tuple[bytes, int]:
        known = self._types.get(name)
        if known is None:
            encoded = _encode(name)
            info = _lib.FeatureInfo()
            self._check("Brindle_DescribeFeature",
                        _lib.lib().Brindle_DescribeFeature(self._h(), encoded, ctypes.byref(info)))
            known = self._types[name] = (encoded, info.nType)
        return known

    def _getter(self, name: str) -> Callable[[], Any]:
        """One closure per feature with everything a get needs bound, so that a get costs one
        ctypes call and little else."""
        encoded, kind = self._kind(name)
        handle = self._h()
        lib = _lib.lib()
        typed = self._typed.get(kind)
        if typed is not None:
            fn, ctype, convert = typed
            call = "Brindle_Get" + TYPES[kind]
            byref = ctypes.byref

            def get() -> Any:
                out = ctype()
                status = fn(handle, encoded, byref(out))
                if status:
                    raise error_for(status, call, _lib.last_error_text())
                return convert(out.value) if convert else out.value
        elif kind == 2:
            def get() -> Any:
                return _text(lambda b, n, k: lib.Brindle_GetEnumeration(handle, encoded, b, n, k),
                             "Brindle_GetEnumeration")
        elif kind == 5:
            def get() -> Any:
                return _text(lambda b, n, k: lib.Brindle_GetString(handle, encoded, b, n, k), "Brindle_GetString")
        else:
            def get() -> Any:
                return self.get_text(name)
        self._getters[name] = get
        return get

    # ---- values -----------------------------------------------------------------------------
    def __getitem__(self, name: str) -> Union[int, float, str, bool]:
        get = self._getters.get(name)
        if get is None:
            get = self._getter(name)
        return get()

    def __setitem__(self, name: str, value: Union[int, float, str, bool]) -> None:
        encoded, kind = self._kind(name)
        lib = _lib.lib()
        h = self._h()
        if kind == 0 and isinstance(value, (int, bool)):
            status, call = lib.Brindle_SetInteger(h, encoded, int(value)), "Brindle_SetInteger"
        elif kind == 0 and isinstance(value, float) and value.is_integer():
            status, call = lib.Brindle_SetInteger(h, encoded, int(value)), "Brindle_SetInteger"
        elif kind == 1 and isinstance(value, (int, float)) and not isinstance(value, bool):
            status, call = lib.Brindle_SetFloat(h, encoded, float(value)), "Brindle_SetFloat"
        elif kind == 2 and isinstance(value, str):
            status, call = lib.Brindle_SetEnumeration(h, encoded, value.encode("utf-8")), "Brindle_SetEnumeration"
        elif kind == 2 and isinstance(value, int) and not isinstance(value, bool):
            status, call = lib.Brindle_SetEnumerationValue(h, encoded, value), "Brindle_SetEnumerationValue"
        elif kind == 3 and isinstance(value, (bool, int)):
            status, call = lib.Brindle_SetBoolean(h, encoded, 1 if value else 0), "Brindle_SetBoolean"
        elif kind == 5 and isinstance(value, str):
            status, call = lib.Brindle_SetString(h, encoded, value.encode("utf-8")), "Brindle_SetString"
        elif isinstance(value, str) and kind not in (0, 1, 3):
            status, call = lib.Brindle_SetFeatureValue(h, encoded, value.encode("utf-8")), "Brindle_SetFeatureValue"
        else:
            raise TypeError("%s is a%s %s feature; %r does not fit" %
                            (name, "n" if TYPES[kind][0] in "AEIO" else "", TYPES[kind], value))
        self._check(call, status)

    def get_text(self, name: str) -> str:
        """Any feature's value as text (integers in decimal or as their representation asks, floats at
        full precision, enumerations by name, booleans 1/0, registers as hex bytes)."""
        encoded = _encode(name)
        lib = _lib.lib()
        return _text(lambda b, n, k: lib.Brindle_GetFeatureValue(self._h(), encoded, b, n, k), "Brindle_GetFeatureValue")

    def set_text(self, name: str, value: str) -> None:
        self._check("Brindle_SetFeatureValue",
                    _lib.lib().Brindle_SetFeatureValue(self._h(), _encode(name), str(value).encode("utf-8")))

    def get(self, name: str, default: Any = None) -> Any:
        """The value, or default when the feature is absent or cannot be read now."""
        try:
            return self[name]
        except _lib.BrindleError:
            return default

    # ---- commands ---------------------------------------------------------------------------
    def execute(self, name: str, wait: bool = False, timeout: float = 5.0) -> None:
        """Runs a command; with wait, returns once the camera reports it done (BrindleTimeoutError
        after timeout seconds)."""
        encoded = _encode(name)
        self._check("Brindle_ExecuteCommand", _lib.lib().Brindle_ExecuteCommand(self._h(), encoded))
        deadline = time.monotonic() + timeout
        while wait and not self.is_done(name):
            if time.monotonic() > deadline:
                raise BrindleTimeoutError(0x800001FF, "execute", "%s not done within %g s" % (name, timeout))
            time.sleep(0.01)

    def is_done(self, name: str) -> bool:
        done = ctypes.c_uint8()
        self._check("Brindle_IsCommandDone",
                    _lib.lib().Brindle_IsCommandDone(self._h(), _encode(name), ctypes.byref(done)))
        return bool(done.value)

    def invalidate(self, name: Optional[str] = None) -> None:
        """Forgets cached register values (of name and what depends on it, or all)."""
        self._check("Brindle_InvalidateFeatures",
                    _lib.lib().Brindle_InvalidateFeatures(self._h(), _encode(name) if name else None))

    # ---- description and tree ---------------------------------------------------------------
    def _feature_text(self, name: str, which: int) -> str:
        encoded = _encode(name)
        lib = _lib.lib()
        return _text(lambda b, n, k: lib.Brindle_GetFeatureText(self._h(), encoded, which, b, n, k),
                     "Brindle_GetFeatureText")

    def describe(self, name: str) -> FeatureDescription:
        info = _lib.FeatureInfo()
        self._check("Brindle_DescribeFeature",
                    _lib.lib().Brindle_DescribeFeature(self._h(), _encode(name), ctypes.byref(info)))
        kind = TYPES[info.nType] if info.nType < len(TYPES) else "Other"
        lo = hi = inc = None
        if info.nFlags & FLAG_HAS_RANGE:
            if kind == "Float":
                lo, hi = info.dMin, info.dMax
                inc = info.dInc if info.nFlags & FLAG_HAS_FLOAT_INC else None
            else:
                lo, hi, inc = info.nMin, info.nMax, info.nInc
        entries = []
        if kind == "Enumeration":
            for line in _lines(self._feature_text(name, TEXT_ENTRIES)):
                symbolic, value, available = (line.split("\t") + ["", "0"])[:3]
                entries.append(Entry(symbolic, int(value, 0), available == "1"))
        return FeatureDescription(
            name=name, type=kind, node_type=self._feature_text(name, TEXT_NODE_TYPE),
            access=ACCESS[info.nAccessMode] if info.nAccessMode < len(ACCESS) else "NA",
            visibility=VISIBILITY[info.nVisibility] if info.nVisibility < len(VISIBILITY) else "Invisible",
            representation=REPRESENTATION[info.nRepresentation] if info.nRepresentation < len(REPRESENTATION) else None,
            display_name=self._feature_text(name, TEXT_DISPLAY_NAME),
            description=self._feature_text(name, TEXT_DESCRIPTION), tooltip=self._feature_text(name, TEXT_TOOLTIP),
            unit=self._feature_text(name, TEXT_UNIT), streamable=bool(info.nFlags & FLAG_STREAMABLE),
            min=lo, max=hi, inc=inc, entries=entries,
            selected=_lines(self._feature_text(name, TEXT_SELECTED)),
            selecting=_lines(self._feature_text(name, TEXT_SELECTING)),
            polling_time_ms=info.nPollingTimeMs if info.nPollingTimeMs >= 0 else None)

    def _list(self, category: Optional[str], mode: int) -> str:
        lib = _lib.lib()
        encoded = _encode(category) if category else None
        return _text(lambda b, n, k: lib.Brindle_ListFeatures(self._h(), encoded, mode, b, n, k),
                     "Brindle_ListFeatures", 64 * 1024)

    def names(self, category: Optional[str] = None) -> List[str]:
        """Every feature below category (the root when None), once each, without the categories."""
        return _lines(self._list(category, LIST_FLAT))

    def __iter__(self) -> Iterator[str]:
        return iter(self.names())

    def __contains__(self, name: object) -> bool:
        if not isinstance(name, str) or not name:
            return False
        try:
            self._kind(name)
            return True
        except _lib.BrindleError:
            return False

    def tree(self, category: Optional[str] = None) -> Iterator[Tuple[int, str]]:
        """(depth, name) for category and everything below it, categories included, in the order
        of the description; depth 0 is category itself (the root category when None)."""
        for line in self._list(category, LIST_TREE).split("\n"):
            if line:
                stripped = line.lstrip("\t")
                yield len(line) - len(stripped), stripped

    def children(self, category: str) -> List[str]:
        return _lines(self._feature_text(category, TEXT_CHILDREN))

    # ---- configuration ----------------------------------------------------------------------
    def save(self, path: str) -> None:
        """Writes the streamable features to path in the text form GenICam tools exchange."""
        self._check("Brindle_SaveFeatures", _lib.lib().Brindle_SaveFeatures(self._h(), str(path).encode("utf-8")))

    def save_text(self) -> str:
        lib = _lib.lib()
        return _text(lambda b, n, k: lib.Brindle_SaveFeaturesToText(self._h(), b, n, k), "Brindle_SaveFeaturesToText",
                     64 * 1024)

    def _load(self, call: str, fn: Callable[..., int], arg: bytes) -> None:
        failed = ctypes.c_uint32()
        needed = ctypes.c_uint32()
        report = ctypes.create_string_buffer(64 * 1024)
        status = fn(self._h(), arg, ctypes.byref(failed), report, len(report), ctypes.byref(needed))
        if status == OK:
            return
        reason = _lib.last_error_text()
        if failed.value == 0:
            raise error_for(status, call, reason)
        failures = [tuple((line.split("\t", 1) + [""])[:2]) for line in _lines(report.value.decode("utf-8", "replace"))]
        raise ConfigurationError(status, call, reason, failures)  # type: ignore[arg-type]

    def load(self, path: str) -> None:
        """Applies a saved configuration; ConfigurationError lists the features that could not be set
        (the others are set and read back)."""
        self._load("Brindle_LoadFeatures", _lib.lib().Brindle_LoadFeatures, str(path).encode("utf-8"))

    def load_text(self, text: str) -> None:
        self._load("Brindle_LoadFeaturesFromText", _lib.lib().Brindle_LoadFeaturesFromText, text.encode("utf-8"))
