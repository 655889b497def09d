/*
 * Reads the value-related properties of a node from its description and later resolves the node
 * names found there into references. Parsing collects constants, names and indexed entries; Link
 * then has to resolve each of them, because Current and the reference lists in the header work on
 * the resolved nodes.
 */
#include "GenICam/GenApi/ValueNode.h"

#include "GenICam/GenApi/FeatureMap.h"
#include "GenICam/GenApi/NodeMapImpl.h"

namespace GenApi {

template <typename Prop>
bool CValueNode<Prop>::ParseProperty(const SElement& p) {
  if (CNode::ParseProperty(p)) return true;
  if (ParseValueProp(p, "Value", "pValue", m_value) || ParseValueProp(p, "Min", "pMin", m_min) ||
      ParseValueProp(p, "Max", "pMax", m_max) || ParseValueProp(p, "Inc", "pInc", m_inc) ||
      ParseValueProp(p, "ValueDefault", "pValueDefault", m_indexed.fallback))
    return true;
  if (Eq(p.Name, "pIndex")) {
    m_index.name = p.Text;
    return true;
  }
  if (!Eq(p.Name, "ValueIndexed") && !Eq(p.Name, "pValueIndexed")) return false;
  const std::string* index = Attribute(p, "Index");
  int64_t i = 0;
  if (!index || !ParseInteger(*index, &i))
    GC_THROW_RUNTIME("%s: line %d: <%s> of %s without an integer Index", m_map.Tree().FileName().c_str(), p.Line,
                     p.Name.c_str(), m_name.c_str());
  // The element name was checked above, so this call just fills prop with either the constant or
  // the node name.
  Prop prop;
  ParseValueProp(p, "ValueIndexed", "pValueIndexed", prop);
  m_indexed.entries.emplace_back(i, std::move(prop));
  return true;
}

template <typename Prop>
void CValueNode<Prop>::Link() {
  CNode::Link();
  Resolve(m_value);
  Resolve(m_index);
  for (auto& e : m_indexed.entries) Resolve(e.second);
  Resolve(m_indexed.fallback);
  Resolve(m_min);
  Resolve(m_max);
  Resolve(m_inc);
}

// The member templates are defined in this source file, so other sources can link only against the
// property types instantiated here.
template class CValueNode<SIntProp>;
template class CValueNode<SFloatProp>;

}  // namespace GenApi
