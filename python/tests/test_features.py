"""Features by name through the package, against the virtual camera's description."""
from __future__ import annotations

from pathlib import Path

import pytest

import brindle
from brindle.features import ConfigurationError


@pytest.fixture
def cam(camera):  # type: ignore[no-untyped-def]
    with brindle.Camera(camera.port) as c:
        yield c


def test_values_come_back_as_python_types(cam) -> None:
    f = cam.features
    cases = [("Width", int), ("ExposureTime", float), ("PixelFormat", str), ("ReverseX", bool),
             ("DeviceModelName", str)]
    for name, kind in cases:
        assert type(f[name]) is kind, name
    assert f["DeviceSerialNumber"] == "PY-1"


def test_set_and_read_back_each_type(cam) -> None:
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


def test_refusals_name_the_feature_and_the_reason(cam) -> None:
    f = cam.features
    d = f.describe("Width")
    with pytest.raises(brindle.BadParameterError) as out_of_range:
        f["Width"] = d.max + d.inc
    assert "Width" in str(out_of_range.value) and str(d.max) in str(out_of_range.value)
    with pytest.raises(brindle.BadParameterError):
        f["PixelFormat"] = "NoSuchFormat"
    with pytest.raises(brindle.BadParameterError):
        f["NoSuchFeature"]
    with pytest.raises(TypeError):
        f["Width"] = "wide"
    with pytest.raises(brindle.UnsupportedError):
        f["DeviceModelName"] = "mine"  # read-only
    assert "NoSuchFeature" not in f and "Width" in f
    assert f.get("NoSuchFeature", 7) == 7


def test_description_and_tree(cam) -> None:
    f = cam.features
    d = f.describe("Width")
    assert (d.type, d.access, d.unit, d.streamable) == ("Integer", "RW", "px", True)
    assert d.min < d.max and d.inc >= 1
    pixel = f.describe("PixelFormat")
    assert pixel.type == "Enumeration" and "Mono8" in [e.symbolic for e in pixel.entries]
    tree = list(f.tree())
    assert tree[0] == (0, "Root")
    categories = [name for depth, name in tree if depth == 1]
    assert "ImageFormatControl" in categories
    assert "Width" in f.children("ImageFormatControl")
    assert "Width" in f.names("ImageFormatControl") and "Width" in list(f)


def test_selectors_and_commands(cam) -> None:
    f = cam.features
    f["TriggerSelector"] = "FrameStart"
    f["TriggerMode"] = "On"
    f["TriggerSelector"] = "AcquisitionStart"
    f["TriggerMode"] = "Off"
    f["TriggerSelector"] = "FrameStart"
    assert f["TriggerMode"] == "On"  # each selector value has its own register
    assert "TriggerMode" in f.describe("TriggerSelector").selected
    f.execute("AcquisitionStart", wait=True)
    assert f["AcquisitionActive"] is True
    f.execute("AcquisitionStop", wait=True)
    assert f["AcquisitionActive"] is False


def test_raw_writes_need_an_invalidate(cam) -> None:
    f = cam.features
    f["Width"] = 640
    assert f["PayloadSize"] > 0
    payload = f["PayloadSize"]
    f["Width"] = 320
    assert f["PayloadSize"] == payload // 2  # the width change invalidated it
    f.invalidate()
    f.invalidate("Width")


def test_configuration_round_trip_and_failures(cam, tmp_path: Path) -> None:
    f = cam.features
    f["Width"] = 512
    f["PixelFormat"] = "Mono10"
    saved = tmp_path / "camera.txt"
    f.save(str(saved))
    text = saved.read_text()
    assert "Width\t512" in text and text.startswith("#")
    f["Width"] = 256
    f["PixelFormat"] = "Mono8"
    f.load(str(saved))
    assert (f["Width"], f["PixelFormat"]) == (512, "Mono10")
    with pytest.raises(ConfigurationError) as partial:
        f.load_text("# test\nWidth\t1024\nNoSuchFeature\t1\nPixelFormat\tNoSuchFormat\n")
    failed = [name for name, _ in partial.value.failures]
    assert failed == ["NoSuchFeature", "PixelFormat"]
    assert f["Width"] == 1024  # the good line was applied
    assert f.save_text().count("\n") > 5
