"""The package against virtual cameras: discovery, the handle's life, registers, link, upgrade, loss."""
from __future__ import annotations

import gc
import subprocess
import sys
import threading
import time
import weakref
from pathlib import Path
from typing import Dict, List

import pytest

import brindle
from conftest import Cameras, VirtualCamera

SCRATCH = 0x10000  # the virtual camera's scratch register


def test_discovery_finds_each_camera_once(cameras: Cameras) -> None:
    a, b = cameras(["--serial", "PY-A", "--model", "M-A"], ["--serial", "PY-B"])
    found = brindle.discover([a.port, b.port])
    assert [(d.port, d.serial) for d in found] == [(a.port, "PY-A"), (b.port, "PY-B")]
    assert found[0].model == "M-A"
    assert a.port in brindle.ports() and b.port in brindle.ports()
    assert [d.serial for d in brindle.discover(b.port)] == ["PY-B"]
    assert brindle.version().count(".") == 3


def test_camera_by_port_serial_or_record(cameras: Cameras) -> None:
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


def test_registers_xml_and_link(camera: VirtualCamera) -> None:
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
        cam.set_baudrate("highest")
        assert cam.baudrate == max(cam.supported_baudrates)
        cam.serial_timeout = 500
        assert cam.serial_timeout == 500


def test_every_failure_raises_with_the_librarys_reason(camera: VirtualCamera) -> None:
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


def test_the_handle_is_released_when_the_block_raises(camera: VirtualCamera) -> None:
    with pytest.raises(RuntimeError):
        with brindle.Camera(camera.port) as cam:
            handle = cam.handle
            raise RuntimeError("boom")
    assert not cam.connected
    # The port is free again: a second camera object connects at once.
    with brindle.Camera(camera.port) as again:
        assert again.connected and again.handle != 0
    assert handle != 0


def test_port_in_use_has_its_own_error(camera: VirtualCamera) -> None:
    with brindle.Camera(camera.port):
        device = brindle.discover([camera.port]) or None
        assert device is not None  # the saved list while a camera is connected
        with pytest.raises(brindle.PortInUseError):
            brindle.Camera(device[0])


def test_a_camera_left_at_another_rate_is_found(cameras: Cameras) -> None:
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


def test_link_loss_calls_back_on_the_notice_thread(camera: VirtualCamera) -> None:
    lost = threading.Event()
    seen: Dict[str, object] = {}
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


@pytest.mark.parametrize("loss, closed_by", [(False, "owner"), (True, "owner"), (True, "callback")])
def test_a_closed_cameras_loss_callback_goes_once_nothing_can_call_it(camera: VirtualCamera, loss: bool,
                                                                      closed_by: str) -> None:
    gc.disable()  # the C callback object must go by reference counts alone
    try:
        cam = brindle.Camera(camera.port)
        in_notice, closed = threading.Event(), threading.Event()
        events: List[str] = []

        def on_lost(c: brindle.Camera) -> None:
            in_notice.set()
            if closed_by == "callback":
                c.close()  # returns although the library is inside this very notice
                closed.set()
            else:
                time.sleep(0.3)  # close() on the owner's thread comes meanwhile
            events.append("notice ended")
        cam.on_link_lost(on_lost)
        callback = weakref.ref(cam._callback)
        if loss:
            camera.unplug()
            assert in_notice.wait(15), "no link-loss notice"
        if closed_by == "owner":
            cam.close()
            events.append("closed")
            # The notice under way ended before close() returned; the object went then.
            assert events == (["notice ended", "closed"] if loss else ["closed"])
            assert callback() is None
        else:
            assert closed.wait(10) and cam.closed
            # Still running when close() returned: kept, never freed under the notice's feet.
            assert callback() is not None
        del cam
    finally:
        gc.enable()


