"""Raw serial sessions from Python, against the virtual camera's ASCII mode."""
from __future__ import annotations

import os
import signal
import threading
import time
from typing import Callable

import pytest

import brindle
from brindle import serial
from conftest import Cameras


def test_commands_reads_and_terminators_over_an_ascii_camera(cameras: Cameras) -> None:
    ascii_cam, gencp_cam = cameras(["--ascii"], ["--serial", "PY-S"])
    with brindle.SerialPort(ascii_cam.port, 9600, timeout=2.0) as port:
        assert "commands:" in port.command("help", expect="> ")
        answer = port.command("echo hello there", expect="\r\n> ")
        assert "hello there" in answer and answer.endswith("> ")
        port.write(b"gain 7\r")
        assert port.read_until(b"> ").endswith(b"> ")
        assert "7" in port.command("gain", expect="> ")
        assert port.command("nonsense", expect="> ").startswith("ERR")
        port.write("id\r")
        first = port.read(2)  # at most what was asked; the rest stays for the next read
        rest = port.read_until("> ")
        assert 1 <= len(first) <= 2 and (first + rest).endswith(b"> ") and len(rest) > 2
        with pytest.raises(brindle.BrindleTimeoutError) as silent:
            port.command("echo x", expect="never", timeout=0.3)
        assert isinstance(silent.value, TimeoutError)
        port.flush()
        assert port.read(timeout=0.05) == b""  # a time-out is no failure
        with pytest.raises(ValueError):
            port.read_until(b"x" * 65)
        with pytest.raises(ValueError):
            port.baudrate = 1234
        # The port is held: neither a second session nor a camera handle gets it.
        with pytest.raises(brindle.PortInUseError):
            brindle.SerialPort(ascii_cam.port)
    assert port.closed and "closed" in repr(port)
    with pytest.raises(ValueError):
        port.write("late")
    port.close()  # again: nothing happens
    # A port a camera handle holds is refused too.
    with brindle.Camera(gencp_cam.port):
        with pytest.raises(brindle.PortInUseError):
            brindle.SerialPort(gencp_cam.port)
    with pytest.raises(brindle.ConnectFailedError):
        brindle.SerialPort("/dev/brindle-no-such-port")


@pytest.mark.parametrize("wait", [lambda p: p.read(timeout=30), lambda p: p.read_until("never", timeout=30)],
                         ids=["read", "read_until"])
def test_ctrl_c_ends_a_long_wait_within_a_second(cameras: Cameras, wait: Callable[[brindle.SerialPort], bytes]) -> None:
    quiet = cameras(["--ascii"])[0]
    with brindle.SerialPort(quiet.port, 9600) as port:
        timer = threading.Timer(0.5, lambda: os.kill(os.getpid(), signal.SIGINT))
        timer.start()
        started = time.monotonic()
        with pytest.raises(KeyboardInterrupt):
            wait(port)
        timer.cancel()
        assert time.monotonic() - started < 1.5
        assert "commands:" in port.command("help", expect="> ")  # the session goes on


def test_a_terminator_split_between_waits_is_found_and_nothing_behind_it_taken(
        cameras: Cameras, monkeypatch: pytest.MonkeyPatch) -> None:
    # At 9600 baud a byte takes about a millisecond: 2 ms slices cut answers everywhere.
    paced = cameras(["--ascii", "--line-rate"])[0]
    monkeypatch.setattr(serial, "SLICE_MS", 2)
    with brindle.SerialPort(paced.port, 9600, timeout=5) as port:
        for text in ["abab>cab", "xab>c ab>cd", "ab>ab>c!", "aab>c", "b>cab>c"] * 3:
            port.flush()
            port.write("echo %s\r" % text)
            head = port.read_until("ab>c")
            rest = port.read_until("> ")
            first = text.index("ab>c") + 4
            assert (head, rest) == (text[:first].encode(), text[first:].encode() + b"\r\n> ")
