/*
 * Implements two kinds of string node: one keeps its text in the node itself or forwards to the
 * node named by pValue, the other stores it as bytes in a register. In both, reads and writes take
 * a recursion guard and check access before the value is touched. Register text goes out through
 * Store padded with zeros, and comes back through Fetch cut at the first zero.
 */
#include <cinttypes>
#include <cstring>

#include "GenICam/GenApi/FeatureMap.h"
#include "GenICam/GenApi/StringNodes.h"

namespace GenApi {

bool CStringNode::ParseProperty(const SElement& p) {
  if (CNode::ParseProperty(p)) return true;
  if (Eq(p.Name, "Value")) {
    m_value = p.Text;
    m_hasValue = true;
  } else if (Eq(p.Name, "pValue")) m_pValue.name = p.Text;
  else return false;
  return true;
}

void CStringNode::Link() {
  CNode::Link();
  Resolve(m_pValue);
}

EAccessMode CStringNode::OwnAccessMode() {
  // Text held in the node itself has no other node to restrict it.
  if (m_pValue.name.empty()) return EAccessMode::RW;
  return Require(m_pValue, "pValue")->GetAccessMode();
}

std::string CStringNode::GetStr() {
  CRecursionGuard guard(*this);
  CheckReadable();
  return m_pValue.name.empty() ? m_value : Require(m_pValue, "pValue")->GetStr();
}

void CStringNode::SetStr(const std::string& value) {
  CRecursionGuard guard(*this);
  CheckWritable();
  if (m_pValue.name.empty()) m_value = value;
  else Require(m_pValue, "pValue")->SetStr(value);
  Changed();
}

std::string CStringRegNode::GetStr() {
  CRecursionGuard guard(*this);
  CheckReadable();
  const std::vector<uint8_t>& bytes = Fetch();
  // Text that fills the register has no terminator, so the whole register is the string: in a
  // 4-byte register "AB\0\0" gives 2 characters, "ABCD" gives 4.
  const void* nul = std::memchr(bytes.data(), 0, bytes.size());
  const size_t n = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - bytes.data()) : bytes.size();
  return std::string(reinterpret_cast<const char*>(bytes.data()), n);
}

void CStringRegNode::SetStr(const std::string& value) {
  CRecursionGuard guard(*this);
  CheckWritable();
  const int64_t length = GetLength();
  if (static_cast<int64_t>(value.size()) > length)
    GC_THROW_OUT_OF_RANGE("Node %s: %llu bytes do not fit its %" PRId64 "-byte register", m_name.c_str(),
                          static_cast<unsigned long long>(value.size()),
                          length);
  // GetStr stops at the first NUL, so text behind an embedded one could not be read back.
  if (value.find('\0') != std::string::npos)
    GC_THROW_INVALID_ARGUMENT("Node %s: a string with a NUL byte", m_name.c_str());
  // Store needs exactly GetLength() bytes; the zero fill also overwrites the tail of a longer
  // string written earlier.
  std::vector<uint8_t> bytes(static_cast<size_t>(length), 0);
  std::memcpy(bytes.data(), value.data(), value.size());
  Store(bytes.data(), length);
}

}  // namespace GenApi
