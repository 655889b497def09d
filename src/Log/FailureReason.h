// The calling thread's failure reason: the descriptions of the Error and Fatal records written on
// this thread since the last clear, whether or not the logger is started or its level lets them
// through. The export boundary clears it on entry and, when the export fails, keeps it as the
// reason of the thread's last failure.
#pragma once

#include <cstddef>

namespace brindle::log {

// Room for a reason, the terminating zero included; what does not fit is cut.
constexpr size_t kFailureReasonSize = 768;

// Appends one record's description ("; " between records: the first is usually the cause, the
// later ones what it led to). Never allocates, never throws.
void NoteFailureReason(const char* text, size_t length) noexcept;
void ClearFailureReason() noexcept;
// The reason so far; "" when nothing failed since the last clear. Valid until the next note or
// clear on this thread.
const char* FailureReason() noexcept;
// The last failure of an export on this thread: its name (a literal), its status and the reason
// gathered during it.
struct LastFailure {
  const char* exportName;  // null: no export has failed on this thread
  unsigned status;
  const char* reason;
};
// Keeps the reason so far as that of exportName's failure with status, and starts an empty one:
// no copy, the two texts trade places.
void KeepFailure(const char* exportName, unsigned status) noexcept;
// The calling thread's reasons, for a caller that clears them and later keeps them (the export
// boundary): looked up once instead of twice. Null only when the heap is exhausted.
struct ThreadReasons;
ThreadReasons* ClearFailureReasonOfThread() noexcept;
void KeepFailureOf(ThreadReasons* thread, const char* exportName, unsigned status) noexcept;
// The last kept failure; exportName null when there is none. The texts stay valid until the next
// KeepFailure on this thread.
LastFailure GetLastFailure() noexcept;

}  // namespace brindle::log
