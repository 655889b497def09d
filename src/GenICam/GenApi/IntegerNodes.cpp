/*
 * Implements nodes with 64-bit integer values: plain integers, registers and bit fields, formulas
 * and converters, along with the text conversion and range check they share. Typed and text access
 * meet in GetInt and SetInt, which check access before they touch a value. Set-up goes in steps:
 * ParseProperty collects names and texts, then Link resolves references and parses formulas, so
 * evaluation has to wait for Link. Registers move their bytes through Fetch and Store, while
 * converters pass values on to the node behind pValue. CConverterBase also offers its conversions
 * and range in double.
 */
#include <cinttypes>
#include <cstdio>

#include "GenICam/GenApi/FeatureMap.h"
#include "GenICam/GenApi/NodeMapImpl.h"
#include "GenICam/GenApi/IntegerNodes.h"

namespace GenApi {

namespace {

// The range of a field of width bits.
void FieldRange(int width, bool isSigned, int64_t* min, int64_t* max) {
  // Shifting by 64 is undefined, so full width is handled apart. Values travel as int64_t, so even
  // an unsigned 64-bit field ends at INT64_MAX. Eight bits give -128 to 127 signed and 0 to 255
  // unsigned.
  if (width >= 64) {
    *min = isSigned ? INT64_MIN : 0;
    *max = INT64_MAX;
  } else if (isSigned) {
    *min = -(int64_t{1} << (width - 1));
    *max = (int64_t{1} << (width - 1)) - 1;
  } else {
    *min = 0;
    *max = static_cast<int64_t>((uint64_t{1} << width) - 1);
  }
}

// The lowest width bits set; 4 gives 0xF. Full width is a case of its own because a shift by 64 is
// undefined.
uint64_t Mask(int width) { return width >= 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1; }

// Hexadecimal and the two address forms work on the unsigned bit pattern, so -1 prints as 0x
// followed by sixteen F. The address forms write the most significant byte first and drop the bits
// above 32 or 48.
std::string IntText(CNode& node, int64_t v) {
  char buffer[64];
  switch (node.Representation()) {
    case ERepresentation::HexNumber:
      std::snprintf(buffer, sizeof buffer, "0x%" PRIX64, static_cast<uint64_t>(v));
      break;
    case ERepresentation::IPV4Address: {
      const uint64_t u = static_cast<uint64_t>(v);
      std::snprintf(buffer, sizeof buffer, "%u.%u.%u.%u", static_cast<unsigned>((u >> 24) & 255),
                    static_cast<unsigned>((u >> 16) & 255), static_cast<unsigned>((u >> 8) & 255),
                    static_cast<unsigned>(u & 255));
      break;
    }
    case ERepresentation::MACAddress: {
      const uint64_t u = static_cast<uint64_t>(v);
      std::snprintf(buffer, sizeof buffer, "%02X:%02X:%02X:%02X:%02X:%02X", static_cast<unsigned>((u >> 40) & 255),
                    static_cast<unsigned>((u >> 32) & 255), static_cast<unsigned>((u >> 24) & 255),
                    static_cast<unsigned>((u >> 16) & 255), static_cast<unsigned>((u >> 8) & 255),
                    static_cast<unsigned>(u & 255));
      break;
    }
    default:
      std::snprintf(buffer, sizeof buffer, "%" PRId64, v);
      break;
  }
  return buffer;
}

// Decimal, 0x hexadecimal, dotted IPv4 or colon-separated MAC.
int64_t ParseIntText(const CNode& node, const std::string& text) {
  int64_t v = 0;
  // Plain numbers are settled first, whatever the node's representation, so only text that is no
  // number is tried as an address.
  if (ParseInteger(text, &v)) return v;
  // A single colon selects the MAC form of six hexadecimal parts; anything else must be four
  // decimal parts.
  const char sep = text.find(':') != std::string::npos ? ':' : '.';
  const int parts = sep == ':' ? 6 : 4;
  const int base = sep == ':' ? 16 : 10;
  uint64_t u = 0;
  size_t pos = 0;
  for (int i = 0; i < parts; ++i) {
    const size_t end = i + 1 < parts ? text.find(sep, pos) : text.size();
    // Refuses a missing separator, an empty part and a part of more than three characters. The
    // last part takes all remaining text, so a surplus separator ends up in it and makes strtoul
    // stop early, which the next check catches.
    if (end == std::string::npos || end == pos || end - pos > 3) GC_THROW_INVALID_ARGUMENT("Node %s: \"%s\" is no integer", node.Name().c_str(), text.c_str());
    char* stop = nullptr;
    const std::string piece = text.substr(pos, end - pos);
    const unsigned long part = std::strtoul(piece.c_str(), &stop, base);
    if (*stop || part > 255) GC_THROW_INVALID_ARGUMENT("Node %s: \"%s\" is no integer", node.Name().c_str(), text.c_str());
    // The first part ends up most significant: the closing parts 01 and 02 of a MAC add 0x0102,
    // which is 258.
    u = (u << 8) | part;
    pos = end + 1;
  }
  return static_cast<int64_t>(u);
}

}  // namespace

void CheckIntRange(CNode& node, int64_t value) {
  const int64_t min = node.GetIntMin(), max = node.GetIntMax(), inc = node.GetIntInc();
  if (value < min || value > max)
    GC_THROW_OUT_OF_RANGE("Node %s: %" PRId64 " is outside its range [%" PRId64 ", %" PRId64 "]", node.Name().c_str(),
                          value, min, max);
  // The increment counts from the minimum, not from zero: with minimum 4 and increment 4, 12
  // passes and 10 leaves a remainder of 2. The unsigned subtraction stays correct where value
  // minus min would overflow int64_t. Increments of 1 or less need no check.
  if (inc > 1 && (static_cast<uint64_t>(value) - static_cast<uint64_t>(min)) % static_cast<uint64_t>(inc) != 0)
    GC_THROW_OUT_OF_RANGE("Node %s: %" PRId64 " is off its increment %" PRId64 " from %" PRId64 " (range [%" PRId64
                          ", %" PRId64 "])",
                          node.Name().c_str(), value, inc, min, min, max);
}

// ---- Integer

bool CIntegerNode::ParseProperty(const SElement& p) {
  // The base class gets the first look, and false tells the caller that neither knows the element.
  // pValueCopy may occur several times; only the names are stored here, and Link resolves them.
  if (CValueNode::ParseProperty(p)) return true;
  if (!Eq(p.Name, "pValueCopy")) return false;
  m_copies.push_back(SRef{p.Text});
  return true;
}

void CIntegerNode::Link() {
  CValueNode::Link();
  for (SRef& c : m_copies) Resolve(c);
}

int64_t CIntegerNode::GetInt() {
  CRecursionGuard guard(*this);
  CheckReadable();
  return Current().Get();
}

// All checks come before the first write, so a refused value reaches neither the pValue nor a
// copy. The value goes to the referenced node if there is one and is stored locally otherwise.
// Changed comes last, once the new value is in place.
void CIntegerNode::SetInt(int64_t value) {
  CRecursionGuard guard(*this);
  CheckWritable();
  CheckIntRange(*this, value);
  SIntProp& p = Current();
  if (p.node) p.node->WriteInt(value);
  else p.value = value;
  for (SRef& c : m_copies) Require(c, "pValueCopy")->WriteInt(value);
  Changed();
}

// A limit given on this node wins, then that of the node it refers to, and without either the full
// int64_t range applies. GetIntMax and GetIntInc follow the same order, the increment ending at 1.
int64_t CIntegerNode::GetIntMin() {
  CRecursionGuard guard(*this);
  if (m_min.present) return m_min.Get();
  const SIntProp& p = Current();
  return p.node ? p.node->IntMinOf() : INT64_MIN;
}

int64_t CIntegerNode::GetIntMax() {
  CRecursionGuard guard(*this);
  if (m_max.present) return m_max.Get();
  const SIntProp& p = Current();
  return p.node ? p.node->IntMaxOf() : INT64_MAX;
}

int64_t CIntegerNode::GetIntInc() {
  CRecursionGuard guard(*this);
  if (m_inc.present) return m_inc.Get();
  const SIntProp& p = Current();
  return p.node ? p.node->IntIncOf() : 1;
}

std::string CIntegerNode::ToText() { return IntText(*this, GetInt()); }
void CIntegerNode::FromText(const std::string& text) { SetInt(ParseIntText(*this, text)); }

// ---- IntReg, MaskedIntReg, StructEntry

int64_t CIntRegNode::Checked8(int64_t length) const {
  // The register value is held in a uint64_t, and SetInt builds it in an array of eight bytes, so
  // a longer register must be refused before either is used.
  if (length > 8)
    GC_THROW_LOGICAL_ERROR("Node %s: an integer register of %" PRId64 " bytes (at most 8)", m_name.c_str(), length);
  return length;
}

// The field is the whole register here: 2 bytes give bits 0 to 15. GetInt, SetInt and the limits
// take their bits from this method, so CMaskedIntRegNode narrows the field with its own Bits.
void CIntRegNode::Bits(int64_t length, int* lsb, int* msb) {
  *lsb = 0;
  *msb = static_cast<int>(8 * length - 1);
}

int64_t CIntRegNode::GetInt() {
  CRecursionGuard guard(*this);
  CheckReadable();
  const std::vector<uint8_t>& bytes = Fetch();
  const int64_t length = Checked8(static_cast<int64_t>(bytes.size()));
  int lsb = 0, msb = 0;
  Bits(length, &lsb, &msb);
  const int width = msb - lsb + 1;
  // Moves the field down to bit 0 and cuts off its neighbours. If the node is signed and the
  // field's top bit is set, the bits above are filled with ones: a 4-bit field holding 0xF becomes
  // -1.
  uint64_t v = (ToNumber(bytes, length) >> lsb) & Mask(width);
  if (m_signed && width < 64 && (v >> (width - 1)) & 1) v |= ~Mask(width);
  return static_cast<int64_t>(v);
}

void CIntRegNode::SetInt(int64_t value) {
  CRecursionGuard guard(*this);
  CheckWritable();
  CheckIntRange(*this, value);
  const int64_t length = Checked8(GetLength());
  int lsb = 0, msb = 0;
  Bits(length, &lsb, &msb);
  const int width = msb - lsb + 1;
  uint64_t raw = 0;
  // A field narrower than its register must keep the neighbouring bits, so the current content is
  // read first. If the register can't be read, the neighbours are written as 0.
  if (width < 8 * length && IsReadable(OwnAccessMode())) raw = ToNumber(Fetch(), length);
  // Clears the field and puts the new value in. With bits 4 to 7, content 0xAB and value 5, 0xAB
  // becomes 0x0B and then 0x5B. Masking the value also cuts the sign bits of a negative one to the
  // field width.
  raw = (raw & ~(Mask(width) << lsb)) | ((static_cast<uint64_t>(value) & Mask(width)) << lsb);
  uint8_t bytes[8] = {};
  FromNumber(raw, bytes, length);
  Store(bytes, length);
}

// Computed on each call, because the length may come from another node. GetIntMax works the same
// way.
int64_t CIntRegNode::GetIntMin() {
  int lsb = 0, msb = 0;
  Bits(Checked8(GetLength()), &lsb, &msb);
  int64_t min = 0, max = 0;
  FieldRange(msb - lsb + 1, m_signed, &min, &max);
  return min;
}

int64_t CIntRegNode::GetIntMax() {
  int lsb = 0, msb = 0;
  Bits(Checked8(GetLength()), &lsb, &msb);
  int64_t min = 0, max = 0;
  FieldRange(msb - lsb + 1, m_signed, &min, &max);
  return max;
}

std::string CIntRegNode::ToText() { return IntText(*this, GetInt()); }
void CIntRegNode::FromText(const std::string& text) { SetInt(ParseIntText(*this, text)); }

bool CMaskedIntRegNode::ParseProperty(const SElement& p) {
  if (CIntRegNode::ParseProperty(p)) return true;
  const bool bit = Eq(p.Name, "Bit"), lsb = Eq(p.Name, "LSB"), msb = Eq(p.Name, "MSB");
  if (!bit && !lsb && !msb) return false;
  const int64_t v = IntOf(p);
  if (v < 0 || v > 63)
    GC_THROW_RUNTIME("%s: line %d: <%s> of %s is %" PRId64 ", no bit of a register (0 to 63)",
                     m_map.Tree().FileName().c_str(), p.Line, p.Name.c_str(), m_name.c_str(), v);
  // Bit names a field of one bit and therefore sets both ends. An end that stays negative counts
  // as not given, which Bits relies on.
  if (bit || lsb) m_lsb = v;
  if (bit || msb) m_msb = v;
  return true;
}

void CMaskedIntRegNode::Finish() {
  CIntRegNode::Finish();
  // With a fixed length the bits can be checked now; a length that is read from another node is
  // checked on each access.
  if (!m_length.present || !m_length.ref.empty() || m_length.value <= 0 || m_length.value > 8) return;
  const int64_t top = 8 * m_length.value - 1;
  for (const int64_t b : {m_lsb, m_msb})
    if (b > top)
      GC_THROW_RUNTIME("%s: line %d: bit %" PRId64 " of %s lies outside its %" PRId64 "-byte register",
                       m_map.Tree().FileName().c_str(), m_element.Line, b, m_name.c_str(), m_length.value);
}

// Turns the numbers from the file into positions counted from the least significant bit. In a
// 4-byte big-endian register LSB 31 and MSB 24 become 31-31 and 31-24, so bits 0 to 7, the lowest
// byte.
void CMaskedIntRegNode::Bits(int64_t length, int* lsb, int* msb) {
  const int64_t top = 8 * length - 1;
  int64_t l = m_lsb, m = m_msb;
  // Fills in missing ends in the file's own numbering, before the flip below: the least
  // significant bit is 0 in little-endian and top in big-endian registers, the most significant
  // one the reverse.
  if (l < 0 && m < 0) {
    l = 0;
    m = top;
  } else if (l < 0) {
    l = m_littleEndian ? 0 : top;
  } else if (m < 0) {
    m = m_littleEndian ? top : 0;
  }
  // Big-endian registers number their bits from the most significant one, so their files write
  // LSB > MSB; count both from the least significant bit.
  if (!m_littleEndian) {
    l = top - l;
    m = top - m;
  }
  // Accepts the two ends in either order, since GetInt and SetInt need lsb <= msb for a positive
  // width.
  if (l > m) std::swap(l, m);
  if (l < 0 || m > top)
    GC_THROW_LOGICAL_ERROR("Node %s: bits %" PRId64 "..%" PRId64 " lie outside its %" PRId64 "-byte register",
                           m_name.c_str(), m_lsb, m_msb, length);
  *lsb = static_cast<int>(l);
  *msb = static_cast<int>(m);
}

// ---- SwissKnife and IntSwissKnife

bool CSwissKnifeBase::ParseProperty(const SElement& p) {
  if (CNode::ParseProperty(p)) return true;
  if (m_scope.ParseProperty(*this, m_map.Tree(), p)) return true;
  if (Eq(p.Name, "Formula")) {
    // Only kept as text for now: the formula can be parsed only once the variable names are known,
    // which is in Link.
    m_text = p.Text;
    return true;
  }
  return false;
}

void CSwissKnifeBase::Link() {
  CNode::Link();
  m_scope.Link(m_map, *this);
  // A bad formula does not stop linking. Its message is kept, and CheckFormula throws it when the
  // node is evaluated, so the other nodes stay usable.
  try {
    m_scope.ParseFormula(m_formula, m_text, nullptr);
  } catch (const GenICam::GenericException& e) {
    m_error = e.GetDescription();
  }
}

void CSwissKnifeBase::CheckFormula() const {
  // The stored message goes in as an argument and not as the format, because a formula may contain
  // % as its modulo operator.
  if (!m_error.empty()) GC_THROW_LOGICAL_ERROR("%s", m_error.c_str());
}

int64_t CIntSwissKnifeNode::GetInt() {
  CRecursionGuard guard(*this);
  CheckReadable();
  CheckFormula();
  return m_scope.EvaluateInt(m_formula);
}

std::string CIntSwissKnifeNode::ToText() { return IntText(*this, GetInt()); }

// ---- Converter, IntConverter

bool CConverterBase::ParseProperty(const SElement& p) {
  if (CNode::ParseProperty(p)) return true;
  if (m_scope.ParseProperty(*this, m_map.Tree(), p)) return true;
  const std::string& n = p.Name;
  if (Eq(n, "FormulaTo")) m_toText = p.Text;
  else if (Eq(n, "FormulaFrom")) m_fromText = p.Text;
  else if (Eq(n, "pValue")) m_value.name = p.Text;
  else if (Eq(n, "Slope")) {
    // A text that is none of the three known slopes counts as Automatic.
    m_slope = Eq(p.Text, "Increasing")   ? ESlope::Increasing
              : Eq(p.Text, "Decreasing") ? ESlope::Decreasing
              : Eq(p.Text, "Varying")    ? ESlope::Varying
                                       : ESlope::Automatic;
  } else if (Eq(n, "IsLinear")) m_linear = Eq(p.Text, "Yes");
  else return false;
  return true;
}

void CConverterBase::Link() {
  CNode::Link();
  Resolve(m_value);
  m_scope.Link(m_map, *this);
  try {
    // FormulaTo reads the converter's value as FROM, and FormulaFrom reads the pValue's as TO.
    // Both share one m_error, so an error in either formula blocks both directions.
    m_scope.ParseFormula(m_to, m_toText, "FROM");
    m_scope.ParseFormula(m_from, m_fromText, "TO");
  } catch (const GenICam::GenericException& e) {
    m_error = e.GetDescription();
  }
}

// A converter stores nothing itself, so it is accessible just as its pValue is.
EAccessMode CConverterBase::OwnAccessMode() { return Value()->GetAccessMode(); }

// From and FromInt turn the pValue's value into the one this node shows; To and ToInt go the other
// way when writing. Each throws the stored parse error first, so a formula that failed to parse is
// never evaluated.
double CConverterBase::From(double to) {
  if (!m_error.empty()) GC_THROW_LOGICAL_ERROR("%s", m_error.c_str());
  return m_scope.EvaluateFloat(m_from, to);
}

double CConverterBase::To(double from) {
  if (!m_error.empty()) GC_THROW_LOGICAL_ERROR("%s", m_error.c_str());
  return m_scope.EvaluateFloat(m_to, from);
}

int64_t CConverterBase::FromInt(int64_t to) {
  if (!m_error.empty()) GC_THROW_LOGICAL_ERROR("%s", m_error.c_str());
  return m_scope.EvaluateInt(m_from, to);
}

int64_t CConverterBase::ToInt(int64_t from) {
  if (!m_error.empty()) GC_THROW_LOGICAL_ERROR("%s", m_error.c_str());
  return m_scope.EvaluateInt(m_to, from);
}

void CConverterBase::Range(double* min, double* max) {
  CRecursionGuard guard(*this);
  CNode* v = Value();
  const bool isFloat = v->Type() == EFeatureType::Float;
  const double lo = isFloat ? v->GetFloatMin() : static_cast<double>(v->GetIntMin());
  const double hi = isFloat ? v->GetFloatMax() : static_cast<double>(v->GetIntMax());
  // The limits are the pValue's limits sent through FormulaFrom. With 10 - TO over 0 to 4, a is 10
  // and b is 6, so a Decreasing slope swaps them to 6 and 10. For Varying and Automatic the two
  // results are put in order by size.
  const double a = From(lo), b = From(hi);
  if (m_slope == ESlope::Increasing) {
    *min = a;
    *max = b;
  } else if (m_slope == ESlope::Decreasing) {
    *min = b;
    *max = a;
  } else {
    *min = a < b ? a : b;
    *max = a < b ? b : a;
  }
}

void CConverterBase::RangeInt(int64_t* min, int64_t* max) {
  CRecursionGuard guard(*this);
  CNode* v = Value();
  // Like Range, but in integer arithmetic throughout, so large limits lose no digits to double.
  const int64_t a = FromInt(v->IntMinOf()), b = FromInt(v->IntMaxOf());
  if (m_slope == ESlope::Increasing) {
    *min = a;
    *max = b;
  } else if (m_slope == ESlope::Decreasing) {
    *min = b;
    *max = a;
  } else {
    *min = a < b ? a : b;
    *max = a < b ? b : a;
  }
}

int64_t CIntConverterNode::GetInt() {
  CRecursionGuard guard(*this);
  CheckReadable();
  return FromInt(Value()->ValueAsInt());
}

void CIntConverterNode::SetInt(int64_t value) {
  CRecursionGuard guard(*this);
  CheckWritable();
  int64_t min = 0, max = 0;
  bool haveRange = true;
  try {
    // The formula can fail at a limit, for instance by dividing by zero there, and still work for
    // the value being set. A formula that didn't parse also lands here, but ToInt below throws its
    // error again before anything is written.
    RangeInt(&min, &max);
  } catch (const GenICam::GenericException&) {
    haveRange = false;  // the pValue's own check still applies
  }
  if (haveRange && (value < min || value > max))
    GC_THROW_OUT_OF_RANGE("Node %s: %" PRId64 " is outside its range [%" PRId64 ", %" PRId64 "]", m_name.c_str(),
                          value, min, max);
  Value()->WriteInt(ToInt(value));
  Changed();
}

int64_t CIntConverterNode::GetIntMin() {
  int64_t min = 0, max = 0;
  RangeInt(&min, &max);
  return min;
}

int64_t CIntConverterNode::GetIntMax() {
  int64_t min = 0, max = 0;
  RangeInt(&min, &max);
  return max;
}

int64_t CIntConverterNode::GetIntInc() {
  if (!m_linear) return 1;
  CRecursionGuard guard(*this);
  CNode* v = Value();
  const int64_t min = v->IntMinOf(), inc = v->IntIncOf();
  // For a linear formula one step of the pValue gives the same change everywhere, so it is
  // measured at the minimum: with TO * 4 and an increment of 2 from 0, the step is 8 - 0. The sum
  // is formed unsigned so that it wraps instead of overflowing.
  const int64_t step = FromInt(static_cast<int64_t>(static_cast<uint64_t>(min) + static_cast<uint64_t>(inc))) - FromInt(min);
  // A falling formula gives a negative step, which is made positive. A step that integer division
  // reduced to 0, as with TO / 10, counts as 1.
  return step < 0 ? -step : step > 0 ? step : 1;
}

std::string CIntConverterNode::ToText() { return IntText(*this, GetInt()); }
void CIntConverterNode::FromText(const std::string& text) { SetInt(ParseIntText(*this, text)); }

}  // namespace GenApi
