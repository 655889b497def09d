#include "Log/FailureReason.h"

#include <cstring>

#include "Runtime/Runtime.h"

namespace brindle::log {

namespace {
// Plain bytes, zero for a new thread: no constructor or destructor runs per thread.
struct Reason {
  char text[kFailureReasonSize];
  size_t length;
};

// Null only when the heap is exhausted: then no reason is kept.
Reason* Current() {
  return static_cast<Reason*>(brindle::rt::ThreadBlock(brindle::rt::ThreadSlot::kFailureReason, sizeof(Reason)));
}

void Append(Reason& r, const char* text, size_t length) {
  const size_t room = kFailureReasonSize - 1 - r.length;
  const size_t k = length < room ? length : room;
  std::memcpy(r.text + r.length, text, k);
  r.length += k;
  r.text[r.length] = '\0';
}
}  // namespace

void NoteFailureReason(const char* text, size_t length) noexcept {
  Reason* current = Current();
  if (text == nullptr || current == nullptr) return;
  Reason& r = *current;
  // Trailing line ends belong to the record, not to the reason.
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) --length;
  if (length == 0) return;
  if (r.length > 0) Append(r, "; ", 2);
  Append(r, text, length);
}

void ClearFailureReason() noexcept {
  Reason* r = Current();
  if (r == nullptr) return;
  r->length = 0;
  r->text[0] = '\0';
}

const char* FailureReason() noexcept {
  Reason* r = Current();
  return r != nullptr ? r->text : "";
}

}  // namespace brindle::log
