"""A station of several cameras: the camera asked for, discovery at any time, reconnects, Ctrl-C."""
from __future__ import annotations

import os
import signal
import threading
import time
from typing import List

import pytest

import brindle
from brindle import _lib
from conftest import Cameras, VirtualCamera

needs_station = pytest.mark.skipif(not _lib.has("Brindle_DiscoverCameras") or not _lib.has("Brindle_CreateHandleFor"),
                                   reason="the library has no discovery with its own arguments yet")


@needs_station
def test_the_camera_asked_for_is_opened_while_others_are_open(cameras: Cameras) -> None:
    a, b, c = cameras(["--serial", "ST-1"], ["--serial", "ST-2"], ["--serial", "ST-3"])
    with brindle.Camera("ST-1") as one:
        assert one.device.port == a.port
        with brindle.Camera("ST-3") as three:  # not the saved list's first record
            assert three.device.serial == "ST-3" and three.read(0x144, 5) == b"ST-3\0"
            with brindle.Camera(b.port) as two:
                assert two.device.serial == "ST-2"
        seen: List[List[str]] = []

        def discover() -> None:
            seen.append(sorted(d.serial for d in brindle.discover()))
        threads = [threading.Thread(target=discover) for _ in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        assert seen == [["ST-1", "ST-2", "ST-3"]] * 4  # the open one is reported from its handle
        with pytest.raises(brindle.PortInUseError):
            brindle.Camera(a.port)  # held by `one`
    with pytest.raises(brindle.NoDeviceError) as nobody:
        brindle.Camera("ST-9")
    assert "ST-9" in str(nobody.value)


@pytest.mark.skipif(not _lib.has("Brindle_Reconnect"), reason="the library cannot connect a handle again yet")
def test_reconnect_by_itself_after_a_loss(camera: VirtualCamera) -> None:
    lost, back = threading.Event(), threading.Event()
    with brindle.Camera(camera.port, reconnect=True) as cam:
        cam.on_link_lost(lambda c: lost.set())
        cam.on_reconnected(lambda c: back.set())
        cam.write_u32(0x10000, 0x5A5A5A5A)
        camera.unplug()
        assert lost.wait(15), "no link-loss notice"
        time.sleep(0.5)  # the reconnect loop's first attempt (after 0.2 s) is under way or failed
        with pytest.raises(brindle.LinkLostError):
            cam.read_u32(0x10000)
        camera.replug()
        assert back.wait(20), "not reconnected"
        assert cam.connected and cam.read_u32(0x10000) == 0x5A5A5A5A
        cam.reconnect()  # by hand, on a connected camera, too
        assert cam.features.get_int("Width") > 0
        stats = cam.link_stats  # the handle's counters run on across its connections
        assert (stats.losses, stats.reconnects) == (1, 2), stats
        assert stats.timeouts > 0 and stats.exchanges > 0
        cam.read_u32(0x10000)
        assert cam.link_stats.exchanges > stats.exchanges


def interrupt_after(seconds: float) -> threading.Timer:
    """Ctrl-C for this process after seconds, as a terminal sends it."""
    timer = threading.Timer(seconds, lambda: os.kill(os.getpid(), signal.SIGINT))
    timer.start()
    return timer


def test_ctrl_c_ends_a_slow_first_connect_within_a_second(cameras: Cameras) -> None:
    # At 9600 baud on a line-rate camera the description takes about 40 s to download.
    slow = cameras(["--serial", "ST-SLOW", "--line-rate"])[0]
    seen: List[brindle.ConnectProgress] = []
    timer = interrupt_after(1.5)
    started = time.monotonic()
    with pytest.raises(KeyboardInterrupt):
        brindle.Camera(slow.port, progress=seen.append)
    elapsed = time.monotonic() - started
    timer.cancel()
    # The signal came after 1.5 s; the library stops at its next packet, up to a second later.
    assert elapsed < 3.0, elapsed
    # The callback ran on this thread while the description came in.
    loading = [p for p in seen if p.phase is brindle.ConnectPhase.DESCRIPTION]
    assert loading, seen
    assert all(p.bytes_total > 0 and 0 <= p.bytes_done <= p.bytes_total for p in loading), loading
    assert [p.bytes_done for p in loading] == sorted(p.bytes_done for p in loading)
    assert not loading[-1].from_cache and loading[-1].percent is not None and loading[-1].percent < 100
    # The cancelled connect left the port free and cached nothing; a handle whose connect was
    # cancelled stays usable and says how its connect ended.
    with brindle.Camera(slow.port, connect=False) as cam:
        timer = interrupt_after(0.5)
        with pytest.raises(KeyboardInterrupt):
            cam.connect()  # downloading again: nothing was cached
        timer.cancel()
        assert not cam.connected
        ended = cam.connect_progress
        assert ended.phase is brindle.ConnectPhase.IDLE and ended.result == 0x800000FF, ended  # connect failed
        stopper = ValueError("a progress handler failed")

        def fail(p: brindle.ConnectProgress) -> None:
            raise stopper
        with pytest.raises(ValueError) as failed:  # an exception from progress cancels too
            cam.connect(progress=fail)
        assert failed.value is stopper and not cam.connected


def test_connect_progress_tells_a_download_from_the_cache(camera: VirtualCamera) -> None:
    with brindle.Camera(camera.port) as cam:
        first = cam.connect_progress
        assert (first.phase, first.result, first.from_cache) == (brindle.ConnectPhase.IDLE, 0, False), first
        assert first.bytes_total > 0 and first.bytes_done == first.bytes_total
    with brindle.Camera(camera.port) as cam:
        again = cam.connect_progress
        assert (again.phase, again.result, again.from_cache) == (brindle.ConnectPhase.IDLE, 0, True), again
