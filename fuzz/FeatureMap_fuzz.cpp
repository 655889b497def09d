// The evaluating node map over any description: it is refused with a GenICam exception, or every
// node can be described, read, written and executed against a register space in memory with at
// most a GenICam exception per node; cycles and broken references never crash or hang.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "GenICam/GCBase.h"
#include "GenICam/GenApi/FeatureMap.h"

namespace {

// Every address reads as a byte pattern of the address; writes are kept in a small window.
class CPatternPort final : public GenApi::IPort {
 public:
  void Read(void* buffer, int64_t address, int64_t length) override {
    uint8_t* out = static_cast<uint8_t*>(buffer);
    for (int64_t i = 0; i < length; ++i) {
      const auto it = m_bytes.find(address + i);
      out[i] = it != m_bytes.end() ? it->second : static_cast<uint8_t>((address + i) * 7);
    }
  }
  void Write(const void* buffer, int64_t address, int64_t length) override {
    const uint8_t* in = static_cast<const uint8_t*>(buffer);
    for (int64_t i = 0; i < length && m_bytes.size() < 4096; ++i) m_bytes[address + i] = in[i];
  }

 private:
  std::map<int64_t, uint8_t> m_bytes;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  GenApi::CFeatureMap* map = nullptr;
  try {
    map = new GenApi::CFeatureMap("Device",
                                  GenApi::CElementTree::ReadBytes(std::string(reinterpret_cast<const char*>(data), size),
                                                                  "fuzz.xml"));
  } catch (const GenICam::GenericException&) {
    return 0;
  }
  CPatternPort port;
  map->Connect(&port, "Device");
  for (const std::string& name : map->GetNodeNames()) {
    try {
      const GenApi::SFeatureInfo info = map->Describe(name);
      if (info.Type == GenApi::EFeatureType::Command) {
        map->Execute(name);
        (void)map->IsDone(name);
        continue;
      }
      const std::string text = map->GetAsText(name);
      map->SetFromText(name, text);
    } catch (const GenICam::GenericException&) {
    }
  }
  (void)map->GetStreamableFeatures();
  try {
    (void)map->GetCategoryTree();
  } catch (const GenICam::GenericException&) {
  }
  map->Destroy();
  return 0;
}
