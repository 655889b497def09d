/*
 * Carries out register reads and writes as a series of GenCP transactions on one serial port. Read
 * and Write hold m_lock for the whole transfer; each chunk gets a new request id, goes through
 * Exchange, and has its status and then its length checked before the next one is sent. The lock
 * also covers the statistics, the workspace and m_unanswered, while the settings are atomics that
 * can change between chunks. An exception ends the transfer, with earlier chunks already done.
 */
#include "GenICam/GenCP/Client.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "GenICam/GCBase.h"
#include "GenICam/GenCP/Registers.h"

namespace brindle::gencp {

namespace {

// Request ids come from one sequence for the whole process: a client opened on a port after
// another one (a probe, then the connect) never reuses the ids whose late answers may still be
// on their way, and a new process starts elsewhere in the 16-bit range than the last one did.
uint16_t NextRequestId() {
  static std::atomic<uint16_t> next{static_cast<uint16_t>(
      std::chrono::steady_clock::now().time_since_epoch().count() ^
      std::chrono::system_clock::now().time_since_epoch().count())};
  // The counter is 16 bits wide and wraps from 65535 to 0, so ids repeat after 65536 requests.
  return next.fetch_add(1);
}

}  // namespace

CClient::CClient(std::unique_ptr<platform::ISerialPort> port) : m_port(std::move(port)) {}

CClient::~CClient() = default;

// A time-out of 0 is stored as 1 ms.
void CClient::SetTimeout(uint32_t timeoutMs) { m_timeoutMs.store(timeoutMs ? timeoutMs : 1); }

int32_t CClient::SetHostBaudBit(uint32_t baudBit) {
  brindle::rt::CLockGuard lock(m_lock);
  const int32_t rc = m_port->SetBaudRate(baudBit);
  // Line times are computed from m_baudBit, so it changes only once the port has accepted the
  // rate.
  if (rc == platform::kSerialOk) m_baudBit.store(baudBit);
  return rc;
}

TransactionStats CClient::Stats() {
  brindle::rt::CLockGuard lock(m_lock);
  return m_stats;
}

TransactionTiming CClient::Timing() const {
  TransactionTiming t;
  t.timeoutMs = m_timeoutMs.load();
  t.deviceResponseMs = m_responseMs.load();
  // The condition is (searching or unanswered). m_unanswered is not atomic, so the caller must
  // hold m_lock.
  t.attempts = m_searching.load() || m_unanswered ? 1 : kAttempts;
  t.baudBitsPerSecond = BaudBitsPerSecond(m_baudBit.load());
  return t;
}

Packet CClient::Exchange(const Packet& command) {
  try {
    Packet ack = RunTransaction(*m_port, command, Timing(), m_stats, m_work);
    m_unanswered = false;
    return ack;
  } catch (const GenICam::TimeoutException&) {
    // Other exceptions leave the flag as it was; after a time-out the next transaction gets a
    // single attempt, and an acknowledge restores kAttempts.
    m_unanswered = true;
    throw;
  }
}

void CClient::CheckStatus(const Packet& ack, const char* what, uint64_t address, size_t length) const {
  const uint16_t status = ack.Status();
  if (!IsError(status)) return;
  const std::string text = StatusText(status);
  const unsigned long long addr = address;
  // These four codes refuse the access itself and become an access exception; other error codes
  // become a runtime exception. A status with bit 15 clear has already returned.
  if (status == GENCP_INVALID_ADDRESS || status == GENCP_WRITE_PROTECT || status == GENCP_ACCESS_DENIED ||
      status == GENCP_BAD_ALIGNMENT) {
    GC_THROW_ACCESS("Port %s: %s of %u bytes at 0x%llX refused by the camera: %s", PortId().c_str(), what, static_cast<unsigned>(length),
                    addr, text.c_str());
  }
  GC_THROW_RUNTIME("Port %s: %s of %u bytes at 0x%llX failed in the camera: %s", PortId().c_str(), what, static_cast<unsigned>(length), addr,
                   text.c_str());
}

// A 2500-byte read becomes chunks of 1008, 1008 and 484 bytes at offsets 0, 1008 and 2016. A
// length of 0 sends nothing, and the buffer may then be null.
void CClient::Read(uint64_t address, void* buffer, size_t length) {
  if (length && !buffer) GC_THROW_RUNTIME("Port %s: read into a null buffer", PortId().c_str());
  brindle::rt::CLockGuard lock(m_lock);
  auto* out = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < length) {
    const size_t n = std::min(length - done, kMaxReadMemData);
    const uint64_t at = address + done;
    const Packet ack = Exchange(MakeReadMem(NextRequestId(), at, static_cast<uint16_t>(n)));
    CheckStatus(ack, "READMEM", at, n);
    // The copy below takes n bytes from the answer, so a shorter one must be rejected first.
    if (ack.scd.size() != n) {
      GC_THROW_RUNTIME("Port %s: READMEM of %u bytes at 0x%llX answered with %u bytes", PortId().c_str(), static_cast<unsigned>(n),
                       static_cast<unsigned long long>(at), static_cast<unsigned>(ack.scd.size()));
    }
    std::memcpy(out + done, ack.scd.data(), n);
    done += n;
  }
}

void CClient::Write(uint64_t address, const void* buffer, size_t length) {
  if (length && !buffer) GC_THROW_RUNTIME("Port %s: write from a null buffer", PortId().c_str());
  brindle::rt::CLockGuard lock(m_lock);
  const auto* in = static_cast<const uint8_t*>(buffer);
  size_t done = 0;
  while (done < length) {
    // Write chunks are smaller than read chunks because the address shares the SCD with the data:
    // 2500 bytes go out as 1000, 1000 and 500.
    const size_t n = std::min(length - done, kMaxWriteMemData);
    const uint64_t at = address + done;
    const Packet ack = Exchange(MakeWriteMem(NextRequestId(), at, in + done, n));
    CheckStatus(ack, "WRITEMEM", at, n);
    bool hasLength = false;
    uint16_t written = 0;
    // An acknowledge that reports no length counts as a full write; a reported length must equal
    // the chunk.
    if (!ParseWriteMemAck(ack, hasLength, written) || (hasLength && written != n)) {
      GC_THROW_RUNTIME("Port %s: WRITEMEM of %u bytes at 0x%llX: the camera took %u bytes", PortId().c_str(), static_cast<unsigned>(n),
                       static_cast<unsigned long long>(at), static_cast<unsigned>(written));
    }
    done += n;
  }
}

uint32_t CClient::ReadU32(uint64_t address) {
  uint8_t b[4];
  Read(address, b, sizeof b);
  return Get32(b);
}

uint64_t CClient::ReadU64(uint64_t address) {
  uint8_t b[8];
  Read(address, b, sizeof b);
  return Get64(b);
}

void CClient::WriteU32(uint64_t address, uint32_t value) {
  uint8_t b[4];
  Put32(b, value);
  Write(address, b, sizeof b);
}

}  // namespace brindle::gencp
