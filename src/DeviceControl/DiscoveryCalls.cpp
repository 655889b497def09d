/*
 * Keeps one atomic pointer to the table of calls discovery uses, starting at the CLProtocol
 * module's own table. Readers fetch the table through CurrentDiscoveryCalls, and SetDiscoveryCalls
 * swaps it whole.
 */
#include "DeviceControl/DiscoveryCalls.h"

#include <atomic>

#include "GenICam/CLProtocol/CCLPort.h"

namespace brindle::devctl {

namespace {
// Passes no report; ModuleProbeWithReport is the variant that hands one through.
GenICam::gcstring ModuleProbe(const GenICam::gcstring& portID, const GenICam::gcstring& deviceIDTemplate,
                              uint32_t timeout, const CLProtocol::CCLPort::ProbeRates& rates) {
  return CLProtocol::CCLPort::ProbeDevice(portID, deviceIDTemplate, timeout, rates);
}
GenICam::gcstring ModuleProbeWithReport(const GenICam::gcstring& portID, const GenICam::gcstring& deviceIDTemplate,
                                        uint32_t timeout, const CLProtocol::CCLPort::ProbeRates& rates,
                                        CLProtocol::ProbeReport* report) {
  return CLProtocol::CCLPort::ProbeDevice(portID, deviceIDTemplate, timeout, rates, report);
}
const DiscoveryCalls kModuleCalls = {&CLProtocol::CCLPort::GetPortIDs, &CLProtocol::CCLPort::GetDeviceIDTemplates,
                                     &ModuleProbe, &CLProtocol::CCLPort::GetPortConcurrencyGroup,
                                     &ModuleProbeWithReport};
std::atomic<const DiscoveryCalls*> g_pCalls{&kModuleCalls};
}  // namespace

// Only the pointer load is atomic: a caller holding the returned reference stays on the old table
// after a swap, so that table must remain alive.
const DiscoveryCalls& CurrentDiscoveryCalls() { return *g_pCalls.load(); }

void SetDiscoveryCalls(const DiscoveryCalls* calls) { g_pCalls.store(calls != nullptr ? calls : &kModuleCalls); }

}  // namespace brindle::devctl
