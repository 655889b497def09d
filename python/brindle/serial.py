"""Plain bytes over a serial port, for cameras that speak an ASCII command set instead of GenCP and
for looking at a line byte by byte:

    with brindle.SerialPort("/dev/ttyUSB0", 115200) as port:
        print(port.command("id", expect="> "))
"""
from __future__ import annotations

import ctypes
import threading
import time
from typing import Optional, Union

from . import _lib
from ._status import OK, BrindleTimeoutError, error_for

MAX_TIMEOUT_MS = 60000
MAX_TERMINATOR = 64
# A wait longer than this is made of several library calls, so that Ctrl-C reaches Python between them.
SLICE_MS = 250
_RATE_BITS = {9600: 1, 19200: 2, 38400: 4, 57600: 8, 115200: 0x10, 230400: 0x20, 460800: 0x40, 921600: 0x80}
_HIGHEST = 0x40000000
Data = Union[bytes, bytearray, memoryview, str]


def _rate(baud: Union[int, str]) -> int:
    if isinstance(baud, str):
        if baud.lower() != "highest":
            raise ValueError('a rate in bits per second or "highest"')
        return _HIGHEST
    if baud not in _RATE_BITS:
        raise ValueError("%r is not a Camera Link rate (%s)" % (baud, ", ".join(map(str, _RATE_BITS))))
    return _RATE_BITS[baud]


def _ms(seconds: float) -> int:
    ms = int(round(seconds * 1000))
    if ms < 0 or ms > MAX_TIMEOUT_MS:
        raise ValueError("a time-out of 0 to %g s" % (MAX_TIMEOUT_MS / 1000))
    return ms


def _bytes(data: Data, encoding: str) -> bytes:
    return data.encode(encoding) if isinstance(data, str) else bytes(data)


def _slice(deadline: float) -> int:
    """The time-out in ms for the next library call of a wait that ends at deadline."""
    return max(0, min(SLICE_MS, int((deadline - time.monotonic()) * 1000 + 0.5)))


def _partial_end(data: bytes, end: bytes) -> int:
    """The length of the longest start of end (shorter than end) that data ends with."""
    for n in range(min(len(end) - 1, len(data)), 0, -1):
        if data.endswith(end[:n]):
            return n
    return 0


