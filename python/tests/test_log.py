"""The library's log records in Python's logging."""
from __future__ import annotations

import gc
import logging
import threading
import time
import weakref
from typing import Callable, Iterator, List

import pytest

import brindle
from conftest import VirtualCamera


@pytest.fixture
def forwarded() -> Iterator[List[logging.LogRecord]]:
    seen: List[logging.LogRecord] = []

    class Keep(logging.Handler):
        def emit(self, record: logging.LogRecord) -> None:
            seen.append(record)

    logger = logging.getLogger("brindle")
    handler = Keep(level=logging.NOTSET)
    logger.addHandler(handler)
    logger.setLevel(logging.NOTSET)
    try:
        yield seen
    finally:
        brindle.stop_forwarding_log()
        logger.removeHandler(handler)


def wait_for(done: Callable[[], bool], limit: float = 10) -> bool:
    deadline = time.monotonic() + limit
    while not done():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.01)
    return True


def test_library_records_reach_logging_with_their_level_and_place(camera: VirtualCamera,
                                                                   forwarded: List[logging.LogRecord]) -> None:
    brindle.forward_log(logging.DEBUG)
    with brindle.Camera(camera.port) as cam:
        with pytest.raises(brindle.DeviceError):
            cam.read(0xFFFFFFF0, 4)
    failure = "READMEM of 4 bytes at 0xFFFFFFF0"

    def refused() -> List[logging.LogRecord]:
        return [r for r in forwarded if failure in r.getMessage()]
    assert wait_for(lambda: bool(refused())), [r.getMessage() for r in forwarded][-5:]
    record = refused()[0]
    assert record.levelno == logging.ERROR and record.name == "brindle"
    assert record.funcName and record.lineno > 0 and record.pathname.endswith(".cpp")
    assert getattr(record, "device") == "%s(PY-1)" % camera.port
    # Above the level asked for: nothing; after stopping: nothing at all.
    brindle.forward_log(logging.ERROR)
    forwarded.clear()
    with brindle.Camera(camera.port) as cam:
        with pytest.raises(brindle.DeviceError):
            cam.read(0xFFFFFFF0, 4)
    assert wait_for(lambda: bool(refused()))
    assert all(r.levelno >= logging.ERROR for r in forwarded)
    brindle.stop_forwarding_log()
    forwarded.clear()
    with pytest.raises(brindle.NoDeviceError):
        brindle.Camera("NO-SUCH-SERIAL")
    assert forwarded == []


def test_a_replaced_callback_goes_and_a_handler_may_stop_forwarding(camera: VirtualCamera,
                                                                      forwarded: List[logging.LogRecord]) -> None:
    gc.disable()  # the C callback object must go by reference counts alone
    try:
        brindle.forward_log(logging.DEBUG)
        first = weakref.ref(brindle.log._callback)
        brindle.forward_log(logging.ERROR)
        assert first() is None  # the library calls it no more once the replacement returned
        stopped = threading.Event()

        class StopHere(logging.Handler):
            def emit(self, record: logging.LogRecord) -> None:
                if not stopped.is_set():
                    brindle.stop_forwarding_log()  # on the library's delivering thread: no deadlock
                    stopped.set()

        stopper = StopHere()
        logging.getLogger("brindle").addHandler(stopper)
        try:
            with brindle.Camera(camera.port) as cam:
                with pytest.raises(brindle.DeviceError):
                    cam.read(0xFFFFFFF0, 4)
                assert stopped.wait(10), "no record delivered"
                with pytest.raises(brindle.DeviceError):
                    cam.read(0x0FFFFFF0, 4)  # while nothing is forwarded
            brindle.forward_log(logging.ERROR)  # forwarding starts again
            with pytest.raises(brindle.NoDeviceError):
                brindle.Camera("NO-SUCH-SERIAL")
            # One thread delivers in order: once this record is here, a stray one would be too.
            assert wait_for(lambda: any("NO-SUCH-SERIAL" in r.getMessage() for r in forwarded))
            assert not any("0x0FFFFFF0" in r.getMessage() for r in forwarded)
        finally:
            logging.getLogger("brindle").removeHandler(stopper)
    finally:
        gc.enable()