def firmware(tmp_path: Path, size: int) -> Path:
    path = tmp_path / "fw.bin"
    path.write_bytes(bytes(range(256)) * (size // 256) + b"\x5a" * (size % 256))
    return path


def test_upgrade_starts_at_once_and_reports_progress_to_100(cameras: Cameras, tmp_path: Path) -> None:
    cam_proc = cameras(["--serial", "PY-U", "--upgrade-flash-ms", "300"])[0]
    fw = firmware(tmp_path, 5120)
    with brindle.Camera(cam_proc.port) as cam:
        cam.baudrate = 115200
        with pytest.raises(FileNotFoundError):
            cam.upgrade(tmp_path / "missing.bin")  # at the call, not at the first iteration
        up = cam.upgrade(fw, timeout=60, poll=0.05)
        with pytest.raises(brindle.UpgradeBusyError):
            cam.upgrade(fw)  # it is under way already, nobody iterated yet
        assert up.total == 5120 and up.phase in ("transfer", "camera")
        progress = list(up)
        assert progress[-1] == 100 and progress == sorted(progress)
        assert (up.percent, up.sent, up.phase, up.done) == (100, 5120, "done", True)
        assert up.cancel() is False and "done" in repr(up)


def test_only_cancel_or_ctrl_c_stop_an_upgrade_and_only_while_sending(cameras: Cameras, tmp_path: Path) -> None:
    # Answers delayed by 300 ms once armed (after the connect): the transfer of 8 packets is seen.
    slow, flashing = cameras(["--serial", "PY-C", "--delay-ms", "300", "--hold-faults"],
                             ["--serial", "PY-F", "--upgrade-flash-ms", "1500"])
    fw = firmware(tmp_path, 8 * 980)
    with brindle.Camera(slow.port) as cam:
        slow.arm_faults()
        up = cam.upgrade(fw, timeout=60, poll=0.05)
        seen = next(iter(up))
        assert seen < 50 and up.phase == "transfer" and up.sent < up.total
        for percent in up:
            break  # leaving the loop does not cancel
        with pytest.raises(RuntimeError):
            for percent in up:
                raise RuntimeError("a progress handler failed")  # nor does an exception in the loop
        assert up.poll() < 50 and not up.done
        started = time.monotonic()
        assert up.cancel() is True
        with pytest.raises(brindle.UpgradeCancelled) as cancelled:
            up.wait()
        assert time.monotonic() - started < 5 and up.phase == "cancelled"
        assert "may need another upgrade" in str(cancelled.value) and cancelled.value.phase == "transfer"
        with pytest.raises(KeyboardInterrupt):
            with cam.upgrade(fw, timeout=60, poll=0.05) as again:
                raise KeyboardInterrupt  # Ctrl-C while the file is sent cancels
        with pytest.raises(brindle.UpgradeCancelled):
            again.wait()
    with brindle.Camera(flashing.port) as cam:
        cam.baudrate = 115200
        up = cam.upgrade(fw, timeout=60, poll=0.05)
        while up.poll() < 50:
            time.sleep(0.02)
        with pytest.raises(KeyboardInterrupt):
            with up:
                raise KeyboardInterrupt  # the camera writes its flash: nothing stops it
        assert up.cancel() is False
        del up  # nor does dropping the object
        gc.collect()
        progress = ctypes_progress(cam)
        assert progress == 100


def test_reconnect_waits_for_an_upgrade_under_way(cameras: Cameras, tmp_path: Path) -> None:
    cam_proc = cameras(["--serial", "PY-W", "--upgrade-flash-ms", "1000"])[0]
    with brindle.Camera(cam_proc.port) as cam:
        cam.baudrate = 115200
        up = cam.upgrade(firmware(tmp_path, 3000), timeout=60, poll=0.05)
        assert not up.done
        cam.reconnect()  # not refused, and not in the upgrade's way: it comes after
        assert up.poll() == 100
        assert up.phase == "done" and cam.connected and cam.read(0x144, 5) == b"PY-W\0"


def ctypes_progress(cam: brindle.Camera, limit: float = 30) -> int:
    """The library's own progress once the upgrade has ended, without an Upgrade object."""
    import ctypes
    from brindle import _lib
    value = ctypes.c_uint32()
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        status = _lib.lib().OX_CamL_GetUpgradeProcess(cam._require(), ctypes.byref(value))
        if status != 0 or value.value >= 100:
            return int(value.value) if status == 0 else -1
        time.sleep(0.05)
    return int(value.value)


def test_upgrade_failure_names_its_phase_and_the_cameras_number(cameras: Cameras, tmp_path: Path) -> None:
    cam_proc = cameras(["--serial", "PY-E", "--upgrade-error", "7@60"])[0]
    with brindle.Camera(cam_proc.port) as cam:
        with pytest.raises(brindle.UpgradeError) as failed:
            for _ in cam.upgrade(firmware(tmp_path, 3000), timeout=60, poll=0.05):
                pass
        assert failed.value.camera_error == 7 and failed.value.phase == "camera"
        assert "camera error number 7" in str(failed.value)


def test_a_missing_library_names_what_was_tried(tmp_path: Path) -> None:
    env = {"BRINDLE_LIBRARY": str(tmp_path / "nowhere.so"), "PATH": "/usr/bin:/bin",
           "PYTHONPATH": str(Path(brindle.__file__).resolve().parent.parent), "LD_LIBRARY_PATH": ""}
    script = "import brindle\ntry:\n    brindle.ports()\nexcept brindle.BrindleError as e:\n    raise SystemExit(str(e))"
    run = subprocess.run([sys.executable, "-c", script], env=env,
                         capture_output=True, text=True)
    assert run.returncode != 0
    assert "nowhere.so (no such file)" in run.stderr and "BRINDLE_LIBRARY" in run.stderr


def test_a_dropped_camera_frees_its_port_at_once(camera: VirtualCamera) -> None:
    gc.disable()  # no help from the cycle collector: reference counts alone must free it
    try:
        cam = brindle.Camera(camera.port)
        assert cam.features.get_int("Width") > 0
        cam.on_link_lost(lambda c: None)
        cam.on_reconnected(lambda c: None)
        ref = weakref.ref(cam)
        with pytest.warns(ResourceWarning, match="not closed"):
            del cam
        assert ref() is None
        with brindle.Camera(camera.port) as again:  # no PortInUseError
            assert again.connected
            features = again.features
        with pytest.raises(ValueError):
            features["Width"]  # closed
        assert "closed" in repr(again) and "closed" in repr(features)
    finally:
        gc.enable()


def test_a_silent_camera_times_out_then_the_link_is_lost(camera: VirtualCamera) -> None:
    lost = threading.Event()
    with brindle.Camera(camera.port) as cam:
        f = cam.features
        assert "Width" in f and len(f) > 10
        cam.on_link_lost(lambda c: lost.set())
        cam.serial_timeout = 200
        camera.unplug()
        # Nothing of this asks the camera.
        assert "Width" in f and len(f) > 10 and "Features of" in repr(f) and "PY-1" in repr(cam)
        f.invalidate()
        with pytest.raises(brindle.DeviceTimeoutError) as silent:
            f["Width"]
        assert isinstance(silent.value, TimeoutError) and not isinstance(silent.value, ValueError)
        assert silent.value.feature == "Width" and "-10004" in silent.value.last_error
        assert lost.wait(15), "no link-loss notice"
        with pytest.raises(brindle.LinkLostError) as gone:
            cam.read(SCRATCH, 4)
        assert isinstance(gone.value, ConnectionError)


def test_ports_held_elsewhere_or_missing_say_so(camera: VirtualCamera, tmp_path: Path) -> None:
    holder = subprocess.Popen(
        [sys.executable, "-c", "import fcntl, os, sys; fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY); "
         "fcntl.flock(fd, fcntl.LOCK_EX); print('held', flush=True); sys.stdin.read()", camera.port],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        assert holder.stdout is not None and holder.stdout.readline().strip() == "held"
        with pytest.raises(brindle.PortInUseError) as busy:
            brindle.Camera(camera.port)
        assert camera.port in str(busy.value)
    finally:
        holder.kill()
        holder.wait()
    missing = str(tmp_path / "ttyNOTHERE")
    with pytest.raises(brindle.NoDeviceError) as absent:
        brindle.Camera(missing)
    assert missing in str(absent.value) and ("does not exist" in str(absent.value) or "unknown" in str(absent.value))
    with pytest.raises(brindle.NoDeviceError) as nobody:
        brindle.Camera("NO-SUCH-SERIAL")
    assert "NO-SUCH-SERIAL" in str(nobody.value) and camera.port in str(nobody.value)
