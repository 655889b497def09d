/*
 * Drives a COM port through a Win32 handle kept as an integer in m_handle, -1 while closed. Open
 * sets 9600 baud, 8 data bits, no parity and one stop bit; SetBaud later changes the rate alone.
 * Write and Read each install their own time-outs first, since these belong to the port and the
 * other call leaves different ones behind.
 */
#include "support/CamSimSerial.h"

#include <windows.h>

namespace brindle::test {

namespace {
HANDLE H(intptr_t h) { return reinterpret_cast<HANDLE>(h); }
}  // namespace

bool CamSimSerial::Open(const std::string& port, std::string& error) {
  Close();
  // "COM12" becomes "\\.\COM12"; Windows needs the prefix for port numbers above 9.
  const std::string path = "\\\\.\\" + port;
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = "CreateFile " + path + " failed, error " + std::to_string(GetLastError());
    return false;
  }
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  // Starting from the current settings keeps the DCB fields that are not assigned below.
  GetCommState(h, &dcb);
  dcb.BaudRate = CBR_9600;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.fBinary = TRUE;
  dcb.fOutxCtsFlow = dcb.fOutxDsrFlow = FALSE;
  dcb.fOutX = dcb.fInX = FALSE;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  if (!SetCommState(h, &dcb)) {
    error = "SetCommState " + path + " failed, error " + std::to_string(GetLastError());
    CloseHandle(h);
    return false;
  }
  m_handle = reinterpret_cast<intptr_t>(h);
  return true;
}

void CamSimSerial::Close() {
  if (m_handle != -1) CloseHandle(H(m_handle));
  m_handle = -1;
}

bool CamSimSerial::IsOpen() const { return m_handle != -1; }

bool CamSimSerial::Write(const uint8_t* data, size_t size) {
  COMMTIMEOUTS t{};
  // The 5000 ms apply to one WriteFile call, so a transfer that takes several calls may last
  // longer.
  t.WriteTotalTimeoutConstant = 5000;
  SetCommTimeouts(H(m_handle), &t);
  while (size) {
    DWORD n = 0;
    // A timed-out write can succeed with 0 bytes, which must end the loop or it would never
    // finish.
    if (!WriteFile(H(m_handle), data, static_cast<DWORD>(size), &n, nullptr) || n == 0) return false;
    data += n;
    size -= n;
  }
  return true;
}

size_t CamSimSerial::Read(uint8_t* buffer, size_t size, unsigned timeoutMs) {
  // Wine keeps a read with the "return at the first byte" time-outs (MAXDWORD, MAXDWORD, n) waiting
  // for the whole constant, so wait for input with ClearCommError and read what is there.
  COMMTIMEOUTS t{};
  t.ReadIntervalTimeout = MAXDWORD;  // with both totals 0: return at once with what is buffered
  SetCommTimeouts(H(m_handle), &t);
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  for (;;) {
    DWORD errors = 0;
    COMSTAT st{};
    if (!ClearCommError(H(m_handle), &errors, &st)) return 0;
    if (st.cbInQue > 0) break;
    // Input is looked for before the deadline, so a timeoutMs of 0 still checks once.
    if (GetTickCount64() >= deadline) return 0;
    Sleep(1);
  }
  DWORD n = 0;
  if (!ReadFile(H(m_handle), buffer, static_cast<DWORD>(size), &n, nullptr)) return 0;
  return n;
}

bool CamSimSerial::SetBaud(uint32_t bitsPerSecond) {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(H(m_handle), &dcb)) return false;
  dcb.BaudRate = bitsPerSecond;
  return SetCommState(H(m_handle), &dcb) != 0;
}

}  // namespace brindle::test
