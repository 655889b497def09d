#include "GenICam/GenApi/FeatureMap.h"
#include "GenICam/GenApi/CommandNode.h"

namespace GenApi {

bool CCommandNode::ParseProperty(const SElement& p) {
  if (CNode::ParseProperty(p)) return true;
  return ParseValueProp(p, "Value", "pValue", m_value) || ParseValueProp(p, "CommandValue", "pCommandValue", m_command);
}

void CCommandNode::Link() {
  CNode::Link();
  Resolve(m_value);
  Resolve(m_command);
}

EAccessMode CCommandNode::OwnAccessMode() { return AccessOf(ValueProp(m_value)); }

void CCommandNode::Execute() {
  CRecursionGuard guard(*this);
  CheckWritable();
  if (!m_command.present) GC_THROW_LOGICAL_ERROR("Node %s has no CommandValue", m_name.c_str());
  const int64_t command = m_command.Get();
  if (m_value.node) m_value.node->WriteInt(command);
  else m_value.value = command;
  Changed();
  CheckError();
}

void CCommandNode::CheckError() {
  if (!m_pError.node) return;
  // The error node reports on the command just written: the camera's bytes, not a cached copy.
  m_pError.node->DropValueCache();
  if (m_pError.node->ValueAsInt() != 0)
    GC_THROW_LOGICAL_ERROR("Command %s: the camera reports an error: %s = %s", m_name.c_str(),
                           m_pError.node->Name().c_str(), m_pError.node->ShownValue().c_str());
}

bool CCommandNode::IsDone() {
  CRecursionGuard guard(*this);
  // A command that cannot be read back is done once written.
  if (!IsReadable(GetAccessMode()) || !m_value.node) {
    CheckError();
    return true;
  }
  m_value.node->DropValueCache();
  if (m_value.node->ValueAsInt() == m_command.Get()) return false;
  CheckError();
  return true;
}

}  // namespace GenApi
