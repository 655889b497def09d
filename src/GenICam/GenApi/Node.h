// The typed nodes of a node map. CNode holds what every node type shares (names, texts,
// visibility, access rules, selectors, invalidation links); each family adds its own properties
// and values in its own header and file (IntegerNodes, FloatNodes, EnumerationNodes, BooleanNode,
// CommandNode, StringNodes, RegisterNodes, CategoryNode, PortNode, ValueNode).
//
// Nodes are built in two passes: Parse sees each property element of the node, Link turns the
// names those properties hold into node pointers once every node exists. Value calls run under
// the map's lock and go through CRecursionGuard, so a cycle in the description ends in a
// LogicalErrorException instead of a stack overflow.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "GenICam/GenApi/ElementTree.h"
#include "GenICam/GenApi/Features.h"
#include "GenICam/GenApi/Formula.h"

namespace GenApi {

// Name tests of the node builders, which make hundreds of thousands of them per file: the length
// decides most of them before any byte is compared.
template <size_t N>
inline bool Eq(const std::string& s, const char (&literal)[N]) {
  return s.size() == N - 1 && std::memcmp(s.data(), literal, N - 1) == 0;
}

class CFeatureMap;
class CNode;

constexpr size_t kNoOrder = SIZE_MAX;
class CPortNode;

// Text held by reference into the element tree, which the map keeps as long as its nodes: the
// hundreds of thousands of names that references hold cost no copies.
class CTreeText {
 public:
  CTreeText() = default;
  CTreeText(const std::string& s) : m_s(&s) {}  // NOLINT: stands for the string it refers to
  CTreeText(std::string&&) = delete;
  CTreeText& operator=(const std::string& s) {
    m_s = &s;
    return *this;
  }
  CTreeText& operator=(std::string&&) = delete;
  bool empty() const { return !m_s || m_s->empty(); }
  const char* c_str() const { return m_s ? m_s->c_str() : ""; }
  const std::string& str() const;
  operator const std::string&() const { return str(); }  // NOLINT

 private:
  const std::string* m_s = nullptr;
};

// Number that is either a constant in the description or the value of another node (Min/pMin).
struct SIntProp {
  bool present = false;
  int64_t value = 0;
  CTreeText ref;
  CNode* node = nullptr;
  int64_t Get() const;
};

struct SFloatProp {
  bool present = false;
  double value = 0;
  CTreeText ref;
  CNode* node = nullptr;
  double Get() const;
};

// A node reference held by name until Link.
struct SRef {
  CTreeText name;
  CNode* node = nullptr;
  explicit operator bool() const { return node != nullptr; }
};

// pValueIndexed / ValueIndexed entries and their default, chosen by the value of pIndex.
template <typename Prop>
struct SIndexed {
  std::vector<std::pair<int64_t, Prop>> entries;
  Prop fallback;
  bool Any() const { return !entries.empty(); }
  Prop* Find(int64_t index) {
    for (auto& e : entries)
      if (e.first == index) return &e.second;
    return fallback.present ? &fallback : nullptr;
  }
};

class CNode {
 public:
  CNode(CFeatureMap& map, const SElement& element, std::string name, EFeatureType type);
  virtual ~CNode() = default;
  CNode(const CNode&) = delete;
  CNode& operator=(const CNode&) = delete;

  const std::string& Name() const { return m_name; }
  EFeatureType Type() const { return m_type; }
  // The element the node was built from ("StructEntry" for an entry of a StructReg).
  const std::string& NodeType() const { return m_element.Name; }
  const SElement& Element() const { return m_element; }
  CFeatureMap& Map() const { return m_map; }
  // Position among the description's own nodes (document order); kNoOrder for an EnumEntry.
  size_t Order() const { return m_order; }
  void SetOrder(size_t order) { m_order = order; }

  // Build passes. ParseProperty answers whether it used the element.
  virtual bool ParseProperty(const SElement& p);
  virtual void Link();
  // Called once after every node is linked.
  virtual void Finish() {}

