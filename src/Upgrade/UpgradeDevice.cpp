// The upgrade threads' register accesses, made through the handle's device control.
#include <memory>
#include <new>

#include "DeviceControl/DeviceControl.h"
#include "DeviceControl/FastLink.h"
#include "Upgrade/Upgrade.h"

namespace {

class CDeviceRegisters final : public brindle::upgrade::IRegisterAccess {
 public:
  explicit CDeviceRegisters(CDeviceControl* device) : m_pDevice(device) {}
  CAML_STATUS ReadMem(uint64_t nAddress, uint32_t nLength, void* pBuffer) override {
    return m_pDevice->ReadMem(nAddress, nLength, pBuffer);
  }
  CAML_STATUS WriteMem(uint64_t nAddress, const void* pBuffer, uint32_t nLength) override {
    return m_pDevice->WriteMem(nAddress, pBuffer, nLength);
  }
  void BeginTransfer() override {
    // Ends any earlier fast link before the next is built; a single reset would construct the new
    // one while the old still existed.
    m_fast.reset();
    // If this allocation fails, m_fast stays null and the transfer goes on without the fast link;
    // EndTransfer then resets an empty pointer.
    m_fast.reset(new (std::nothrow) brindle::devctl::CFastLink(*m_pDevice, "upgrade transfer"));
  }
  void EndTransfer() override { m_fast.reset(); }

 private:
  CDeviceControl* m_pDevice;
  std::unique_ptr<brindle::devctl::CFastLink> m_fast;
};

}  // namespace

bool CUpgradeProc::SetDeviceControl(CDeviceControl* pDeviceControl) {
  m_pDeviceControl = pDeviceControl;
  delete m_pOwnRegisters;
  m_pOwnRegisters = pDeviceControl != nullptr ? new (std::nothrow) CDeviceRegisters(pDeviceControl) : nullptr;
  // Null after a failed allocation too, which makes StartUpgrade return CAML_STATUS_NOT_READY.
  m_pRegisters = m_pOwnRegisters;
  // Passing null detaches the device and counts as success.
  return pDeviceControl == nullptr || m_pOwnRegisters != nullptr;
}
