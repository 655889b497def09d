// The node families. Each family's behaviour is in its own file: RegisterNodes.cpp (register
// addressing, caching, Register), PortNode.cpp, IntegerNodes.cpp, FloatNodes.cpp,
// EnumerationNodes.cpp, BooleanNode.cpp, CommandNode.cpp, StringNodes.cpp, CategoryNode.cpp.
#pragma once

#include <cmath>

#include "GenICam/GenApi/IPort.h"
#include "GenICam/GenApi/Node.h"

namespace GenApi {

// ---- PortNode.cpp

class CPortNode final : public CNode {
 public:
  CPortNode(CFeatureMap& map, const SElement& e, std::string name) : CNode(map, e, std::move(name), EFeatureType::Port) {}
  bool ParseProperty(const SElement& p) override;
  void Attach(IPort* port) { m_port = port; }
  IPort* Attached() const { return m_port; }
  // Throw AccessException when nothing is attached (never connected, or disconnected by a port
  // reset) or while the map resolves addresses without the camera.
  void Read(void* buffer, int64_t address, int64_t length);
  void Write(const void* buffer, int64_t address, int64_t length);

 private:
  IPort* m_port = nullptr;
  int64_t m_chunkID = -1;
  std::string m_eventID;
};

// ---- RegisterNodes.cpp

enum class ECachable { NoCache, WriteThrough, WriteAround };

// What every register shares: where it is (Address, pAddress, IntSwissKnife, pIndex; Length,
// pLength), on which port, its AccessMode, Endianess, Sign, and its cached bytes.
class CRegisterBase : public CNode {
 public:
  CRegisterBase(CFeatureMap& map, const SElement& e, std::string name, EFeatureType type);
  bool ParseProperty(const SElement& p) override;
  void Link() override;
  void Finish() override;

  int64_t GetAddress();
  int64_t GetLength();
  CPortNode* Port() const { return m_port.node ? static_cast<CPortNode*>(m_port.node) : nullptr; }
  // The register's bytes, from the cache when it holds them for the current address.
  const std::vector<uint8_t>& Fetch();
  // Writes the bytes (exactly GetLength()), keeps or drops them in the cache by Cachable, and
  // invalidates what depends on the register.
  void Store(const uint8_t* bytes, int64_t length);
  // Drops the cached bytes, and every other register's copy of them: an invalidation is about the
  // camera's bytes, whichever node it reached them through.
  void DropCache() override;
  // Drops this register's cached bytes only.
  void ForgetCache() { m_cacheValid = false; }
  bool CachesRange(const CPortNode* port, int64_t address, int64_t length) const;
  // Copies the cached bytes of [address, address + length) when the cache holds all of them.
  bool CopyFromCache(const CPortNode* port, int64_t address, int64_t length, uint8_t* out) const;
  ECachable Cachable() const { return m_cachable; }
  bool LittleEndian() const { return m_littleEndian; }

 protected:
  EAccessMode OwnAccessMode() override { return m_access; }
  // The first length bytes as a number, by Endianess.
  uint64_t ToNumber(const std::vector<uint8_t>& bytes, int64_t length) const;
  void FromNumber(uint64_t value, uint8_t* bytes, int64_t length) const;

  struct SAddressTerm {
    enum Kind { kConstant, kNode, kFormula, kIndex } kind = kConstant;
    int64_t value = 0;
    SRef node;  // kNode, kIndex
    std::shared_ptr<CFormulaScope> scope;
    std::shared_ptr<CFormula> formula;
    std::string formulaText, formulaError;
    SIntProp offset;  // kIndex: Offset or pOffset; the Length when absent
  };
  std::vector<SAddressTerm> m_address;
  SIntProp m_length;
  SRef m_port;
  EAccessMode m_access = EAccessMode::RO;  // the schema's default
  ECachable m_cachable = ECachable::WriteThrough;
  bool m_littleEndian = true;
  bool m_signed = false;

