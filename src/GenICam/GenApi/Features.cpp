/*
 * Turns the feature enums into fixed words. Each function switches over its enumerators with no
 * default, so a compiler that warns about unhandled enumerators can point at a new one. The
 * returned pointers are to string literals, which live as long as the program and must not be
 * freed.
 */
#include "GenICam/GenApi/Features.h"

namespace GenApi {

const char* ToString(EFeatureType type) {
  switch (type) {
    case EFeatureType::Integer: return "Integer";
    case EFeatureType::Float: return "Float";
    case EFeatureType::Enumeration: return "Enumeration";
    case EFeatureType::Boolean: return "Boolean";
    case EFeatureType::Command: return "Command";
    case EFeatureType::String: return "String";
    case EFeatureType::Register: return "Register";
    case EFeatureType::Category: return "Category";
    case EFeatureType::Port: return "Port";
    // Leaves the switch so that Other and a number outside the enum share the return below.
    case EFeatureType::Other: break;
  }
  return "Other";
}

const char* ToString(EAccessMode mode) {
  switch (mode) {
    case EAccessMode::NI: return "NI";
    case EAccessMode::NA: return "NA";
    case EAccessMode::WO: return "WO";
    case EAccessMode::RO: return "RO";
    case EAccessMode::RW: return "RW";
  }
  // Reached only by a number cast to EAccessMode that matches no enumerator; it then reads as not
  // implemented, the least access.
  return "NI";
}

const char* ToString(EVisibility visibility) {
  switch (visibility) {
    case EVisibility::Beginner: return "Beginner";
    case EVisibility::Expert: return "Expert";
    case EVisibility::Guru: return "Guru";
    case EVisibility::Invisible: return "Invisible";
  }
  return "Invisible";
}

const char* ToString(ERepresentation representation) {
  switch (representation) {
    case ERepresentation::Linear: return "Linear";
    case ERepresentation::Logarithmic: return "Logarithmic";
    case ERepresentation::Boolean: return "Boolean";
    case ERepresentation::PureNumber: return "PureNumber";
    case ERepresentation::HexNumber: return "HexNumber";
    case ERepresentation::IPV4Address: return "IPV4Address";
    case ERepresentation::MACAddress: return "MACAddress";
    case ERepresentation::Undefined: break;
  }
  return "Undefined";
}

}  // namespace GenApi
