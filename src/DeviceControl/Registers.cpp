// Register reads and writes through the port, one at a time under m_csPortLock whichever thread
// (caller, heartbeat, upgrade) makes them. Bytes pass unchanged.
#include <cstring>

#include "DeviceControl/DeviceControl.h"
#include "Log/Logger.h"

using brindle::rt::CLockGuard;

namespace {

constexpr const char* kRead = "CDeviceControl::ReadMem";
constexpr const char* kWrite = "CDeviceControl::WriteMem";

enum class Outcome { kDone, kNoPort, kGenICam, kOther };

// The text of a GenICam exception, kept without allocating: the catch block that copies it must
// not throw in turn (it runs on the heartbeat and upgrade threads too).
struct ErrorText {
  char text[1024];
};

void CopyErrorText(ErrorText* error, const char* what) {
  const size_t n = what != nullptr ? strnlen(what, sizeof error->text - 1) : 0;
  std::memcpy(error->text, what != nullptr ? what : "", n);
  error->text[n] = '\0';
}

// Runs call(port) under the port lock, which is free again on every way out; a GenICam
// exception's full text goes to error.
template <typename Call>
Outcome UnderPortLock(CDeviceControl& dc, Call&& call, ErrorText* error) {
  try {
    brindle::rt::CLockGuard lock(dc.m_csPortLock);
    if (dc.m_CLPort == nullptr) return Outcome::kNoPort;
    call(*dc.m_CLPort);
    return Outcome::kDone;
  } catch (const GenICam::GenericException& e) {
    CopyErrorText(error, e.what());
    return Outcome::kGenICam;
  } catch (...) {
    return Outcome::kOther;
  }
}

// The records of one kind of register access.
struct AccessTexts {
  const char* function;
  const char* nullBuffer;
  const char* noPort;
  const char* unknown;
};
constexpr AccessTexts kReadTexts = {kRead, "[ReadMem]Buffer is NULL.", "[ReadMem]m_CLPort is NULL.",
                                    "[ReadMem]Read Failed!"};
constexpr AccessTexts kWriteTexts = {kWrite, "[WriteMem]Buffer is NULL.", "[WriteMem]m_CLPort is NULL.",
                                     "[WriteMem]Write Failed."};

// One register access and its status: the buffer checked, call(port) under the port lock, each
// outcome recorded. logGenICam(text) writes the record of a GenICam failure, which differs per kind.
template <typename Call, typename LogGenICam>
CAML_STATUS AccessRegisters(CDeviceControl& dc, const AccessTexts& texts, const void* pBuffer, Call&& call,
                            LogGenICam&& logGenICam) {
  if (pBuffer == nullptr) {
    BRINDLE_LOG(LOG_LEVEL_ERROR, texts.function, dc.m_chDevName, "%s", texts.nullBuffer);
    return CAML_STATUS_BAD_PARAMETER;
  }
  ErrorText error;  // written only on a GenICam exception
  error.text[0] = '\0';
  switch (UnderPortLock(dc, call, &error)) {
    case Outcome::kDone:
      return CAML_STATUS_OK;
    case Outcome::kNoPort:
      BRINDLE_LOG(LOG_LEVEL_ERROR, texts.function, dc.m_chDevName, "%s", texts.noPort);
      return CAML_STATUS_NO_RESOURCE;
    case Outcome::kGenICam:
      logGenICam(error.text);
      return CAML_STATUS_DEVICE_ERROR;
    case Outcome::kOther:
      break;
  }
  BRINDLE_LOG(LOG_LEVEL_ERROR, texts.function, dc.m_chDevName, "%s", texts.unknown);
  return CAML_STATUS_UNKNOWN_ERROR;
}

}  // namespace

CAML_STATUS CDeviceControl::ReadMem(uint64_t nAddress, uint32_t nLength, void* pBuffer) {
  return AccessRegisters(
      *this, kReadTexts, pBuffer,
      [&](CLProtocol::CCLPort& port) {
        port.Read(pBuffer, static_cast<int64_t>(nAddress), static_cast<int64_t>(nLength));
      },
      [&](const char* text) {
        BRINDLE_LOG(LOG_LEVEL_ERROR, kRead, m_chDevName, "[ReadMem]Read Failed, Error[%s]", text);
      });
}

CAML_STATUS CDeviceControl::WriteMem(uint64_t nAddress, const void* pBuffer, uint32_t nLength) {
  return AccessRegisters(
      *this, kWriteTexts, pBuffer,
      [&](CLProtocol::CCLPort& port) {
        port.Write(pBuffer, static_cast<int64_t>(nAddress), static_cast<int64_t>(nLength));
      },
      [&](const char* text) {
        BRINDLE_LOG(LOG_LEVEL_ERROR, kWrite, m_chDevName, "[WriteMem]Write Failed. WriteLen[%d], Error[%s]",
                    static_cast<int>(nLength), text);
      });
}
