// Feature access of a connected handle: the node map the connect built, used under the port lock
// (so the heartbeat and upgrade threads' register accesses never overlap a feature's), with every
// GenICam exception turned into a status and an Error record that names the feature and the reason.
#pragma once

#include <cstdint>
#include <string>

#include "Brindle.h"
#include "DeviceControl/DeviceControl.h"
#include "GenICam/GenApi/Features.h"

namespace brindle::feature {

// What the call needs of the feature before it runs: nothing, or one of these types.
// Value: anything that has a value (not a category, command or port).
enum class ERequiredType { Any, Value, Integer, Float, Enumeration, Boolean, String, Command, Category };

// The node map's features when the handle is connected; else null, with an Error record.
GenApi::IFeatures* Connected(CDeviceControl& dc, const char* call);
// Whether a feature of this type serves a call that needs `required`.
bool TypeMeetsRequirement(ERequiredType required, GenApi::EFeatureType type);
// Checks that name is given, exists and has the type the call needs; Error record when not.
CAML_STATUS CheckFeature(CDeviceControl& dc, GenApi::IFeatures& f, const char* call, const char* name,
                         ERequiredType required);
// The status for an exception that left a feature call, with its Error record.
CAML_STATUS Failed(CDeviceControl& dc, const char* call, const char* name, const GenICam::GenericException& e);
CAML_STATUS FailedOther(CDeviceControl& dc, const char* call, const char* name);
// A caller's argument is missing or wrong: CAML_STATUS_BAD_PARAMETER with its Error record.
CAML_STATUS BadArgument(CDeviceControl& dc, const char* call, const char* name, const char* why);

// Copies text with its terminating zero into the caller's buffer. When it does not fit nothing is
// written to the buffer, *pnNeeded (when given) gets the size needed and the result is
// CAML_STATUS_BUFFER_TOO_SMALL with its Error record.
CAML_STATUS PutText(CDeviceControl& dc, const char* call, const char* name, const std::string& text, char* pText,
                    uint32_t nSize, uint32_t* pnNeeded);

// Runs op(features) for a feature call: connected map, checked feature, port lock, statuses.
template <typename Op>
CAML_STATUS RunFeatureCall(CDeviceControl& dc, const char* call, const char* name, ERequiredType required, Op&& op) {
  GenApi::IFeatures* f = Connected(dc, call);
  if (f == nullptr) return CAML_STATUS_NOT_READY;
  try {
    brindle::rt::CLockGuard port(dc.m_csPortLock);
    // The map checks name and type itself; what went wrong is told apart only once something
    // failed, so the common case pays for one lookup.
    if (name == nullptr || name[0] == '\0') return CheckFeature(dc, *f, call, name, required);
    return op(*f);
  } catch (const GenICam::GenericException& e) {
    const CAML_STATUS checked = CheckFeature(dc, *f, call, name, required);
    return checked != CAML_STATUS_OK ? checked : Failed(dc, call, name, e);
  }
}

}  // namespace brindle::feature
