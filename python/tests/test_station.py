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


@pytest.mark.skipif(not _lib.has("Brindle_CancelConnect"), reason="the library cannot cancel a connect yet")
def test_ctrl_c_ends_a_slow_first_connect_within_a_second(cameras: Cameras) -> None:
    # At 9600 baud on a line-rate camera the description takes about 40 s to download.
    slow = cameras(["--serial", "ST-SLOW", "--line-rate"])[0]
    timer = threading.Timer(1.0, lambda: os.kill(os.getpid(), signal.SIGINT))
    timer.start()
    started = time.monotonic()
    with pytest.raises(KeyboardInterrupt):
        brindle.Camera(slow.port)
    elapsed = time.monotonic() - started
    timer.cancel()
    assert elapsed < 2.0, elapsed  # the signal came after 1 s
    # The cancelled connect left the port free and cached nothing.
    with pytest.raises(KeyboardInterrupt):
        timer = threading.Timer(0.5, lambda: os.kill(os.getpid(), signal.SIGINT))
        timer.start()
        brindle.Camera(slow.port)
