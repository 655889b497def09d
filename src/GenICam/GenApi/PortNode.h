// Port: where a register's bytes come from, the camera's IPort once attached (PortNode.cpp).
#pragma once

#include <cstdint>
#include <string>

#include "GenICam/GenApi/IPort.h"
#include "GenICam/GenApi/Node.h"

namespace GenApi {

class CPortNode final : public CNode {
 public:
  CPortNode(CFeatureMap& map, const SElement& e, std::string name) : CNode(map, e, std::move(name), EFeatureType::Port) {}
  bool ParseProperty(const SElement& p) override;
  void Attach(IPort* port) { m_port = port; }
  IPort* Attached() const { return m_port; }
  // A port the serial link never attaches (chunk or event data, any port but Device) while nothing
  // is attached to it: the registers on it are not implemented over this link.
  bool OffTheLink() const;
  // Why, for messages: "its port ChunkPort carries chunk data (ChunkID 0x1), which ...".
  std::string WhyOffTheLink() const;
  // Throw AccessException when nothing is attached (never connected, or disconnected by a port
  // reset) or while the map resolves addresses without the camera.
  void Read(void* buffer, int64_t address, int64_t length);
  void Write(const void* buffer, int64_t address, int64_t length);

 private:
  IPort* m_port = nullptr;
  int64_t m_chunkID = -1;
  std::string m_eventID;
};

}  // namespace GenApi
