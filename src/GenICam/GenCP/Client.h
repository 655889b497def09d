// GenCP client over one open serial port: register reads and writes of any length, split into
// packets of at most 1024 bytes, one transaction at a time, device status codes turned into
// GenICam exceptions that name the code.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "GenICam/GenCP/Registers.h"
#include "GenICam/GenCP/Transaction.h"
#include "Platform/SerialPort.h"
#include "Runtime/Runtime.h"

namespace brindle::gencp {

class CClient {
 public:
  explicit CClient(std::unique_ptr<platform::ISerialPort> port);
  ~CClient();
  CClient(const CClient&) = delete;
  CClient& operator=(const CClient&) = delete;

  // The time-out of one attempt, ms; a transaction ends within kAttempts of them (see
  // Transaction.h). Safe from any thread.
  void SetTimeout(uint32_t timeoutMs);
  uint32_t GetTimeout() const { return m_timeoutMs.load(); }
  // The device may take this long before it answers (its maximum response time); resends wait for it.
  void SetDeviceResponseTime(uint32_t ms) { m_responseMs.store(ms); }
  // While searching for a camera (a probe, a rate search) each transaction gets one time-out and
  // no resend after silence: the search itself tries the next port or rate. The same holds after a
  // transaction went unanswered, until one is answered again: resends help a live line that lost
  // a command, and only cost time at a camera that is gone (and at the other threads queued
  // behind it on this port).
  void SetSearching(bool searching) { m_searching.store(searching); }

  // Both throw GenICam exceptions: TimeoutException when nothing answers, AccessException or
  // RuntimeException with the device's status code when the device refuses.
  void Read(uint64_t address, void* buffer, size_t length);
  void Write(uint64_t address, const void* buffer, size_t length);
  uint32_t ReadU32(uint64_t address);  // big-endian register
  uint64_t ReadU64(uint64_t address);
  void WriteU32(uint64_t address, uint32_t value);

  // The host side's rate: both the port's setting and what line times are computed with.
  int32_t SetHostBaudBit(uint32_t baudBit);
  uint32_t HostBaudBit() const { return m_baudBit.load(); }

  // Raw access to the port, serialised with the transactions.
  template <class F>
  auto WithPort(F&& f) {
    brindle::rt::CLockGuard lock(m_lock);
    return f(*m_port);
  }
  // Keeps other threads' transactions out while the holder runs several in a row (a baud change).
  std::unique_lock<brindle::rt::CLock> Hold() { return std::unique_lock<brindle::rt::CLock>(m_lock); }

  const std::string& PortId() const { return m_port->Identifier(); }
  TransactionStats Stats();

 private:
  TransactionTiming Timing() const;
  Packet Exchange(const Packet& command);  // m_lock held
  void CheckStatus(const Packet& ack, const char* what, uint64_t address, size_t length) const;

  std::unique_ptr<platform::ISerialPort> m_port;
  brindle::rt::CLock m_lock{brindle::rt::ELockRank::kClient};
  std::atomic<uint32_t> m_timeoutMs{1000};
  std::atomic<uint32_t> m_responseMs{0};
  std::atomic<uint32_t> m_baudBit{kBaud9600};
  std::atomic<bool> m_searching{false};
  TransactionStats m_stats;
  TransactionWorkspace m_work;
  bool m_unanswered = false;  // the last transaction timed out (m_lock)
};

}  // namespace brindle::gencp
