/*
 * Turns an XML document, from a file or from memory, into a flat array of elements linked by
 * index. One loop pulls events from the reader; a stack of open elements supplies the parent, and
 * a parallel stack of last children lets a new sibling be linked without walking the list.
 * Attributes share one array, in which an element owns a contiguous run. A tree is returned only
 * after its root was closed, so index 0 exists in it.
 */
#include "GenICam/GenApi/ElementTree.h"

#include <cstdio>
#include <cstring>

#include "Platform/FileSystem.h"
#include "Platform/XmlReader.h"

namespace GenApi {

using brindle::platform::XmlReader;

namespace {

void Trim(std::string* s) {
  const size_t first = s->find_first_not_of(" \t\r\n");
  if (first == std::string::npos) {
    s->clear();
    return;
  }
  // The tail goes first, so that the position in first still holds for the second erase.
  s->erase(s->find_last_not_of(" \t\r\n") + 1);
  s->erase(0, first);
}

}  // namespace

// Stateless; it is a friend of CElementTree because it fills that class's private arrays directly.
class CElementTreeBuilder {
 public:
  // sizeHint: the document's size in bytes; real descriptions hold an element per 35 to 40 bytes.
  static CElementTree Build(XmlReader& reader, const GenICam::gcstring& fileName, int64_t sizeHint) {
    CElementTree tree;
    tree.m_fileName = fileName;
    const size_t hint = sizeHint > 0 ? static_cast<size_t>(sizeHint) : 0;
    // Only a reservation: 65536 bytes give room for 2048 + 64 elements and 512 + 16 attributes. An
    // unknown size of 0 leaves just the fixed parts, and the arrays grow as needed.
    tree.m_elements.reserve(hint / 32 + 64);
    tree.m_attributes.reserve(hint / 128 + 16);
    std::vector<uint32_t> open;      // elements not yet closed, innermost last
    std::vector<uint32_t> lastChild; // per open element: its last child so far
    bool closedRoot = false;
    for (;;) {
      switch (reader.Next()) {
        case XmlReader::kError:
          GC_THROW_RUNTIME("%s", reader.Error().c_str());
        case XmlReader::kEndOfDocument:
          if (tree.m_elements.empty()) GC_THROW_RUNTIME("%s: the document has no root element", fileName.c_str());
          if (!closedRoot) GC_THROW_RUNTIME("%s: the root element is not closed", fileName.c_str());
          return tree;
        case XmlReader::kStartElement: {
          // Refuses a second top-level element. Text outside the root is skipped by the kText case
          // instead.
          if (open.empty() && !tree.m_elements.empty())
            GC_THROW_RUNTIME("%s: line %d: content after the root element", fileName.c_str(), reader.Line());
          if (tree.m_elements.empty() && reader.Name() != "RegisterDescription")
            GC_THROW_RUNTIME("%s: line %d: the root element is <%s>, not <RegisterDescription>", fileName.c_str(),
                             reader.Line(), reader.Name().c_str());
          const uint32_t index = static_cast<uint32_t>(tree.m_elements.size());
          tree.m_elements.emplace_back();
          // This reference would dangle if m_elements grew, so nothing may be appended to that
          // array while e is in use.
          SElement& e = tree.m_elements.back();
          e.Name = reader.Name();
          e.Line = reader.Line();
          e.FirstAttribute = static_cast<uint32_t>(tree.m_attributes.size());
          e.NumAttributes = static_cast<uint32_t>(reader.Attributes().size());
          for (const auto& a : reader.Attributes()) tree.m_attributes.emplace_back(a.name, a.value);
          if (!open.empty()) {
            e.Parent = open.back();
            uint32_t& last = lastChild.back();
            // For a parent at 0 with children at 1 and 2, the first sets the parent's FirstChild
            // to 1; the second finds 1 in last and sets that element's NextSibling to 2.
            if (last == kNoElement) tree.m_elements[open.back()].FirstChild = index;
            else tree.m_elements[last].NextSibling = index;
            last = index;
          }
          open.push_back(index);
          lastChild.push_back(kNoElement);
          break;
        }
        case XmlReader::kEndElement:
          if (open.empty()) break;
          // Trimmed only at the close, since text may arrive in pieces and blanks between the
          // pieces belong to it.
          Trim(&tree.m_elements[open.back()].Text);
          open.pop_back();
          lastChild.pop_back();
          if (open.empty()) closedRoot = true;
          break;
        case XmlReader::kText:
          if (!open.empty()) tree.m_elements[open.back()].Text += reader.Text();
          break;
      }
    }
  }
};

CElementTree CElementTree::ReadFile(const GenICam::gcstring& fileName) {
  std::string error;
  int64_t size = 0;
  // Opened just to learn the size for the reservation. A failure is passed over here, as
  // OpenXmlReader reports its own.
  if (FILE* f = brindle::platform::OpenFile(fileName.c_str(), "rb")) {
    size = brindle::platform::FileSize(f);
    std::fclose(f);
  }
  std::unique_ptr<XmlReader> reader = brindle::platform::OpenXmlReader(fileName.c_str(), &error);
  if (!reader) GC_THROW_RUNTIME("%s", error.c_str());
  return CElementTreeBuilder::Build(*reader, fileName, size);
}

CElementTree CElementTree::ReadBytes(std::string bytes, const GenICam::gcstring& name) {
  std::string error;
  // Taken before bytes is moved into the reader.
  const int64_t size = static_cast<int64_t>(bytes.size());
  std::unique_ptr<XmlReader> reader = brindle::platform::OpenXmlReader(std::move(bytes), name.c_str(), &error);
  if (!reader) GC_THROW_RUNTIME("%s", error.c_str());
  return CElementTreeBuilder::Build(*reader, name, size);
}

const std::string* CElementTree::Attribute(const SElement& e, const char* name) const {
  for (uint32_t i = 0; i < e.NumAttributes; ++i) {
    const auto& a = m_attributes[e.FirstAttribute + i];
    if (a.first == name) return &a.second;
  }
  return nullptr;
}

const SElement* CElementTree::Child(const SElement& e, const char* name) const {
  for (const SElement* c = FirstChild(e); c; c = Next(*c))
    if (c->Name == name) return c;
  return nullptr;
}

}  // namespace GenApi
