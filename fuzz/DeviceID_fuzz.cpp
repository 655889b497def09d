// Device identifiers: any text parses or is refused without a crash, and an accepted identifier
// prints to a text that parses back to the same identifier.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "GenICam/CLProtocol/CCLPort.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CLProtocol::CDeviceID id;
  if (!id.FromString(GenICam::gcstring(text.c_str()))) return 0;
  const GenICam::gcstring printed = id.ToString();
  CLProtocol::CDeviceID again;
  if (!again.FromString(printed) || again.ToString() != printed) std::abort();
  return 0;
}
