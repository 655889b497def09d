// The CLProtocol calls behind the port list and discovery, replaceable so that tests can give
// answers that no camera on a serial line can give (several qualifying templates, identity fields
// longer than a bootstrap register holds, a port that throws something other than a GenICam error).
#pragma once

#include <cstdint>

#include "GenICam/CLProtocol/CCLPort.h"
#include "GenICam/GCBase.h"

namespace brindle::devctl {

struct DiscoveryCalls {
  void (*GetPortIDs)(GenICam::gcstring_vector& portIDs);
  void (*GetDeviceIDTemplates)(GenICam::gcstring_vector& templates);
  GenICam::gcstring (*ProbeDevice)(const GenICam::gcstring& portID, const GenICam::gcstring& deviceIDTemplate,
                                   uint32_t timeout, const CLProtocol::CCLPort::ProbeRates& rates);
  // Probes of ports of one group run one after the other.
  GenICam::gcstring (*GetPortConcurrencyGroup)(const GenICam::gcstring& portID);
  // ProbeDevice that also says what the line showed; null: ProbeDevice, with an empty report.
  GenICam::gcstring (*ProbeDeviceWithReport)(const GenICam::gcstring& portID, const GenICam::gcstring& deviceIDTemplate,
                                             uint32_t timeout, const CLProtocol::CCLPort::ProbeRates& rates,
                                             CLProtocol::ProbeReport* report) = nullptr;
};

// The calls in use: the CLProtocol module's unless a test replaced them.
const DiscoveryCalls& CurrentDiscoveryCalls();
// Test hook; null restores the module's calls. The object must outlive its use.
void SetDiscoveryCalls(const DiscoveryCalls* calls);

}  // namespace brindle::devctl