  // Access now: pIsImplemented, pIsAvailable, the node's own mode, pIsLocked, ImposedAccessMode.
  EAccessMode GetAccessMode();
  void CheckReadable();
  void CheckWritable();
  // Why the access mode is not RW now, naming the feature that makes it so and that feature's
  // value ("Width is locked: TLParamsLocked = 1"); empty when it is RW.
  std::string AccessReason();
  // The node's value as a message shows it: its text, else why it cannot be read.
  std::string ShownValue();

  // Values. The default of each throws a LogicalErrorException naming the node and its type.
  virtual int64_t GetInt();
  virtual void SetInt(int64_t value);
  virtual int64_t GetIntMin();
  virtual int64_t GetIntMax();
  virtual int64_t GetIntInc();
  virtual double GetFloat();
  virtual void SetFloat(double value);
  virtual double GetFloatMin();
  virtual double GetFloatMax();
  virtual bool HasFloatInc() { return false; }
  virtual double GetFloatInc() { return 0; }
  virtual std::string GetStr();
  virtual void SetStr(const std::string& value);
  virtual std::string ToText();
  virtual void FromText(const std::string& text);
  // The value as the description says to show it: floats by DisplayNotation and DisplayPrecision
  // (as ToText), booleans as true/false.
  virtual std::string DisplayText() { return ToText(); }
  // Reads that a formula variable or a pValue of another family makes: numbers of any family.
  virtual int64_t ValueAsInt() { return GetInt(); }
  virtual double ValueAsFloat() { return static_cast<double>(ValueAsInt()); }
  // Writes and ranges that another node makes through a reference, whatever this node's family:
  // an Integer over a Float, an Enumeration over an Integer.
  void WriteInt(int64_t value);
  int64_t IntMinOf();
  int64_t IntMaxOf();
  int64_t IntIncOf();

  // Texts and presentation.
  const std::string& DisplayName() const { return m_displayName && !m_displayName->empty() ? *m_displayName : m_name; }
  const std::string& ToolTip() const { return m_toolTip ? *m_toolTip : Empty(); }
  const std::string& Description() const { return m_description ? *m_description : Empty(); }
  EVisibility Visibility() const { return m_visibility; }
  virtual std::string Unit() { return m_unit ? *m_unit : Empty(); }
  virtual ERepresentation Representation() { return m_representation; }
  EDisplayNotation DisplayNotation() const { return m_notation; }
  int64_t DisplayPrecision() const { return m_precision; }
  bool Streamable() const { return m_streamable; }
  // ms between reads a display should make, its own or its value node's; -1 when none.
  int64_t PollingTime();
  // The node this one is an alias of, or whose alias it names (pAlias); null when none.
  CNode* Alias() const { return m_pAlias.node; }
  const std::vector<SRef>& Selected() const { return m_selected; }
  const std::vector<CNode*>& Selecting() const { return m_selecting; }
  // Nodes whose pInvalidator names this one.
  const std::vector<CNode*>& Invalidates() const { return m_invalidates; }

  // What the access-mode cache follows. ValueRefs: the nodes this node's value is computed from.
  // ModeRefs: the nodes whose access modes its own mode takes (every candidate of a pValue chain).
  // SelectRefs: the nodes whose values choose among those (pIndex).
  virtual void ValueRefs(std::vector<CNode*>& out) { (void)out; }
  virtual void ModeRefs(std::vector<CNode*>& out) { (void)out; }
  virtual void SelectRefs(std::vector<CNode*>& out) { (void)out; }
  // A value that may change with no write or invalidation to tell (a NoCache register): a mode
  // worked out from it is never kept.
  virtual bool Volatile() const { return false; }
  // Stamps the node's value as changed now.
  void MarkChanged();

  // Drops what this node caches (registers); Changed() does it for every node this one
  // invalidates, transitively.
  virtual void DropCache() {}
  // Drops the cached bytes this node's value comes from (down its pValue chain), so the next read
  // asks the camera: how a command's IsDone polls.
  virtual void DropValueCache() { DropCache(); }
  void Changed();

