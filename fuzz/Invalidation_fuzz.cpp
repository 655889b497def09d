// Invalidation over any description: every node is invalidated before and after it is read, and
// the whole map between passes, so a cycle through values, invalidators or access conditions ends
// in a GenICam exception, never in a stack overflow or a loop without end.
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
      out[i] = it != m_bytes.end() ? it->second : static_cast<uint8_t>((address + i) * 13);
    }
  }
  void Write(const void* buffer, int64_t address, int64_t length) override {
    const uint8_t* in = static_cast<const uint8_t*>(buffer);
    for (int64_t i = 0; i < length && m_bytes.size() < 4096; ++i) m_bytes[address + i] = in[i];
  }

 private:
  std::map<int64_t, uint8_t> m_bytes;
};

template <typename F>
void Try(F f) {
  try {
    f();
  } catch (const GenICam::GenericException&) {
  }
}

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
  const GenICam::gcstring_vector names = map->GetNodeNames();
  for (int pass = 0; pass < 2; ++pass) {
    for (const std::string& name : names) {
      Try([&] { map->Invalidate(name); });
      Try([&] { (void)map->GetAccessMode(name); });
      Try([&] { (void)map->GetAsText(name); });
      Try([&] { map->Invalidate(name); });
      Try([&] { (void)map->Describe(name); });
      if (pass == 1) Try([&] { (void)map->IsDone(name); });
    }
    map->InvalidateAll();
  }
  map->Destroy();
  return 0;
}
