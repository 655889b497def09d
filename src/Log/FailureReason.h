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
// Keeps the reason so far as the last failure's and starts an empty one: no copy, the two texts
// trade places. The kept text stays valid until the next call of this on the thread.
const char* KeepFailureReason() noexcept;

}  // namespace brindle::log
