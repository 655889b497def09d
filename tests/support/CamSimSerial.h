// A bare serial line to a CamSim camera for tests that speak to it byte by byte (the camera's own
// tests, checks of the COM mapping): a tty in raw mode on POSIX, a COM port on Windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace brindle::test {

class CamSimSerial {
 public:
  CamSimSerial() = default;
  ~CamSimSerial() { Close(); }
  CamSimSerial(const CamSimSerial&) = delete;
  CamSimSerial& operator=(const CamSimSerial&) = delete;

  bool Open(const std::string& port, std::string& error);
  void Close();
  bool IsOpen() const;
  bool Write(const uint8_t* data, size_t size);
  bool Write(const std::vector<uint8_t>& bytes) { return Write(bytes.data(), bytes.size()); }
  // Whatever arrives within timeoutMs (returns at once when bytes are there); 0 on time-out.
  size_t Read(uint8_t* buffer, size_t size, unsigned timeoutMs);
  // Line speed in bits per second (termios / SetCommState).
  bool SetBaud(uint32_t bitsPerSecond);

 private:
  intptr_t m_handle = -1;
};

}  // namespace brindle::test
