#include <algorithm>

#include "GenICam/GenApi/FeatureMap.h"
#include "GenICam/GenApi/CategoryNode.h"

namespace GenApi {

bool CCategoryNode::ParseProperty(const SElement& p) {
  if (CNode::ParseProperty(p)) return true;
  if (!Eq(p.Name, "pFeature")) return false;
  m_features.push_back(SRef{p.Text});
  return true;
}

void CCategoryNode::Link() {
  CNode::Link();
  for (SRef& f : m_features) Resolve(f);
  // An entry that names no node was left out with a warning when the map was built.
  m_features.erase(std::remove_if(m_features.begin(), m_features.end(), [](const SRef& f) { return !f.node; }),
                   m_features.end());
}

}  // namespace GenApi
