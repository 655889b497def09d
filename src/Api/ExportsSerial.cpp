// Raw serial sessions: the exports and the table that turns a session value into its session.
// Values come from a counter and are never reused, so a closed session stays unknown for good.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "Api/ExportGuard.h"
#include "BrindleExt.h"
#include "GenICam/CLProtocol/ISerial.h"
#include "GenICam/CLProtocol/SerialSession.h"
#include "Log/Logger.h"
#include "Runtime/Runtime.h"

using CLProtocol::CSerialSession;

namespace {

// Opens raw serial sessions for the host and keeps them in one process-wide table, keyed by the
// opaque value the host receives. Each export that takes a value looks it up under the table's
// lock, then works on the port through its own shared pointer with that lock released. A long read
// on one session therefore does not hold up the lookup of another, and a close can take a session
// out of the table while a call is still using it. Failures are logged and turned into CAML
// statuses by a few shared helpers.
static_assert(CLProtocol::kHighestBaudRate == CAML_BAUDRATE_HIGHEST, "one value for the highest rate");

class CSessionTable {
 public:
  BRINDLE_SERIAL Add(std::shared_ptr<CSerialSession> session) {
    brindle::rt::CLockGuard lock(m_lock);
    const uintptr_t id = m_next;
    m_next += 2;  // odd values: never a null pointer, never an aligned address
    m_sessions.emplace(id, std::move(session));
    return reinterpret_cast<BRINDLE_SERIAL>(id);
  }
  // Returns a copy of the shared pointer, made while the lock is held, so the session object stays
  // alive for the caller even if Remove erases the entry right after. A null, unknown or closed
  // value gives nullptr.
  std::shared_ptr<CSerialSession> Find(BRINDLE_SERIAL h) {
    brindle::rt::CLockGuard lock(m_lock);
    const auto it = m_sessions.find(reinterpret_cast<uintptr_t>(h));
    return it == m_sessions.end() ? nullptr : it->second;
  }
  // Lookup and erase happen under one lock, so of two threads closing the same value just one gets
  // the session and the other gets nullptr.
  std::shared_ptr<CSerialSession> Remove(BRINDLE_SERIAL h) {
    brindle::rt::CLockGuard lock(m_lock);
    const auto it = m_sessions.find(reinterpret_cast<uintptr_t>(h));
    if (it == m_sessions.end()) return nullptr;
    // Moved out before the erase: otherwise the erase could drop the last reference and destroy
    // the session while the table is locked.
    std::shared_ptr<CSerialSession> session = std::move(it->second);
    m_sessions.erase(it);
    return session;
  }

