#include "Log/FailureReason.h"

#include <cstring>

namespace brindle::log {

namespace {
// Plain bytes: no constructor or destructor runs per thread.
struct Reason {
  char text[kFailureReasonSize];
  size_t length;
};
thread_local Reason t_reason;

void Append(Reason& r, const char* text, size_t length) {
  const size_t room = kFailureReasonSize - 1 - r.length;
  const size_t k = length < room ? length : room;
  std::memcpy(r.text + r.length, text, k);
  r.length += k;
  r.text[r.length] = '\0';
}
}  // namespace

void NoteFailureReason(const char* text, size_t length) noexcept {
  if (text == nullptr) return;
  Reason& r = t_reason;
  // Trailing line ends belong to the record, not to the reason.
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) --length;
  if (length == 0) return;
  if (r.length > 0) Append(r, "; ", 2);
  Append(r, text, length);
}

void ClearFailureReason() noexcept {
  Reason& r = t_reason;
  r.length = 0;
  r.text[0] = '\0';
}

const char* FailureReason() noexcept {
  Reason& r = t_reason;
  r.text[r.length] = '\0';
  return r.text;
}

}  // namespace brindle::log
