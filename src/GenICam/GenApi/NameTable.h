// Nodes by name: open addressing over a power-of-two table, FNV-1a hashes. A map builds it once and
// looks names up several times per reference of its description, so lookups dominate.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace GenApi {

class CNode;

// Names are short: a loop beats a call to memcmp on the paths every feature call takes.
inline bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

class CNameTable {
 public:
  // False when the name is taken.
  bool Insert(std::string_view name, CNode* node) {
    if ((m_count + 1) * 2 > m_slots.size()) Grow();
    SSlot& s = m_slots[SlotOf(m_slots, name)];
    if (s.node) return false;
    s.name = name;
    s.node = node;
    ++m_count;
    return true;
  }
  CNode* Find(std::string_view name) const {
    if (m_slots.empty()) return nullptr;
    return m_slots[SlotOf(m_slots, name)].node;
  }
  size_t Size() const { return m_count; }

 private:
  struct SSlot {
    std::string_view name;
    CNode* node = nullptr;
  };

  static uint64_t Hash(std::string_view s) {
    uint64_t h = 1469598103934665603ull;
    for (const char c : s) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return h ^ (h >> 29);
  }

  // The slot that holds name, or the empty one where it would go (the table is never full).
  static size_t SlotOf(const std::vector<SSlot>& slots, std::string_view name) {
    const size_t mask = slots.size() - 1;
    for (size_t i = static_cast<size_t>(Hash(name)) & mask;; i = (i + 1) & mask)
      if (!slots[i].node || SameName(slots[i].name, name)) return i;
  }

  void Grow() {
    std::vector<SSlot> bigger(m_slots.empty() ? 1024 : m_slots.size() * 2);
    for (const SSlot& s : m_slots)
      if (s.node) bigger[SlotOf(bigger, s.name)] = s;
    m_slots.swap(bigger);
  }

  std::vector<SSlot> m_slots;
  size_t m_count = 0;
};

}  // namespace GenApi
