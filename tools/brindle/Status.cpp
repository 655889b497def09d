/*
 * Turns status values into text and into the exception that ends a run. Check takes the last-error
 * text right after a failed call, FailureText joins it to the status in words, and the Failure it
 * throws carries message, status and text along. ReportFailure puts such a failure on stderr and,
 * when asked, into a JSON document on stdout. LastErrorReason keeps the call and status from
 * appearing twice in one message.
 */
#include "Status.h"

#include <cstdio>

#include "Brindle.h"
#include "Output.h"
#include "BrindleExt.h"

namespace brindle::cli {

namespace {

struct NamedStatus {
  uint32_t value;
  const char* name;
};

// The name is the constant's own spelling, so it cannot drift from the value.
#define BRINDLE_NAMED(x) {x, #x}
constexpr NamedStatus kStatuses[] = {
    BRINDLE_NAMED(CAML_STATUS_OK),
    BRINDLE_NAMED(CAML_STATUS_BAD_HANDLE),
    BRINDLE_NAMED(CAML_STATUS_UNSUPPORTED),
    BRINDLE_NAMED(CAML_STATUS_NOT_READY),
    BRINDLE_NAMED(CAML_STATUS_BAD_PARAMETER),
    BRINDLE_NAMED(CAML_STATUS_NO_RESOURCE),
    BRINDLE_NAMED(CAML_STATUS_BUFFER_TOO_SMALL),
    BRINDLE_NAMED(CAML_STATUS_FILE_ERROR),
    BRINDLE_NAMED(CAML_STATUS_PORT_IN_USE),
    BRINDLE_NAMED(CAML_STATUS_CONNECT_FAILED),
    BRINDLE_NAMED(CAML_STATUS_DEVICE_ERROR),
    BRINDLE_NAMED(CAML_STATUS_UNKNOWN_ERROR),
    BRINDLE_NAMED(CAML_STATUS_UPGRADE_BUSY),
    BRINDLE_NAMED(CAML_STATUS_UPGRADE_QUERY_FAILED),
    BRINDLE_NAMED(CAML_STATUS_SOCKET_FAILED),
    BRINDLE_NAMED(CAML_STATUS_BIND_FAILED),
    BRINDLE_NAMED(CAML_STATUS_HOST_NAME_FAILED),
    BRINDLE_NAMED(CAML_STATUS_SEND_FAILED),
    {static_cast<uint32_t>(LOG_RESULT_RUNNING), "LOG_RESULT_RUNNING"},
    {static_cast<uint32_t>(LOG_RESULT_BAD_ARGUMENT), "LOG_RESULT_BAD_ARGUMENT"},
};
#undef BRINDLE_NAMED

}  // namespace

// Never returns null: callers test the first character for "no name".
const char* StatusName(uint32_t status) {
  for (const NamedStatus& s : kStatuses) {
    if (s.value == status) return s.name;
  }
  return "";
}

std::string DescribeStatus(uint32_t status) {
  // The forms of the library's own last-error texts, so that a status reads the same in both.
  char text[96];
  const char* name = StatusName(status);
  if (*name != '\0') {
    std::snprintf(text, sizeof text, "%s (0x%08X)", name, status);
  } else if (IsCameraError(status)) {
    std::snprintf(text, sizeof text, "error number %u from the camera (0x%08X)", status, status);
  } else {
    std::snprintf(text, sizeof text, "status 0x%08X", status);
  }
  return text;
}

std::string LastErrorText() {
  char text[BRINDLE_LAST_ERROR_TEXT_SIZE] = {};
  // A text that cannot be fetched counts as none, so the original failure is still reported.
  if (Brindle_GetLastErrorText(text, sizeof text) != CAML_STATUS_OK) return "";
  return text;
}

void ReportFailure(bool json, int exitCode, const std::string& message, const Failure* failure) {
  // Pushes out buffered output first, so the error follows it where both streams share a terminal.
  std::fflush(stdout);
  std::fprintf(stderr, "brindle: %s\n", Printable(message).c_str());
  std::fflush(stderr);
  // The stderr line above is printed in every case; only the JSON document is held back. A null
  // failure yields a document with just the message and exit code.
  if (!json || (failure != nullptr && failure->Reported())) return;
  Json doc;
  doc.BeginObject().Field("error", message).Field("exitCode", exitCode);
  if (failure != nullptr && failure->HasStatus()) {
    AddStatus(doc, failure->Status());
    doc.Field("lastError", failure->LastError());
  }
  doc.EndObject().Print();
  std::fflush(stdout);
}

std::string LastErrorReason(uint32_t status, const std::string& lastError) {
  const std::string described = DescribeStatus(status);
  // The library's text starts with the call and the status ("OX_CamL_ReadMem: CAML_STATUS_...
  // (0x...): "); a message has both already.
  std::string reason = lastError;
  // Cuts the call only when it is the single leading word: in "Brindle_X: some text" the first
  // space comes after the colon, so "some text" remains.
  const size_t colon = reason.find(": ");
  if (colon != std::string::npos && (reason.rfind("OX_CamL_", 0) == 0 || reason.rfind("Brindle_", 0) == 0) &&
      reason.find(' ') > colon) {
    reason.erase(0, colon + 2);
  }
  if (reason.rfind(described + ": ", 0) == 0) reason.erase(0, described.size() + 2);
  // A text that was only the call and the status ends here as the bare status, which adds nothing.
  return reason == described ? "" : reason;
}

std::string FailureText(const std::string& what, uint32_t status, const std::string& lastError) {
  const std::string reason = LastErrorReason(status, lastError);
  std::string text = what + ": " + DescribeStatus(status);
  if (!reason.empty()) text += ": " + reason;
  return text;
}

void Check(uint32_t status, const std::string& what, int exitCode) {
  if (status == CAML_STATUS_OK) return;
  std::string lastError = LastErrorText();
  const std::string message = FailureText(what, status, lastError);
  // The message is built before lastError is moved away.
  throw Failure(exitCode, message, status, std::move(lastError));
}

}  // namespace brindle::cli