 private:
  std::vector<uint8_t> m_cache;
  int64_t m_cacheAddress = 0;
  bool m_cacheValid = false;
  bool m_addressConstant = false, m_lengthConstant = false;
  int64_t m_fixedAddress = 0;
};

// Register: a block of bytes.
class CRegisterNode final : public CRegisterBase {
 public:
  CRegisterNode(CFeatureMap& map, const SElement& e, std::string name)
      : CRegisterBase(map, e, std::move(name), EFeatureType::Register) {}
  std::vector<uint8_t> GetBytes();
  void SetBytes(const std::vector<uint8_t>& bytes);
  std::string ToText() override;
  void FromText(const std::string& text) override;
};

// ---- Integer and Float share how they hold a value (Node.cpp)

// A value that is a constant (Value), a node's (pValue) or, chosen by the pIndex node's value, one
// of ValueIndexed/pValueIndexed or ValueDefault/pValueDefault; and its Min, Max and Inc, each a
// constant or a node's value.
template <typename Prop>
class CValueNode : public CNode {
 public:
  using CNode::CNode;
  bool ParseProperty(const SElement& p) override;
  void Link() override;
  void DropValueCache() override {
    if (CNode* n = Current().node) n->DropValueCache();
  }

 protected:
  EAccessMode OwnAccessMode() override { return AccessOf(Current()); }
  // The property that holds the value now.
  Prop& Current() { return ValueProp(m_value, &m_index, &m_indexed); }

  Prop m_value;
  SRef m_index;
  SIndexed<Prop> m_indexed;
  Prop m_min, m_max, m_inc;
};

// ---- IntegerNodes.cpp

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

 protected:
  void Bits(int64_t length, int* lsb, int* msb) override;

 private:
  int64_t m_lsb = -1, m_msb = -1;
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
  void DropValueCache() override { Value()->DropValueCache(); }

 protected:
  EAccessMode OwnAccessMode() override;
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
};

class CIntConverterNode final : public CConverterBase {
 public:
  CIntConverterNode(CFeatureMap& map, const SElement& e, std::string name)
      : CConverterBase(map, e, std::move(name), EFeatureType::Integer) {}
  int64_t GetInt() override;
  void SetInt(int64_t value) override;
  int64_t GetIntMin() override;
  int64_t GetIntMax() override;
  int64_t GetIntInc() override { return 1; }
  std::string ToText() override;
  void FromText(const std::string& text) override;
};

// ---- FloatNodes.cpp

void CheckFloatRange(CNode& node, double value);
std::string FloatText(CNode& node, double value);
double ParseFloatText(const CNode& node, const std::string& text);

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
  double GetFloatMin() override { return -HUGE_VAL; }
  double GetFloatMax() override { return HUGE_VAL; }
  int64_t ValueAsInt() override { return CFormula::ToInt64(GetFloat()); }
  double ValueAsFloat() override { return GetFloat(); }
  std::string ToText() override { return FloatText(*this, GetFloat()); }
  void FromText(const std::string& text) override { SetFloat(ParseFloatText(*this, text)); }
};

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

class CConverterNode final : public CConverterBase {
 public:
  CConverterNode(CFeatureMap& map, const SElement& e, std::string name)
      : CConverterBase(map, e, std::move(name), EFeatureType::Float) {}
  double GetFloat() override;
  void SetFloat(double value) override;
  double GetFloatMin() override;
  double GetFloatMax() override;
  int64_t ValueAsInt() override { return CFormula::ToInt64(GetFloat()); }
  double ValueAsFloat() override { return GetFloat(); }
  std::string ToText() override { return FloatText(*this, GetFloat()); }
  void FromText(const std::string& text) override { SetFloat(ParseFloatText(*this, text)); }
};

// ---- EnumerationNodes.cpp

