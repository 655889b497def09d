"""A connected camera's features by name: a mapping of values with Python types, typed getters,
descriptions and nodes, the category tree, commands, selectors, invalidation and configuration
files.

This module knows a camera only as the owner of a handle (see HandleOwner); camera.py builds on it,
never the other way round."""
from __future__ import annotations

import contextlib
import ctypes
import enum
import os
import time
import weakref
from collections.abc import Mapping
from dataclasses import dataclass, field
from typing import Any, Callable, Dict, FrozenSet, Iterator, List, Optional, Protocol, Tuple, Union

from . import _lib
from ._status import (BAD_PARAMETER, AccessError, BUFFER_TOO_SMALL, OK, BrindleTimeoutError, ConfigurationError,
                      FeatureNotFoundError, FeatureTypeError, error_for)

Value = Union[int, float, str, bool]
"""A feature's value: int (Integer), float (Float), str (Enumeration by name, String), bool (Boolean)."""

PathArg = Union[str, "os.PathLike[str]"]


class FeatureType(str, enum.Enum):
    """A feature's type; the values are the library's names."""
    INTEGER = "Integer"
    FLOAT = "Float"
    ENUMERATION = "Enumeration"
    BOOLEAN = "Boolean"
    COMMAND = "Command"
    STRING = "String"
    REGISTER = "Register"
    CATEGORY = "Category"
    PORT = "Port"
    OTHER = "Other"


class AccessMode(str, enum.Enum):
    """A feature's access mode now; the values are the library's names."""
    NI = "NI"  # not implemented
    NA = "NA"  # not available in the current mode
    WO = "WO"
    RO = "RO"
    RW = "RW"


class Visibility(str, enum.Enum):
    """Whom a feature is meant for; the values are the library's names."""
    BEGINNER = "Beginner"
    EXPERT = "Expert"
    GURU = "Guru"
    INVISIBLE = "Invisible"


_TYPES = list(FeatureType)
_ACCESS = list(AccessMode)
_VISIBILITY = list(Visibility)
REPRESENTATION = ["Linear", "Logarithmic", "Boolean", "PureNumber", "HexNumber", "IPV4Address", "MACAddress", None]
(TEXT_DISPLAY_NAME, TEXT_DESCRIPTION, TEXT_TOOLTIP, TEXT_UNIT, TEXT_NODE_TYPE, TEXT_ENTRIES, TEXT_SELECTED,
 TEXT_SELECTING, TEXT_CHILDREN) = range(9)
LIST_TREE, LIST_FLAT, LIST_NODES = range(3)
FLAG_STREAMABLE, FLAG_HAS_RANGE, FLAG_HAS_FLOAT_INC = 0x1, 0x2, 0x4
_INTEGER, _FLOAT, _ENUMERATION, _BOOLEAN, _COMMAND, _STRING = range(6)


class HandleOwner(Protocol):
    """What the features need of a camera: its live handle (ValueError once closed) and whether its
    link was declared lost."""

    _lost: bool

    def _require(self) -> ctypes.c_void_p: ...


def _owner_error(owner: "weakref.ReferenceType[HandleOwner]", status: int, call: str, feature: Optional[str]) -> Exception:
    camera = owner()
    return error_for(status, call, _lib.last_error_text(), feature, camera is not None and camera._lost)


@dataclass(frozen=True)
class Entry:
    """One entry of an enumeration: its name, its value and whether it can be chosen now."""
    symbolic: str
    value: int
    available: bool


@dataclass(frozen=True)
class FeatureDescription:
    """Everything the description and the camera say about one feature at the time of the call."""
    name: str
    type: FeatureType
    node_type: str
    access: AccessMode
    visibility: Visibility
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
        """True when the value can be read now."""
        return self.access in (AccessMode.RO, AccessMode.RW)

    @property
    def writable(self) -> bool:
        """True when the value can be written now."""
        return self.access in (AccessMode.WO, AccessMode.RW)


def _encode(name: str) -> bytes:
    if not isinstance(name, str) or not name:
        raise TypeError("a feature name")
    return name.encode("utf-8")


def _text(call: Callable[[Any, int, Any], int], name: str, size: int = 256, feature: Optional[str] = None) -> str:
    """Runs call(buffer, size, needed) for a text output, growing the buffer once if it asks."""
    needed = ctypes.c_uint32()
    for _ in range(3):
        buffer = ctypes.create_string_buffer(size)
        status = call(buffer, size, ctypes.byref(needed))
        if status == OK:
            return buffer.value.decode("utf-8", "replace")
        if status != BUFFER_TOO_SMALL or needed.value <= size:
            raise error_for(status, name, _lib.last_error_text(), feature)
        size = needed.value
    raise error_for(BUFFER_TOO_SMALL, name, _lib.last_error_text(), feature)


