// The node map behind INodeMap: the nodes of one description, looked up by name, and the ports
// attached to it. Built by CNodeMapFactory; freed through IDestroy.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "GenICam/GenApi/NodeMap.h"

namespace GenApi {

// What a description holds once read.
struct SDescription {
  std::vector<SNode> nodes;
  std::unordered_map<GenICam::gcstring, size_t> byName;  // index into nodes
};

// Reads a description file. Throws RuntimeException with the file, the line and the reason.
std::unique_ptr<SDescription> ReadDescription(const GenICam::gcstring& fileName, bool suppressStrings);

// A decimal or 0x-prefixed hexadecimal integer, optionally signed, surrounded by blanks at most.
bool ParseInteger(const GenICam::gcstring& text, int64_t* value);

class CNodeMap final : public INodeMap, public IDestroy {
 public:
  CNodeMap(const GenICam::gcstring& deviceName, std::unique_ptr<SDescription> description);
  CNodeMap(const CNodeMap&) = delete;
  CNodeMap& operator=(const CNodeMap&) = delete;

  GenICam::gcstring GetDeviceName() const override { return m_deviceName; }
  bool Connect(IPort* pPort, const GenICam::gcstring& portName) override;
  IPort* GetPort(const GenICam::gcstring& portName) const override;
  const SNode* GetNode(const GenICam::gcstring& name) const override;
  size_t GetNumNodes() const override { return m_description->nodes.size(); }
  void GetRegisterLocation(const GenICam::gcstring& name, int64_t* pAddress, int64_t* pLength) const override;

  void Destroy() override { delete this; }

  // Node maps alive in the process; shows when a release really frees one.
  static size_t LiveCount() { return s_live.load(); }

 private:
  ~CNodeMap() override { --s_live; }
  // The value of a constant Integer node, the target of a pointer value.
  int64_t ResolveConstant(const GenICam::gcstring& registerName, const GenICam::gcstring& nodeName) const;

  GenICam::gcstring m_deviceName;
  std::unique_ptr<SDescription> m_description;
  std::map<GenICam::gcstring, IPort*> m_ports;
  static std::atomic<size_t> s_live;
};

}  // namespace GenApi