 protected:
  // What the node allows before availability and locks: registers their AccessMode, value nodes
  // their pValue's mode, constants RW.
  virtual EAccessMode OwnAccessMode() { return EAccessMode::RW; }
  EAccessMode ComputeAccessMode();
  // The node the own access mode comes from (a value node's pValue), or null.
  virtual CNode* ModeSource() { return nullptr; }
  // Why OwnAccessMode() gives own: the mode source's reason, else the node's own words.
  virtual std::string OwnAccessReason(EAccessMode own);
  // The nodes a computed value is made of (a formula's variables), for messages.
  virtual std::vector<CNode*> Inputs() { return {}; }
  // "TLParamsLocked = 1", with the inputs of a computed condition first.
  std::string Condition(const SRef& ref);

  [[noreturn]] void WrongType(const char* wanted) const;
  // Resolves a reference made by this node; a name that is no node fails on first use.
  void Resolve(SRef& ref);
  void Resolve(SIntProp& prop);
  void Resolve(SFloatProp& prop);
  CNode* Require(const SRef& ref, const char* property) const;

  // Property readers for ParseProperty.
  int64_t IntOf(const SElement& p) const;
  double FloatOf(const SElement& p) const;
  // An AccessMode or ImposedAccessMode: "R" is read as RO with a warning, other unknown texts
  // refuse the description.
  EAccessMode AccessModeOf(const SElement& p) const;
  // Reads a property that is a constant (Value, Min, ...) or names a node (pValue, pMin, ...).
  template <typename Prop, size_t N, size_t M>
  bool ParseValueProp(const SElement& p, const char (&constant)[N], const char (&pointer)[M], Prop& prop) {
    if (Eq(p.Name, constant)) {
      prop.present = true;
      ReadNumber(p, prop.value);
      return true;
    }
    if (Eq(p.Name, pointer)) {
      prop.present = true;
      prop.ref = p.Text;
      return true;
    }
    return false;
  }
  void ReadNumber(const SElement& p, int64_t& value) const { value = IntOf(p); }
  void ReadNumber(const SElement& p, double& value) const { value = FloatOf(p); }
  // The property that holds a value node's value now: value itself, or the indexed entry that
  // the pIndex node's value chooses. Throws when there is none or it names no node.
  template <typename Prop>
  Prop& ValueProp(Prop& value, const SRef* index = nullptr, SIndexed<Prop>* indexed = nullptr);
  // A value node's own access: its value node's, RW for a constant.
  template <typename Prop>
  EAccessMode AccessOf(const Prop& prop) {
    return prop.node ? prop.node->GetAccessMode() : EAccessMode::RW;
  }
  const std::string* Attribute(const SElement& p, const char* name) const;

