"""Features by name through the package, against the virtual camera's description."""
from __future__ import annotations

from collections.abc import Mapping
from pathlib import Path
from typing import Iterator, Tuple, Type

import pytest

import brindle
from conftest import VirtualCamera


@pytest.fixture
def cam(camera: VirtualCamera) -> Iterator[brindle.Camera]:
    with brindle.Camera(camera.port) as c:
        yield c


def test_values_come_back_as_python_types(cam: brindle.Camera) -> None:
    f = cam.features
    cases = [("Width", int), ("ExposureTime", float), ("PixelFormat", str), ("ReverseX", bool),
             ("DeviceModelName", str)]
    for name, kind in cases:
        assert type(f[name]) is kind, name
    assert f["DeviceSerialNumber"] == "PY-1"


def test_features_are_a_mapping_of_features_not_categories(cam: brindle.Camera) -> None:
    f = cam.features
    assert isinstance(f, Mapping)
    names = list(f)
    assert len(f) == len(names) == len(f.keys()) == len(set(names))
    categories = {name for depth, name in f.tree() if f.type(name) is brindle.FeatureType.CATEGORY}
    assert "ImageFormatControl" in categories and not categories & set(names)
    assert "Width" in f and "ImageFormatControl" not in f and "NoSuchFeature" not in f
    assert "Width" in f.keys() and ("Width", f["Width"]) in f.items()
    snapshot = f.snapshot()
    assert snapshot["Width"] == f["Width"] and "AcquisitionStart" not in snapshot  # a command has no value
    assert f.get("NoSuchFeature", 7) == 7 and f.get("Width") == f["Width"]
    assert "%d features" % len(f) in repr(f)


def test_typed_getters_refuse_other_types(cam: brindle.Camera) -> None:
    f = cam.features
    assert f.get_int("Width") == f["Width"] and f.get_float("ExposureTime") == f["ExposureTime"]
    assert f.get_str("PixelFormat") == "Mono8" and f.get_str("DeviceModelName") == f["DeviceModelName"]
    assert f.get_bool("ReverseX") is False
    wrong = [(f.get_int, "ExposureTime"), (f.get_int, "ReverseX"), (f.get_float, "Width"),
             (f.get_str, "Width"), (f.get_bool, "Width"), (f.get_int, "PixelFormat")]
    for getter, name in wrong:
        with pytest.raises(brindle.FeatureTypeError) as refused:
            getter(name)
        assert isinstance(refused.value, TypeError) and refused.value.feature == name


def test_set_and_read_back_each_type(cam: brindle.Camera) -> None:
    f = cam.features
    f["Width"] = 640
    f["ExposureTime"] = 2500.0
    f["PixelFormat"] = "Mono12"
    f["ReverseX"] = True
    f["DeviceUserID"] = "line-3"
    assert (f["Width"], f["PixelFormat"], f["ReverseX"], f["DeviceUserID"]) == (640, "Mono12", True, "line-3")
    assert f["ExposureTime"] == pytest.approx(2500.0, rel=0.01)
    mono8 = next(e.value for e in f.describe("PixelFormat").entries if e.symbolic == "Mono8")
    f["PixelFormat"] = mono8  # an entry's value sets it too
    assert f["PixelFormat"] == "Mono8"
    f.set_text("Width", "0x200")
    assert f.get_text("Width") == "512"


def test_errors_are_the_exceptions_callers_catch(cam: brindle.Camera) -> None:
    f = cam.features
    d = f.describe("Width")
    assert d.max is not None and d.inc is not None
    cases: list[Tuple[str, object, Type[BaseException], Tuple[Type[BaseException], ...]]] = [
        # feature, value (None: a read), the package's class, the built-in ones it also is
        ("NoSuchFeature", None, brindle.FeatureNotFoundError, (KeyError, LookupError)),
        ("NoSuchFeature", 1, brindle.FeatureNotFoundError, (KeyError,)),
        ("Width", d.max + d.inc, brindle.BadParameterError, (ValueError,)),
        ("PixelFormat", "NoSuchFormat", brindle.BadParameterError, (ValueError,)),
        ("Width", "wide", brindle.FeatureTypeError, (TypeError,)),
        ("AcquisitionStart", None, brindle.FeatureTypeError, (TypeError,)),
        ("DeviceModelName", "mine", brindle.AccessError, (brindle.UnsupportedError,)),
        ("BalanceWhiteAuto", None, brindle.AccessError, ()),
    ]
    for name, value, cls, builtins in cases:
        with pytest.raises(cls) as raised:
            if value is None:
                f[name]
            else:
                f[name] = value  # type: ignore[assignment]
        error = raised.value
        assert isinstance(error, brindle.BrindleError) and all(isinstance(error, b) for b in builtins), (name, value)
        assert error.feature == name and name in str(error), (name, value)
        assert not isinstance(error, KeyError) or cls is brindle.FeatureNotFoundError
    with pytest.raises(brindle.FeatureNotFoundError) as missing:
        f["NoSuchFeature"]
    assert "no such feature" in missing.value.last_error and str(missing.value).startswith("Brindle_")
    assert str(d.max) in str(pytest.raises(ValueError, f.__setitem__, "Width", d.max + d.inc).value)


