// The integer family: Integer, IntReg, MaskedIntReg and StructEntry, IntSwissKnife, IntConverter,
// with the SwissKnife and Converter bases the float family shares (IntegerNodes.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "GenICam/GenApi/Formula.h"
#include "GenICam/GenApi/Node.h"
#include "GenICam/GenApi/RegisterNodes.h"
#include "GenICam/GenApi/ValueNode.h"

namespace GenApi {

// Range checks every integer family shares.
void CheckIntRange(CNode& node, int64_t value);

class CIntegerNode final : public CValueNode<SIntProp> {
 public:
  CIntegerNode(CFeatureMap& map, const SElement& e, std::string name)
      : CValueNode(map, e, std::move(name), EFeatureType::Integer) {}
  bool ParseProperty(const SElement& p) override;
  void Link() override;
  int64_t GetInt() override;
  void SetInt(int64_t value) override;
  int64_t GetIntMin() override;
  int64_t GetIntMax() override;
  int64_t GetIntInc() override;
  std::string ToText() override;
  void FromText(const std::string& text) override;

 private:
  std::vector<SRef> m_copies;  // pValueCopy: written along with the value
};

class CIntRegNode : public CRegisterBase {
 public:
  CIntRegNode(CFeatureMap& map, const SElement& e, std::string name)
      : CRegisterBase(map, e, std::move(name), EFeatureType::Integer) {}
  int64_t GetInt() override;
  void SetInt(int64_t value) override;
  int64_t GetIntMin() override;
  int64_t GetIntMax() override;
  int64_t GetIntInc() override { return 1; }
  std::string ToText() override;
  void FromText(const std::string& text) override;

 protected:
  // Bits of the value: [lsb, msb] counted from the least significant bit of the register.
  virtual void Bits(int64_t length, int* lsb, int* msb);
  int64_t Checked8(int64_t length) const;
};

// MaskedIntReg, and the StructEntry of a StructReg (its properties are the StructReg's with the
// entry's own on top).
class CMaskedIntRegNode final : public CIntRegNode {
 public:
  CMaskedIntRegNode(CFeatureMap& map, const SElement& e, std::string name) : CIntRegNode(map, e, std::move(name)) {}
  bool ParseProperty(const SElement& p) override;
  void Finish() override;

 protected:
  void Bits(int64_t length, int* lsb, int* msb) override;

 private:
  int64_t m_lsb = -1, m_msb = -1;  // -1: not given (the description's own are 0 to 63)
};

// SwissKnife and IntSwissKnife: a read-only value computed by Formula from pVariable, Constant and
// Expression entries.
class CSwissKnifeBase : public CNode {
 public:
  CSwissKnifeBase(CFeatureMap& map, const SElement& e, std::string name, EFeatureType type)
      : CNode(map, e, std::move(name), type) {}
  bool ParseProperty(const SElement& p) override;
  void Link() override;

 protected:
  EAccessMode OwnAccessMode() override { return EAccessMode::RO; }
  std::vector<CNode*> Inputs() override { return m_scope.Nodes(); }
  void ValueRefs(std::vector<CNode*>& out) override {
    for (CNode* n : m_scope.Nodes()) out.push_back(n);
  }
  // Throws the parse error of the formula, if it had one.
  void CheckFormula() const;

  CFormulaScope m_scope;
  std::string m_text, m_error;
  CFormula m_formula;
};

class CIntSwissKnifeNode final : public CSwissKnifeBase {
 public:
  CIntSwissKnifeNode(CFeatureMap& map, const SElement& e, std::string name)
      : CSwissKnifeBase(map, e, std::move(name), EFeatureType::Integer) {}
  int64_t GetInt() override;
  int64_t GetIntMin() override { return INT64_MIN; }
  int64_t GetIntMax() override { return INT64_MAX; }
  int64_t GetIntInc() override { return 1; }
  std::string ToText() override;
};

// Converter and IntConverter: a feature value that is FormulaFrom of its pValue, written back
// through FormulaTo.
class CConverterBase : public CNode {
 public:
  CConverterBase(CFeatureMap& map, const SElement& e, std::string name, EFeatureType type)
      : CNode(map, e, std::move(name), type) {}
  bool ParseProperty(const SElement& p) override;
  void Link() override;
  void DropValueCache() override {
    CRecursionGuard guard(*this);
    Value()->DropValueCache();
  }

 protected:
  EAccessMode OwnAccessMode() override;
  CNode* ModeSource() override { return Value(); }
  void ValueRefs(std::vector<CNode*>& out) override {
    out.push_back(m_value.node);
    for (CNode* n : m_scope.Nodes()) out.push_back(n);
  }
  void ModeRefs(std::vector<CNode*>& out) override { out.push_back(m_value.node); }
  std::vector<CNode*> Inputs() override { return {Value()}; }
  double From(double to);  // FormulaFrom: TO is the pValue's value
  double To(double from);  // FormulaTo: FROM is the feature's value
  int64_t FromInt(int64_t to);
  int64_t ToInt(int64_t from);
  // The feature's range: the pValue's range through FormulaFrom, ordered by Slope.
  void Range(double* min, double* max);
  void RangeInt(int64_t* min, int64_t* max);
  CNode* Value() const { return Require(m_value, "pValue"); }

  CFormulaScope m_scope;
  SRef m_value;
  std::string m_toText, m_fromText, m_error;
  CFormula m_to, m_from;
  enum class ESlope { Automatic, Increasing, Decreasing, Varying } m_slope = ESlope::Automatic;
  bool m_linear = false;  // IsLinear: the pValue's increment carries over through FormulaFrom
};

class CIntConverterNode final : public CConverterBase {
 public:
  CIntConverterNode(CFeatureMap& map, const SElement& e, std::string name)
      : CConverterBase(map, e, std::move(name), EFeatureType::Integer) {}
  int64_t GetInt() override;
  void SetInt(int64_t value) override;
  int64_t GetIntMin() override;
  int64_t GetIntMax() override;
  int64_t GetIntInc() override;
  std::string ToText() override;
  void FromText(const std::string& text) override;
};

}  // namespace GenApi
