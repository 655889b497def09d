// The export boundary: every export runs its body through Guarded, which clears the calling
// thread's failure reason, turns any exception into a status, and on a failing status composes the
// thread's last-error text from the export's name, the status and the reason.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>

#include "Brindle.h"
#include "Log/FailureReason.h"

namespace brindle::api {

// "CAML_STATUS_DEVICE_ERROR"; null for a value that is not one of ours (a camera's error number).
const char* StatusName(CAML_STATUS status) noexcept;

// Sets the last-error text: "<export>: <status name> (0x<status>): <reason>", the reason being the
// thread's failure reason or, when none was recorded, a sentence for the status. exportName is a
// literal: the text is composed only when it is asked for.
void SetLastError(const char* exportName, CAML_STATUS status, brindle::log::ThreadReasons* reasons) noexcept;
// Records text as the reason of the export's failure.
inline void NoteReason(const char* text) noexcept { brindle::log::NoteFailureReason(text, std::strlen(text)); }
// Leaves text as the thread's last-error text of a call that succeeded (a discovery that found
// nothing says why): "<export>: CAML_STATUS_OK (0x00000000): <text>".
void SetLastNotice(const char* exportName, const char* text) noexcept;
// Records what an exception that reached the boundary said, as the failure reason.
void NoteException(const char* what) noexcept;

template <typename Body>
CAML_STATUS Guarded(const char* exportName, Body&& body) noexcept {
  brindle::log::ThreadReasons* const reasons = brindle::log::ClearFailureReasonOfThread();
  CAML_STATUS status = CAML_STATUS_UNKNOWN_ERROR;
  try {
    status = body();
  } catch (const std::bad_alloc&) {
    NoteException("out of memory");
    status = CAML_STATUS_NO_RESOURCE;
  } catch (const std::exception& e) {
    NoteException(e.what());
    status = CAML_STATUS_UNKNOWN_ERROR;
  } catch (...) {
    NoteException("an unknown exception");
    status = CAML_STATUS_UNKNOWN_ERROR;
  }
  if (status != CAML_STATUS_OK) SetLastError(exportName, status, reasons);
  return status;
}

}  // namespace brindle::api