def test_description_node_and_tree(cam: brindle.Camera) -> None:
    f = cam.features
    d = f.describe("Width")
    assert (d.type, d.access, d.unit, d.streamable) == (brindle.FeatureType.INTEGER, brindle.AccessMode.RW, "px", True)
    assert d.type.value == "Integer" and d.access == "RW" and d.visibility is brindle.Visibility.BEGINNER
    assert d.min is not None and d.max is not None and d.min < d.max and d.inc is not None and d.inc >= 1
    width = f.node("Width")
    assert (width.min, width.max, width.inc, width.unit) == (d.min, d.max, d.inc, "px")
    assert width.access is brindle.AccessMode.RW and width.writable and width.value == f["Width"]
    width.value = 320
    assert f["Width"] == 320 and repr(width) == "<Node Width: Integer>"
    assert f.node("DeviceModelName").writable is False
    pixel = f.describe("PixelFormat")
    assert pixel.type is brindle.FeatureType.ENUMERATION and "Mono8" in [e.symbolic for e in pixel.entries]
    tree = list(f.tree())
    assert tree[0] == (0, "Root")
    assert "ImageFormatControl" in [name for depth, name in tree if depth == 1]
    assert "Width" in f.children("ImageFormatControl")
    assert "Width" in f.names("ImageFormatControl") and f.names() == list(f)


def test_selectors_and_commands(cam: brindle.Camera) -> None:
    f = cam.features
    f["TriggerSelector"] = "AcquisitionStart"
    with f.selected("TriggerSelector", "FrameStart"):
        assert f["TriggerSelector"] == "FrameStart"
        f["TriggerMode"] = "On"
    assert f["TriggerSelector"] == "AcquisitionStart"  # put back
    f["TriggerMode"] = "Off"
    with pytest.raises(RuntimeError):
        with f.selected("TriggerSelector", "FrameStart"):
            assert f["TriggerMode"] == "On"  # each selector value has its own register
            raise RuntimeError("boom")
    assert (f["TriggerSelector"], f["TriggerMode"]) == ("AcquisitionStart", "Off")
    assert "TriggerMode" in f.describe("TriggerSelector").selected
    f.execute("AcquisitionStart")  # waits by default, as the command-line tool does
    assert f["AcquisitionActive"] is True
    f.execute("AcquisitionStop", wait=False)
    f.execute("AcquisitionStop")
    assert f["AcquisitionActive"] is False


def test_raw_writes_need_an_invalidate(cam: brindle.Camera) -> None:
    f = cam.features
    f["Width"] = 640
    payload = f.get_int("PayloadSize")
    assert payload > 0
    f["Width"] = 320
    assert f["PayloadSize"] == payload // 2  # the width change invalidated it
    f.invalidate()
    f.invalidate("Width")


def test_configuration_round_trip_and_failures(cam: brindle.Camera, tmp_path: Path) -> None:
    f = cam.features
    f["Width"] = 512
    f["PixelFormat"] = "Mono10"
    saved = tmp_path / "camera.txt"
    f.save(saved)  # a path object
    text = saved.read_text()
    assert "Width\t512" in text and text.startswith("#")
    f["Width"] = 256
    f["PixelFormat"] = "Mono8"
    f.load(saved)
    assert (f["Width"], f["PixelFormat"]) == (512, "Mono10")
    f["Width"] = 256
    f.load(str(saved))
    assert f["Width"] == 512
    with pytest.raises(brindle.ConfigurationError) as partial:
        f.load_text("# test\nWidth\t1024\nNoSuchFeature\t1\nPixelFormat\tNoSuchFormat\n")
    failed = [name for name, _ in partial.value.failures]
    assert failed == ["NoSuchFeature", "PixelFormat"]
    assert f["Width"] == 1024  # the good line was applied
    assert f.save_text().count("\n") > 5
    with pytest.raises(brindle.FileError):
        f.load(tmp_path / "missing.txt")


def test_wide_path_exports_reach_a_folder_the_ansi_code_page_cannot_name(cam: brindle.Camera, tmp_path: Path) -> None:
    import ctypes
    from brindle import _lib
    folder = tmp_path / "Brindl\u00e9-\u65e5\u672c"
    folder.mkdir()
    target = folder / "camera-\u00e9.txt"
    lib = _lib.lib()
    cam.features["Width"] = 512
    assert lib.Brindle_SaveFeaturesW(cam._require(), str(target)) == 0, _lib.last_error_text()
    assert "Width\t512" in target.read_text()
    cam.features["Width"] = 256
    failed = ctypes.c_uint32()
    assert lib.Brindle_LoadFeaturesW(cam._require(), str(target), ctypes.byref(failed), None, 0, None) == 0
    assert cam.features["Width"] == 512
    assert lib.Brindle_SaveFeaturesW(cam._require(), "a\ud800b") == 0x80000004  # no valid text
    cam.features.save(folder / "via-package.txt")  # the package picks its form of the path itself
    assert (folder / "via-package.txt").exists()
