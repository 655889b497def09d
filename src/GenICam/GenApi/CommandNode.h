// Command (CommandNode.cpp).
#pragma once

#include "GenICam/GenApi/Node.h"

namespace GenApi {

class CCommandNode final : public CNode {
 public:
  CCommandNode(CFeatureMap& map, const SElement& e, std::string name) : CNode(map, e, std::move(name), EFeatureType::Command) {}
  bool ParseProperty(const SElement& p) override;
  void Link() override;
  void Execute();
  bool IsDone();

 protected:
  EAccessMode OwnAccessMode() override;

 private:
  SIntProp m_value, m_command;
};

}  // namespace GenApi
