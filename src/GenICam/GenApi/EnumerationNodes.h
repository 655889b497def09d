// Enumeration and its EnumEntry nodes (EnumerationNodes.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "GenICam/GenApi/Node.h"

namespace GenApi {

// One choice of an enumeration. Its integer comes from the description, and reading it involves no
// access check, so an entry that is not available now can still be matched and named.
class CEnumEntryNode final : public CNode {
 public:
  CEnumEntryNode(CFeatureMap& map, const SElement& e, std::string name, std::string symbolic)
      : CNode(map, e, std::move(name), EFeatureType::Other), m_symbolic(std::move(symbolic)) {}
  bool ParseProperty(const SElement& p) override;
  const std::string& Symbolic() const { return m_symbolic; }
  int64_t EntryValue() const { return m_value; }
  // The flag is needed because 0 is a legal NumericValue and so cannot stand for a missing one.
  double NumericValue() const { return m_hasNumeric ? m_numeric : static_cast<double>(m_value); }
  bool IsSelfClearing() const { return m_selfClearing; }
  // An entry is there to choose when its access mode (pIsImplemented, pIsAvailable) allows reading.
  bool Available();
  bool Implemented();
  int64_t GetInt() override { return m_value; }
  int64_t ValueAsInt() override { return m_value; }

 protected:
  // The entry's own contribution is readable, so that Available turns false through the other
  // conditions on the node.
  EAccessMode OwnAccessMode() override { return EAccessMode::RO; }

 private:
  std::string m_symbolic;
  int64_t m_value = 0;
  double m_numeric = 0;
  bool m_hasNumeric = false, m_selfClearing = false;
};

// Stores an integer alone; the symbolic name is looked up again on each read. The text forms use
// the name, not the number.
class CEnumerationNode final : public CNode {
 public:
  CEnumerationNode(CFeatureMap& map, const SElement& e, std::string name)
      : CNode(map, e, std::move(name), EFeatureType::Enumeration) {}
  bool ParseProperty(const SElement& p) override;
  void Link() override;
  const std::vector<CEnumEntryNode*>& Entries() const { return m_entries; }
  int64_t GetInt() override;  // the value
  void SetInt(int64_t value) override;
  CEnumEntryNode* Current();
  std::string GetStr() override;  // the symbolic name
  void SetStr(const std::string& symbolic) override;
  std::string ToText() override { return GetStr(); }
  void FromText(const std::string& text) override;

 protected:
  EAccessMode OwnAccessMode() override;
  CNode* ModeSource() override { return ValueProp(m_value).node; }
  void ValueRefs(std::vector<CNode*>& out) override { out.push_back(m_value.node); }
  void ModeRefs(std::vector<CNode*>& out) override { out.push_back(m_value.node); }

 private:
  // Not owned: the feature map holds the entry nodes. They stand in document order, which decides
  // the order of the names in error texts.
  std::vector<CEnumEntryNode*> m_entries;
  SIntProp m_value;
};

}  // namespace GenApi
