// The calling thread's failure reason: the descriptions of the Error and Fatal records written on
// this thread since the last clear, whether or not the logger is started or its level lets them
// through. The export boundary clears it on entry and turns it into the caller's last-error text.
#pragma once

#include <cstddef>

namespace brindle::log {

// Room for the reason, the terminating zero included; what does not fit is cut.
constexpr size_t kFailureReasonSize = 768;

// Appends one record's description ("; " between records: the first is usually the cause, the
// later ones what it led to). Never allocates, never throws.
void NoteFailureReason(const char* text, size_t length) noexcept;
void ClearFailureReason() noexcept;
// The reason so far; "" when nothing failed since the last clear. Valid until the next note or
// clear on this thread.
const char* FailureReason() noexcept;

}  // namespace brindle::log
