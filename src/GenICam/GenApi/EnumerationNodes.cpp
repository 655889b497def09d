/*
 * Translates between an integer and named entries. While an enumeration is parsed, its EnumEntry
 * children become nodes owned by the feature map, and the enumeration keeps bare pointers to them.
 * A read looks the current integer up among the entries. A write by name finds the entry and then
 * goes through the write by integer, which demands a known and available entry before it stores
 * anything.
 */
#include <cinttypes>

#include "GenICam/GenApi/FeatureMap.h"
#include "GenICam/GenApi/NodeMapImpl.h"
#include "GenICam/GenApi/EnumerationNodes.h"

namespace GenApi {

bool CEnumEntryNode::ParseProperty(const SElement& p) {
  if (CNode::ParseProperty(p)) return true;
  if (Eq(p.Name, "Value")) m_value = IntOf(p);
  else if (Eq(p.Name, "NumericValue")) {
    m_numeric = FloatOf(p);
    m_hasNumeric = true;
  } else if (Eq(p.Name, "Symbolic")) {
    // An empty Symbolic leaves the name given to the constructor, which is the entry's Name
    // attribute.
    if (!p.Text.empty()) m_symbolic = p.Text;
  } else if (Eq(p.Name, "IsSelfClearing")) m_selfClearing = Eq(p.Text, "Yes");
  else return false;
  return true;
}

bool CEnumEntryNode::Available() { return IsReadable(GetAccessMode()); }
bool CEnumEntryNode::Implemented() { return GetAccessMode() != EAccessMode::NI; }

bool CEnumerationNode::ParseProperty(const SElement& p) {
  if (CNode::ParseProperty(p)) return true;
  if (ParseValueProp(p, "Value", "pValue", m_value)) return true;
  if (!Eq(p.Name, "EnumEntry")) return false;
  const std::string* entryName = Attribute(p, "Name");
  if (!entryName || entryName->empty())
    GC_THROW_RUNTIME("%s: line %d: an <EnumEntry> of %s without a Name", m_map.Tree().FileName().c_str(), p.Line,
                     m_name.c_str());
  // The entry Fast of Speed becomes the node EnumEntry_Speed_Fast, so enumerations can share entry
  // names without a clash in the map. The same entry name twice in one enumeration makes AddEntry
  // throw.
  auto entry = std::make_unique<CEnumEntryNode>(m_map, p, "EnumEntry_" + m_name + "_" + *entryName, *entryName);
  const CElementTree& tree = m_map.Tree();
  for (const SElement* c = tree.FirstChild(p); c; c = tree.Next(*c)) entry->ParseProperty(*c);
  // Taken before the move below; the pointer stays good because only ownership changes hands, not
  // the object.
  m_entries.push_back(entry.get());
  m_map.AddEntry(std::move(entry));
  return true;
}

void CEnumerationNode::Link() {
  CNode::Link();
  Resolve(m_value);
}

EAccessMode CEnumerationNode::OwnAccessMode() { return AccessOf(ValueProp(m_value)); }

int64_t CEnumerationNode::GetInt() {
  CRecursionGuard guard(*this);
  CheckReadable();
  return m_value.Get();
}

CEnumEntryNode* CEnumerationNode::Current() {
  // GetInt brings the recursion guard and the readability check, so neither is repeated here.
  const int64_t v = GetInt();
  for (CEnumEntryNode* e : m_entries)
    if (e->EntryValue() == v) return e;
  GC_THROW_LOGICAL_ERROR("Node %s: the value %" PRId64 " is none of its entries", m_name.c_str(), v);
}

std::string CEnumerationNode::GetStr() { return Current()->Symbolic(); }

void CEnumerationNode::SetInt(int64_t value) {
  CRecursionGuard guard(*this);
  CheckWritable();
  CEnumEntryNode* entry = nullptr;
  for (CEnumEntryNode* e : m_entries)
    if (e->EntryValue() == value) entry = e;
  if (!entry) GC_THROW_INVALID_ARGUMENT("Node %s has no entry of value %" PRId64, m_name.c_str(), value);
  if (!entry->Available())
    GC_THROW_INVALID_ARGUMENT("Node %s: its entry %s is not available now: %s", m_name.c_str(),
                              entry->Symbolic().c_str(), entry->AccessReason().c_str());
  if (m_value.node) m_value.node->WriteInt(value);
  else m_value.value = value;
  Changed();
}

void CEnumerationNode::SetStr(const std::string& symbolic) {
  CRecursionGuard guard(*this);
  for (CEnumEntryNode* e : m_entries)
    if (e->Symbolic() == symbolic) {
      // Tested before the entry, so an enumeration that is locked as a whole reports that rather
      // than the state of one entry.
      CheckWritable();
      if (!e->Available())
        GC_THROW_INVALID_ARGUMENT("Node %s: its entry %s is not available now: %s", m_name.c_str(), symbolic.c_str(),
                                  e->AccessReason().c_str());
      SetInt(e->EntryValue());
      return;
    }
  std::string names;
  for (CEnumEntryNode* e : m_entries) {
    // Tested before each append, so the list can pass 400 characters by one entry at most before
    // it is cut short.
    if (names.size() > 400) {
      names += ", ...";
      break;
    }
    names += (names.empty() ? "" : ", ") + e->Symbolic();
  }
  GC_THROW_INVALID_ARGUMENT("Node %s has no entry %s (entries: %s)", m_name.c_str(), symbolic.c_str(), names.c_str());
}

void CEnumerationNode::FromText(const std::string& text) {
  // Names go before numbers: an entry named "2" is chosen by that name even if another entry has
  // the value 2.
  for (CEnumEntryNode* e : m_entries)
    if (e->Symbolic() == text) return SetStr(text);
  int64_t v = 0;
  if (ParseInteger(text, &v)) return SetInt(v);
  SetStr(text);  // fails, listing the entries
}

}  // namespace GenApi
