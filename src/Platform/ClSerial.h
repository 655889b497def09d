// Serial channels of frame grabbers, reached through the Camera Link serial libraries in the
// directory CLSERIALPATH names. Every port of every usable library is listed as
// "<library>:<index>", e.g. "clsermyboard:0" for port 0 of clsermyboard.dll / libclsermyboard.so.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Platform/SerialPort.h"

namespace brindle::platform {

ISerialProvider& ClSerialProvider();

// What the last look at a library file found, for diagnostics and tests.
struct ClSerialLibraryState {
  std::string file;       // full path
  std::string stem;       // its name in port identifiers
  bool usable = false;    // loaded, with every required function
  std::string problem;    // why it is not usable (or why its ports are not listed)
  uint32_t ports = 0;     // ports it reported
  std::string manufacturer;  // from clGetManufacturerInfo, when it has one
};
// Looks at every candidate file of the current directory, in listing order.
std::vector<ClSerialLibraryState> ClSerialLibraries();

}  // namespace brindle::platform
