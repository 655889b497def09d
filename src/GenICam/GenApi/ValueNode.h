// How Integer and Float hold a value (ValueNode.cpp).
#pragma once

#include "GenICam/GenApi/Node.h"

namespace GenApi {

// A value that is a constant (Value), a node's (pValue) or, chosen by the pIndex node's value, one
// of ValueIndexed/pValueIndexed or ValueDefault/pValueDefault; and its Min, Max and Inc, each a
// constant or a node's value.
template <typename Prop>
class CValueNode : public CNode {
 public:
  using CNode::CNode;
  bool ParseProperty(const SElement& p) override;
  void Link() override;
  void DropValueCache() override {
    CRecursionGuard guard(*this);
    if (CNode* n = Current().node) n->DropValueCache();
  }

 protected:
  EAccessMode OwnAccessMode() override { return AccessOf(Current()); }
  CNode* ModeSource() override { return Current().node; }
  void ValueRefs(std::vector<CNode*>& out) override {
    ModeRefs(out);
    SelectRefs(out);
  }
  void ModeRefs(std::vector<CNode*>& out) override {
    out.push_back(m_value.node);
    for (auto& e : m_indexed.entries) out.push_back(e.second.node);
    out.push_back(m_indexed.fallback.node);
  }
  void SelectRefs(std::vector<CNode*>& out) override { out.push_back(m_index.node); }
  // The property that holds the value now.
  Prop& Current() { return ValueProp(m_value, &m_index, &m_indexed); }

  Prop m_value;
  SRef m_index;
  SIndexed<Prop> m_indexed;
  Prop m_min, m_max, m_inc;
};

}  // namespace GenApi
