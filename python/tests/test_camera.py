"""The package against virtual cameras: discovery, the handle's life, registers, link, upgrade, loss."""
from __future__ import annotations

import threading
from pathlib import Path

import pytest

import brindle

SCRATCH = 0x10000  # the virtual camera's scratch register


def test_discovery_finds_each_camera_once(cameras) -> None:
    a, b = cameras(["--serial", "PY-A", "--model", "M-A"], ["--serial", "PY-B"])
    found = brindle.discover([a.port, b.port])
    assert [(d.port, d.serial) for d in found] == [(a.port, "PY-A"), (b.port, "PY-B")]
    assert found[0].model == "M-A"
    assert a.port in brindle.ports() and b.port in brindle.ports()
    assert [d.serial for d in brindle.discover(b.port)] == ["PY-B"]
    assert brindle.version().count(".") == 3


def test_camera_by_port_serial_or_record(cameras) -> None:
    a, b = cameras(["--serial", "PY-A"], ["--serial", "PY-B"])
    with brindle.Camera(b.port) as cam:
        assert cam.device.serial == "PY-B" and cam.connected
    with brindle.Camera("PY-A") as cam:
        assert cam.device.port == a.port
    device = brindle.discover([a.port])[0]
    with brindle.Camera(device) as cam:
        assert cam.read(0x144, 5) == b"PY-A\0"
    with pytest.raises(brindle.NoDeviceError):
        brindle.Camera("NO-SUCH-SERIAL")


def test_registers_xml_and_link(camera) -> None:
    with brindle.Camera(camera.port) as cam:
        cam.write(SCRATCH, b"\x12\x34\x56\x78")
        assert cam.read(SCRATCH, 4) == b"\x12\x34\x56\x78"
        cam.write_u32(SCRATCH, 0xCAFEF00D)
        assert cam.read_u32(SCRATCH) == 0xCAFEF00D
        assert "<RegisterDescription" in cam.xml()
        assert cam.baudrate == 9600
        assert 115200 in cam.supported_baudrates
        cam.baudrate = 115200
        assert cam.baudrate == 115200
        cam.baudrate = "highest"
        assert cam.baudrate == max(cam.supported_baudrates)
        cam.serial_timeout = 500
        assert cam.serial_timeout == 500


def test_every_failure_raises_with_the_librarys_reason(camera) -> None:
    with brindle.Camera(camera.port) as cam:
        with pytest.raises(brindle.DeviceError) as refused:
            cam.read(0xFFFFFFF0, 4)
        assert refused.value.name == "CAML_STATUS_DEVICE_ERROR"
        assert refused.value.status == 0x80000100
        assert "OX_CamL_ReadMem" in refused.value.reason
        with pytest.raises(brindle.DeviceError) as timeout:
            cam.serial_timeout = 0
        assert "1..60000" in str(timeout.value)
        with pytest.raises(ValueError):
            cam.baudrate = 1234
    with pytest.raises(ValueError):
        cam.read(0, 4)  # closed


def test_the_handle_is_released_when_the_block_raises(camera) -> None:
    with pytest.raises(RuntimeError):
        with brindle.Camera(camera.port) as cam:
            handle = cam.handle
            raise RuntimeError("boom")
    assert not cam.connected
    # The port is free again: a second camera object connects at once.
    with brindle.Camera(camera.port) as again:
        assert again.connected and again.handle != 0
    assert handle != 0


def test_port_in_use_has_its_own_error(camera) -> None:
    with brindle.Camera(camera.port):
        device = brindle.discover([camera.port]) or None
        assert device is not None  # the saved list while a camera is connected
        with pytest.raises(brindle.PortInUseError):
            brindle.Camera(device[0])


def test_a_camera_left_at_another_rate_is_found(cameras) -> None:
    a, b = cameras(["--serial", "PY-R", "--check-host-baud"], ["--serial", "PY-S"])
    with brindle.Camera(a.port) as cam:
        cam.baudrate = 115200
    # A new process would start at 9600; the rates asked for find it on both ports' probes.
    found = brindle.discover([a.port, b.port], rates=[9600, 115200])
    assert sorted(d.serial for d in found) == ["PY-R", "PY-S"]
    assert [d.serial for d in brindle.discover([a.port, b.port], first_rate=115200)][0] == "PY-R"
    assert [d.serial for d in brindle.discover([a.port, b.port], rates=[9600])] == ["PY-S"]
    assert brindle.busy_ports() == []
    with pytest.raises(ValueError):
        brindle.discover(rates=[1234])


def test_link_loss_calls_back_on_the_notice_thread(camera) -> None:
    lost = threading.Event()
    seen = {}
    with brindle.Camera(camera.port) as cam:
        def on_lost(c: brindle.Camera) -> None:
            seen["thread"] = threading.current_thread()
            seen["camera"] = c
            lost.set()
        cam.on_link_lost(on_lost)
        camera.unplug()
        assert lost.wait(15), "no link-loss notice"
        assert seen["camera"] is cam
        assert seen["thread"] is not threading.main_thread()
        assert not cam.connected


def test_upgrade_yields_progress_to_100(cameras, tmp_path: Path) -> None:
    cam_proc = cameras(["--serial", "PY-U", "--upgrade-flash-ms", "300"])[0]
    firmware = tmp_path / "fw.bin"
    firmware.write_bytes(bytes(range(256)) * 20)
    with brindle.Camera(cam_proc.port) as cam:
        cam.baudrate = 115200
        progress = list(cam.upgrade(str(firmware), timeout=60, poll=0.05))
    assert progress[-1] == 100
    assert progress == sorted(progress)


def test_upgrade_error_carries_the_cameras_number(cameras, tmp_path: Path) -> None:
    cam_proc = cameras(["--serial", "PY-E", "--upgrade-error", "7@60"])[0]
    firmware = tmp_path / "fw.bin"
    firmware.write_bytes(b"\x5a" * 3000)
    with brindle.Camera(cam_proc.port) as cam:
        with pytest.raises(brindle.UpgradeError) as failed:
            for _ in cam.upgrade(str(firmware), timeout=60, poll=0.05):
                pass
        assert failed.value.camera_error == 7
        with pytest.raises(FileNotFoundError):
            list(cam.upgrade(str(tmp_path / "missing.bin")))


def test_a_missing_library_names_what_was_tried(monkeypatch, tmp_path: Path) -> None:
    import subprocess
    import sys
    env = {"BRINDLE_LIBRARY": str(tmp_path / "nowhere.so"), "PATH": "/usr/bin:/bin",
           "PYTHONPATH": str(Path(brindle.__file__).resolve().parent.parent), "LD_LIBRARY_PATH": ""}
    run = subprocess.run([sys.executable, "-c", "import brindle; brindle.ports()"], env=env,
                         capture_output=True, text=True)
    assert run.returncode != 0
    assert "nowhere.so (no such file)" in run.stderr and "BRINDLE_LIBRARY" in run.stderr