class SerialPort:
    """A raw session on one port, held as a connection holds it: a port that a camera handle, another
    session or another program holds raises PortInUseError. Use as a context manager, or close().
    Texts are sent and returned in the given encoding (ASCII by default); bytes pass unchanged."""

    def __init__(self, port: str, baud: Union[int, str] = 9600, timeout: float = 1.0, encoding: str = "ascii",
                 eol: str = "\r") -> None:
        self.port = port
        self.timeout = timeout
        self.encoding = encoding
        self.eol = eol
        self._baud = baud
        self._handle = ctypes.c_void_p()
        self._lock = threading.Lock()
        status = _lib.function("Brindle_SerialOpen")(port.encode("utf-8"), _rate(baud), ctypes.byref(self._handle))
        if status != OK:
            raise error_for(status, "Brindle_SerialOpen", _lib.last_error_text())

    def _h(self) -> ctypes.c_void_p:
        if not self._handle:
            raise ValueError("the serial port %s is closed" % self.port)
        return self._handle

    def _check(self, call: str, status: int) -> None:
        if status != OK:
            raise error_for(status, call, _lib.last_error_text())

    def write(self, data: Data, timeout: Optional[float] = None) -> None:
        """Sends every byte (a text in the port's encoding) within timeout seconds (None: the line
        time of the data at the session's rate plus one second)."""
        raw = _bytes(data, self.encoding)
        if not raw:
            return
        self._check("Brindle_SerialWrite", _lib.function("Brindle_SerialWrite")(
            self._h(), raw, len(raw), 0 if timeout is None else max(_ms(timeout), 1)))

    def read(self, size: int = 4096, timeout: Optional[float] = None) -> bytes:
        """Waits up to timeout seconds (default: the port's) for the first byte, then returns what has
        arrived, at most size bytes; b"" when nothing came. Ctrl-C ends the wait within a second."""
        if size <= 0:
            raise ValueError("size must be positive")
        deadline = time.monotonic() + _ms(self.timeout if timeout is None else timeout) / 1000
        buffer = ctypes.create_string_buffer(size)
        got = ctypes.c_uint32()
        fn = _lib.function("Brindle_SerialRead")
        while True:
            self._check("Brindle_SerialRead", fn(self._h(), buffer, size, _slice(deadline), ctypes.byref(got)))
            if got.value or time.monotonic() >= deadline:
                return buffer.raw[:got.value]

    def read_until(self, terminator: Data, size: int = 65536, timeout: Optional[float] = None) -> bytes:
        """Reads until terminator has arrived (the result then ends with it), size bytes came, or
        timeout seconds passed; what follows the terminator stays for the next read. Ctrl-C ends the
        wait within a second."""
        end = _bytes(terminator, self.encoding)
        if len(end) > MAX_TERMINATOR:
            raise ValueError("a terminator of at most %d bytes" % MAX_TERMINATOR)
        if size <= 0:
            raise ValueError("size must be positive")
        deadline = time.monotonic() + _ms(self.timeout if timeout is None else timeout) / 1000
        fn = _lib.function("Brindle_SerialReadUntil")
        buffer = ctypes.create_string_buffer(size)
        got = ctypes.c_uint32()
        data = b""
        while True:
            # A terminator may have begun in the last slice: then read no further than where it
            # would end at the earliest, so that nothing behind it is taken.
            partial = _partial_end(data, end)
            want, until = (len(end) - partial, end[partial:]) if partial else (size - len(data), end)
            want = min(want, size - len(data))
            self._check("Brindle_SerialReadUntil", fn(self._h(), buffer, want, until or None, len(until),
                                                      _slice(deadline), ctypes.byref(got)))
            data += buffer.raw[:got.value]
            if (end and data.endswith(end)) or len(data) >= size or time.monotonic() >= deadline:
                return data

    def command(self, text: Data, expect: Optional[Data] = None, timeout: Optional[float] = None) -> str:
        """Sends text (with the end-of-line appended to a str) and returns the answer up to and
        including expect (by default the end-of-line), as text; BrindleTimeoutError when expect did not
        come within timeout seconds (the error's .received holds what did)."""
        wanted = _bytes(expect if expect is not None else self.eol, self.encoding)
        with self._lock:  # one exchange at a time on this object
            self.flush()
            self.write(text + self.eol if isinstance(text, str) else text)
            answer = self.read_until(wanted, timeout=timeout)
        if not answer.endswith(wanted):
            error = BrindleTimeoutError(0, "command", "%r: no %r within %g s (received %r)" % (
                text, wanted, self.timeout if timeout is None else timeout, answer))
            error.received = answer  # type: ignore[attr-defined]
            raise error
        return answer.decode(self.encoding, "replace")

    def flush(self) -> None:
        """Drops what has arrived and not been read."""
        self._check("Brindle_SerialFlush", _lib.function("Brindle_SerialFlush")(self._h()))

    @property
    def baudrate(self) -> Union[int, str]:
        """The host side's rate; assigning changes it (the camera is not told)."""
        return self._baud

    @baudrate.setter
    def baudrate(self, baud: int) -> None:
        self._check("Brindle_SerialSetBaudrate", _lib.function("Brindle_SerialSetBaudrate")(self._h(), _rate(baud)))
        self._baud = baud

    def close(self) -> None:
        """Closes the session; safe to call more than once."""
        handle = getattr(self, "_handle", None)
        if not handle:
            return
        self._handle = ctypes.c_void_p()
        self._check("Brindle_SerialClose", _lib.function("Brindle_SerialClose")(handle))

    @property
    def closed(self) -> bool:
        """True once close() ran."""
        return not self._handle

    def __enter__(self) -> "SerialPort":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __del__(self) -> None:
        if getattr(self, "_handle", None):
            import warnings
            warnings.warn("%r was not closed; closing it now" % self, ResourceWarning, source=self)
            try:
                self.close()
            except Exception:
                pass

    def __repr__(self) -> str:
        return "SerialPort(%r, %r, %s)" % (self.port, self._baud, "closed" if self.closed else "open")
