// The calling thread's last-error text and the extension exports that read it.
#include <cstdio>
#include <cstring>

#include "Api/ExportGuard.h"
#include "BrindleExt.h"
#include "Runtime/Runtime.h"

namespace brindle::api {

namespace {

// Plain bytes: nothing to construct or destroy per thread; "" for a new thread.
struct LastErrorText {
  char text[BRINDLE_LAST_ERROR_TEXT_SIZE];
  size_t length;
};

// Null only when the heap is exhausted: then the thread has no text ("").
LastErrorText* Current() {
  return static_cast<LastErrorText*>(
      brindle::rt::ThreadBlock(brindle::rt::ThreadSlot::kLastError, sizeof(LastErrorText)));
}

struct StatusInfo {
  CAML_STATUS status;
  const char* name;
  const char* sentence;  // what the status means when nothing more was recorded
};

constexpr StatusInfo kStatuses[] = {
    {CAML_STATUS_BAD_HANDLE, "CAML_STATUS_BAD_HANDLE",
     "the handle is not a live handle of this library (never created, already destroyed, or its set-up failed)"},
    {CAML_STATUS_UNSUPPORTED, "CAML_STATUS_UNSUPPORTED", "this library does not offer the call"},
    {CAML_STATUS_NOT_READY, "CAML_STATUS_NOT_READY", "the handle is not ready for the call"},
    {CAML_STATUS_BAD_PARAMETER, "CAML_STATUS_BAD_PARAMETER", "a parameter is not valid"},
    {CAML_STATUS_NO_RESOURCE, "CAML_STATUS_NO_RESOURCE", "a resource could not be had (memory, port or thread)"},
    {CAML_STATUS_BUFFER_TOO_SMALL, "CAML_STATUS_BUFFER_TOO_SMALL", "the buffer is too small"},
    {CAML_STATUS_FILE_ERROR, "CAML_STATUS_FILE_ERROR", "the file could not be used"},
    {CAML_STATUS_PORT_IN_USE, "CAML_STATUS_PORT_IN_USE", "the port is in use"},
    {CAML_STATUS_CONNECT_FAILED, "CAML_STATUS_CONNECT_FAILED", "the connection failed"},
    {CAML_STATUS_DEVICE_ERROR, "CAML_STATUS_DEVICE_ERROR", "the camera did not do what was asked"},
    {CAML_STATUS_UNKNOWN_ERROR, "CAML_STATUS_UNKNOWN_ERROR", "an unexpected failure"},
    {CAML_STATUS_UPGRADE_BUSY, "CAML_STATUS_UPGRADE_BUSY", "an upgrade is running on this handle"},
    {CAML_STATUS_UPGRADE_QUERY_FAILED, "CAML_STATUS_UPGRADE_QUERY_FAILED",
     "the camera's upgrade progress could not be read"},
    {CAML_STATUS_SOCKET_FAILED, "CAML_STATUS_SOCKET_FAILED", "the log link's socket failed"},
    {CAML_STATUS_BIND_FAILED, "CAML_STATUS_BIND_FAILED", "the log link's socket could not be bound"},
    {CAML_STATUS_HOST_NAME_FAILED, "CAML_STATUS_HOST_NAME_FAILED", "the log collector's address is not valid"},
    {CAML_STATUS_SEND_FAILED, "CAML_STATUS_SEND_FAILED", "a record could not be sent to the log collector"},
    {static_cast<CAML_STATUS>(LOG_RESULT_RUNNING), "LOG_RESULT_RUNNING",
     "the logger is started and no longer takes names"},
    {static_cast<CAML_STATUS>(LOG_RESULT_BAD_ARGUMENT), "LOG_RESULT_BAD_ARGUMENT", "a name is empty or too long"},
};

const StatusInfo* Find(CAML_STATUS status) {
  for (const StatusInfo& info : kStatuses) {
    if (info.status == status) return &info;
  }
  return nullptr;
}

void Store(const char* text, int n) {
  LastErrorText* current = Current();
  if (current == nullptr) return;
  LastErrorText& e = *current;
  if (n < 0) n = 0;
  e.length = static_cast<size_t>(n) < sizeof e.text ? static_cast<size_t>(n) : sizeof e.text - 1;
  std::memcpy(e.text, text, e.length);
  e.text[e.length] = '\0';
}

}  // namespace

const char* StatusName(CAML_STATUS status) noexcept {
  const StatusInfo* info = Find(status);
  return info != nullptr ? info->name : nullptr;
}

void SetLastError(const char* exportName, CAML_STATUS status) noexcept {
  const char* reason = brindle::log::FailureReason();
  const StatusInfo* info = Find(status);
  char text[BRINDLE_LAST_ERROR_TEXT_SIZE];
  int n = 0;
  if (info != nullptr) {
    n = std::snprintf(text, sizeof text, "%s: %s (0x%08X): %s", exportName, info->name, static_cast<unsigned>(status),
                      reason[0] != '\0' ? reason : info->sentence);
  } else if (status >= 1 && status <= 0xFFFF) {
    // The upgrade status may be the camera's own error number.
    n = std::snprintf(text, sizeof text, "%s: error number %u from the camera (0x%08X): %s", exportName,
                      static_cast<unsigned>(status), static_cast<unsigned>(status),
                      reason[0] != '\0' ? reason : "the camera reported a failure of the upgrade");
  } else {
    n = std::snprintf(text, sizeof text, "%s: status 0x%08X: %s", exportName, static_cast<unsigned>(status),
                      reason[0] != '\0' ? reason : "the call failed");
  }
  Store(text, n);
}

void SetLastErrorText(const char* exportName, const char* sentence) noexcept {
  char text[BRINDLE_LAST_ERROR_TEXT_SIZE];
  Store(text, std::snprintf(text, sizeof text, "%s: %s", exportName, sentence));
}

void NoteException(const char* what) noexcept {
  char text[brindle::log::kFailureReasonSize];
  const int n = std::snprintf(text, sizeof text, "exception at the library boundary: %s", what != nullptr ? what : "");
  if (n > 0) brindle::log::NoteFailureReason(text, strnlen(text, sizeof text));
}

}  // namespace brindle::api

extern "C" {

CAML_API CAML_STATUS CAML_CALL Brindle_GetLastErrorText(char* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) return CAML_STATUS_BAD_PARAMETER;
  const brindle::api::LastErrorText* e = brindle::api::Current();
  const size_t length = e != nullptr ? e->length : 0;
  const size_t n = length < size - 1 ? length : size - 1;
  if (n > 0) std::memcpy(buffer, e->text, n);
  buffer[n] = '\0';
  return CAML_STATUS_OK;
}

CAML_API uint32_t CAML_CALL Brindle_GetLastErrorLength(void) {
  const brindle::api::LastErrorText* e = brindle::api::Current();
  return e != nullptr ? static_cast<uint32_t>(e->length) : 0;
}

}  // extern "C"
