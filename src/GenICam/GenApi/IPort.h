// The register-space interface a node map reads and writes through, and that CCLPort implements.
#pragma once

#include <cstdint>

namespace GenApi {

class IPort {
 public:
  virtual ~IPort() = default;
  // Both move exactly Length bytes or throw a GenICam::GenericException.
  virtual void Read(void* pBuffer, int64_t Address, int64_t Length) = 0;
  virtual void Write(const void* pBuffer, int64_t Address, int64_t Length) = 0;
};

}  // namespace GenApi
