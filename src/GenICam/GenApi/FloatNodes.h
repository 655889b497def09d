// The float family: Float, FloatReg, SwissKnife, Converter (FloatNodes.cpp).
#pragma once

#include <cmath>
#include <string>

#include "GenICam/GenApi/IntegerNodes.h"
#include "GenICam/GenApi/Node.h"
#include "GenICam/GenApi/RegisterNodes.h"
#include "GenICam/GenApi/ValueNode.h"

namespace GenApi {

// CFloatNode, CFloatRegNode and CConverterNode share the text helpers below, so their text forms
// cannot drift apart. CSwissKnifeNode uses only the output side.
void CheckFloatRange(CNode& node, double value);
std::string FloatText(CNode& node, double value);
double ParseFloatText(const CNode& node, const std::string& text);

// Text access runs through GetFloat and SetFloat, so a value arriving as text passes the same
// checks as one set as a double.
class CFloatNode final : public CValueNode<SFloatProp> {
 public:
  CFloatNode(CFeatureMap& map, const SElement& e, std::string name)
      : CValueNode(map, e, std::move(name), EFeatureType::Float) {}
  double GetFloat() override;
  void SetFloat(double value) override;
  double GetFloatMin() override;
  double GetFloatMax() override;
  bool HasFloatInc() override;
  double GetFloatInc() override;
  // Reading a float as an integer truncates toward zero and saturates: 2.9 gives 2, -2.9 gives -2,
  // 1e300 gives INT64_MAX and NaN gives 0.
  int64_t ValueAsInt() override { return CFormula::ToInt64(GetFloat()); }
  double ValueAsFloat() override { return GetFloat(); }
  std::string ToText() override { return FloatText(*this, GetFloat()); }
  void FromText(const std::string& text) override { SetFloat(ParseFloatText(*this, text)); }
};

class CFloatRegNode final : public CRegisterBase {
 public:
  CFloatRegNode(CFeatureMap& map, const SElement& e, std::string name)
      : CRegisterBase(map, e, std::move(name), EFeatureType::Float) {}
  double GetFloat() override;
  void SetFloat(double value) override;
  // The register node states no limits of its own. With IEEE 754 doubles HUGE_VAL is infinity, so
  // no finite value falls outside this range.
  double GetFloatMin() override { return -HUGE_VAL; }
  double GetFloatMax() override { return HUGE_VAL; }
  int64_t ValueAsInt() override { return CFormula::ToInt64(GetFloat()); }
  double ValueAsFloat() override { return GetFloat(); }
  std::string ToText() override { return FloatText(*this, GetFloat()); }
  void FromText(const std::string& text) override { SetFloat(ParseFloatText(*this, text)); }
};

// The value is computed from a formula, so this class overrides neither SetFloat nor FromText. Its
// result can be any double, hence the infinite limits.
class CSwissKnifeNode final : public CSwissKnifeBase {
 public:
  CSwissKnifeNode(CFeatureMap& map, const SElement& e, std::string name)
      : CSwissKnifeBase(map, e, std::move(name), EFeatureType::Float) {}
  double GetFloat() override;
  double GetFloatMin() override { return -HUGE_VAL; }
  double GetFloatMax() override { return HUGE_VAL; }
  int64_t ValueAsInt() override { return CFormula::ToInt64(GetFloat()); }
  double ValueAsFloat() override { return GetFloat(); }
  std::string ToText() override { return FloatText(*this, GetFloat()); }
};

// Shares CConverterBase with the integer converter: property parsing, linking, slope and access
// mode are common to both, and a change there affects both. Unlike the formula node above, it can
// be written, and its limits are worked out by methods and not fixed at infinity.
class CConverterNode final : public CConverterBase {
 public:
  CConverterNode(CFeatureMap& map, const SElement& e, std::string name)
      : CConverterBase(map, e, std::move(name), EFeatureType::Float) {}
  double GetFloat() override;
  void SetFloat(double value) override;
  double GetFloatMin() override;
  double GetFloatMax() override;
  bool HasFloatInc() override;
  double GetFloatInc() override;
  int64_t ValueAsInt() override { return CFormula::ToInt64(GetFloat()); }
  double ValueAsFloat() override { return GetFloat(); }
  std::string ToText() override { return FloatText(*this, GetFloat()); }
  void FromText(const std::string& text) override { SetFloat(ParseFloatText(*this, text)); }
};

}  // namespace GenApi
