#include "GenICam/GenApi/NodeMap.h"

namespace GenApi {

struct CNodeMapFactory::Impl {
  GenICam::gcstring fileName;
};

CNodeMapFactory::CNodeMapFactory(EContentType, const GenICam::gcstring& fileName, ECacheUsage, bool)
    : m_pImpl(new Impl{fileName}) {}

CNodeMapFactory::~CNodeMapFactory() { delete m_pImpl; }

INodeMap* CNodeMapFactory::CreateNodeMap(const GenICam::gcstring&, bool) {
  // Interim: the description reader lands next.
  GC_THROW_RUNTIME("Cannot read %s: the description reader is not built yet", m_pImpl->fileName.c_str());
}

const GenICam::gcstring* SNode::GetValue(const char* key) const {
  for (const auto& kv : Values)
    if (kv.first == key) return &kv.second;
  return nullptr;
}

}  // namespace GenApi
