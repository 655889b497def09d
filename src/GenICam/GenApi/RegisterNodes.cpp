/*
 * Finds where a register lies, moves its bytes through a port and keeps a cached copy.
 * ParseProperty collects address terms, Link resolves their nodes and formulas, and Finish, which
 * relies on Link, precomputes a constant address and length. Fetch takes bytes from its own cache,
 * another register's cache or the port, in that order; Store writes to the port and tells the map
 * which range changed. ToNumber and FromNumber convert between bytes and values by byte order.
 */
#include <cstdio>
#include <cstring>

#include "GenICam/GenApi/FeatureMap.h"
#include "GenICam/GenApi/NodeMapImpl.h"
#include "GenICam/GenApi/RegisterNodes.h"

namespace GenApi {

CRegisterBase::CRegisterBase(CFeatureMap& map, const SElement& e, std::string name, EFeatureType type)
    : CNode(map, e, std::move(name), type) {
  map.AddRegister(this);
}

bool CRegisterBase::ParseProperty(const SElement& p) {
  if (CNode::ParseProperty(p)) return true;
  const std::string& n = p.Name;
  if (Eq(n, "Address")) {
    // Each address property adds one term and GetAddress sums them: Address 0x1000 with a pIndex
    // of value 3 and Offset 4 gives 0x100C.
    SAddressTerm t;
    t.value = IntOf(p);
    m_address.push_back(std::move(t));
  } else if (Eq(n, "pAddress")) {
    SAddressTerm t;
    t.kind = SAddressTerm::kNode;
    t.node.name = p.Text;
    m_address.push_back(std::move(t));
  } else if (Eq(n, "IntSwissKnife")) {
    // An address formula of its own: pVariable, Constant, Expression and Formula inside.
    SAddressTerm t;
    t.kind = SAddressTerm::kFormula;
    t.scope = std::make_shared<CFormulaScope>();
    t.formula = std::make_shared<CFormula>();
    const CElementTree& tree = m_map.Tree();
    for (const SElement* c = tree.FirstChild(p); c; c = tree.Next(*c)) {
      if (Eq(c->Name, "Formula")) t.formulaText = c->Text;
      else t.scope->ParseProperty(*this, tree, *c);
    }
    m_address.push_back(std::move(t));
  } else if (Eq(n, "pIndex")) {
    SAddressTerm t;
    t.kind = SAddressTerm::kIndex;
    t.node.name = p.Text;
    if (const std::string* offset = Attribute(p, "Offset")) {
      t.offset.present = true;
      if (!ParseInteger(*offset, &t.offset.value))
        GC_THROW_RUNTIME("%s: line %d: pIndex Offset \"%s\" of %s is not an integer", m_map.Tree().FileName().c_str(),
                         p.Line, offset->c_str(), m_name.c_str());
    } else if (const std::string* pOffset = Attribute(p, "pOffset")) {
      t.offset.present = true;
      t.offset.ref = *pOffset;
    }
    m_address.push_back(std::move(t));
  } else if (ParseValueProp(p, "Length", "pLength", m_length)) {
  } else if (Eq(n, "pPort")) m_port.name = p.Text;
  else if (Eq(n, "AccessMode")) m_access = AccessModeOf(p);
  else if (Eq(n, "Cachable")) {
    m_cachable = Eq(p.Text, "NoCache")       ? ECachable::NoCache
                 : Eq(p.Text, "WriteAround") ? ECachable::WriteAround
                                           : ECachable::WriteThrough;
  } else if (Eq(n, "Endianess")) m_littleEndian = !Eq(p.Text, "BigEndian");
  else if (Eq(n, "Sign")) m_signed = Eq(p.Text, "Signed");
  else return false;
  return true;
}

void CRegisterBase::Link() {
  CNode::Link();
  Resolve(m_length);
  Resolve(m_port);
  m_addressConstant = true;
  for (SAddressTerm& t : m_address) {
    Resolve(t.node);
    Resolve(t.offset);
    if (t.kind != SAddressTerm::kConstant) m_addressConstant = false;
    if (t.kind == SAddressTerm::kFormula) {
      t.scope->Link(m_map, *this);
      try {
        t.scope->ParseFormula(*t.formula, t.formulaText, nullptr);
      } catch (const GenICam::GenericException& e) {
        // A formula that does not parse is kept as its error text and thrown by GetAddress, so it
        // spoils access to this register but not the linking.
        t.formulaError = e.GetDescription();
      }
    }
  }
  // Port() casts without checking, so a pPort that names another type of node is dropped here;
  // Fetch and Store then find no port and throw.
  if (m_port.node && m_port.node->Type() != EFeatureType::Port) m_port.node = nullptr;
}

void CRegisterBase::Finish() {
  // Most registers sit at a fixed place with a fixed size: worked out once, not per access.
  if (m_addressConstant && !m_address.empty()) {
    // Unsigned sums wrap where signed overflow would be undefined, and a negative term still
    // works: 0x100 plus -4 gives 0xFC.
    uint64_t address = 0;
    for (const SAddressTerm& t : m_address) address += static_cast<uint64_t>(t.value);
    m_fixedAddress = static_cast<int64_t>(address);
  } else {
    // Without any term the flag must fall, or GetAddress would return 0 instead of throwing.
    m_addressConstant = false;
  }
  // The same limits as in GetLength, 1 to 16777216 bytes; a constant outside them stays on the
  // slow path, which throws.
  m_lengthConstant = m_length.present && m_length.ref.empty() && m_length.value > 0 && m_length.value <= (int64_t{1} << 24);
}

void CRegisterBase::ValueRefs(std::vector<CNode*>& out) {
  // Entries can be null, since a constant has no node; the caller has to allow for that.
  out.push_back(m_length.node);
  for (SAddressTerm& t : m_address) {
    out.push_back(t.node.node);
    out.push_back(t.offset.node);
    if (t.scope)
      for (CNode* n : t.scope->Nodes()) out.push_back(n);
  }
}

EAccessMode CRegisterBase::OwnAccessMode() {
  const CPortNode* port = Port();
  return port && port->OffTheLink() ? EAccessMode::NI : m_access;
}

// Tests the port first, as OwnAccessMode does, so that the reason matches the mode.
std::string CRegisterBase::OwnAccessReason(EAccessMode own) {
  const CPortNode* port = Port();
  if (port && port->OffTheLink()) return m_name + " is not implemented over this link: " + port->WhyOffTheLink();
  return m_name + " is " + ModeWords(own) + ": its AccessMode is " + ToString(m_access);
}

int64_t CRegisterBase::GetLength() {
  if (m_lengthConstant) return m_length.value;
  // Fetch, GetAddress and GetLength each guard the same node and can be nested, so the guard has
  // to admit a few levels.
  CRecursionGuard guard(*this);
  if (!m_length.present) GC_THROW_LOGICAL_ERROR("Register %s has no Length", m_name.c_str());
  if (!m_length.ref.empty() && !m_length.node)
    GC_THROW_LOGICAL_ERROR("Register %s: its pLength %s is no node of the description", m_name.c_str(),
                           m_length.ref.c_str());
  const int64_t length = m_length.Get();
  if (length <= 0 || length > (int64_t{1} << 24))
    GC_THROW_LOGICAL_ERROR("Register %s has the length %lld", m_name.c_str(), static_cast<long long>(length));
  return length;
}

int64_t CRegisterBase::GetAddress() {
  if (m_addressConstant) return m_fixedAddress;
  CRecursionGuard guard(*this);
  if (m_address.empty()) GC_THROW_LOGICAL_ERROR("Register %s has no address", m_name.c_str());
  uint64_t address = 0;
  for (SAddressTerm& t : m_address) {
    switch (t.kind) {
      case SAddressTerm::kConstant: address += static_cast<uint64_t>(t.value); break;
      case SAddressTerm::kNode: address += static_cast<uint64_t>(Require(t.node, "pAddress")->ValueAsInt()); break;
      case SAddressTerm::kFormula:
        if (!t.formulaError.empty()) GC_THROW_LOGICAL_ERROR("%s", t.formulaError.c_str());
        address += static_cast<uint64_t>(t.scope->EvaluateInt(*t.formula));
        break;
      case SAddressTerm::kIndex: {
        const int64_t index = Require(t.node, "pIndex")->ValueAsInt();
        int64_t offset = 0;
        // Without an offset the index counts whole registers: index 3 and length 4 add 12.
        if (!t.offset.present) offset = GetLength();
        else if (!t.offset.ref.empty() && !t.offset.node)
          GC_THROW_LOGICAL_ERROR("Register %s: its pOffset %s is no node of the description", m_name.c_str(),
                                 t.offset.ref.c_str());
        else offset = t.offset.Get();
        address += static_cast<uint64_t>(index) * static_cast<uint64_t>(offset);
        break;
      }
    }
  }
  return static_cast<int64_t>(address);
}

// The result refers to m_cache, so the next Fetch or Store on this register may overwrite it; copy
// it to keep it.
const std::vector<uint8_t>& CRegisterBase::Fetch() {
  CRecursionGuard guard(*this);
  const int64_t address = GetAddress();
  const int64_t length = GetLength();
  // The address is asked for on each call because an index or pAddress node may have moved the
  // register; bytes cached for another place or size do not count.
  if (m_cacheValid && m_cachable != ECachable::NoCache && address == m_cacheAddress &&
      static_cast<size_t>(length) == m_cache.size())
    return m_cache;
  CPortNode* port = Port();
  if (!port) {
    if (m_port.name.empty()) GC_THROW_LOGICAL_ERROR("Register %s has no pPort", m_name.c_str());
    GC_THROW_LOGICAL_ERROR("Register %s: its pPort %s is no Port node", m_name.c_str(), m_port.name.c_str());
  }
  // Cleared before the buffer is touched, so a read that throws leaves no half-filled bytes marked
  // valid, and CopyFromCache refuses this register meanwhile.
  m_cacheValid = false;
  m_cache.resize(static_cast<size_t>(length));
  // Registers that share bytes (the entries of a StructReg, masked views of one register) read the
  // camera once between writes.
  if (m_cachable == ECachable::NoCache || !m_map.CopyCached(port, address, length, m_cache.data()))
    port->Read(m_cache.data(), address, length);
  m_cacheAddress = address;
  m_cacheValid = m_cachable != ECachable::NoCache;
  return m_cache;
}

// bytes must not point into m_cache, as Fetch's result does, because assign below would read from
// the vector it replaces.
void CRegisterBase::Store(const uint8_t* bytes, int64_t length) {
  CRecursionGuard guard(*this);
  const int64_t address = GetAddress();
  if (length != GetLength())
    GC_THROW_LOGICAL_ERROR("Register %s: %lld bytes for a register of %lld", m_name.c_str(),
                           static_cast<long long>(length), static_cast<long long>(GetLength()));
  CPortNode* port = Port();
  if (!port) GC_THROW_LOGICAL_ERROR("Register %s has no usable pPort", m_name.c_str());
  // If the write throws, the camera may hold old or new bytes, so the old copy must already be out
  // of use.
  m_cacheValid = false;
  MarkChanged();  // also when the write fails half-way
  port->Write(bytes, address, length);
  m_map.RegisterWritten(port, address, length, this);
  // WriteThrough keeps the written bytes as the new copy; with the other modes the next Fetch has
  // to get them anew.
  if (m_cachable == ECachable::WriteThrough) {
    m_cache.assign(bytes, bytes + length);
    m_cacheAddress = address;
    m_cacheValid = true;
  }
  Changed();
}

void CRegisterBase::DropCache() {
  MarkChanged();
  if (!m_cacheValid) return;
  // The flag falls before the map is told, so a call that came back here would end at the check
  // above.
  m_cacheValid = false;
  m_map.RegisterWritten(Port(), m_cacheAddress, static_cast<int64_t>(m_cache.size()), this);
}

bool CRegisterBase::CachesRange(const CPortNode* port, int64_t address, int64_t length) const {
  if (!m_cacheValid || Port() != port) return false;
  // Both ranges exclude their end: with 0x100 to 0x104 cached, 4 bytes at 0x102 overlap, while 4
  // bytes at 0x104 only touch and do not count.
  const int64_t end = m_cacheAddress + static_cast<int64_t>(m_cache.size());
  return m_cacheAddress < address + length && address < end;
}

bool CRegisterBase::CopyFromCache(const CPortNode* port, int64_t address, int64_t length, uint8_t* out) const {
  // A partial overlap is not enough: with 8 bytes cached at 0x100, a request for 4 at 0x104 is
  // copied from offset 4, but one for 6 is refused.
  if (!m_cacheValid || Port() != port || address < m_cacheAddress ||
      address + length > m_cacheAddress + static_cast<int64_t>(m_cache.size()))
    return false;
  std::memcpy(out, m_cache.data() + (address - m_cacheAddress), static_cast<size_t>(length));
  return true;
}

uint64_t CRegisterBase::ToNumber(const std::vector<uint8_t>& bytes, int64_t length) const {
  uint64_t v = 0;
  for (int64_t i = 0; i < length; ++i) {
    // The most significant byte goes in first: little-endian bytes 34 12 are taken from the end
    // and give 0x1234, big-endian ones give 0x3412.
    const uint8_t b = m_littleEndian ? bytes[static_cast<size_t>(length - 1 - i)] : bytes[static_cast<size_t>(i)];
    v = (v << 8) | b;
  }
  return v;
}

void CRegisterBase::FromNumber(uint64_t value, uint8_t* bytes, int64_t length) const {
  for (int64_t i = 0; i < length; ++i) {
    // length must not exceed 8, since shifting a 64-bit value by 64 or more is undefined. Higher
    // bytes of value that do not fit are dropped.
    const uint8_t b = static_cast<uint8_t>(value >> (8 * i));
    if (m_littleEndian) bytes[i] = b;
    else bytes[length - 1 - i] = b;
  }
}

// ---- Register

std::vector<uint8_t> CRegisterNode::GetBytes() {
  CheckReadable();
  return Fetch();
}

void CRegisterNode::SetBytes(const std::vector<uint8_t>& bytes) {
  CheckWritable();
  const int64_t length = GetLength();
  // Checked ahead of Store, so a wrong size is reported as out of range and not as Store's logical
  // error.
  if (static_cast<int64_t>(bytes.size()) != length)
    GC_THROW_OUT_OF_RANGE("Register %s takes %lld bytes, not %llu", m_name.c_str(), static_cast<long long>(length),
                          static_cast<unsigned long long>(bytes.size()));
  Store(bytes.data(), length);
}

std::string CRegisterNode::ToText() {
  const std::vector<uint8_t> bytes = GetBytes();
  std::string text;
  text.reserve(bytes.size() * 2);
  static const char kHex[] = "0123456789ABCDEF";
  for (uint8_t b : bytes) {
    // Bytes are written in register order, whatever the Endianess, so FromText can take the text
    // back unchanged.
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return text;
}

void CRegisterNode::FromText(const std::string& text) {
  std::string digits = text;
  // A lone "0x" is too short to lose its prefix and fails below, because x is no digit.
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits.erase(0, 2);
  const auto nibble = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
  };
  if (digits.size() % 2) GC_THROW_INVALID_ARGUMENT("Register %s: \"%s\" is no hexadecimal byte string", m_name.c_str(), text.c_str());
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < digits.size(); i += 2) {
    const int hi = nibble(digits[i]), lo = nibble(digits[i + 1]);
    if (hi < 0 || lo < 0)
      GC_THROW_INVALID_ARGUMENT("Register %s: \"%s\" is no hexadecimal byte string", m_name.c_str(), text.c_str());
    bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  // Empty text arrives here as no bytes and is refused by SetBytes, since GetLength is at least 1.
  SetBytes(bytes);
}

}  // namespace GenApi
