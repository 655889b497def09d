// String and StringReg (StringNodes.cpp).
#pragma once

#include <string>

#include "GenICam/GenApi/Node.h"
#include "GenICam/GenApi/RegisterNodes.h"

namespace GenApi {

class CStringNode final : public CNode {
 public:
  CStringNode(CFeatureMap& map, const SElement& e, std::string name) : CNode(map, e, std::move(name), EFeatureType::String) {}
  bool ParseProperty(const SElement& p) override;
  void Link() override;
  std::string GetStr() override;
  void SetStr(const std::string& value) override;
  std::string ToText() override { return GetStr(); }
  void FromText(const std::string& text) override { SetStr(text); }

 protected:
  EAccessMode OwnAccessMode() override;
  CNode* ModeSource() override { return m_pValue.node; }
  // The node behind pValue supplies both the text and the access mode, so ValueRefs and ModeRefs
  // report the same reference.
  void ValueRefs(std::vector<CNode*>& out) override { out.push_back(m_pValue.node); }
  void ModeRefs(std::vector<CNode*>& out) override { out.push_back(m_pValue.node); }

 private:
  std::string m_value;
  bool m_hasValue = false;
  SRef m_pValue;
};

// Holds no text of its own: GetStr decodes the bytes Fetch returns and SetStr hands a full-length
// block to Store, so addressing, caching and access mode are those of CRegisterBase.
class CStringRegNode final : public CRegisterBase {
 public:
  CStringRegNode(CFeatureMap& map, const SElement& e, std::string name)
      : CRegisterBase(map, e, std::move(name), EFeatureType::String) {}
  std::string GetStr() override;
  void SetStr(const std::string& value) override;
  std::string ToText() override { return GetStr(); }
  void FromText(const std::string& text) override { SetStr(text); }
};

}  // namespace GenApi
