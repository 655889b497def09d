/*
 * Drives a serial port through a POSIX descriptor kept in m_handle, negative while closed. Open
 * puts the terminal in raw mode, SetBaud then changes its speed, and Write and Read move bytes on
 * the same descriptor.
 */
#include "support/CamSimSerial.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

namespace brindle::test {

namespace {

// B0 marks a rate outside the table. SetBaud must refuse it, because termios takes B0 as a request
// to hang up the line.
speed_t Speed(uint32_t bps) {
  switch (bps) {
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 921600: return B921600;
    default: return B0;
  }
}

}  // namespace

bool CamSimSerial::Open(const std::string& port, std::string& error) {
  Close();
  // O_NOCTTY keeps the port from becoming the controlling terminal; O_CLOEXEC closes it in
  // programs started by exec.
  const int fd = open(port.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    error = "open " + port + ": " + strerror(errno);
    return false;
  }
  termios t{};
  tcgetattr(fd, &t);
  cfmakeraw(&t);
  tcsetattr(fd, TCSANOW, &t);
  m_handle = fd;
  return true;
}

void CamSimSerial::Close() {
  if (m_handle >= 0) close(static_cast<int>(m_handle));
  m_handle = -1;
}

bool CamSimSerial::IsOpen() const { return m_handle >= 0; }

bool CamSimSerial::Write(const uint8_t* data, size_t size) {
  while (size) {
    const ssize_t n = write(static_cast<int>(m_handle), data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // write may take only part of the data: after 60 of 100 bytes the loop goes on with the last
    // 40.
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

size_t CamSimSerial::Read(uint8_t* buffer, size_t size, unsigned timeoutMs) {
  pollfd p{static_cast<int>(m_handle), POLLIN, 0};
  // A time-out, a poll error and a hang-up without input all give 0.
  if (poll(&p, 1, static_cast<int>(timeoutMs)) <= 0 || !(p.revents & POLLIN)) return 0;
  const ssize_t n = read(static_cast<int>(m_handle), buffer, size);
  return n > 0 ? static_cast<size_t>(n) : 0;
}

bool CamSimSerial::SetBaud(uint32_t bitsPerSecond) {
  termios t{};
  const speed_t s = Speed(bitsPerSecond);
  if (s == B0 || tcgetattr(static_cast<int>(m_handle), &t) != 0) return false;
  cfsetispeed(&t, s);
  cfsetospeed(&t, s);
  return tcsetattr(static_cast<int>(m_handle), TCSANOW, &t) == 0;
}

}  // namespace brindle::test
