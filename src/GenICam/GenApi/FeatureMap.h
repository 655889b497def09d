// The node map that evaluates: the description's element tree, the typed nodes built from it and
// owned here by name, the ports attached to it, its register caches and its one recursive lock.
// It is both the INodeMap the connect uses and the IFeatures callers operate the camera with.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "GenICam/GenApi/ElementTree.h"
#include "GenICam/GenApi/NameTable.h"
#include "GenICam/GenApi/Features.h"
#include "GenICam/GenApi/Node.h"
#include "GenICam/GenApi/NodeMap.h"
#include "Runtime/Runtime.h"

namespace GenApi {

class CRegisterBase;

class CFeatureMap final : public INodeMap, public IFeatures, public IDestroy {
 public:
  // Builds the typed nodes of tree. Throws RuntimeException (file and line) when the description
  // breaks a rule no access could live with: a node without a name, a name defined twice, a
  // property that is no number where one must be.
  // suppressStrings: the display texts (ToolTip, Description, DisplayName) are left out.
  CFeatureMap(const GenICam::gcstring& deviceName, CElementTree tree, bool suppressStrings = false);
  CFeatureMap(const CFeatureMap&) = delete;
  CFeatureMap& operator=(const CFeatureMap&) = delete;

  // INodeMap
  GenICam::gcstring GetDeviceName() const override { return m_deviceName; }
  bool Connect(IPort* pPort, const GenICam::gcstring& portName) override;
  IPort* GetPort(const GenICam::gcstring& portName) const override;
  const SNode* GetNode(const GenICam::gcstring& name) const override;
  size_t GetNumNodes() const override { return m_order.size(); }
  void GetRegisterLocation(const GenICam::gcstring& name, int64_t* pAddress, int64_t* pLength) const override;
  IFeatures* GetFeatures() override { return this; }
  void DisconnectPorts() override;
  GenICam::gcstring_vector GetLoadWarnings() const override { return m_warnings; }

  // IFeatures
  GenICam::gcstring_vector GetNodeNames() override;
  GenICam::gcstring_vector GetFeatureNames() override;
  GenICam::gcstring GetRootCategory() override;
  SCategoryNode GetCategoryTree(const GenICam::gcstring& category = GenICam::gcstring()) override;
  bool HasFeature(const GenICam::gcstring& name) override;
  SFeatureInfo Describe(const GenICam::gcstring& name) override;
  EFeatureType GetType(const GenICam::gcstring& name) override;
  EAccessMode GetAccessMode(const GenICam::gcstring& name) override;
  int64_t GetInteger(const GenICam::gcstring& name) override;
  void SetInteger(const GenICam::gcstring& name, int64_t value) override;
  double GetFloat(const GenICam::gcstring& name) override;
  void SetFloat(const GenICam::gcstring& name, double value) override;
  GenICam::gcstring GetEnumeration(const GenICam::gcstring& name) override;
  int64_t GetEnumerationValue(const GenICam::gcstring& name) override;
  void SetEnumeration(const GenICam::gcstring& name, const GenICam::gcstring& symbolic) override;
  void SetEnumerationValue(const GenICam::gcstring& name, int64_t value) override;
  bool GetBoolean(const GenICam::gcstring& name) override;
  void SetBoolean(const GenICam::gcstring& name, bool value) override;
  GenICam::gcstring GetString(const GenICam::gcstring& name) override;
  void SetString(const GenICam::gcstring& name, const GenICam::gcstring& value) override;
  void Execute(const GenICam::gcstring& name) override;
  bool IsDone(const GenICam::gcstring& name) override;
  std::vector<uint8_t> GetRegister(const GenICam::gcstring& name) override;
  void SetRegister(const GenICam::gcstring& name, const std::vector<uint8_t>& bytes) override;
  GenICam::gcstring GetAsText(const GenICam::gcstring& name) override;
  void SetFromText(const GenICam::gcstring& name, const GenICam::gcstring& text) override;
  GenICam::gcstring GetDisplayText(const GenICam::gcstring& name) override;
  void InvalidateAll() override;
  void Invalidate(const GenICam::gcstring& name) override;
  std::vector<SStreamableFeature> GetStreamableFeatures() override;
  void Lock() override { m_lock.lock(); }
  void Unlock() override { m_lock.unlock(); }

