// How device control reads a CLProtocol failure: one rule for connect, discovery and the heartbeat.
#pragma once

#include <cstring>

#include "GenICam/GCBase.h"

namespace brindle::devctl {

// The port is held by another user (another program, or another handle of this process): the
// Camera Link serial error "port in use", -10003, is in the description.
inline bool IsPortInUse(const GenICam::GenericException& e) {
  return std::strstr(e.GetDescription(), "-10003") != nullptr;
}

}  // namespace brindle::devctl