  CFeatureMap& m_map;
  const SElement& m_element;
  std::string m_name;
  EFeatureType m_type;
  static const std::string& Empty();
  // Texts stay in the element tree, which the map keeps as long as its nodes.
  const std::string *m_displayName = nullptr, *m_toolTip = nullptr, *m_description = nullptr, *m_unit = nullptr;
  ERepresentation m_representation = ERepresentation::Undefined;
  EDisplayNotation m_notation = EDisplayNotation::Automatic;
  int64_t m_precision = 6;
  EVisibility m_visibility = EVisibility::Beginner;
  EAccessMode m_imposed = EAccessMode::RW;
  bool m_streamable = false;
  int64_t m_pollingTime = -1;
  SRef m_pIsImplemented, m_pIsAvailable, m_pIsLocked, m_pAlias, m_pError;
  std::vector<SRef> m_selected;
  std::vector<CNode*> m_selecting;
  std::vector<SRef> m_invalidators;
  std::vector<CNode*> m_invalidates;
  uint64_t m_changeEpoch = 0;
  size_t m_order = kNoOrder;
  // The access-mode cache: m_mode was worked out at the map's clock m_modeAt (0: never) from the
  // values of m_modeSources (found on first use), none of which may have changed since.
  void CollectModeSources();
  EAccessMode m_mode = EAccessMode::NI;
  uint64_t m_modeAt = 0;
  uint64_t m_changedAt = 0;
  std::vector<CNode*> m_modeSources;
  bool m_sourcesKnown = false, m_modeVolatile = false;
  uint64_t m_valueVisit = 0, m_modeVisit = 0;
};

template <typename Prop>
Prop& CNode::ValueProp(Prop& value, const SRef* index, SIndexed<Prop>* indexed) {
  Prop* prop = &value;
  if (index && !index->name.empty()) {
    const int64_t i = Require(*index, "pIndex")->ValueAsInt();
    prop = indexed->Find(i);
    if (!prop)
      GC_THROW_LOGICAL_ERROR("Node %s has no value for index %lld and no default", m_name.c_str(),
                             static_cast<long long>(i));
  }
  if (!prop->present) GC_THROW_LOGICAL_ERROR("Node %s has no Value and no pValue", m_name.c_str());
  if (!prop->ref.empty() && !prop->node)
    GC_THROW_LOGICAL_ERROR("Node %s: its value node %s is no node of the description", m_name.c_str(),
                           prop->ref.c_str());
  return *prop;
}

// Node types kept with their common properties only (ConfRom, TextDesc, IntKey, SmartFeature,
// AdvFeatureLock, DcamLock, Node and types the schema may add).
class CGenericNode final : public CNode {
 public:
  CGenericNode(CFeatureMap& map, const SElement& e, std::string name) : CNode(map, e, std::move(name), EFeatureType::Other) {}

 protected:
  EAccessMode OwnAccessMode() override { return EAccessMode::RO; }
};

// Keeps the map's stack of nodes being evaluated. Deeper than kMaxDepth ends the call with a
// LogicalErrorException that says whether the description goes round (naming the cycle) or only
// nests that deeply.
class CRecursionGuard {
 public:
  explicit CRecursionGuard(const CNode& node);
  ~CRecursionGuard();
  CRecursionGuard(const CRecursionGuard&) = delete;
  CRecursionGuard& operator=(const CRecursionGuard&) = delete;
  static constexpr int kMaxDepth = 128;

 private:
  [[noreturn]] void TooDeep(const CNode& node);
  CFeatureMap& m_map;
};

// Access-mode arithmetic: what both allow.
EAccessMode CombineAccess(EAccessMode a, EAccessMode b);
// RO, WO, RW (and NA, NI); false for anything else.
bool ParseAccessMode(const std::string& text, EAccessMode* mode);
bool IsReadable(EAccessMode mode);
// "read-only", "not available", ...
const char* ModeWords(EAccessMode mode);
bool IsWritable(EAccessMode mode);

// The variables of a formula node (pVariable, Constant, Expression) and, for converters, TO or
// FROM.
class CFormulaScope {
 public:
  bool ParseProperty(const CNode& owner, const CElementTree& tree, const SElement& p);
  void Link(CFeatureMap& map, const CNode& owner);
  // Parses text with the scope's names plus extra (e.g. "TO") as the last variable.
  void ParseFormula(CFormula& formula, const std::string& text, const char* extra) const;
  int64_t EvaluateInt(const CFormula& f, int64_t extra = 0);
  double EvaluateFloat(const CFormula& f, double extra = 0);
  // Nodes the formulas read, for invalidation links.
  std::vector<CNode*> Nodes() const;

 private:
  struct SVariable {
    std::string name;
    enum Kind { kNode, kConstant, kExpression } kind = kNode;
    std::string text;
    CNode* node = nullptr;
    double constant = 0;
    std::shared_ptr<CFormula> expression;
    std::string error;  // an Expression that does not parse
  };
  class CReader;
  std::vector<SVariable> m_vars;
  std::string m_owner;
  int m_depth = 0;  // Expression variables nest
};

}  // namespace GenApi
