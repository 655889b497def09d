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
  // Execute and IsDone, once the command is done, throw LogicalErrorException when its pError
  // node reads non-zero, naming that node and its value.
  bool IsDone();

 protected:
  EAccessMode OwnAccessMode() override;
  CNode* ModeSource() override { return ValueProp(m_value).node; }
  void ValueRefs(std::vector<CNode*>& out) override {
    out.push_back(m_value.node);
    out.push_back(m_command.node);
  }
  void ModeRefs(std::vector<CNode*>& out) override { out.push_back(m_value.node); }

 private:
  void CheckError();
  SIntProp m_value, m_command;
};

}  // namespace GenApi
