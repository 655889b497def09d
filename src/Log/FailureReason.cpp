#include "Log/FailureReason.h"

#include <cstring>

#include "Runtime/Runtime.h"

namespace brindle::log {

// Plain bytes, zero for a new thread: no constructor or destructor runs per thread. `current`
// picks the text being gathered; the other one is the kept reason of the last failure.
struct ThreadReasons {
  struct Reason {
    char text[kFailureReasonSize];
    size_t length;
  };
  Reason texts[2];
  size_t current;
  const char* failedExport;  // of the kept reason; null until an export failed
  unsigned failedStatus;
};

namespace {

using Reasons = ThreadReasons;
using Reason = ThreadReasons::Reason;

// Null only when the heap is exhausted: then no reason is kept.
Reasons* Thread() {
  return static_cast<Reasons*>(brindle::rt::ThreadBlock(brindle::rt::ThreadSlot::kFailureReason, sizeof(Reasons)));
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
  Reasons* thread = Thread();
  if (text == nullptr || thread == nullptr) return;
  Reason& r = thread->texts[thread->current];
  // Trailing line ends belong to the record, not to the reason.
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) --length;
  if (length == 0) return;
  if (r.length > 0) Append(r, "; ", 2);
  Append(r, text, length);
}

ThreadReasons* ClearFailureReasonOfThread() noexcept {
  Reasons* thread = Thread();
  if (thread == nullptr) return nullptr;
  Reason& r = thread->texts[thread->current];
  r.length = 0;
  r.text[0] = '\0';
  return thread;
}

void ClearFailureReason() noexcept { (void)ClearFailureReasonOfThread(); }

const char* FailureReason() noexcept {
  Reasons* thread = Thread();
  return thread != nullptr ? thread->texts[thread->current].text : "";
}

void KeepFailureOf(ThreadReasons* thread, const char* exportName, unsigned status) noexcept {
  if (thread == nullptr) return;
  thread->failedExport = exportName;
  thread->failedStatus = status;
  thread->current = 1 - thread->current;
  Reason& next = thread->texts[thread->current];
  next.length = 0;
  next.text[0] = '\0';
}

void KeepFailure(const char* exportName, unsigned status) noexcept { KeepFailureOf(Thread(), exportName, status); }

LastFailure GetLastFailure() noexcept {
  Reasons* thread = Thread();
  if (thread == nullptr || thread->failedExport == nullptr) return LastFailure{nullptr, 0, ""};
  return LastFailure{thread->failedExport, thread->failedStatus, thread->texts[1 - thread->current].text};
}

}  // namespace brindle::log
