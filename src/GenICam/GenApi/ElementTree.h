// A description file as read: every element with its attributes and text, nothing the schema
// defines dropped. Elements live in one flat array, linked by index, so building costs one
// allocation per string that outgrows its small buffer and little else.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "GenICam/GCBase.h"

namespace GenApi {

constexpr uint32_t kNoElement = UINT32_MAX;

struct SElement {
  std::string Name;  // local name
  std::string Text;  // character data directly inside, blanks around it trimmed
  uint32_t FirstAttribute = 0, NumAttributes = 0;
  uint32_t Parent = kNoElement, FirstChild = kNoElement, NextSibling = kNoElement;
  int Line = 0;
};

class CElementTree {
 public:
  // Reads a description file. Throws RuntimeException with the file, the line and the reason, also
  // when the root element is not RegisterDescription.
  static CElementTree ReadFile(const GenICam::gcstring& fileName);
  static CElementTree ReadBytes(std::string bytes, const GenICam::gcstring& name);

  const SElement& Root() const { return m_elements[0]; }
  const SElement& At(uint32_t index) const { return m_elements[index]; }
  uint32_t IndexOf(const SElement& e) const { return static_cast<uint32_t>(&e - m_elements.data()); }
  size_t Size() const { return m_elements.size(); }
  const GenICam::gcstring& FileName() const { return m_fileName; }

  // The value of attribute name of e, or null.
  const std::string* Attribute(const SElement& e, const char* name) const;
  const std::vector<std::pair<std::string, std::string>>& Attributes() const { return m_attributes; }

  // Children of e in document order: for (const SElement* c = FirstChild(e); c; c = Next(*c)).
  const SElement* FirstChild(const SElement& e) const {
    return e.FirstChild == kNoElement ? nullptr : &m_elements[e.FirstChild];
  }
  const SElement* Next(const SElement& e) const {
    return e.NextSibling == kNoElement ? nullptr : &m_elements[e.NextSibling];
  }
  // The first child named name, or null.
  const SElement* Child(const SElement& e, const char* name) const;

 private:
  friend class CElementTreeBuilder;
  GenICam::gcstring m_fileName;
  std::vector<SElement> m_elements;
  std::vector<std::pair<std::string, std::string>> m_attributes;
};

}  // namespace GenApi
