#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "GenICam/GenApi/FeatureMap.h"
#include "GenICam/GenApi/NodeMapImpl.h"
#include "GenICam/GenApi/NodeTypes.h"

namespace GenApi {

namespace {

// Range ends computed through formulas land a rounding step off the value a user types.
bool Below(double value, double min) { return value < min - 1e-9 * std::fmax(1.0, std::fabs(min)); }
bool Above(double value, double max) { return value > max + 1e-9 * std::fmax(1.0, std::fabs(max)); }

}  // namespace

void CheckFloatRange(CNode& node, double value) {
  if (std::isnan(value)) GC_THROW_OUT_OF_RANGE("Node %s: NaN is no value", node.Name().c_str());
  const double min = node.GetFloatMin(), max = node.GetFloatMax();
  if (Below(value, min) || Above(value, max))
    GC_THROW_OUT_OF_RANGE("Node %s: %.17g is outside its range [%.17g, %.17g]", node.Name().c_str(), value, min, max);
  if (node.HasFloatInc()) {
    const double inc = node.GetFloatInc();
    if (inc > 0) {
      const double steps = (value - min) / inc;
      if (std::fabs(steps - std::round(steps)) > 1e-6)
        GC_THROW_OUT_OF_RANGE("Node %s: %.17g is off its increment %.17g from %.17g (range [%.17g, %.17g])",
                              node.Name().c_str(), value, inc, min, min, max);
    }
  }
}

std::string FloatText(CNode& node, double value) {
  char buffer[64];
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
  if (ParseInteger(text, &i)) return static_cast<double>(i);
  const char* begin = text.c_str();
  while (*begin == ' ' || *begin == '\t') ++begin;
  char* end = nullptr;
  const double v = std::strtod(begin, &end);
  while (end && (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n')) ++end;
  if (end == begin || *end || std::isnan(v))
    GC_THROW_INVALID_ARGUMENT("Node %s: \"%s\" is no number", node.Name().c_str(), text.c_str());
  return v;
}

// ---- Float

bool CFloatNode::ParseProperty(const SElement& p) {
  if (CNode::ParseProperty(p)) return true;
  const std::string& n = p.Name;
  if (ParseFloatProp(p, "Value", "pValue", m_value) || ParseFloatProp(p, "Min", "pMin", m_min) ||
      ParseFloatProp(p, "Max", "pMax", m_max) || ParseFloatProp(p, "Inc", "pInc", m_inc) ||
      ParseFloatProp(p, "ValueDefault", "pValueDefault", m_indexed.fallback))
    return true;
  if (Eq(n, "pIndex")) m_index.name = p.Text;
  else if (Eq(n, "ValueIndexed") || Eq(n, "pValueIndexed")) {
    const std::string* index = Attribute(p, "Index");
    int64_t i = 0;
    if (!index || !ParseInteger(*index, &i))
      GC_THROW_RUNTIME("%s: line %d: <%s> of %s without an integer Index", m_map.Tree().FileName().c_str(), p.Line,
                       n.c_str(), m_name.c_str());
    SFloatProp prop;
    ParseFloatProp(p, "ValueIndexed", "pValueIndexed", prop);
    m_indexed.entries.emplace_back(i, std::move(prop));
  } else return false;
  return true;
}

void CFloatNode::Link() {
  CNode::Link();
  Resolve(m_value);
  Resolve(m_index);
  for (auto& e : m_indexed.entries) Resolve(e.second);
  Resolve(m_indexed.fallback);
  Resolve(m_min);
  Resolve(m_max);
  Resolve(m_inc);
}

SFloatProp& CFloatNode::Current() {
  SFloatProp* prop = &m_value;
  if (!m_index.name.empty()) {
    const int64_t index = Require(m_index, "pIndex")->ValueAsInt();
    SFloatProp* found = const_cast<SFloatProp*>(m_indexed.Find(index));
    if (!found)
      GC_THROW_LOGICAL_ERROR("Node %s has no value for index %" PRId64 " and no default", m_name.c_str(), index);
    prop = found;
  }
  if (!prop->present) GC_THROW_LOGICAL_ERROR("Node %s has no Value and no pValue", m_name.c_str());
  if (!prop->ref.empty() && !prop->node)
    GC_THROW_LOGICAL_ERROR("Node %s: its value node %s is no node of the description", m_name.c_str(), prop->ref.c_str());
  return *prop;
}

EAccessMode CFloatNode::OwnAccessMode() {
  const SFloatProp& p = Current();
  return p.node ? p.node->GetAccessMode() : EAccessMode::RW;
}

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
  if (!p.node) p.value = value;
  else if (p.node->Type() == EFeatureType::Float) p.node->SetFloat(value);
  else p.node->SetInt(CFormula::ToInt64(std::round(value)));
  Changed();
}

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

bool CFloatNode::HasFloatInc() {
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
  const uint64_t raw = ToNumber(bytes, static_cast<int64_t>(bytes.size() > 8 ? 8 : bytes.size()));
  if (bytes.size() == 4) {
    const uint32_t bits = static_cast<uint32_t>(raw);
    float f = 0;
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
    const float f = static_cast<float>(value);
    uint32_t bits = 0;
    std::memcpy(&bits, &f, 4);
    raw = bits;
  } else if (length == 8) {
    std::memcpy(&raw, &value, 8);
  } else {
    GC_THROW_LOGICAL_ERROR("Node %s: a float register of %" PRId64 " bytes (4 or 8)", m_name.c_str(), length);
  }
  uint8_t bytes[8] = {};
  FromNumber(raw, bytes, length);
  Store(bytes, length);
}

// ---- SwissKnife

bool CSwissKnifeNode::ParseProperty(const SElement& p) {
  if (CNode::ParseProperty(p)) return true;
  if (m_scope.ParseProperty(*this, m_map.Tree(), p)) return true;
  if (Eq(p.Name, "Formula")) {
    m_text = p.Text;
    return true;
  }
  return false;
}

void CSwissKnifeNode::Link() {
  CNode::Link();
  m_scope.Link(m_map, *this);
  try {
    m_scope.ParseFormula(m_formula, m_text, nullptr);
  } catch (const GenICam::GenericException& e) {
    m_error = e.GetDescription();
  }
}

double CSwissKnifeNode::GetFloat() {
  CRecursionGuard guard(*this);
  CheckReadable();
  if (!m_error.empty()) GC_THROW_LOGICAL_ERROR("%s", m_error.c_str());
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
  const double to = To(value);
  CNode* v = Value();
  if (v->Type() == EFeatureType::Float) v->SetFloat(to);
  else v->SetInt(CFormula::ToInt64(std::round(to)));
  Changed();
}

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

}  // namespace GenApi
