#include "DeviceControl/DiscoveryCalls.h"

#include <atomic>

#include "GenICam/CLProtocol/CCLPort.h"

namespace brindle::devctl {

namespace {
const DiscoveryCalls kModuleCalls = {&CLProtocol::CCLPort::GetPortIDs, &CLProtocol::CCLPort::GetDeviceIDTemplates,
                                     &CLProtocol::CCLPort::ProbeDevice};
std::atomic<const DiscoveryCalls*> g_pCalls{&kModuleCalls};
}  // namespace

const DiscoveryCalls& CurrentDiscoveryCalls() { return *g_pCalls.load(); }

void SetDiscoveryCalls(const DiscoveryCalls* calls) { g_pCalls.store(calls != nullptr ? calls : &kModuleCalls); }

}  // namespace brindle::devctl
