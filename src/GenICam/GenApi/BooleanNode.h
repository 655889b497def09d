// Boolean (BooleanNode.cpp).
#pragma once

#include <cstdint>
#include <string>

#include "GenICam/GenApi/Node.h"

namespace GenApi {

class CBooleanNode final : public CNode {
 public:
  CBooleanNode(CFeatureMap& map, const SElement& e, std::string name) : CNode(map, e, std::move(name), EFeatureType::Boolean) {}
  bool ParseProperty(const SElement& p) override;
  void Link() override;
  bool GetBool();
  void SetBool(bool value);
  // Integer readers get 1 or 0, not the raw number: with an OnValue of 5, a stored 5 reads as 1.
  int64_t GetInt() override { return GetBool() ? 1 : 0; }
  std::string ToText() override { return GetBool() ? "1" : "0"; }
  std::string DisplayText() override { return GetBool() ? "true" : "false"; }
  void FromText(const std::string& text) override;

 protected:
  EAccessMode OwnAccessMode() override;
  CNode* ModeSource() override { return ValueProp(m_value).node; }
  // The pointer is null when the value is held in the node itself, and it is pushed all the same.
  void ValueRefs(std::vector<CNode*>& out) override { out.push_back(m_value.node); }
  void ModeRefs(std::vector<CNode*>& out) override { out.push_back(m_value.node); }

 private:
  SIntProp m_value;
  // These stay in force when the description has no OnValue or OffValue.
  int64_t m_on = 1, m_off = 0;
};

}  // namespace GenApi
