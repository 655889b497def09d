// The calling thread's last-error text and the extension exports that read it. The failure itself is
// kept with the failure reason (Log/FailureReason.h); the text is composed when it is asked for.
#include <cstdio>
#include <cstring>

#include "Api/ExportGuard.h"
#include "BrindleExt.h"

namespace brindle::api {

namespace {

// One row of the status table; both texts are string literals, so pointers to them stay valid for
// the whole run.
struct StatusInfo {
  CAML_STATUS status;
  const char* name;
  const char* sentence;  // what the status means when nothing more was recorded
};

// Searched from the top by Find. The two LOG_RESULT_ rows are cast so that the logger's results
// can be looked up by the same status type.
constexpr StatusInfo kStatuses[] = {
    {CAML_STATUS_OK, "CAML_STATUS_OK", "the call succeeded"},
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

// Null for a status without a row, which callers must expect: Compose then falls back to a numeric
// text and StatusName hands the null on.
const StatusInfo* Find(CAML_STATUS status) {
  for (const StatusInfo& info : kStatuses) {
    if (info.status == status) return &info;
  }
  return nullptr;
}

// The text as Brindle_GetLastErrorText hands it out, composed only now; its length.
size_t Compose(char* text, size_t size) {
  const brindle::log::LastFailure e = brindle::log::GetLastFailure();
  // No export name means no failure is kept for this thread: the text is empty and the length 0.
  if (e.exportName == nullptr) {
    text[0] = '\0';
    return 0;
  }
  int n = 0;
  // An empty reason counts as none, so the text never ends in a bare colon when a general sentence
  // can be given.
  const char* reason = e.reason != nullptr && e.reason[0] != '\0' ? e.reason : nullptr;
  // The table comes before the number range, so a listed status is named even if it lies in 1 to
  // 0xFFFF. An unlisted 300 reads "error number 300 from the camera (0x0000012C)".
  if (const StatusInfo* info = Find(e.status)) {
    n = std::snprintf(text, size, "%s: %s (0x%08X): %s", e.exportName, info->name, e.status,
                      reason != nullptr ? reason : info->sentence);
  } else if (e.status >= 1 && e.status <= 0xFFFF) {
    // The upgrade status may be the camera's own error number.
    n = std::snprintf(text, size, "%s: error number %u from the camera (0x%08X): %s", e.exportName, e.status, e.status,
                      reason != nullptr ? reason : "the camera reported a failure of the upgrade");
  } else {
    n = std::snprintf(text, size, "%s: status 0x%08X: %s", e.exportName, e.status,
                      reason != nullptr ? reason : "the call failed");
  }
  // snprintf returns the length the whole text would have had, or a negative number on failure.
  // The result is brought back to what is really in the buffer: with size 16 and n 20 it is 15,
  // the last place being the terminating zero.
  if (n < 0) n = 0;
  return static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size - 1;
}

}  // namespace

// The name is the table's own static string, not to be freed; null when the status has no row.
const char* StatusName(CAML_STATUS status) noexcept {
  const StatusInfo* info = Find(status);
  return info != nullptr ? info->name : nullptr;
}

// Keeps only the export name, the status and the reasons object the caller passes in; no text is
// built at this point.
void SetLastError(const char* exportName, CAML_STATUS status, brindle::log::ThreadReasons* reasons) noexcept {
  brindle::log::KeepFailureOf(reasons, exportName, status);
}

// Keeps a message for a call that succeeded. Older reasons are cleared first so that they cannot
// mix with this one, and the reason is noted before KeepFailure ties it to the export. The text
// must not be null, as strlen reads it.
void SetLastNotice(const char* exportName, const char* text) noexcept {
  brindle::log::ClearFailureReason();
  brindle::log::NoteFailureReason(text, std::strlen(text));
  brindle::log::KeepFailure(exportName, CAML_STATUS_OK);
}

// Formats into a fixed stack buffer instead of a std::string, so that it needs no string
// allocation of its own while an exception such as bad_alloc is being handled.
void NoteException(const char* what) noexcept {
  char text[brindle::log::kFailureReasonSize];
  const int n = std::snprintf(text, sizeof text, "exception at the library boundary: %s", what != nullptr ? what : "");
  // The length is measured in the buffer, because n counts the uncut text and would run past the
  // end for a long message.
  if (n > 0) brindle::log::NoteFailureReason(text, strnlen(text, sizeof text));
}

}  // namespace brindle::api

extern "C" {

// A text longer than the buffer is cut and the call still returns CAML_STATUS_OK. With size 5 the
// caller gets four characters and the terminating zero.
CAML_API CAML_STATUS CAML_CALL Brindle_GetLastErrorText(char* buffer, uint32_t size) {
  // A size of 0 has to be refused here, since size - 1 below would wrap round to the largest
  // uint32_t.
  if (buffer == nullptr || size == 0) return CAML_STATUS_BAD_PARAMETER;
  char text[BRINDLE_LAST_ERROR_TEXT_SIZE];
  const size_t length = brindle::api::Compose(text, sizeof text);
  const size_t n = length < size - 1 ? length : size - 1;
  std::memcpy(buffer, text, n);
  buffer[n] = '\0';
  return CAML_STATUS_OK;
}

// Composes the text again just to measure it. The terminating zero is not counted, so a host needs
// a buffer of this length plus 1 to get the text uncut.
CAML_API uint32_t CAML_CALL Brindle_GetLastErrorLength(void) {
  char text[BRINDLE_LAST_ERROR_TEXT_SIZE];
  return static_cast<uint32_t>(brindle::api::Compose(text, sizeof text));
}

}  // extern "C"
