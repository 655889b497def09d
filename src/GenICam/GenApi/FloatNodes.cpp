/*
 * Reads, writes and bounds the float-valued nodes, and converts floats to and from text. A read
 * checks access, then takes the value from a property, register bytes, a formula or a converted
 * node. A write checks access and the value first and only then passes it on, rounding it when the
 * target is not a float node. Range and increment come from the node itself or from the node it
 * refers to.
 */
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "GenICam/GenApi/FeatureMap.h"
#include "GenICam/GenApi/NodeMapImpl.h"
#include "GenICam/GenApi/FloatNodes.h"

namespace GenApi {

namespace {

// Range ends computed through formulas land a rounding step off the value a user types.
bool Below(double value, double min) { return value < min - 1e-9 * std::fmax(1.0, std::fabs(min)); }
bool Above(double value, double max) { return value > max + 1e-9 * std::fmax(1.0, std::fabs(max)); }

}  // namespace

void CheckFloatRange(CNode& node, double value) {
  // Must come first: every comparison with NaN is false, so NaN would pass the range and increment
  // tests below.
  if (std::isnan(value)) GC_THROW_OUT_OF_RANGE("Node %s: NaN is no value", node.Name().c_str());
  const double min = node.GetFloatMin(), max = node.GetFloatMax();
  if (Below(value, min) || Above(value, max))
    GC_THROW_OUT_OF_RANGE("Node %s: %.17g is outside its range [%.17g, %.17g]", node.Name().c_str(), value, min, max);
  if (node.HasFloatInc()) {
    const double inc = node.GetFloatInc();
    if (inc > 0) {
      // Steps count from min, not from zero: with min 10 and inc 0.5, 11.5 is 3 steps and passes,
      // 11.25 is 2.5 and is refused. The tolerance is a fraction of a step, not of the value.
      const double steps = (value - min) / inc;
      if (std::fabs(steps - std::round(steps)) > 1e-6)
        GC_THROW_OUT_OF_RANGE("Node %s: %.17g is off its increment %.17g from %.17g (range [%.17g, %.17g])",
                              node.Name().c_str(), value, inc, min, min, max);
    }
  }
}

std::string FloatText(CNode& node, double value) {
  char buffer[64];
  // A negative precision becomes 6, printf's own default, and anything above 30 is cut to 30.
  const int precision = static_cast<int>(node.DisplayPrecision() < 0 ? 6 : node.DisplayPrecision() > 30 ? 30 : node.DisplayPrecision());
  switch (node.DisplayNotation()) {
    case EDisplayNotation::Fixed: std::snprintf(buffer, sizeof buffer, "%.*f", precision, value); break;
    case EDisplayNotation::Scientific: std::snprintf(buffer, sizeof buffer, "%.*e", precision, value); break;
    case EDisplayNotation::Automatic: std::snprintf(buffer, sizeof buffer, "%.*g", precision, value); break;
  }
  return buffer;
}

double ParseFloatText(const CNode& node, const std::string& text) {
  int64_t i = 0;
  // Integer forms are tried first; beyond 2^53 the cast may round to a neighbouring double.
  if (ParseInteger(text, &i)) return static_cast<double>(i);
  const char* begin = text.c_str();
  while (*begin == ' ' || *begin == '\t') ++begin;
  char* end = nullptr;
  const double v = std::strtod(begin, &end);
  while (end && (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n')) ++end;
  // Whatever is left after the number and its trailing blanks refuses the text: "12.5 ms" stops at
  // the m. strtod also reads "nan", hence the last test.
  if (end == begin || *end || std::isnan(v))
    GC_THROW_INVALID_ARGUMENT("Node %s: \"%s\" is no number", node.Name().c_str(), text.c_str());
  return v;
}

// ---- Float

double CFloatNode::GetFloat() {
  CRecursionGuard guard(*this);
  CheckReadable();
  return Current().Get();
}

void CFloatNode::SetFloat(double value) {
  CRecursionGuard guard(*this);
  CheckWritable();
  CheckFloatRange(*this, value);
  SFloatProp& p = Current();
  // With no node behind it the property holds the value itself. Otherwise the target's own setter
  // gets it, rounded for a non-float target with halves going away from zero: 2.5 becomes 3.
  if (!p.node) p.value = value;
  else if (p.node->Type() == EFeatureType::Float) p.node->SetFloat(value);
  else p.node->SetInt(CFormula::ToInt64(std::round(value)));
  // Not reached when a check or the target's setter throws.
  Changed();
}

// An own minimum wins over the target's and is not compared with it here. With neither, minus
// infinity leaves the range open downwards.
double CFloatNode::GetFloatMin() {
  CRecursionGuard guard(*this);
  if (m_min.present) return m_min.Get();
  const SFloatProp& p = Current();
  if (!p.node) return -HUGE_VAL;
  return p.node->Type() == EFeatureType::Float ? p.node->GetFloatMin() : static_cast<double>(p.node->GetIntMin());
}

double CFloatNode::GetFloatMax() {
  CRecursionGuard guard(*this);
  if (m_max.present) return m_max.Get();
  const SFloatProp& p = Current();
  if (!p.node) return HUGE_VAL;
  return p.node->Type() == EFeatureType::Float ? p.node->GetFloatMax() : static_cast<double>(p.node->GetIntMax());
}

// An integer target reports no increment here, so without an own one SetFloat accepts 2.4 and
// writes 2.
bool CFloatNode::HasFloatInc() {
  CRecursionGuard guard(*this);
  if (m_inc.present) return true;
  const SFloatProp& p = Current();
  return p.node && p.node->Type() == EFeatureType::Float && p.node->HasFloatInc();
}

double CFloatNode::GetFloatInc() {
  CRecursionGuard guard(*this);
  if (m_inc.present) return m_inc.Get();
  const SFloatProp& p = Current();
  return p.node && p.node->Type() == EFeatureType::Float ? p.node->GetFloatInc() : 0;
}

// ---- FloatReg

double CFloatRegNode::GetFloat() {
  CRecursionGuard guard(*this);
  CheckReadable();
  const std::vector<uint8_t>& bytes = Fetch();
  // At most 8 bytes fit into raw; a size other than 4 or 8 is refused further down.
  const uint64_t raw = ToNumber(bytes, static_cast<int64_t>(bytes.size() > 8 ? 8 : bytes.size()));
  if (bytes.size() == 4) {
    const uint32_t bits = static_cast<uint32_t>(raw);
    float f = 0;
    // Copies the bit pattern: 0x3F800000 becomes 1.0, where a numeric cast would give 1065353216.
    std::memcpy(&f, &bits, 4);
    return f;
  }
  if (bytes.size() == 8) {
    double d = 0;
    std::memcpy(&d, &raw, 8);
    return d;
  }
  GC_THROW_LOGICAL_ERROR("Node %s: a float register of %llu bytes (4 or 8)", m_name.c_str(),
                         static_cast<unsigned long long>(bytes.size()));
}

void CFloatRegNode::SetFloat(double value) {
  CRecursionGuard guard(*this);
  CheckWritable();
  if (std::isnan(value)) GC_THROW_OUT_OF_RANGE("Node %s: NaN is no value", m_name.c_str());
  const int64_t length = GetLength();
  uint64_t raw = 0;
  if (length == 4) {
    // A 4-byte register keeps only float precision, so 0.1 reads back as about 0.100000001.
    const float f = static_cast<float>(value);
    uint32_t bits = 0;
    std::memcpy(&bits, &f, 4);
    raw = bits;
  } else if (length == 8) {
    std::memcpy(&raw, &value, 8);
  } else {
    GC_THROW_LOGICAL_ERROR("Node %s: a float register of %" PRId64 " bytes (4 or 8)", m_name.c_str(), length);
  }
  // The branches above leave only lengths 4 and 8, so the buffer is large enough.
  uint8_t bytes[8] = {};
  FromNumber(raw, bytes, length);
  Store(bytes, length);
}

// ---- SwissKnife (its parsing: IntegerNodes.cpp, shared with IntSwissKnife)

double CSwissKnifeNode::GetFloat() {
  CRecursionGuard guard(*this);
  CheckReadable();
  CheckFormula();
  return m_scope.EvaluateFloat(m_formula);
}

// ---- Converter

double CConverterNode::GetFloat() {
  CRecursionGuard guard(*this);
  CheckReadable();
  return From(Value()->ValueAsFloat());
}

void CConverterNode::SetFloat(double value) {
  CRecursionGuard guard(*this);
  CheckWritable();
  if (std::isnan(value)) GC_THROW_OUT_OF_RANGE("Node %s: NaN is no value", m_name.c_str());
  double min = 0, max = 0;
  bool haveRange = true;
  try {
    Range(&min, &max);
  } catch (const GenICam::GenericException&) {
    haveRange = false;  // the pValue's own check still applies
  }
  if (haveRange && (Below(value, min) || Above(value, max)))
    GC_THROW_OUT_OF_RANGE("Node %s: %.17g is outside its range [%.17g, %.17g]", m_name.c_str(), value, min, max);
  // The range was checked in this node's units; from here on the value is in the target's. If To
  // doubles, 1.3 becomes 2.6 and an integer target gets 3.
  const double to = To(value);
  CNode* v = Value();
  if (v->Type() == EFeatureType::Float) v->SetFloat(to);
  else v->SetInt(CFormula::ToInt64(std::round(to)));
  Changed();
}

// An error from Range passes to the caller here, whereas SetFloat goes on without its own range
// check.
double CConverterNode::GetFloatMin() {
  double min = 0, max = 0;
  Range(&min, &max);
  return min;
}

double CConverterNode::GetFloatMax() {
  double min = 0, max = 0;
  Range(&min, &max);
  return max;
}

bool CConverterNode::HasFloatInc() {
  // Only a linear conversion turns equal steps of the target into equal steps here.
  if (!m_linear) return false;
  CRecursionGuard guard(*this);
  CNode* v = Value();
  return v->Type() == EFeatureType::Integer || v->HasFloatInc();
}

double CConverterNode::GetFloatInc() {
  if (!HasFloatInc()) return 0;
  CRecursionGuard guard(*this);
  CNode* v = Value();
  const bool isFloat = v->Type() == EFeatureType::Float;
  const double min = isFloat ? v->GetFloatMin() : static_cast<double>(v->GetIntMin());
  const double inc = isFloat ? v->GetFloatInc() : static_cast<double>(v->GetIntInc());
  // Taking the difference of two converted points cancels an offset, and fabs drops the sign of a
  // falling conversion: if From(x) is 10 - 0.5x, min 0 and inc 2 give 9 and 10, so the increment
  // is 1.
  return std::fabs(From(min + inc) - From(min));
}

}  // namespace GenApi
