// Node maps built from text or files for the feature tests, over a register space in memory.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "GenICam/GenApi/FeatureMap.h"

namespace feature_test {

// Zero-filled register space; counts what moves so tests can see the cache at work.
class CMemoryPort : public GenApi::IPort {
 public:
  void Read(void* buffer, int64_t address, int64_t length) override {
    ++reads;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    for (int64_t i = 0; i < length; ++i) {
      const auto it = bytes.find(address + i);
      out[i] = it == bytes.end() ? 0 : it->second;
    }
  }
  void Write(const void* buffer, int64_t address, int64_t length) override {
    ++writes;
    const uint8_t* in = static_cast<const uint8_t*>(buffer);
    for (int64_t i = 0; i < length; ++i) bytes[address + i] = in[i];
  }
  // Big-endian helpers for the tests' registers.
  void Put32(int64_t address, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[address + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
  }
  uint32_t Get32(int64_t address) const {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const auto it = bytes.find(address + i);
      v = (v << 8) | (it == bytes.end() ? 0 : it->second);
    }
    return v;
  }

  std::map<int64_t, uint8_t> bytes;
  int reads = 0, writes = 0;
};

struct SDestroy {
  void operator()(GenApi::CFeatureMap* map) const { map->Destroy(); }
};
using MapPtr = std::unique_ptr<GenApi::CFeatureMap, SDestroy>;

inline MapPtr FromText(const std::string& xml) {
  return MapPtr(new GenApi::CFeatureMap("Device", GenApi::CElementTree::ReadBytes(xml, "test.xml")));
}

// A description around body, with a Device port.
inline MapPtr FromBody(const std::string& body) {
  return FromText("<RegisterDescription ModelName=\"T\" VendorName=\"B\">\n<Port Name=\"Device\"/>\n" + body +
                  "\n</RegisterDescription>\n");
}

inline MapPtr FromFile(const std::string& path) {
  return MapPtr(new GenApi::CFeatureMap("Device", GenApi::CElementTree::ReadFile(path)));
}

}  // namespace feature_test