 private:
  brindle::rt::CLock m_lock{brindle::rt::ELockRank::kSerialSessions};
  // The odd start and the step of 2 keep the values odd: 0x5E51, 0x5E53, 0x5E55. An even start or
  // an odd step would break that.
  uintptr_t m_next = 0x5E51;
  std::map<uintptr_t, std::shared_ptr<CSerialSession>> m_sessions;
};

CSessionTable& Sessions() {
  static CSessionTable* table = new CSessionTable;  // outlives every static that closes a session late
  return *table;
}

// Codes without a text of their own read as "error"; LineFailure logs the number beside the text,
// so they can still be told apart.
const char* ResultText(int32_t rc) {
  switch (rc) {
    case CLProtocol::CL_ERR_TIMEOUT: return "time-out";
    case CLProtocol::CL_ERR_INVALID_REFERENCE: return "the port went away or failed";
    case CLProtocol::CL_ERR_BAUD_RATE_NOT_SUPPORTED: return "baud rate not supported";
    default: return "error";
  }
}

// A failing call on an open session: its record and its status. A session closed by another thread
// while this call waited reads as closed.
CAML_STATUS LineFailure(const char* function, const CSerialSession& s, int32_t rc, const char* what) {
  // The code alone is not enough, as a port that went away gives it too. IsOpen decides: a closed
  // session is a bad handle, one still open falls through to a device error.
  if (rc == CLProtocol::CL_ERR_INVALID_REFERENCE && !s.IsOpen()) {
    BRINDLE_LOG(LOG_LEVEL_ERROR, function, s.PortId().c_str(), "[%s] the session was closed", what);
    return CAML_STATUS_BAD_HANDLE;
  }
  BRINDLE_LOG(LOG_LEVEL_ERROR, function, s.PortId().c_str(), "[%s] Port %s: %s (%d)", what, s.PortId().c_str(),
              ResultText(rc), rc);
  return CAML_STATUS_DEVICE_ERROR;
}

// Serves null, never issued and already closed values alike, since the table cannot tell them
// apart. The device field stays empty because there is no session to ask for its port.
CAML_STATUS NoSession(const char* function, const char* what) {
  BRINDLE_LOG(LOG_LEVEL_ERROR, function, "", "[%s] not an open serial session", what);
  return CAML_STATUS_BAD_HANDLE;
}

CAML_STATUS BadParameter(const char* function, const char* devId, const char* what, const char* why) {
  BRINDLE_LOG(LOG_LEVEL_ERROR, function, devId, "[%s] %s", what, why);
  return CAML_STATUS_BAD_PARAMETER;
}

// Counted without the terminating zero: a name of 255 characters passes, one of 256 is refused.
constexpr uint32_t kMaxPortName = 255;

CAML_STATUS Open(const char* pPort, uint32_t nBaudrate, BRINDLE_SERIAL* phSerial) {
  constexpr const char* kFn = "Brindle_SerialOpen";
  if (phSerial == nullptr) return BadParameter(kFn, "", "SerialOpen", "the session pointer is NULL");
  if (pPort == nullptr || pPort[0] == '\0') return BadParameter(kFn, "", "SerialOpen", "no port named");
  if (std::strlen(pPort) > kMaxPortName) return BadParameter(kFn, "", "SerialOpen", "the port name is too long");
  // 0 selects 9600 baud. The refusal record below prints nBaudrate, the value as the caller gave
  // it.
  const uint32_t baud = nBaudrate == 0 ? static_cast<uint32_t>(CAML_BAUDRATE_9600) : nBaudrate;
  std::unique_ptr<CSerialSession> session;
  std::string detail;
  const int32_t rc = CSerialSession::Open(pPort, baud, session, detail);
  // The detail text names the holder here, and HeldByThisProcess reads it to choose the wording,
  // so the host can tell its own unclosed session from another program.
  if (rc == CLProtocol::CL_ERR_PORT_IN_USE) {
    BRINDLE_LOG(LOG_LEVEL_ERROR, kFn, pPort, "[SerialOpen] Port %s is in use by %s: %s (-10003)", pPort,
                CSerialSession::HeldByThisProcess(detail) ? "a handle or serial session of this process"
                                                          : "another program",
                detail.c_str());
    return CAML_STATUS_PORT_IN_USE;
  }
  if (rc == CLProtocol::CL_ERR_BAUD_RATE_NOT_SUPPORTED) {
    BRINDLE_LOG(LOG_LEVEL_ERROR, kFn, pPort, "[SerialOpen] Port %s: baud rate value 0x%X refused: %s", pPort,
                nBaudrate, detail.c_str());
    return CAML_STATUS_BAD_PARAMETER;
  }
  if (rc != CLProtocol::CL_ERR_NO_ERR) {
    BRINDLE_LOG(LOG_LEVEL_ERROR, kFn, pPort, "[SerialOpen] Port %s cannot be opened: %s (%d)", pPort, detail.c_str(),
                rc);
    return CAML_STATUS_CONNECT_FAILED;
  }
  // Logged before the session is moved into the table: after the move the unique pointer is null
  // and the rate could not be read from it. The caller's output is written last, so a failed open
  // leaves it untouched.
  BRINDLE_LOG(LOG_LEVEL_INFO, kFn, pPort, "[SerialOpen] Port %s open at %u baud", pPort,
              static_cast<unsigned>(session->BaudRateBitsPerSecond()));
  *phSerial = Sessions().Add(std::shared_ptr<CSerialSession>(std::move(session)));
  return CAML_STATUS_OK;
}

// Exactly 60000 ms still passes. Callers test the result as a condition, which relies on
// CAML_STATUS_OK being 0.
CAML_STATUS CheckTimeout(const char* function, const CSerialSession& s, const char* what, uint32_t timeoutMs) {
  if (timeoutMs > BRINDLE_SERIAL_MAX_TIMEOUT_MS)
    return BadParameter(function, s.PortId().c_str(), what, "the time-out is above 60000 ms");
  return CAML_STATUS_OK;
}

}  // namespace

