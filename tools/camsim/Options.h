// Command-line options of the virtual camera, shared by brindle-camsim and any host of the device
// model that reads the same option words from a file.
#pragma once

#include <string>
#include <vector>

#include "DeviceModel.h"
#include "Responder.h"

namespace brindle::camsim {

struct Options {
  DeviceConfig device;
  Faults faults;
  bool lineRate = false;       // pace output (and input) at the current baud / 10 bytes per second
  bool checkHostBaud = false;  // ignore input while the host's line speed differs from the device's
  uint32_t garbleRates = 0;    // rate bits at which the camera's answers arrive damaged (a poor cable)
  bool garbleOtherRates = false;  // a host at another rate than the camera's hears its answers damaged
  uint64_t stopAfterMs = 0;    // stop answering this long after start (0: never)
  bool holdFaults = false;     // the faults (and the stop timer) start only when armed
  std::string countFile;       // "commands N resends M" after every command, for hosts that count
  std::string link;            // symlink to the device path
  bool verbose = false;
  bool exitWithParent = false;  // end when the process that started us is gone
  // For hosts that cannot send signals or read our stdout (Windows programs under Wine):
  std::string readyFile;   // the ready line is also written to this file (atomically)
  std::string controlDir;  // files "unplug", "replug", "stop" appearing here act like the signals
  std::string exitWithout;  // end when this file no longer exists
};

// The built-in XML description (camsim.xml).
const std::vector<uint8_t>& BuiltinXml();

// Parses args (without the program name). On error returns false with a message in error.
bool ParseOptions(const std::vector<std::string>& args, Options& out, std::string& error);
const char* Usage();

}  // namespace brindle::camsim