  void Destroy() override { delete this; }

  // For the nodes.
  CNode* Find(std::string_view name) const;
  // An EnumEntry: a node by name, not one of the description's own.
  void AddEntry(std::unique_ptr<CNode> entry);
  const CElementTree& Tree() const { return m_tree; }
  // What the build took leniently (a file's "R" access mode, a category entry that names no node).
  void Warn(std::string text) { m_warnings.push_back(std::move(text)); }
  bool SuppressStrings() const { return m_suppressStrings; }
  // A fresh number for each Changed() wave, so a node is invalidated once per wave.
  uint64_t NextEpoch() { return ++m_epoch; }
  // The map's clock for the access-mode caches: every change of a node's value (a write, an
  // invalidation, dropped register bytes) stamps that node with a fresh tick; a cached mode holds
  // while none of the nodes it was worked out from is stamped later. Reset: every cached mode goes
  // (ports attached or let go, every register forgotten).
  uint64_t Clock() const { return m_clock; }
  // A stamp for a change; LastChange() is the latest, so a mode worked out after it holds without
  // looking at its sources.
  uint64_t Tick() { return m_lastChange = ++m_clock; }
  uint64_t LastChange() const { return m_lastChange; }
  uint64_t ResetAt() const { return m_resetAt; }
  void ResetModes() { m_resetAt = Tick(); }
  // A fresh stamp for one walk over the graph (CNode::CollectModeSources).
  uint64_t NextVisit() { return ++m_visit; }
  // The nodes whose evaluation is under way, innermost last (CRecursionGuard).
  std::vector<const CNode*>& Evaluating() { return m_evaluating; }
  // While set, a port access throws: GetRegisterLocation resolves addresses without the camera.
  bool PortsBlocked() const { return m_portsBlocked; }
  void AddRegister(CRegisterBase* reg) { m_registers.push_back(reg); }
  // A register was written: other registers caching bytes of that range drop them.
  void RegisterWritten(const CPortNode* port, int64_t address, int64_t length, const CRegisterBase* writer);
  // Copies [address, address + length) of port from a register that caches all of it; false when none does.
  bool CopyCached(const CPortNode* port, int64_t address, int64_t length, uint8_t* out) const;

  static size_t LiveCount() { return s_live.load(); }

 private:
  ~CFeatureMap() override;
  void Build();
  void BuildChildren(const SElement& parent, int depth);
  void CheckReferences();
  void AddNode(std::unique_ptr<CNode> node, bool descriptionNode);
  void BuildNode(const SElement& e);
  CNode& Get(const GenICam::gcstring& name);
  void CollectFeatures(CNode* node, std::vector<CNode*>& out, std::vector<char>& seen);
  SCategoryNode Tree(CNode* node, std::vector<const CNode*>& path);

  GenICam::gcstring m_deviceName;
  CElementTree m_tree;
  bool m_suppressStrings;
  std::vector<std::unique_ptr<CNode>> m_nodes;
  CNameTable m_byName;  // keys view the nodes' names
  std::vector<CNode*> m_order;                         // the description's nodes, document order
  std::vector<CRegisterBase*> m_registers;
  std::map<std::string, IPort*> m_ports;
  mutable brindle::rt::CLock m_lock{brindle::rt::ELockRank::kMap};
  mutable std::unordered_map<std::string, SNode> m_snodes;  // GetNode's views, made on demand
  mutable bool m_portsBlocked = false;
  uint64_t m_epoch = 0;
  uint64_t m_clock = 1, m_lastChange = 0, m_resetAt = 0, m_visit = 0;
  CNode* m_last = nullptr;  // the node the last feature call named
  std::vector<const CNode*> m_evaluating;
  GenICam::gcstring_vector m_warnings;
  static std::atomic<size_t> s_live;
};

}  // namespace GenApi
