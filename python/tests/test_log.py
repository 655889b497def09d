"""The library's log records in Python's logging."""
from __future__ import annotations

import logging
import time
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
