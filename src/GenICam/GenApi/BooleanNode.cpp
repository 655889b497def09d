/*
 * Maps an integer, held in the node itself or behind a pValue node, to a boolean through two
 * configurable integers. Parsing collects the value and both integers, linking resolves the
 * reference, and from then on a read compares the value with the two while a write stores one of
 * them. Text input ends in the same write.
 */
#include <cinttypes>

#include "GenICam/GenApi/FeatureMap.h"
#include "GenICam/GenApi/BooleanNode.h"

namespace GenApi {

bool CBooleanNode::ParseProperty(const SElement& p) {
  if (CNode::ParseProperty(p)) return true;
  if (ParseValueProp(p, "Value", "pValue", m_value)) return true;
  if (Eq(p.Name, "OnValue")) m_on = IntOf(p);
  else if (Eq(p.Name, "OffValue")) m_off = IntOf(p);
  else return false;
  return true;
}

void CBooleanNode::Link() {
  CNode::Link();
  Resolve(m_value);
}

EAccessMode CBooleanNode::OwnAccessMode() { return AccessOf(ValueProp(m_value)); }

bool CBooleanNode::GetBool() {
  CRecursionGuard guard(*this);
  CheckReadable();
  const int64_t v = m_value.Get();
  // OnValue is compared first, so a description that gives both the same number reads as true.
  // With the defaults 1 and 0, a stored 2 matches neither and throws.
  if (v == m_on) return true;
  if (v == m_off) return false;
  GC_THROW_LOGICAL_ERROR("Node %s: the value %" PRId64 " is neither its OnValue %" PRId64 " nor its OffValue %" PRId64,
                         m_name.c_str(), v, m_on, m_off);
}

void CBooleanNode::SetBool(bool value) {
  CRecursionGuard guard(*this);
  CheckWritable();
  const int64_t v = value ? m_on : m_off;
  if (m_value.node) m_value.node->WriteInt(v);
  else m_value.value = v;
  Changed();
}

void CBooleanNode::FromText(const std::string& text) {
  if (Eq(text, "1") || Eq(text, "true") || Eq(text, "True") || Eq(text, "TRUE")) return SetBool(true);
  if (Eq(text, "0") || Eq(text, "false") || Eq(text, "False") || Eq(text, "FALSE")) return SetBool(false);
  GC_THROW_INVALID_ARGUMENT("Node %s: \"%s\" is no boolean (1, 0, true, false)", m_name.c_str(), text.c_str());
}

}  // namespace GenApi
