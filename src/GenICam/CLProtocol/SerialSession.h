// A raw serial session: one port opened for plain bytes (cameras with ASCII command sets, a look at
// the line byte by byte), beside the GenCP connections of CCLPort. It opens the port the same way,
// so the port-in-use rules are shared: a port that a connection, another session or another
// program holds is refused with CL_ERR_PORT_IN_USE, and while a session holds a port no connection
// or probe gets it. Results are Camera Link serial error codes (CL_ERR_*). Safe from any thread;
// the calls of one session run one at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Runtime/Runtime.h"

namespace brindle::platform {
class ISerialPort;
}

namespace CLProtocol {

// Open's rate: the highest the host port supports.
constexpr uint32_t kHighestBaudRate = 0x40000000;

class CSerialSession {
 public:
  ~CSerialSession();
  CSerialSession(const CSerialSession&) = delete;
  CSerialSession& operator=(const CSerialSession&) = delete;

  // Opens portId at one rate bit (1 = 9600 ... 0x80 = 921600, or kHighestBaudRate). On failure session stays empty and
  // detail says what failed; CL_ERR_BAUD_RATE_NOT_SUPPORTED when the host port lacks the rate.
  static int32_t Open(const std::string& portId, uint32_t baudBit, std::unique_ptr<CSerialSession>& session,
                      std::string& detail);
  // True when detail (of a CL_ERR_PORT_IN_USE) says that this process holds the port.
  static bool HeldByThisProcess(const std::string& detail);

  // Closes the port at once, waiting for a call under way; later calls get CL_ERR_INVALID_REFERENCE.
  void Close();

  // Every byte within timeoutMs, else CL_ERR_TIMEOUT with *written short.
  int32_t Write(const uint8_t* data, uint32_t size, uint32_t timeoutMs, uint32_t* written);
  // Waits up to timeoutMs for the first byte, then hands out what has arrived (at most size).
  // CL_ERR_NO_ERR with *got 0 when nothing came.
  int32_t Read(uint8_t* buffer, uint32_t size, uint32_t timeoutMs, uint32_t* got);
  // Collects bytes until the terminator has arrived (the bytes handed out then end with it), size
  // bytes are there, or timeoutMs has passed. Without a terminator (termSize 0): until size bytes or
  // the time-out. Bytes behind the terminator stay for the next read.
  int32_t ReadUntil(uint8_t* buffer, uint32_t size, const uint8_t* term, uint32_t termSize, uint32_t timeoutMs,
                    uint32_t* got);
  // Drops what has arrived and not been read.
  int32_t Flush();
  int32_t SetBaudRate(uint32_t baudBit);
  uint32_t BaudRate();
  uint32_t BaudRateBitsPerSecond();
  bool IsOpen() const;
  const std::string& PortId() const { return m_portId; }

 private:
  CSerialSession(std::unique_ptr<brindle::platform::ISerialPort> port, std::string portId, uint32_t baudBit);
  // Moves up to size bytes of m_pending to buffer (m_lock held).
  uint32_t TakePending(uint8_t* buffer, uint32_t size);
  // Reads what arrives within timeoutMs into m_pending (m_lock held); CL_ERR_TIMEOUT when nothing did.
  int32_t Fill(uint32_t timeoutMs);

  mutable brindle::rt::CLock m_lock{brindle::rt::ELockRank::kSerialSession};
  std::unique_ptr<brindle::platform::ISerialPort> m_port;
  std::string m_portId;
  uint32_t m_baudBit;
  std::vector<uint8_t> m_pending;  // arrived, not handed out yet
};

}  // namespace CLProtocol
