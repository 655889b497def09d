"""Virtual cameras for the package's tests: brindle-camsim on a pty, found through BRINDLE_SERIAL_PORTS."""
from __future__ import annotations

import os
import shutil
import signal
import subprocess
import sys
import tempfile
from pathlib import Path
from typing import Callable, Iterator, List

import pytest

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent))


def camsim_path() -> str:
    path = os.environ.get("BRINDLE_CAMSIM") or shutil.which("brindle-camsim")
    if not path:
        pytest.skip("BRINDLE_CAMSIM is not set and brindle-camsim is not on PATH")
    return os.path.abspath(path)


def short_dir() -> str:
    """A private folder with a short path: port names have a fixed room, wherever the checkout is."""
    base = os.environ.get("TMPDIR", "/tmp")
    return tempfile.mkdtemp(prefix="brindle-py.", dir=base if len(base) <= 16 else "/tmp")


class VirtualCamera:
    def __init__(self, args: List[str], workdir: Path) -> None:
        self.args = args
        # The camera's own name for its pty: a pty number goes to the next camera once this one
        # ends, and a library still probing it would meet another test's camera.
        self.link_dir = short_dir()
        link = os.path.join(self.link_dir, "port")
        self.proc = subprocess.Popen([camsim_path(), "--exit-with-parent", "--link", link, *args],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=workdir, text=True)
        line = self.proc.stdout.readline() if self.proc.stdout else ""
        if not line.startswith("READY "):
            err = self.proc.stderr.read() if self.proc.stderr else ""
            raise RuntimeError("brindle-camsim did not start: %r %s" % (line, err))
        self.device = line.split(" ", 1)[1].strip()
        self.port = link

    def unplug(self) -> None:
        self.proc.send_signal(signal.SIGUSR1)

    def replug(self) -> None:
        self.proc.send_signal(signal.SIGUSR2)

    def arm_faults(self) -> None:
        """Starts the faults of a camera run with --hold-faults."""
        self.proc.send_signal(signal.SIGURG)

    def stop(self) -> None:
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(5)
        shutil.rmtree(self.link_dir, ignore_errors=True)


Cameras = Callable[..., List[VirtualCamera]]


@pytest.fixture
def cameras(monkeypatch: pytest.MonkeyPatch, tmp_path: Path) -> Iterator[Cameras]:
    """cameras(["--serial", "A"], ["--serial", "B"]) starts one camera per option list and points
    the library's port list at exactly their ptys."""
    started: List[VirtualCamera] = []
    monkeypatch.setenv("ALLUSERSPROFILE", str(tmp_path / "profile"))
    monkeypatch.delenv("CLSERIALPATH", raising=False)

    def start(*option_lists: List[str]) -> List[VirtualCamera]:
        for options in option_lists:
            started.append(VirtualCamera(list(options), tmp_path))
        monkeypatch.setenv("BRINDLE_SERIAL_PORTS", ";".join(c.port for c in started))
        return started

    yield start
    for c in started:
        c.stop()


@pytest.fixture
def camera(cameras: Cameras) -> VirtualCamera:
    return cameras(["--serial", "PY-1"])[0]
