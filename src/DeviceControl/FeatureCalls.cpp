/*
 * Common groundwork for calls on a camera's features: it obtains the feature map, checks name and
 * type, copies text results out, and turns failures into a logged record plus a status. A call
 * starts with Connected, whose result CheckFeature needs as a reference, so null must be handled
 * in between. Exceptions are not caught here; a caller that catches one hands it to Failed, or to
 * FailedOther when it is no GenICam error. No state is kept between calls, and records carry the
 * call's name in brackets.
 */
#include "DeviceControl/FeatureCalls.h"

#include <cstring>

#include "Log/Logger.h"

namespace brindle::feature {

using GenApi::EFeatureType;

namespace {

constexpr const char* kFunction = "CDeviceControl::Feature";

const char* RequiredTypeName(ERequiredType required) {
  switch (required) {
    case ERequiredType::Integer: return "an Integer";
    case ERequiredType::Float: return "a Float";
    case ERequiredType::Enumeration: return "an Enumeration";
    case ERequiredType::Boolean: return "a Boolean";
    case ERequiredType::String: return "a String";
    case ERequiredType::Command: return "a Command";
    case ERequiredType::Category: return "a Category";
    case ERequiredType::Value: return "a feature with a value";
    case ERequiredType::Any: break;
  }
  return "a feature";
}

// A null name must not reach a %s in the log format, where it is undefined behaviour.
const char* NameOrNone(const char* name) { return name != nullptr ? name : "(none)"; }

}  // namespace

// Value is defined by exclusion: a type other than Category, Command and Port passes, including
// one added to EFeatureType later.
bool TypeMeetsRequirement(ERequiredType required, EFeatureType type) {
  switch (required) {
    case ERequiredType::Any: return true;
    case ERequiredType::Value:
      return type != EFeatureType::Category && type != EFeatureType::Command && type != EFeatureType::Port;
    case ERequiredType::Integer: return type == EFeatureType::Integer;
    case ERequiredType::Float: return type == EFeatureType::Float;
    case ERequiredType::Enumeration: return type == EFeatureType::Enumeration;
    case ERequiredType::Boolean: return type == EFeatureType::Boolean;
    case ERequiredType::String: return type == EFeatureType::String;
    case ERequiredType::Command: return type == EFeatureType::Command;
    case ERequiredType::Category: return type == EFeatureType::Category;
  }
  return false;
}

GenApi::IFeatures* Connected(CDeviceControl& dc, const char* call) {
  GenApi::IFeatures* f = dc.m_NodeMap.GetFeatures();
  if (f == nullptr || !dc.IsConnected()) {
    BRINDLE_LOG(LOG_LEVEL_ERROR, kFunction, dc.m_chDevName,
                "[%s] The camera is not connected: features need a connected handle (OX_CamL_ConnectDevice).", call);
    return nullptr;
  }
  return f;
}

// Existence is checked before the type is asked for, and Any skips the type query altogether.
CAML_STATUS CheckFeature(CDeviceControl& dc, GenApi::IFeatures& f, const char* call, const char* name,
                         ERequiredType required) {
  if (name == nullptr || name[0] == '\0') return BadArgument(dc, call, name, "no feature name given");
  if (!f.HasFeature(name)) {
    BRINDLE_LOG(LOG_LEVEL_ERROR, kFunction, dc.m_chDevName, "[%s] Feature %s: the camera has no such feature.", call,
                name);
    return CAML_STATUS_BAD_PARAMETER;
  }
  if (required == ERequiredType::Any) return CAML_STATUS_OK;
  const EFeatureType type = f.GetType(name);
  if (!TypeMeetsRequirement(required, type)) {
    BRINDLE_LOG(LOG_LEVEL_ERROR, kFunction, dc.m_chDevName, "[%s] Feature %s: is %s %s, not %s.", call, name,
                type == EFeatureType::Integer || type == EFeatureType::Enumeration ? "an" : "a",
                GenApi::ToString(type), RequiredTypeName(required));
    return CAML_STATUS_BAD_PARAMETER;
  }
  return CAML_STATUS_OK;
}

// The tests run on the dynamic type, so derived exceptions match too; one that fits none of them
// stays a device error.
CAML_STATUS Failed(CDeviceControl& dc, const char* call, const char* name, const GenICam::GenericException& e) {
  CAML_STATUS status = CAML_STATUS_DEVICE_ERROR;
  if (dynamic_cast<const GenICam::OutOfRangeException*>(&e) != nullptr ||
      dynamic_cast<const GenICam::InvalidArgumentException*>(&e) != nullptr) {
    status = CAML_STATUS_BAD_PARAMETER;
  } else if (dynamic_cast<const GenICam::AccessException*>(&e) != nullptr) {
    status = CAML_STATUS_UNSUPPORTED;  // the feature's access mode forbids it now
  }
  BRINDLE_LOG(LOG_LEVEL_ERROR, kFunction, dc.m_chDevName, "[%s] Feature %s: %s", call, NameOrNone(name),
              e.GetDescription());
  return status;
}

CAML_STATUS FailedOther(CDeviceControl& dc, const char* call, const char* name) {
  BRINDLE_LOG(LOG_LEVEL_ERROR, kFunction, dc.m_chDevName,
              "[%s] Feature %s: unexpected failure.", call, NameOrNone(name));
  return CAML_STATUS_UNKNOWN_ERROR;
}

CAML_STATUS BadArgument(CDeviceControl& dc, const char* call, const char* name, const char* why) {
  BRINDLE_LOG(LOG_LEVEL_ERROR, kFunction, dc.m_chDevName, "[%s] Feature %s: %s.", call, NameOrNone(name), why);
  return CAML_STATUS_BAD_PARAMETER;
}

// A null pText with nSize 0 asks for the size: it ends in CAML_STATUS_BUFFER_TOO_SMALL, not OK,
// with *pnNeeded set. For "Mono8" needed is 6, so a buffer of 5 is refused and left untouched;
// text is never truncated.
CAML_STATUS PutText(CDeviceControl& dc, const char* call, const char* name, const std::string& text, char* pText,
                    uint32_t nSize, uint32_t* pnNeeded) {
  // At UINT32_MAX characters the terminator would wrap needed to 0, and the size check below would
  // pass for any buffer.
  if (text.size() >= UINT32_MAX) return BadArgument(dc, call, name, "the text is larger than 4 GiB");
  const uint32_t needed = static_cast<uint32_t>(text.size() + 1);
  if (pnNeeded != nullptr) *pnNeeded = needed;
  if (pText == nullptr && nSize != 0) return BadArgument(dc, call, name, "the text buffer is null");
  if (nSize < needed) {
    BRINDLE_LOG(LOG_LEVEL_ERROR, kFunction, dc.m_chDevName,
                "[%s] Feature %s: the text needs %u bytes, the buffer has %u.", call, NameOrNone(name), needed, nSize);
    return CAML_STATUS_BUFFER_TOO_SMALL;
  }
  // pText cannot be null here: needed is at least 1, so a size of 0 has already returned. The
  // count includes the terminator.
  std::memcpy(pText, text.c_str(), needed);
  return CAML_STATUS_OK;
}

}  // namespace brindle::feature