class CEnumEntryNode final : public CNode {
 public:
  CEnumEntryNode(CFeatureMap& map, const SElement& e, std::string name, std::string symbolic)
      : CNode(map, e, std::move(name), EFeatureType::Other), m_symbolic(std::move(symbolic)) {}
  bool ParseProperty(const SElement& p) override;
  const std::string& Symbolic() const { return m_symbolic; }
  int64_t EntryValue() const { return m_value; }
  double NumericValue() const { return m_hasNumeric ? m_numeric : static_cast<double>(m_value); }
  bool IsSelfClearing() const { return m_selfClearing; }
  // An entry is there to choose when its access mode (pIsImplemented, pIsAvailable) allows reading.
  bool Available();
  bool Implemented();
  int64_t GetInt() override { return m_value; }
  int64_t ValueAsInt() override { return m_value; }

 protected:
  EAccessMode OwnAccessMode() override { return EAccessMode::RO; }

 private:
  std::string m_symbolic;
  int64_t m_value = 0;
  double m_numeric = 0;
  bool m_hasNumeric = false, m_selfClearing = false;
};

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

 private:
  std::vector<CEnumEntryNode*> m_entries;
  SIntProp m_value;
};

// ---- BooleanNode.cpp

class CBooleanNode final : public CNode {
 public:
  CBooleanNode(CFeatureMap& map, const SElement& e, std::string name) : CNode(map, e, std::move(name), EFeatureType::Boolean) {}
  bool ParseProperty(const SElement& p) override;
  void Link() override;
  bool GetBool();
  void SetBool(bool value);
  int64_t GetInt() override { return GetBool() ? 1 : 0; }
  std::string ToText() override { return GetBool() ? "1" : "0"; }
  void FromText(const std::string& text) override;

 protected:
  EAccessMode OwnAccessMode() override;

 private:
  SIntProp m_value;
  int64_t m_on = 1, m_off = 0;
};

// ---- CommandNode.cpp

class CCommandNode final : public CNode {
 public:
  CCommandNode(CFeatureMap& map, const SElement& e, std::string name) : CNode(map, e, std::move(name), EFeatureType::Command) {}
  bool ParseProperty(const SElement& p) override;
  void Link() override;
  void Execute();
  bool IsDone();

 protected:
  EAccessMode OwnAccessMode() override;

 private:
  SIntProp m_value, m_command;
};

// ---- StringNodes.cpp

class CStringNode final : public CNode {
 public:
  CStringNode(CFeatureMap& map, const SElement& e, std::string name) : CNode(map, e, std::move(name), EFeatureType::String) {}
  bool ParseProperty(const SElement& p) override;
  void Link() override;
  std::string GetStr() override;
  void SetStr(const std::string& value) override;
  std::string ToText() override { return GetStr(); }
  void FromText(const std::string& text) override { SetStr(text); }

 protected:
  EAccessMode OwnAccessMode() override;

 private:
  std::string m_value;
  bool m_hasValue = false;
  SRef m_pValue;
};

class CStringRegNode final : public CRegisterBase {
 public:
  CStringRegNode(CFeatureMap& map, const SElement& e, std::string name)
      : CRegisterBase(map, e, std::move(name), EFeatureType::String) {}
  std::string GetStr() override;
  void SetStr(const std::string& value) override;
  std::string ToText() override { return GetStr(); }
  void FromText(const std::string& text) override { SetStr(text); }
};

// ---- CategoryNode.cpp

class CCategoryNode final : public CNode {
 public:
  CCategoryNode(CFeatureMap& map, const SElement& e, std::string name) : CNode(map, e, std::move(name), EFeatureType::Category) {}
  bool ParseProperty(const SElement& p) override;
  void Link() override;
  const std::vector<SRef>& Features() const { return m_features; }

 protected:
  EAccessMode OwnAccessMode() override { return EAccessMode::RO; }

 private:
  std::vector<SRef> m_features;
};

// Node types kept with their common properties only (ConfRom, TextDesc, IntKey, SmartFeature,
// AdvFeatureLock, DcamLock, Node and types the schema may add).
class CGenericNode final : public CNode {
 public:
  CGenericNode(CFeatureMap& map, const SElement& e, std::string name) : CNode(map, e, std::move(name), EFeatureType::Other) {}

 protected:
  EAccessMode OwnAccessMode() override { return EAccessMode::RO; }
};

}  // namespace GenApi
