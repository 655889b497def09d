/*
 * Runs a plain byte session on one serial port, with a buffer between the port and the caller.
 * Open sets the rate and flushes the port before it creates the session object, so a caller gets
 * either a ready session or none. Read and ReadUntil take bytes from the front of m_pending and
 * refill it from the port; what they leave there waits for the next read. One lock guards port,
 * buffer and rate and is held through a whole wait, so a Close or Write from another thread waits
 * until a running read ends.
 */
#include "GenICam/CLProtocol/SerialSession.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "GenICam/CLProtocol/ISerial.h"
#include "GenICam/WireTrace.h"
#include "Platform/SerialPort.h"

namespace CLProtocol {

namespace platform = brindle::platform;

namespace {

using Clock = std::chrono::steady_clock;

// Cuts to whole milliseconds and stops at 0, so a passed deadline cannot turn into a huge value
// when ReadUntil casts it to unsigned.
int64_t MsLeft(Clock::time_point deadline) {
  return std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
}

// What the platform says when its own table refuses the port.
constexpr const char* kHeldHere = "already open in this process";

// Room of one read from the port.
constexpr uint32_t kChunk = 4096;

}  // namespace

CSerialSession::CSerialSession(std::unique_ptr<platform::ISerialPort> port, std::string portId, uint32_t baudBit)
    : m_port(std::move(port)), m_portId(std::move(portId)), m_baudBit(baudBit) {}

// Defined here because the header only forward-declares ISerialPort, and unique_ptr needs the
// complete type to delete it.
CSerialSession::~CSerialSession() = default;

int32_t CSerialSession::Open(const std::string& portId, uint32_t baudBit, std::unique_ptr<CSerialSession>& session,
                             std::string& detail) {
  session.reset();
  if (baudBit != kHighestBaudRate && platform::BaudBitToRate(baudBit) == 0) {
    detail = "not one baud-rate bit";
    return CL_ERR_BAUD_RATE_NOT_SUPPORTED;
  }
  std::unique_ptr<platform::ISerialPort> port;
  int32_t rc = platform::OpenSerialPort(portId, port, detail);
  if (rc != CL_ERR_NO_ERR || !port) return rc != CL_ERR_NO_ERR ? rc : CL_ERR_INVALID_REFERENCE;
  uint32_t mask = 0;
  if (port->GetSupportedBaudRates(&mask) == CL_ERR_NO_ERR && baudBit == kHighestBaudRate) {
    // Walks from the fastest bit down and stops at the first supported one, because baudBit then
    // no longer equals kHighestBaudRate: mask 0x0B gives 0x08.
    for (uint32_t bit = platform::kBaud921600; bit != 0 && baudBit == kHighestBaudRate; bit >>= 1)
      if (mask & bit) baudBit = bit;
  }
  if ((mask & baudBit) == 0) {
    detail = "the port does not support " + std::to_string(platform::BaudBitToRate(baudBit)) + " baud";
    return CL_ERR_BAUD_RATE_NOT_SUPPORTED;
  }
  rc = port->SetBaudRate(baudBit);
  if (rc != CL_ERR_NO_ERR) {
    detail = "setting " + std::to_string(platform::BaudBitToRate(baudBit)) + " baud: " + platform::SerialErrorText(rc);
    return rc;
  }
  port->Flush();  // what a camera said before we came is not part of the session
  session.reset(new CSerialSession(std::move(port), portId, baudBit));
  return CL_ERR_NO_ERR;
}

void CSerialSession::Close() {
  brindle::rt::CLockGuard lock(m_lock);
  m_port.reset();
  m_pending.clear();
}

// Rests on the platform's wording: kHeldHere must stay a part of the text that OpenSerialPort puts
// in detail.
bool CSerialSession::HeldByThisProcess(const std::string& detail) { return detail.find(kHeldHere) != std::string::npos; }

int32_t CSerialSession::Write(const uint8_t* data, uint32_t size, uint32_t timeoutMs, uint32_t* written) {
  brindle::rt::CLockGuard lock(m_lock);
  if (!m_port) return CL_ERR_INVALID_REFERENCE;
  uint32_t n = size;
  const int32_t rc = m_port->Write(data, &n, timeoutMs);
  // Recorded before the result is looked at, so the trace also shows the bytes of a write that
  // failed part way.
  if (n > 0) brindle::wire::Record(brindle::wire::Direction::kToCamera, m_portId, "raw", data, n);
  if (written) *written = n;
  if (rc == CL_ERR_NO_ERR && n != size) return CL_ERR_TIMEOUT;
  return rc;
}

uint32_t CSerialSession::TakePending(uint8_t* buffer, uint32_t size) {
  const uint32_t n = static_cast<uint32_t>(std::min<size_t>(size, m_pending.size()));
  if (n == 0) return 0;
  std::memcpy(buffer, m_pending.data(), n);
  // What a read hands out is one record: a line up to its terminator, not each chunk of the line.
  brindle::wire::Record(brindle::wire::Direction::kFromCamera, m_portId, "raw", buffer, n);
  m_pending.erase(m_pending.begin(), m_pending.begin() + n);
  return n;
}

int32_t CSerialSession::Fill(uint32_t timeoutMs) {
  const size_t had = m_pending.size();
  // Makes room behind the bytes already waiting, then cuts back to what arrived. On an error the
  // buffer returns to its old length, so earlier bytes survive.
  m_pending.resize(had + kChunk);
  uint32_t n = kChunk;
  const int32_t rc = m_port->Read(m_pending.data() + had, &n, timeoutMs);
  m_pending.resize(had + (rc == CL_ERR_NO_ERR ? n : 0));
  return rc;
}

int32_t CSerialSession::Read(uint8_t* buffer, uint32_t size, uint32_t timeoutMs, uint32_t* got) {
  brindle::rt::CLockGuard lock(m_lock);
  if (!m_port) return CL_ERR_INVALID_REFERENCE;
  *got = 0;
  // The port is asked only when nothing is buffered; otherwise the call returns at once with what
  // is there, even if that is less than size.
  if (m_pending.empty()) {
    const int32_t rc = Fill(timeoutMs);
    if (rc == CL_ERR_TIMEOUT) return CL_ERR_NO_ERR;
    if (rc != CL_ERR_NO_ERR) return rc;
  }
  *got = TakePending(buffer, size);
  return CL_ERR_NO_ERR;
}

int32_t CSerialSession::ReadUntil(uint8_t* buffer, uint32_t size, const uint8_t* term, uint32_t termSize,
                                  uint32_t timeoutMs, uint32_t* got) {
  brindle::rt::CLockGuard lock(m_lock);
  if (!m_port) return CL_ERR_INVALID_REFERENCE;
  *got = 0;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  size_t scanned = 0;  // bytes of m_pending searched for the terminator already
  bool polled = false;  // a zero time-out still takes what is there
  for (;;) {
    // Only the part that fits the caller's buffer is searched, so a terminator that would end
    // beyond size does not count as found.
    const size_t limit = std::min<size_t>(m_pending.size(), size);
    if (termSize > 0 && limit >= termSize) {
      // Steps back termSize - 1 bytes, since a terminator may be split between two fills. With a
      // two-byte terminator and 5 bytes scanned, the search resumes at index 4 and finds a pair at
      // 4 and 5.
      const size_t from = scanned >= termSize ? scanned - (termSize - 1) : 0;
      const auto end = m_pending.begin() + static_cast<std::ptrdiff_t>(limit);
      const auto at = std::search(m_pending.begin() + static_cast<std::ptrdiff_t>(from), end, term, term + termSize);
      if (at != end) {
        *got = TakePending(buffer, static_cast<uint32_t>(at - m_pending.begin()) + termSize);
        return CL_ERR_NO_ERR;
      }
    }
    scanned = limit;
    const int64_t left = MsLeft(deadline);
    // A full buffer or a passed deadline ends the wait with success, so the caller must look at
    // the last bytes to know whether the terminator came.
    if (m_pending.size() >= size || (left == 0 && polled)) {
      *got = TakePending(buffer, size);
      return CL_ERR_NO_ERR;
    }
    polled = true;
    const int32_t rc = Fill(static_cast<uint32_t>(left));
    if (rc != CL_ERR_NO_ERR && rc != CL_ERR_TIMEOUT) return rc;  // what arrived stays for a later read
  }
}

int32_t CSerialSession::Flush() {
  brindle::rt::CLockGuard lock(m_lock);
  if (!m_port) return CL_ERR_INVALID_REFERENCE;
  // Both places must be emptied: a fill may have moved more bytes into m_pending than a read
  // handed out.
  m_pending.clear();
  return m_port->Flush();
}

int32_t CSerialSession::SetBaudRate(uint32_t baudBit) {
  brindle::rt::CLockGuard lock(m_lock);
  if (!m_port) return CL_ERR_INVALID_REFERENCE;
  uint32_t mask = 0;
  if (platform::BaudBitToRate(baudBit) == 0 || m_port->GetSupportedBaudRates(&mask) != CL_ERR_NO_ERR ||
      (mask & baudBit) == 0)
    return CL_ERR_BAUD_RATE_NOT_SUPPORTED;
  const int32_t rc = m_port->SetBaudRate(baudBit);
  // Kept only after the port accepted the rate, so BaudRate() goes on reporting the old one after
  // a failure. Bytes already in m_pending stay readable.
  if (rc == CL_ERR_NO_ERR) m_baudBit = baudBit;
  return rc;
}

uint32_t CSerialSession::BaudRate() {
  brindle::rt::CLockGuard lock(m_lock);
  return m_baudBit;
}

uint32_t CSerialSession::BaudRateBitsPerSecond() { return platform::BaudBitToRate(BaudRate()); }

bool CSerialSession::IsOpen() const {
  brindle::rt::CLockGuard lock(m_lock);
  return m_port != nullptr;
}

}  // namespace CLProtocol
