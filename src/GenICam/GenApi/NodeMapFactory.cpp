#include <new>

#include "GenICam/GenApi/FeatureMap.h"
#include "GenICam/GenApi/NodeMapImpl.h"
#include "Platform/XmlReader.h"

namespace GenApi {

namespace {

using brindle::platform::XmlReader;

bool IsDisplayText(const GenICam::gcstring& key) {
  return key == "ToolTip" || key == "Description" || key == "DisplayName";
}

void Trim(GenICam::gcstring* s) {
  const size_t first = s->find_first_not_of(" \t\r\n");
  if (first == GenICam::gcstring::npos) {
    s->clear();
    return;
  }
  s->erase(s->find_last_not_of(" \t\r\n") + 1);
  s->erase(0, first);
}

// Walks the document once. Levels: the root (RegisterDescription), then nodes, possibly inside
// Group elements, then each node's child values; anything deeper belongs to its child value and
// is skipped.
class CDescriptionBuilder {
 public:
  CDescriptionBuilder(XmlReader& reader, const GenICam::gcstring& fileName, bool suppressStrings)
      : m_reader(reader), m_fileName(fileName), m_suppressStrings(suppressStrings) {}

  std::unique_ptr<SDescription> Build() {
    auto description = std::make_unique<SDescription>();
    m_description = description.get();
    bool sawRoot = false;
    for (;;) {
      switch (m_reader.Next()) {
        case XmlReader::kError:
          GC_THROW_RUNTIME("%s", m_reader.Error().c_str());
        case XmlReader::kEndOfDocument:
          if (!sawRoot) Fail("the document has no root element");
          return description;
        case XmlReader::kStartElement:
          if (!sawRoot) {
            if (m_reader.Name() != "RegisterDescription")
              Fail(("the root element is <" + m_reader.Name() + ">, not <RegisterDescription>").c_str());
            sawRoot = true;
            m_state.push_back(kInRoot);
          } else {
            StartElement();
          }
          break;
        case XmlReader::kEndElement:
          EndElement();
          break;
        case XmlReader::kText:
          if (!m_state.empty() && m_state.back() == kInValue) m_value += m_reader.Text();
          break;
      }
    }
  }

 private:
  enum State { kInRoot, kInGroup, kInNode, kInValue, kSkipped };

  [[noreturn]] void Fail(const char* what) {
    GC_THROW_RUNTIME("%s: line %d: %s", m_fileName.c_str(), m_reader.Line(), what);
  }

  void StartElement() {
    if (m_state.empty()) Fail("content after the root element");
    const State parent = m_state.back();
    if (parent == kInRoot || parent == kInGroup) {
      if (m_reader.Name() == "Group") {
        m_state.push_back(kInGroup);
        return;
      }
      const std::string* name = m_reader.Attribute("Name");
      if (!name || name->empty()) Fail(("a <" + m_reader.Name() + "> node without a Name").c_str());
      if (!m_description->byName.emplace(*name, m_description->nodes.size()).second)
        Fail(("the node " + *name + " is defined twice").c_str());
      m_description->nodes.push_back(SNode{m_reader.Name(), *name, {}});
      m_state.push_back(kInNode);
      return;
    }
    if (parent == kInNode) {
      m_key = m_reader.Name();
      m_value.clear();
      const std::string* name = m_reader.Attribute("Name");
      m_valueName = name ? *name : std::string();
      m_state.push_back(kInValue);
      return;
    }
    m_state.push_back(kSkipped);
  }

  void EndElement() {
    if (m_state.empty()) return;
    const State state = m_state.back();
    m_state.pop_back();
    if (state != kInValue) return;
    if (m_suppressStrings && IsDisplayText(m_key)) return;
    Trim(&m_value);
    m_description->nodes.back().Values.emplace_back(std::move(m_key), m_value.empty() ? m_valueName : m_value);
  }

  XmlReader& m_reader;
  const GenICam::gcstring& m_fileName;
  bool m_suppressStrings;
  SDescription* m_description = nullptr;
  std::vector<State> m_state;
  GenICam::gcstring m_key, m_value, m_valueName;
};

}  // namespace

std::unique_ptr<SDescription> ReadDescription(const GenICam::gcstring& fileName, bool suppressStrings) {
  std::string error;
  std::unique_ptr<XmlReader> reader = brindle::platform::OpenXmlReader(fileName.c_str(), &error);
  if (!reader) GC_THROW_RUNTIME("%s", error.c_str());
  return CDescriptionBuilder(*reader, fileName, suppressStrings).Build();
}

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