def _lines(text: str) -> List[str]:
    return [line for line in text.split("\n") if line]


class Node:
    """One feature as an object: cam.features.node("Width").value, .min, .max, .inc, .unit,
    .access, .writable. Every property asks the camera at the time it is read."""

    def __init__(self, features: "Features", name: str, type: FeatureType) -> None:
        self._features = features
        self.name = name
        self.type = type

    @property
    def value(self) -> Value:
        """The feature's value (as cam.features[name]); assigning sets it."""
        return self._features[self.name]

    @value.setter
    def value(self, value: Value) -> None:
        self._features[self.name] = value

    def describe(self) -> FeatureDescription:
        """The whole description now (see Features.describe)."""
        return self._features.describe(self.name)

    @property
    def min(self) -> Optional[Union[int, float]]:
        """The lowest value now (None for a feature without a range)."""
        return self.describe().min

    @property
    def max(self) -> Optional[Union[int, float]]:
        """The highest value now (None for a feature without a range)."""
        return self.describe().max

    @property
    def inc(self) -> Optional[Union[int, float]]:
        """The increment now (None when there is none)."""
        return self.describe().inc

    @property
    def unit(self) -> str:
        """The unit of the value ("" when none)."""
        return self._features._feature_text(self.name, TEXT_UNIT)

    @property
    def access(self) -> AccessMode:
        """The access mode now."""
        return self.describe().access

    @property
    def readable(self) -> bool:
        """True when the value can be read now."""
        return self.describe().readable

    @property
    def writable(self) -> bool:
        """True when the value can be written now."""
        return self.describe().writable

    def __repr__(self) -> str:
        return "<Node %s: %s>" % (self.name, self.type.value)


