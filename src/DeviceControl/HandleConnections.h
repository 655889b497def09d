// Which handles are connected, and which ports their port objects hold: one table for the whole
// process, so that "is any handle connected" (g_bDevConnected) is derived from it and discovery can
// answer a port held here from the handle instead of probing it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Brindle.h"

class CDeviceControl;

namespace brindle::devctl {

// A handle is connected from a connect or port-only connect that succeeded until a disconnect,
// port reset or teardown of that handle. g_bDevConnected is 1 exactly while some handle is.
void SetHandleConnected(const CDeviceControl* dc, bool connected);
bool IsHandleConnected(const CDeviceControl* dc);
bool AnyHandleConnected();

// A port a handle's port object holds open, with the camera found there.
struct HeldPort {
  std::string portName;  // as the handle connected it
  std::string portKey;   // the device behind it (platform::SerialPortKey)
  CamL_DEV_INFO info{};  // the handle's record
  std::string userName;  // the camera's user-defined name, "" unknown
  uint32_t baudBit = 0;  // the link's rate now, 0 unknown
};
// portName "" : the handle holds no port.
void SetHeldPort(const CDeviceControl* dc, const HeldPort& held);
// The handle holds no port any more as far as discovery knows; allocates nothing.
void ForgetHeldPort(const CDeviceControl* dc) noexcept;
std::vector<HeldPort> HeldPorts();

// Teardown: the handle is neither connected nor holds a port.
void ForgetHandle(const CDeviceControl* dc);

}  // namespace brindle::devctl
