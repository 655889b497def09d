"""A firmware upgrade under way: progress, the bytes sent, the phase, cancelling while the file is
being sent."""
from __future__ import annotations

import ctypes
import os
import time
from typing import Iterator, Optional, Protocol

from . import _lib
from ._status import OK, BrindleTimeoutError, UpgradeCancelled, UpgradeError, error_for

# Progress below this is the transfer of the file; from there on the camera works on its own.
TRANSFER_END = 50
NOT_READY = 0x80000003
# The camera's progress register: bits 31..16 an error number, bits 15..0 the phase it showed with it.
PROGRESS_REGISTER = 0x00031518


class _Owner(Protocol):
    def _require(self) -> ctypes.c_void_p: ...


class Upgrade:
    """Returned by Camera.upgrade(), which has already started it.

    Iterating yields the progress (0..100) each time it changes and ends at 100; a failure raises
    UpgradeError with the phase and the camera's error number. percent, sent, total and phase tell
    the state at the last reading (poll() reads again). Only cancel(), or Ctrl-C while iterating or
    inside `with cam.upgrade(path) as up:`, stops an upgrade, and only while the file is being sent;
    leaving a loop, an exception in the loop's body or dropping the object never does."""

    def __init__(self, camera: _Owner, path: "str | os.PathLike[str]", timeout: float = 600.0,
                 poll: float = 0.2) -> None:
        self._camera = camera
        self.path = os.fspath(path)
        if not os.path.isfile(self.path):
            raise FileNotFoundError(2, "no upgrade file", self.path)
        self.total: int = os.path.getsize(self.path)
        """The file's size in bytes."""
        self.percent: int = 0
        """The progress at the last reading: below 50 the transfer, 50..100 the camera's own work."""
        self.timeout = timeout
        self.poll_interval = poll
        self._cancelled = False
        self._error: Optional[UpgradeError] = None
        handle = camera._require()
        fn, arg = _lib.path_call("OX_CamL_LocalUpgrade", self.path, "Brindle_LocalUpgradeW")
        status = fn(handle, arg)
        if status != OK:
            raise error_for(status, "OX_CamL_LocalUpgrade", _lib.last_error_text())
        self._started = time.monotonic()

    @property
    def sent(self) -> int:
        """Bytes of the file sent at the last reading (estimated from the progress)."""
        return self.total if self.percent >= TRANSFER_END else self.total * self.percent // TRANSFER_END

    @property
    def phase(self) -> str:
        """"transfer" while the file is being sent, "camera" while the camera works on it, "done",
        "cancelled" or "failed"."""
        if self._cancelled:
            return "cancelled"
        if self._error is not None:
            return "failed"
        if self.percent >= 100:
            return "done"
        return "transfer" if self.percent < TRANSFER_END else "camera"

    @property
    def done(self) -> bool:
        """True once the upgrade has ended, well or not."""
        return self.phase in ("done", "cancelled", "failed")

    def poll(self) -> int:
        """Reads the progress once and returns it; raises the upgrade's failure."""
        if self._error is not None:
            raise self._error
        if self.percent >= 100:
            return 100
        progress = ctypes.c_uint32()
        status = _lib.function("OX_CamL_GetUpgradeProcess")(self._camera._require(), ctypes.byref(progress))
        if status != OK:
            reason = _lib.last_error_text()
            phase = "transfer" if self.percent < TRANSFER_END else "camera"
            if self._cancelled:
                self._error = UpgradeCancelled(status, "upgrade",
                                               "upgrade cancelled after %d of %d bytes; the camera may need another "
                                               "upgrade" % (self.sent, self.total), phase=phase)
            else:
                number = status if 0 < status <= 0xFFFF else None
                where = "at %d%%" % self.percent
                shown = self._progress_register()
                if number is not None and shown is not None and shown >> 16 == number:
                    # The camera shows its error number beside the phase it failed in.
                    where = "at camera phase %d" % (shown & 0xFFFF)
                    phase = "transfer" if shown & 0xFFFF < TRANSFER_END else "camera"
                text = "upgrade failed in the %s phase %s%s: %s" % (
                    phase, where, "" if number is None else " with camera error number %d" % number, reason)
                self._error = UpgradeError(status, "OX_CamL_GetUpgradeProcess", text, phase=phase)
            raise self._error
        self.percent = max(self.percent, min(progress.value, 100))
        return self.percent

    def _progress_register(self) -> Optional[int]:
        raw = ctypes.create_string_buffer(4)
        status = _lib.function("OX_CamL_ReadMem")(self._camera._require(), raw, ctypes.c_uint64(PROGRESS_REGISTER), 4)
        return int.from_bytes(raw.raw, "big") if status == OK else None

    def __iter__(self) -> Iterator[int]:
        shown = -1
        deadline = self._started + self.timeout
        try:
            while True:
                percent = self.poll()
                if percent != shown:
                    shown = percent
                    yield percent
                if percent >= 100:
                    return
                if time.monotonic() > deadline:
                    raise BrindleTimeoutError(0, "upgrade", "not finished within %g s (%s phase at %d%%)" %
                                              (self.timeout, self.phase, self.percent))
                time.sleep(self.poll_interval)
        except KeyboardInterrupt:
            self.cancel()
            raise

    def wait(self) -> None:
        """Waits for the end (see iteration)."""
        for _ in self:
            pass

    def cancel(self) -> bool:
        """Stops sending the file. True when the transfer was stopped (the camera may then need
        another upgrade); False when the file was already sent: the camera is writing its flash,
        which must not be interrupted, so the upgrade goes on."""
        if self.done:
            return False
        status = _lib.function("Brindle_CancelUpgrade")(self._camera._require())
        if status == OK:
            self._cancelled = True
            return True
        if status == NOT_READY:
            return False
        raise error_for(status, "Brindle_CancelUpgrade", _lib.last_error_text())

    def __enter__(self) -> "Upgrade":
        return self

    def __exit__(self, kind: Optional[type], value: Optional[BaseException], tb: object) -> None:
        if kind is not None and issubclass(kind, KeyboardInterrupt):
            self.cancel()

    def __repr__(self) -> str:
        return "<Upgrade %s: %s, %d%%, %d of %d bytes sent>" % (os.path.basename(self.path), self.phase, self.percent,
                                                                 self.sent, self.total)