class Features(Mapping[str, Value]):
    """cam.features: the camera's features by name, as a read-write mapping.

    Iteration, keys(), len() and `in` cover the features (not the categories) below the root
    category, and ask the camera nothing; values() and items() read each feature, and a feature that
    cannot be read now raises. f[name] reads any feature, f[name] = value sets it; an unknown name
    raises FeatureNotFoundError (a KeyError), a value of the wrong type FeatureTypeError."""

    def __init__(self, owner: HandleOwner) -> None:
        # A weak reference: a camera dropped without close() is freed, and its port with it, at once.
        self._owner: "weakref.ReferenceType[HandleOwner]" = weakref.ref(owner)
        self._types: Dict[str, Tuple[bytes, int]] = {}  # name -> (encoded name, type): types never change
        self._getters: Dict[str, Callable[[], Value]] = {}
        self._names: Optional[List[str]] = None
        self._name_set: FrozenSet[str] = frozenset()
        lib = _lib.lib()
        self._typed: Dict[int, Tuple[Any, Any, Optional[Callable[[Any], Value]]]] = {
            _INTEGER: (lib.Brindle_GetInteger, ctypes.c_int64, None),
            _FLOAT: (lib.Brindle_GetFloat, ctypes.c_double, None),
            _BOOLEAN: (lib.Brindle_GetBoolean, ctypes.c_uint8, bool)}

    def _forget(self) -> None:
        """The handle is gone or was connected anew: nothing cached may reach the old one again."""
        self._getters.clear()
        self._names = None

    def _h(self) -> ctypes.c_void_p:
        owner = self._owner()
        if owner is None:
            raise ValueError("the camera is closed")
        return owner._require()

    def _check(self, name: str, status: int, feature: Optional[str] = None) -> None:
        if status != OK:
            raise _owner_error(self._owner, status, name, feature)

    def _kind(self, name: str) -> Tuple[bytes, int]:
        known = self._types.get(name)
        if known is None:
            encoded = _encode(name)
            info = _lib.FeatureInfo()
            status = _lib.lib().Brindle_DescribeFeature(self._h(), encoded, ctypes.byref(info))
            if status == BAD_PARAMETER:  # a name that is not empty: the camera has no such feature
                raise FeatureNotFoundError(status, "Brindle_DescribeFeature", _lib.last_error_text(), name)
            self._check("Brindle_DescribeFeature", status, name)
            known = self._types[name] = (encoded, info.nType)
        return known

    def type(self, name: str) -> FeatureType:
        """The feature's type."""
        kind = self._kind(name)[1]
        return _TYPES[kind] if kind < len(_TYPES) else FeatureType.OTHER

    def _getter(self, name: str) -> Callable[[], Value]:
        """One closure per feature with everything a get needs bound, so that a get costs one
        ctypes call and little else. The closures hold no reference to this object."""
        encoded, kind = self._kind(name)
        handle = self._h()
        lib = _lib.lib()
        typed = self._typed.get(kind)
        get: Callable[[], Value]
        if typed is not None:
            fn, ctype, convert = typed
            call = "Brindle_Get" + _TYPES[kind].value
            byref = ctypes.byref
            owner = self._owner

            def get() -> Value:
                out = ctype()
                status = fn(handle, encoded, byref(out))
                if status:
                    raise _owner_error(owner, status, call, name)
                return convert(out.value) if convert else out.value
        elif kind == _COMMAND:
            def get() -> Value:
                raise FeatureTypeError(0, "get", "%s is a command: it has no value (execute it)" % name, name)
        else:
            fn, call = {_ENUMERATION: (lib.Brindle_GetEnumeration, "Brindle_GetEnumeration"),
                        _STRING: (lib.Brindle_GetString, "Brindle_GetString")}.get(
                kind, (lib.Brindle_GetFeatureValue, "Brindle_GetFeatureValue"))

            def get() -> Value:
                return _text(lambda b, n, k: int(fn(handle, encoded, b, n, k)), call, feature=name)
        self._getters[name] = get
        return get

    # ---- the mapping ------------------------------------------------------------------------
    def __getitem__(self, name: str) -> Value:
        get = self._getters.get(name)
        if get is None:
            get = self._getter(name)
        return get()

    def __setitem__(self, name: str, value: Value) -> None:
        encoded, kind = self._kind(name)
        lib = _lib.lib()
        h = self._h()
        if kind == _INTEGER and isinstance(value, (int, bool)):
            status, call = lib.Brindle_SetInteger(h, encoded, int(value)), "Brindle_SetInteger"
        elif kind == _INTEGER and isinstance(value, float) and value.is_integer():
            status, call = lib.Brindle_SetInteger(h, encoded, int(value)), "Brindle_SetInteger"
        elif kind == _FLOAT and isinstance(value, (int, float)) and not isinstance(value, bool):
            status, call = lib.Brindle_SetFloat(h, encoded, float(value)), "Brindle_SetFloat"
        elif kind == _ENUMERATION and isinstance(value, str):
            status, call = lib.Brindle_SetEnumeration(h, encoded, value.encode("utf-8")), "Brindle_SetEnumeration"
        elif kind == _ENUMERATION and isinstance(value, int) and not isinstance(value, bool):
            status, call = lib.Brindle_SetEnumerationValue(h, encoded, value), "Brindle_SetEnumerationValue"
        elif kind == _BOOLEAN and isinstance(value, (bool, int)):
            status, call = lib.Brindle_SetBoolean(h, encoded, 1 if value else 0), "Brindle_SetBoolean"
        elif kind == _STRING and isinstance(value, str):
            status, call = lib.Brindle_SetString(h, encoded, value.encode("utf-8")), "Brindle_SetString"
        elif isinstance(value, str) and kind not in (_INTEGER, _FLOAT, _BOOLEAN):
            status, call = lib.Brindle_SetFeatureValue(h, encoded, value.encode("utf-8")), "Brindle_SetFeatureValue"
        else:
            t = self.type(name).value
            raise FeatureTypeError(0, "set", "%s is a%s %s feature; %r does not fit" %
                                   (name, "n" if t[0] in "AEIO" else "", t, value), name)
        self._check(call, status, name)

    def _all_names(self) -> List[str]:
        if self._names is None:
            self._names = _lines(self._list(None, LIST_FLAT))
            self._name_set = frozenset(self._names)
        return self._names

    def __iter__(self) -> Iterator[str]:
        return iter(self._all_names())

    def __len__(self) -> int:
        return len(self._all_names())

    def __contains__(self, name: object) -> bool:
        if not isinstance(name, str):
            return False
        self._all_names()
        return name in self._name_set

    def __repr__(self) -> str:
        owner = self._owner()
        try:
            count = "%d features" % len(self) if owner is not None else "camera gone"
        except (ValueError, _lib.BrindleError):
            count = "camera closed"
        return "<Features of %r: %s>" % (owner, count)

    def snapshot(self) -> Dict[str, Value]:
        """Every feature that can be read now with its value; commands and features that cannot be
        read now (not available, write-only) are left out."""
        values: Dict[str, Value] = {}
        for name in self:
            try:
                values[name] = self[name]
            except (FeatureTypeError, AccessError):
                continue
        return values

    # ---- typed getters ----------------------------------------------------------------------
    def _typed_get(self, name: str, kinds: Tuple[int, ...], what: str) -> Value:
        kind = self._kind(name)[1]
        if kind not in kinds:
            raise FeatureTypeError(0, "get_" + what, "%s is a %s feature, not %s" %
                                   (name, self.type(name).value, what), name)
        return self[name]

    def get_int(self, name: str) -> int:
        """An Integer feature's value (FeatureTypeError for any other type)."""
        value = self._typed_get(name, (_INTEGER,), "int")
        assert isinstance(value, int)
        return value

    def get_float(self, name: str) -> float:
        """A Float feature's value (FeatureTypeError for any other type)."""
        value = self._typed_get(name, (_FLOAT,), "float")
        assert isinstance(value, float)
        return value

    def get_str(self, name: str) -> str:
        """A String feature's value, or an Enumeration's entry name (FeatureTypeError otherwise)."""
        value = self._typed_get(name, (_STRING, _ENUMERATION), "str")
        assert isinstance(value, str)
        return value

    def get_bool(self, name: str) -> bool:
        """A Boolean feature's value (FeatureTypeError for any other type)."""
        value = self._typed_get(name, (_BOOLEAN,), "bool")
        assert isinstance(value, bool)
        return value

    def get_text(self, name: str) -> str:
        """Any feature's value as text (integers in decimal or as their representation asks, floats at
        full precision, enumerations by name, booleans 1/0, registers as hex bytes)."""
        encoded = _encode(name)
        lib = _lib.lib()
        h = self._h()
        return _text(lambda b, n, k: int(lib.Brindle_GetFeatureValue(h, encoded, b, n, k)), "Brindle_GetFeatureValue",
                     feature=name)

    def set_text(self, name: str, value: str) -> None:
        """Sets any feature from text, as the command-line tool's set does."""
        self._check("Brindle_SetFeatureValue",
                    _lib.lib().Brindle_SetFeatureValue(self._h(), _encode(name), str(value).encode("utf-8")), name)

    def node(self, name: str) -> Node:
        """The feature as an object with value, min, max, inc, unit, access and writable."""
        return Node(self, name, self.type(name))

    @contextlib.contextmanager
    def selected(self, selector: str, value: Value) -> Iterator["Features"]:
        """with cam.features.selected("TriggerSelector", "FrameStart"): ... sets the selector for the
        block and puts its former value back afterwards, also when the block raises."""
        former = self[selector]
        self[selector] = value
        try:
            yield self
        finally:
            self[selector] = former

    # ---- commands ---------------------------------------------------------------------------
    def execute(self, name: str, wait: bool = True, timeout: float = 5.0) -> None:
        """Runs a command and, unless wait is False, returns once the camera reports it done
        (BrindleTimeoutError after timeout seconds); the same default as the command-line tool."""
        encoded = _encode(name)
        self._check("Brindle_ExecuteCommand", _lib.lib().Brindle_ExecuteCommand(self._h(), encoded), name)
        deadline = time.monotonic() + timeout
        while wait and not self.is_done(name):
            if time.monotonic() > deadline:
                raise BrindleTimeoutError(0, "execute", "%s not done within %g s" % (name, timeout), name)
            time.sleep(0.01)

    def is_done(self, name: str) -> bool:
        """True once the camera has done the command last executed."""
        done = ctypes.c_uint8()
        self._check("Brindle_IsCommandDone",
                    _lib.lib().Brindle_IsCommandDone(self._h(), _encode(name), ctypes.byref(done)), name)
        return bool(done.value)

    def invalidate(self, name: Optional[str] = None) -> None:
        """Forgets cached register values (of name and what depends on it, or all)."""
        self._check("Brindle_InvalidateFeatures",
                    _lib.lib().Brindle_InvalidateFeatures(self._h(), _encode(name) if name else None), name)

    # ---- description and tree ---------------------------------------------------------------
    def _feature_text(self, name: str, which: int) -> str:
        encoded = _encode(name)
        lib = _lib.lib()
        h = self._h()
        return _text(lambda b, n, k: int(lib.Brindle_GetFeatureText(h, encoded, which, b, n, k)),
                     "Brindle_GetFeatureText", feature=name)

    def describe(self, name: str) -> FeatureDescription:
        """The feature's description, access mode and range now."""
        self._kind(name)  # an unknown name is a FeatureNotFoundError
        info = _lib.FeatureInfo()
        self._check("Brindle_DescribeFeature",
                    _lib.lib().Brindle_DescribeFeature(self._h(), _encode(name), ctypes.byref(info)), name)
        kind = _TYPES[info.nType] if info.nType < len(_TYPES) else FeatureType.OTHER
        lo: Optional[Union[int, float]] = None
        hi: Optional[Union[int, float]] = None
        inc: Optional[Union[int, float]] = None
        if info.nFlags & FLAG_HAS_RANGE:
            if kind == FeatureType.FLOAT:
                lo, hi = info.dMin, info.dMax
                inc = info.dInc if info.nFlags & FLAG_HAS_FLOAT_INC else None
            else:
                lo, hi, inc = info.nMin, info.nMax, info.nInc
        entries = []
        if kind == FeatureType.ENUMERATION:
            for line in _lines(self._feature_text(name, TEXT_ENTRIES)):
                symbolic, value, available = (line.split("\t") + ["", "0"])[:3]
                entries.append(Entry(symbolic, int(value, 0), available == "1"))
        return FeatureDescription(
            name=name, type=kind, node_type=self._feature_text(name, TEXT_NODE_TYPE),
            access=_ACCESS[info.nAccessMode] if info.nAccessMode < len(_ACCESS) else AccessMode.NA,
            visibility=_VISIBILITY[info.nVisibility] if info.nVisibility < len(_VISIBILITY) else Visibility.INVISIBLE,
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
        h = self._h()
        return _text(lambda b, n, k: int(lib.Brindle_ListFeatures(h, encoded, mode, b, n, k)),
                     "Brindle_ListFeatures", 64 * 1024, category)

    def names(self, category: Optional[str] = None) -> List[str]:
        """Every feature below category (the root when None), once each, without the categories."""
        if category is None:
            return list(self._all_names())
        return _lines(self._list(category, LIST_FLAT))

    def tree(self, category: Optional[str] = None) -> Iterator[Tuple[int, str]]:
        """(depth, name) for category and everything below it, categories included, in the order
        of the description; depth 0 is category itself (the root category when None)."""
        for line in self._list(category, LIST_TREE).split("\n"):
            if line:
                stripped = line.lstrip("\t")
                yield len(line) - len(stripped), stripped

    def children(self, category: str) -> List[str]:
        """The features and categories directly below category."""
        return _lines(self._feature_text(category, TEXT_CHILDREN))

    # ---- configuration ----------------------------------------------------------------------
    def save(self, path: PathArg) -> None:
        """Writes the streamable features to path in the text form GenICam tools exchange."""
        fn, arg = _lib.path_call("Brindle_SaveFeatures", path)
        self._check("Brindle_SaveFeatures", fn(self._h(), arg))

    def save_text(self) -> str:
        """The text save() would write."""
        lib = _lib.lib()
        h = self._h()
        return _text(lambda b, n, k: int(lib.Brindle_SaveFeaturesToText(h, b, n, k)), "Brindle_SaveFeaturesToText",
                     64 * 1024)

    def _load(self, call: str, fn: Callable[..., int], arg: Union[bytes, str]) -> None:
        failed = ctypes.c_uint32()
        needed = ctypes.c_uint32()
        report = ctypes.create_string_buffer(64 * 1024)
        status = fn(self._h(), arg, ctypes.byref(failed), report, len(report), ctypes.byref(needed))
        if status == OK:
            return
        reason = _lib.last_error_text()
        if failed.value == 0:
            raise error_for(status, call, reason)
        failures: List[Tuple[str, str]] = []
        for line in _lines(report.value.decode("utf-8", "replace")):
            name, _, why = line.partition("\t")
            failures.append((name, why))
        raise ConfigurationError(status, call, reason, failures)

    def load(self, path: PathArg) -> None:
        """Applies a saved configuration; ConfigurationError lists the features that could not be set
        (the others are set and read back)."""
        fn, arg = _lib.path_call("Brindle_LoadFeatures", path)
        self._load("Brindle_LoadFeatures", fn, arg)

    def load_text(self, text: str) -> None:
        """Applies a configuration given as text (see load)."""
        self._load("Brindle_LoadFeaturesFromText", _lib.lib().Brindle_LoadFeaturesFromText, text.encode("utf-8"))
