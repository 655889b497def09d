#include "DeviceControl/FeatureCalls.h"

#include <cstring>

#include "Log/Logger.h"

namespace brindle::feature {

using GenApi::EFeatureType;

namespace {

constexpr const char* kFunction = "CDeviceControl::Feature";

const char* NeedName(Need need) {
  switch (need) {
    case Need::Integer: return "an Integer";
    case Need::Float: return "a Float";
    case Need::Enumeration: return "an Enumeration";
    case Need::Boolean: return "a Boolean";
    case Need::String: return "a String";
    case Need::Command: return "a Command";
    case Need::Category: return "a Category";
    case Need::Value: return "a feature with a value";
    case Need::Any: break;
  }
  return "a feature";
}

const char* Shown(const char* name) { return name != nullptr ? name : "(none)"; }

}  // namespace

bool Fits(Need need, EFeatureType type) {
  switch (need) {
    case Need::Any: return true;
    case Need::Value:
      return type != EFeatureType::Category && type != EFeatureType::Command && type != EFeatureType::Port;
    case Need::Integer: return type == EFeatureType::Integer;
    case Need::Float: return type == EFeatureType::Float;
    case Need::Enumeration: return type == EFeatureType::Enumeration;
    case Need::Boolean: return type == EFeatureType::Boolean;
    case Need::String: return type == EFeatureType::String;
    case Need::Command: return type == EFeatureType::Command;
    case Need::Category: return type == EFeatureType::Category;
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

CAML_STATUS CheckFeature(CDeviceControl& dc, GenApi::IFeatures& f, const char* call, const char* name, Need need) {
  if (name == nullptr || name[0] == '\0') return BadArgument(dc, call, name, "no feature name given");
  if (!f.HasFeature(name)) {
    BRINDLE_LOG(LOG_LEVEL_ERROR, kFunction, dc.m_chDevName, "[%s] Feature %s: the camera has no such feature.", call,
                name);
    return CAML_STATUS_BAD_PARAMETER;
  }
  if (need == Need::Any) return CAML_STATUS_OK;
  const EFeatureType type = f.GetType(name);
  if (!Fits(need, type)) {
    BRINDLE_LOG(LOG_LEVEL_ERROR, kFunction, dc.m_chDevName, "[%s] Feature %s: is %s %s, not %s.", call, name,
                type == EFeatureType::Integer || type == EFeatureType::Enumeration ? "an" : "a",
                GenApi::ToString(type), NeedName(need));
    return CAML_STATUS_BAD_PARAMETER;
  }
  return CAML_STATUS_OK;
}

CAML_STATUS Failed(CDeviceControl& dc, const char* call, const char* name, const GenICam::GenericException& e) {
  CAML_STATUS status = CAML_STATUS_DEVICE_ERROR;
  if (dynamic_cast<const GenICam::OutOfRangeException*>(&e) != nullptr ||
      dynamic_cast<const GenICam::InvalidArgumentException*>(&e) != nullptr) {
    status = CAML_STATUS_BAD_PARAMETER;
  } else if (dynamic_cast<const GenICam::AccessException*>(&e) != nullptr) {
    status = CAML_STATUS_UNSUPPORTED;  // the feature's access mode forbids it now
  }
  BRINDLE_LOG(LOG_LEVEL_ERROR, kFunction, dc.m_chDevName, "[%s] Feature %s: %s", call, Shown(name),
              e.GetDescription());
  return status;
}

CAML_STATUS FailedOther(CDeviceControl& dc, const char* call, const char* name) {
  BRINDLE_LOG(LOG_LEVEL_ERROR, kFunction, dc.m_chDevName, "[%s] Feature %s: unexpected failure.", call, Shown(name));
  return CAML_STATUS_UNKNOWN_ERROR;
}

CAML_STATUS BadArgument(CDeviceControl& dc, const char* call, const char* name, const char* why) {
  BRINDLE_LOG(LOG_LEVEL_ERROR, kFunction, dc.m_chDevName, "[%s] Feature %s: %s.", call, Shown(name), why);
  return CAML_STATUS_BAD_PARAMETER;
}

CAML_STATUS PutText(CDeviceControl& dc, const char* call, const char* name, const std::string& text, char* pText,
                    uint32_t nSize, uint32_t* pnNeeded) {
  if (text.size() >= UINT32_MAX) return BadArgument(dc, call, name, "the text is larger than 4 GiB");
  const uint32_t needed = static_cast<uint32_t>(text.size() + 1);
  if (pnNeeded != nullptr) *pnNeeded = needed;
  if (pText == nullptr && nSize != 0) return BadArgument(dc, call, name, "the text buffer is null");
  if (nSize < needed) {
    BRINDLE_LOG(LOG_LEVEL_ERROR, kFunction, dc.m_chDevName,
                "[%s] Feature %s: the text needs %u bytes, the buffer has %u.", call, Shown(name), needed, nSize);
    return CAML_STATUS_BUFFER_TOO_SMALL;
  }
  std::memcpy(pText, text.c_str(), needed);
  return CAML_STATUS_OK;
}

}  // namespace brindle::feature