extern "C" {

CAML_API CAML_STATUS CAML_CALL Brindle_SerialOpen(const char* pPort, uint32_t nBaudrate, BRINDLE_SERIAL* phSerial) {
  return brindle::api::Guarded("Brindle_SerialOpen", [&] { return Open(pPort, nBaudrate, phSerial); });
}

// The value leaves the table before the port is closed, so no new call can find a session that is
// going down. A call already under way keeps its own reference, and LineFailure reports it as
// closed. A second close of the same value gets CAML_STATUS_BAD_HANDLE.
CAML_API CAML_STATUS CAML_CALL Brindle_SerialClose(BRINDLE_SERIAL hSerial) {
  return brindle::api::Guarded("Brindle_SerialClose", [&] {
    const std::shared_ptr<CSerialSession> s = Sessions().Remove(hSerial);
    if (!s) return NoSession("Brindle_SerialClose", "SerialClose");
    s->Close();
    BRINDLE_LOG(LOG_LEVEL_INFO, "Brindle_SerialClose", s->PortId().c_str(), "[SerialClose] Port %s closed",
                s->PortId().c_str());
    return CAML_STATUS_OK;
  });
}

CAML_API CAML_STATUS CAML_CALL Brindle_SerialWrite(BRINDLE_SERIAL hSerial, const void* pData, uint32_t nSize,
                                                   uint32_t nTimeoutMs) {
  constexpr const char* kFn = "Brindle_SerialWrite";
  return brindle::api::Guarded(kFn, [&] {
    const std::shared_ptr<CSerialSession> s = Sessions().Find(hSerial);
    if (!s) return NoSession(kFn, "SerialWrite");
    if (pData == nullptr || nSize == 0) return BadParameter(kFn, s->PortId().c_str(), "SerialWrite", "no data to write");
    if (const CAML_STATUS bad = CheckTimeout(kFn, *s, "SerialWrite", nTimeoutMs)) return bad;
    uint32_t timeout = nTimeoutMs;
    // A time-out of 0 is replaced by the time the bytes need on the line, at 10 bits each and
    // rounded up, plus one second. For 100 bytes at 9600 baud that is (1000000 + 9599) / 9600 =
    // 105 ms, so 1105 ms in all. The 64-bit cast matters: in 32 bits the product would wrap from
    // 429497 bytes on.
    if (timeout == 0) {
      const uint64_t lineMs = (static_cast<uint64_t>(nSize) * 10000u + s->BaudRateBitsPerSecond() - 1) /
                              s->BaudRateBitsPerSecond();
      // The 60000 ms limit covers only a value the caller passes; a derived one may exceed it, and
      // is capped so that it fits 32 bits.
      timeout = static_cast<uint32_t>(std::min<uint64_t>(lineMs + 1000, UINT32_MAX / 2));
    }
    uint32_t written = 0;
    const int32_t rc = s->Write(static_cast<const uint8_t*>(pData), nSize, timeout, &written);
    // Handled apart from LineFailure because the record carries the bytes written so far, which
    // the caller gets no other way. The status is the same as LineFailure would return.
    if (rc == CLProtocol::CL_ERR_TIMEOUT) {
      BRINDLE_LOG(LOG_LEVEL_ERROR, kFn, s->PortId().c_str(), "[SerialWrite] Port %s: %u of %u bytes written in %u ms",
                  s->PortId().c_str(), written, nSize, timeout);
      return CAML_STATUS_DEVICE_ERROR;
    }
    return rc == CLProtocol::CL_ERR_NO_ERR ? CAML_STATUS_OK : LineFailure(kFn, *s, rc, "SerialWrite");
  });
}

CAML_API CAML_STATUS CAML_CALL Brindle_SerialRead(BRINDLE_SERIAL hSerial, void* pBuffer, uint32_t nSize,
                                                  uint32_t nTimeoutMs, uint32_t* pnRead) {
  constexpr const char* kFn = "Brindle_SerialRead";
  return brindle::api::Guarded(kFn, [&] {
    const std::shared_ptr<CSerialSession> s = Sessions().Find(hSerial);
    if (!s) return NoSession(kFn, "SerialRead");
    if (pBuffer == nullptr || pnRead == nullptr || nSize == 0)
      return BadParameter(kFn, s->PortId().c_str(), "SerialRead", "a NULL buffer or count, or a size of 0");
    if (const CAML_STATUS bad = CheckTimeout(kFn, *s, "SerialRead", nTimeoutMs)) return bad;
    uint32_t got = 0;
    // Unlike in SerialWrite, a time-out of 0 is handed on as it is. The count goes to a local
    // first, so *pnRead changes only when the read succeeds; a time-out ends in LineFailure as a
    // device error.
    const int32_t rc = s->Read(static_cast<uint8_t*>(pBuffer), nSize, nTimeoutMs, &got);
    if (rc != CLProtocol::CL_ERR_NO_ERR) return LineFailure(kFn, *s, rc, "SerialRead");
    *pnRead = got;
    return CAML_STATUS_OK;
  });
}

CAML_API CAML_STATUS CAML_CALL Brindle_SerialReadUntil(BRINDLE_SERIAL hSerial, void* pBuffer, uint32_t nSize,
                                                       const void* pTerminator, uint32_t nTerminatorSize,
                                                       uint32_t nTimeoutMs, uint32_t* pnRead) {
  constexpr const char* kFn = "Brindle_SerialReadUntil";
  return brindle::api::Guarded(kFn, [&] {
    const std::shared_ptr<CSerialSession> s = Sessions().Find(hSerial);
    if (!s) return NoSession(kFn, "SerialReadUntil");
    const char* port = s->PortId().c_str();
    if (pBuffer == nullptr || pnRead == nullptr || nSize == 0)
      return BadParameter(kFn, port, "SerialReadUntil", "a NULL buffer or count, or a size of 0");
    if (nTerminatorSize > BRINDLE_SERIAL_MAX_TERMINATOR)
      return BadParameter(kFn, port, "SerialReadUntil", "the terminator is longer than 64 bytes");
    // A terminator of size 0 is accepted, and its pointer may then be null; both go to ReadUntil
    // unchanged.
    if (nTerminatorSize > 0 && pTerminator == nullptr)
      return BadParameter(kFn, port, "SerialReadUntil", "the terminator is NULL");
    if (const CAML_STATUS bad = CheckTimeout(kFn, *s, "SerialReadUntil", nTimeoutMs)) return bad;
    uint32_t got = 0;
    const int32_t rc = s->ReadUntil(static_cast<uint8_t*>(pBuffer), nSize, static_cast<const uint8_t*>(pTerminator),
                                    nTerminatorSize, nTimeoutMs, &got);
    if (rc != CLProtocol::CL_ERR_NO_ERR) return LineFailure(kFn, *s, rc, "SerialReadUntil");
    *pnRead = got;
    return CAML_STATUS_OK;
  });
}

CAML_API CAML_STATUS CAML_CALL Brindle_SerialFlush(BRINDLE_SERIAL hSerial) {
  constexpr const char* kFn = "Brindle_SerialFlush";
  return brindle::api::Guarded(kFn, [&] {
    const std::shared_ptr<CSerialSession> s = Sessions().Find(hSerial);
    if (!s) return NoSession(kFn, "SerialFlush");
    const int32_t rc = s->Flush();
    return rc == CLProtocol::CL_ERR_NO_ERR ? CAML_STATUS_OK : LineFailure(kFn, *s, rc, "SerialFlush");
  });
}

CAML_API CAML_STATUS CAML_CALL Brindle_SerialSetBaudrate(BRINDLE_SERIAL hSerial, uint32_t nBaudrate) {
  constexpr const char* kFn = "Brindle_SerialSetBaudrate";
  return brindle::api::Guarded(kFn, [&] {
    const std::shared_ptr<CSerialSession> s = Sessions().Find(hSerial);
    if (!s) return NoSession(kFn, "SerialSetBaudrate");
    // Here 0 is not turned into 9600 as it is on opening; the session judges the value as given. A
    // refused rate is the caller's error and is kept apart from a failure of the line.
    const int32_t rc = s->SetBaudRate(nBaudrate);
    if (rc == CLProtocol::CL_ERR_BAUD_RATE_NOT_SUPPORTED) {
      BRINDLE_LOG(LOG_LEVEL_ERROR, kFn, s->PortId().c_str(), "[SerialSetBaudrate] Port %s: baud rate value 0x%X refused",
                  s->PortId().c_str(), nBaudrate);
      return CAML_STATUS_BAD_PARAMETER;
    }
    return rc == CLProtocol::CL_ERR_NO_ERR ? CAML_STATUS_OK : LineFailure(kFn, *s, rc, "SerialSetBaudrate");
  });
}

}  // extern "C"
