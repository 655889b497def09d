#include <cstdint>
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

// A child element that names another node: pValue, pAddress, pFeature, pVariable, ...
bool IsReference(const std::string& key) { return key.size() > 1 && key[0] == 'p' && key[1] >= 'A' && key[1] <= 'Z'; }

// Keys a StructEntry adds to its StructReg's instead of replacing them.
bool IsListKey(const GenICam::gcstring& key) { return key == "pInvalidator"; }

// Walks the document once. Levels: the root (RegisterDescription), then nodes, possibly inside
// Group elements, then each node's child values; anything deeper belongs to its child value and
// is skipped, except that the references in it are checked. A StructReg is no node of its own
// (it has a Comment, not a Name): each of its StructEntry children is a MaskedIntReg node that
// shares the StructReg's address, length, port, access mode and endianness. At the end every
// reference must name a node.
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
          CheckReferences();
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
          if (m_state.empty()) break;
          if (m_state.back() == kInValue) m_value += m_reader.Text();
          else if (m_state.back() == kDeepReference) m_deepText += m_reader.Text();
          break;
      }
    }
  }

 private:
  enum State { kInRoot, kInGroup, kInNode, kInStruct, kInStructEntry, kInValue, kSkipped, kDeepReference };

  // A reference to check at the end: value `value` of node `node`, or (value SIZE_MAX: deeper
  // elements, a StructReg's shared values) the key and target kept here.
  struct Reference {
    size_t node;  // SIZE_MAX: a StructReg's shared value
    size_t value;
    int line;
    GenICam::gcstring key, target;
  };

  [[noreturn]] void Fail(const char* what) {
    GC_THROW_RUNTIME("%s: line %d: %s", m_fileName.c_str(), m_reader.Line(), what);
  }

  // Adds a node of that type and name; a name defined before is an error.
  void AddNode(const GenICam::gcstring& type, const std::string& name) {
    if (!m_description->byName.emplace(name, m_description->nodes.size()).second)
      Fail(("the node " + name + " is defined twice").c_str());
    m_description->nodes.push_back(SNode{type, name, {}});
    m_description->nodes.back().Values.reserve(8);
  }

  void StartElement() {
    if (m_state.empty()) Fail("content after the root element");
    const State parent = m_state.back();
    const std::string& element = m_reader.Name();
    if (parent == kInRoot || parent == kInGroup) {
      if (element == "Group") {
        m_state.push_back(kInGroup);
        return;
      }
      const std::string* name = m_reader.Attribute("Name");
      if (element == "StructReg") {
        m_structShared.clear();
        m_structEntries.clear();
        m_structNode = SIZE_MAX;
        if (name && !name->empty()) {  // not the schema's, but harmless: the register itself
          AddNode(element, *name);
          m_structNode = m_description->nodes.size() - 1;
        }
        m_state.push_back(kInStruct);
        return;
      }
      if (!name || name->empty()) Fail(("a <" + element + "> node without a Name").c_str());
      AddNode(element, *name);
      m_state.push_back(kInNode);
      return;
    }
    if (parent == kInStruct && element == "StructEntry") {
      const std::string* name = m_reader.Attribute("Name");
      if (!name || name->empty()) Fail("a <StructEntry> without a Name");
      AddNode("MaskedIntReg", *name);
      m_structEntries.push_back(m_description->nodes.size() - 1);
      m_state.push_back(kInStructEntry);
      return;
    }
    if (parent == kInNode || parent == kInStruct || parent == kInStructEntry) {
      m_key = element;
      m_value.clear();
      const std::string* name = m_reader.Attribute("Name");
      m_valueName = name ? *name : std::string();
      m_valueLine = IsReference(element) ? m_reader.Line() : 0;
      m_inExtension = element == "Extension";
      m_holder = parent == kInStruct ? m_structNode : m_description->nodes.size() - 1;
      m_state.push_back(kInValue);
      return;
    }
    // Deeper: an EnumEntry's pIsAvailable and the like still name nodes; vendor extensions are theirs.
    if (!m_inExtension && IsReference(element)) {
      m_deepKey = element;
      m_deepText.clear();
      m_deepLine = m_reader.Line();
      m_state.push_back(kDeepReference);
      return;
    }
    m_state.push_back(kSkipped);
  }

  void EndElement() {
    if (m_state.empty()) return;
    const State state = m_state.back();
    m_state.pop_back();
    if (state == kDeepReference) {
      Trim(&m_deepText);
      if (!m_deepText.empty())
        m_references.push_back({m_holder, SIZE_MAX, m_deepLine, m_deepKey, m_deepText});
      return;
    }
    if (state == kInStruct) {
      FinishStruct();
      return;
    }
    if (state != kInValue) return;
    const State owner = m_state.back();
    Trim(&m_value);
    GenICam::gcstring value = m_value.empty() ? m_valueName : m_value;
    const bool reference = IsReference(m_key) && !m_value.empty();
    // A StructReg's shared values and its entries' values move when the StructReg ends.
    if (reference && owner == kInStructEntry) m_references.push_back({m_holder, SIZE_MAX, m_valueLine, m_key, m_value});
    if (owner == kInStruct) {
      if (reference) m_references.push_back({m_holder, SIZE_MAX, m_valueLine, m_key, m_value});
      if (m_suppressStrings && IsDisplayText(m_key)) return;
      m_structShared.emplace_back(std::move(m_key), std::move(value));
      return;
    }
    if (m_suppressStrings && IsDisplayText(m_key)) return;
    auto& values = m_description->nodes.back().Values;
    if (reference && owner == kInNode)
      m_references.push_back({m_description->nodes.size() - 1, values.size(), m_valueLine, {}, {}});
    values.emplace_back(std::move(m_key), std::move(value));
  }

  // Each entry: the StructReg's values it does not set itself, then its own.
  void FinishStruct() {
    if (m_structNode != SIZE_MAX) m_description->nodes[m_structNode].Values = m_structShared;
    for (size_t index : m_structEntries) {
      SNode& entry = m_description->nodes[index];
      std::vector<std::pair<GenICam::gcstring, GenICam::gcstring>> values;
      values.reserve(m_structShared.size() + entry.Values.size());
      for (const auto& kv : m_structShared) {
        bool replaced = false;
        if (!IsListKey(kv.first))
          for (const auto& own : entry.Values)
            if (own.first == kv.first) replaced = true;
        if (!replaced) values.push_back(kv);
      }
      for (auto& own : entry.Values) values.push_back(std::move(own));
      entry.Values = std::move(values);
    }
    m_structShared.clear();
    m_structEntries.clear();
  }

  void CheckReferences() const {
    const auto& nodes = m_description->nodes;
    for (const Reference& r : m_references) {
      const GenICam::gcstring* key = &r.key;
      const GenICam::gcstring* target = &r.target;
      if (r.value != SIZE_MAX) {
        key = &nodes[r.node].Values[r.value].first;
        target = &nodes[r.node].Values[r.value].second;
      }
      if (m_description->byName.count(*target)) continue;
      const char* holder = r.node < nodes.size() ? nodes[r.node].Name.c_str() : "a StructReg";
      GC_THROW_RUNTIME("%s: line %d: <%s> of %s names %s, which is no node of the description", m_fileName.c_str(),
                       r.line, key->c_str(), holder, target->c_str());
    }
  }

  XmlReader& m_reader;
  const GenICam::gcstring& m_fileName;
  bool m_suppressStrings;
  SDescription* m_description = nullptr;
  std::vector<State> m_state;
  GenICam::gcstring m_key, m_value, m_valueName;
  int m_valueLine = 0;
  size_t m_holder = SIZE_MAX;  // the node whose value is read; SIZE_MAX: a StructReg's shared value
  bool m_inExtension = false;
  GenICam::gcstring m_deepKey, m_deepText;
  int m_deepLine = 0;
  std::vector<Reference> m_references;
  // The StructReg being read: its shared values, its entries' node indices, its own node if named.
  std::vector<std::pair<GenICam::gcstring, GenICam::gcstring>> m_structShared;
  std::vector<size_t> m_structEntries;
  size_t m_structNode = SIZE_MAX;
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
