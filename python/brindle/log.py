"""The library's log records in Python's logging: brindle.forward_log() hands every record of the
library (all threads, all cameras, with or without log files) to the logger "brindle"."""
from __future__ import annotations

import atexit
import logging
import threading
from typing import Any, List, Optional

from . import _lib

LOGGER_NAME = "brindle"
TRACE = 5  # the library's Trace level, below logging.DEBUG
# The library's levels 1 Fatal .. 6 Trace in logging's terms.
_TO_PYTHON = {1: logging.CRITICAL, 2: logging.ERROR, 3: logging.WARNING, 4: logging.INFO, 5: logging.DEBUG, 6: TRACE}

_lock = threading.Lock()
_callback: Any = None
# Once Brindle_SetLogCallBack has returned the library calls the callback it replaced no more, so
# that object goes at once; except when the replacing call comes from inside the callback (a
# logging handler that stops forwarding), which is still running the object's code: kept then, for
# the life of the process.
_running_callbacks: List[Any] = []
_delivering = threading.local()


def _library_level(level: int) -> int:
    """The highest library level whose records logging would take at this level."""
    for library_level in range(6, 0, -1):
        if _TO_PYTHON[library_level] >= level:
            return 7 if library_level == 6 else library_level
    return 1


def _deliver(record: Any, user: object) -> None:
    _delivering.active = True
    try:
        r = record.contents
        logger = logging.getLogger(LOGGER_NAME)
        if r.nDropped:
            logger.warning("%d log records of the library were dropped (its queue was full)", r.nDropped)
        level = _TO_PYTHON.get(r.nLevel, TRACE)
        if not logger.isEnabledFor(level):
            return

        def text(p: Optional[bytes]) -> str:
            return p.decode("utf-8", "replace") if p else ""

        entry = logger.makeRecord(LOGGER_NAME, level, text(r.pSource), r.nLine, text(r.pMessage), (), None,
                                  func=text(r.pFunction))
        entry.device = text(r.pDevId)  # "port(serial)" of the camera, "" for global records
        entry.library_time = text(r.pTime)
        entry.library_thread = r.nThreadId
        logger.handle(entry)
    except Exception:  # never into the library's thread
        pass
    finally:
        _delivering.active = False


def _replace(callback: Any, level: int) -> None:
    """Registers callback (None: none) under _lock. On the delivering thread the lock is only tried:
    a replacement on another thread holds it while the library waits for this delivery to end."""
    global _callback
    inside = bool(getattr(_delivering, "active", False))
    if not _lock.acquire(blocking=not inside):
        raise RuntimeError("the library's log callback is being replaced on another thread")
    try:
        if callback is None and _callback is None:
            return
        _lib.check("Brindle_SetLogCallBack", callback if callback is not None else _lib.LogCallBack(), None, level)
        if _callback is not None and inside:
            _running_callbacks.append(_callback)
        _callback = callback
    finally:
        _lock.release()


def forward_log(level: int = logging.INFO) -> None:
    """Forwards the library's records at level and above (logging's levels; TRACE = 5 is the
    library's Trace) to the logger "brindle", each with funcName, pathname (the source file), lineno
    and a device attribute. Replaces an earlier call's level."""
    _replace(_lib.LogCallBack(_deliver), _library_level(level))


def stop_forwarding_log() -> None:
    """Stops forwarding; returns once no record is being handed to Python any more (at once when
    called from a handler of the logger "brindle": nothing more reaches Python after that)."""
    _replace(None, 0)


@atexit.register
def _stop_at_exit() -> None:
    try:
        stop_forwarding_log()
    except Exception:
        pass
