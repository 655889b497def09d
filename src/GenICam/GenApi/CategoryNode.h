// Category (CategoryNode.cpp).
#pragma once

#include <vector>

#include "GenICam/GenApi/Node.h"

namespace GenApi {

class CCategoryNode final : public CNode {
 public:
  CCategoryNode(CFeatureMap& map, const SElement& e, std::string name) : CNode(map, e, std::move(name), EFeatureType::Category) {}
  bool ParseProperty(const SElement& p) override;
  void Link() override;
  const std::vector<SRef>& Features() const { return m_features; }

 protected:
  EAccessMode OwnAccessMode() override { return EAccessMode::RO; }

 private:
  // References have no node until Link resolves them; Link then erases those still without one, so
  // later readers of Features find resolved entries, in document order.
  std::vector<SRef> m_features;
};

}  // namespace GenApi
