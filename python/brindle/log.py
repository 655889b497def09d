"""The library's log records in Python's logging: brindle.forward_log() hands every record of the
library (all threads, all cameras, with or without log files) to the logger "brindle"."""
from __future__ import annotations

import atexit
import logging
import threading
from typing import Any, Optional

from . import _lib

LOGGER_NAME = "brindle"
TRACE = 5  # the library's Trace level, below logging.DEBUG
# The library's levels 1 Fatal .. 6 Trace in logging's terms.
_TO_PYTHON = {1: logging.CRITICAL, 2: logging.ERROR, 3: logging.WARNING, 4: logging.INFO, 5: logging.DEBUG, 6: TRACE}

_lock = threading.Lock()
_callback: Any = None


def _library_level(level: int) -> int:
    """The highest library level whose records logging would take at this level."""
    for library_level in range(6, 0, -1):
        if _TO_PYTHON[library_level] >= level:
            return 7 if library_level == 6 else library_level
    return 1


def _deliver(record: Any, user: object) -> None:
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


def forward_log(level: int = logging.INFO) -> None:
    """Forwards the library's records at level and above (logging's levels; TRACE = 5 is the
    library's Trace) to the logger "brindle", each with funcName, pathname (the source file), lineno
    and a device attribute. Replaces an earlier call's level."""
    global _callback
    with _lock:
        callback = _lib.LogCallBack(_deliver)
        _lib.check("Brindle_SetLogCallBack", callback, None, _library_level(level))
        # The earlier callback can no longer be called once the library has returned.
        _callback = callback


def stop_forwarding_log() -> None:
    """Stops forwarding; returns once no record is being handed to Python any more."""
    global _callback
    with _lock:
        if _callback is None:
            return
        _lib.check("Brindle_SetLogCallBack", _lib.LogCallBack(), None, 0)
        _callback = None


@atexit.register
def _stop_at_exit() -> None:
    try:
        stop_forwarding_log()
    except Exception:
        pass
