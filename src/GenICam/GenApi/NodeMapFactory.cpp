/*
 * Turns a description file into node maps: the constructor stores the file name, the first
 * CreateNodeMap reads the file, and the tree is kept for further maps until a call releases it.
 */
#include <cstdint>
#include <new>

#include "GenICam/GenApi/FeatureMap.h"

namespace GenApi {

struct CNodeMapFactory::Impl {
  GenICam::gcstring fileName;
  bool suppressStrings;
  std::unique_ptr<CElementTree> tree;
  bool released = false;
};

CNodeMapFactory::CNodeMapFactory(EContentType contentType, const GenICam::gcstring& fileName, ECacheUsage,
                                 bool suppressStringsOnLoad)
    : m_pImpl(new Impl{fileName, suppressStringsOnLoad, nullptr}) {
  if (contentType != ContentType_Xml) {
    // The destructor never runs for an object whose constructor throws, so Impl is freed here.
    delete m_pImpl;
    GC_THROW_RUNTIME("%s: content type %d is not supported", fileName.c_str(), static_cast<int>(contentType));
  }
}

CNodeMapFactory::~CNodeMapFactory() { delete m_pImpl; }

// The map that evaluates (FeatureMap.h), built from the description's element tree.
INodeMap* CNodeMapFactory::CreateNodeMap(const GenICam::gcstring& deviceName, bool releaseDescription) {
  try {
    if (!m_pImpl->tree) {
      if (m_pImpl->released)
        GC_THROW_RUNTIME("%s: the factory has already handed out its description", m_pImpl->fileName.c_str());
      m_pImpl->tree = std::make_unique<CElementTree>(CElementTree::ReadFile(m_pImpl->fileName));
    }
    if (releaseDescription) {
      // The local owner frees the emptied tree on return; with m_pImpl->tree now null and released
      // set, a later call throws instead of rereading the file.
      std::unique_ptr<CElementTree> tree = std::move(m_pImpl->tree);
      m_pImpl->released = true;
      return new CFeatureMap(deviceName, std::move(*tree), m_pImpl->suppressStrings);
    }
    return new CFeatureMap(deviceName, CElementTree(*m_pImpl->tree), m_pImpl->suppressStrings);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace GenApi
