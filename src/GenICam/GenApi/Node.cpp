/*
 * Gives feature nodes their shared behaviour: reading common properties, resolving references by
 * name, working out access modes and passing on changes, plus the variable scope behind formulas.
 * A node takes its properties through ParseProperty, then Link turns names into node pointers and
 * records the reverse links that selection and invalidation use. Access modes are computed on
 * demand and cached against the map's clock; Changed stamps the nodes it reaches, and a later
 * GetAccessMode compares those stamps with its own. Evaluation recurses from node to node, so
 * guards on a stack held by the map stop cycles. Formula scopes number their variables in
 * declaration order and read them through a small reader object.
 */
#include "GenICam/GenApi/Node.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "GenICam/GenApi/FeatureMap.h"
#include "GenICam/GenApi/NodeMapImpl.h"

namespace GenApi {

// A resolved node wins over the literal; with no node, the literal is the value.
int64_t SIntProp::Get() const { return node ? node->ValueAsInt() : value; }
double SFloatProp::Get() const { return node ? node->ValueAsFloat() : value; }

CRecursionGuard::CRecursionGuard(const CNode& node) : m_map(node.Map()) {
  // The stack belongs to the map, so guards on different nodes see each other and a loop through
  // several nodes is found.
  std::vector<const CNode*>& stack = m_map.Evaluating();
  // The test comes before the push: a constructor that throws gets no destructor call, so an entry
  // pushed first would stay on the stack.
  if (stack.size() >= static_cast<size_t>(kMaxDepth)) TooDeep(node);
  stack.push_back(&node);
}

// Pops whatever is on top, so guards must end in the reverse order of their creation, as local
// objects do.
CRecursionGuard::~CRecursionGuard() { m_map.Evaluating().pop_back(); }

// Called with the stack at its limit and node not yet on it; every path throws. With a stack
// ending A, B, C and A about to enter, the search finds that last A and the message reads "A -> B
// -> C -> A".
void CRecursionGuard::TooDeep(const CNode& node) {
  // A node enters a few times in a row for calls it makes on itself (a read checks its own access
  // mode first), so only an earlier entry apart from those, or a long run of them, counts as going
  // round.
  const std::vector<const CNode*>& stack = m_map.Evaluating();
  // After the loop, below is the index just past the last entry that is not part of node's own run
  // at the top.
  size_t below = stack.size();
  while (below > 0 && stack[below - 1] == &node) --below;
  // The stack size stands for "no earlier entry found".
  size_t again = stack.size();
  // A run of five or more is taken as a direct self-reference; starting at the top entry makes the
  // path read "A -> A".
  if (stack.size() - below > 4) again = stack.size() - 1;  // a node that is its own reference
  for (size_t i = below; again == stack.size() && i-- > 0;)
    if (stack[i] == &node) again = i;
  // Nothing repeats for this node, so the message blames the length of the chain instead of a
  // cycle.
  if (again == stack.size())
    GC_THROW_LOGICAL_ERROR("Node %s: evaluation nested deeper than %d levels (a chain of references that long, "
                           "not a cycle)",
                           node.Name().c_str(), kMaxDepth);
  std::string path;
  size_t shown = 0;
  for (size_t i = again; i < stack.size(); ++i) {
    // Repeated neighbours come from a node's calls on itself and would only clutter the path.
    if (i > again && stack[i] == stack[i - 1]) continue;
    // Twelve names are printed at most; a longer cycle is cut with dots before the closing name.
    if (++shown > 12) {
      path += "... -> ";
      break;
    }
    path += stack[i]->Name() + " -> ";
  }
  path += node.Name();
  GC_THROW_LOGICAL_ERROR("Node %s: the description has a cycle: %s", node.Name().c_str(), path.c_str());
}

namespace {

bool Reads(EAccessMode m) { return m == EAccessMode::RO || m == EAccessMode::RW; }
bool Writes(EAccessMode m) { return m == EAccessMode::WO || m == EAccessMode::RW; }

// Neither readable nor writable becomes NA, which is how combining RO with WO ends up as NA.
EAccessMode FromBits(bool r, bool w) {
  return r && w ? EAccessMode::RW : r ? EAccessMode::RO : w ? EAccessMode::WO : EAccessMode::NA;
}

}  // namespace

bool IsReadable(EAccessMode mode) { return Reads(mode); }
bool IsWritable(EAccessMode mode) { return Writes(mode); }

// The result never grants more than either side. NI outranks NA, and NA outranks the rest; RW with
// RO gives RO.
EAccessMode CombineAccess(EAccessMode a, EAccessMode b) {
  if (a == EAccessMode::NI || b == EAccessMode::NI) return EAccessMode::NI;
  if (a == EAccessMode::NA || b == EAccessMode::NA) return EAccessMode::NA;
  return FromBits(Reads(a) && Reads(b), Writes(a) && Writes(b));
}

// Unknown text returns false and leaves *mode as it was.
bool ParseAccessMode(const std::string& text, EAccessMode* mode) {
  if (Eq(text, "RO")) *mode = EAccessMode::RO;
  else if (Eq(text, "WO")) *mode = EAccessMode::WO;
  else if (Eq(text, "RW")) *mode = EAccessMode::RW;
  else if (Eq(text, "NA")) *mode = EAccessMode::NA;
  else if (Eq(text, "NI")) *mode = EAccessMode::NI;
  else return false;
  return true;
}

CNode::CNode(CFeatureMap& map, const SElement& element, std::string name, EFeatureType type)
    : m_map(map), m_element(element), m_name(std::move(name)), m_type(type) {}

const std::string* CNode::Attribute(const SElement& p, const char* name) const {
  return m_map.Tree().Attribute(p, name);
}

int64_t CNode::IntOf(const SElement& p) const {
  int64_t v = 0;
  if (ParseInteger(p.Text, &v)) return v;
  GC_THROW_RUNTIME("%s: line %d: <%s> of %s is \"%s\", not an integer", m_map.Tree().FileName().c_str(), p.Line,
                   p.Name.c_str(), m_name.c_str(), p.Text.c_str());
}

// Integer spellings go first, so text that IntOf accepts has the same value here, apart from
// rounding above 2^53.
double CNode::FloatOf(const SElement& p) const {
  int64_t i = 0;
  if (ParseInteger(p.Text, &i)) return static_cast<double>(i);
  const char* begin = p.Text.c_str();
  char* end = nullptr;
  const double v = std::strtod(begin, &end);
  // The whole text must be consumed: "1.5x" stops at the x and is refused, and text without a
  // number leaves end at begin.
  if (end != begin && *end == '\0') return v;
  // The schema's special values.
  if (Eq(p.Text, "INF") || Eq(p.Text, "inf")) return HUGE_VAL;
  if (Eq(p.Text, "-INF") || Eq(p.Text, "-inf")) return -HUGE_VAL;
  GC_THROW_RUNTIME("%s: line %d: <%s> of %s is \"%s\", not a number", m_map.Tree().FileName().c_str(), p.Line,
                   p.Name.c_str(), m_name.c_str(), p.Text.c_str());
}

EAccessMode CNode::AccessModeOf(const SElement& p) const {
  EAccessMode mode = EAccessMode::RW;
  if (ParseAccessMode(p.Text, &mode)) return mode;
  // Files in the field write "R" for read-only; never more access than the file gives.
  if (Eq(p.Text, "R")) {
    m_map.Warn(std::string(m_map.Tree().FileName().c_str()) + ": line " + std::to_string(p.Line) + ": <" + p.Name +
               "> of " + m_name + " is \"R\", read as RO");
    return EAccessMode::RO;
  }
  GC_THROW_RUNTIME("%s: line %d: <%s> of %s is \"%s\", none of RO, WO, RW", m_map.Tree().FileName().c_str(), p.Line,
                   p.Name.c_str(), m_name.c_str(), p.Text.c_str());
}

namespace {
// One object with static lifetime, so the references handed out for absent text stay valid.
const std::string kEmpty;
}  // namespace

const std::string& CTreeText::str() const { return m_s ? *m_s : kEmpty; }

const std::string& CNode::Empty() { return kEmpty; }

// Returns true once the property is consumed, and false for a name it doesn't handle, leaving that
// to the caller. References are only stored by name here, since the nodes they name are looked up
// in Link.
bool CNode::ParseProperty(const SElement& p) {
  const std::string& n = p.Name;
  if (Eq(n, "DisplayName") || Eq(n, "ToolTip") || Eq(n, "Description")) {
    // Suppressed strings still count as handled. The others are kept as pointers to the element's
    // text, so the element tree must outlive the node.
    if (m_map.SuppressStrings()) return true;
    (Eq(n, "DisplayName") ? m_displayName : Eq(n, "ToolTip") ? m_toolTip : m_description) = &p.Text;
  }
  else if (Eq(n, "Visibility")) {
    // Any other word falls back to Beginner.
    m_visibility = Eq(p.Text, "Expert")      ? EVisibility::Expert
                   : Eq(p.Text, "Guru")      ? EVisibility::Guru
                   : Eq(p.Text, "Invisible") ? EVisibility::Invisible
                                           : EVisibility::Beginner;
  } else if (Eq(n, "ImposedAccessMode")) m_imposed = AccessModeOf(p);
  else if (Eq(n, "pIsImplemented")) m_pIsImplemented.name = p.Text;
  else if (Eq(n, "pIsAvailable")) m_pIsAvailable.name = p.Text;
  else if (Eq(n, "pIsLocked")) m_pIsLocked.name = p.Text;
  else if (Eq(n, "pAlias")) m_pAlias.name = p.Text;
  else if (Eq(n, "pError")) m_pError.name = p.Text;
  else if (Eq(n, "Streamable")) m_streamable = Eq(p.Text, "Yes");
  else if (Eq(n, "pSelected")) m_selected.push_back(SRef{p.Text});
  else if (Eq(n, "pInvalidator")) m_invalidators.push_back(SRef{p.Text});
  else if (Eq(n, "PollingTime")) m_pollingTime = IntOf(p);
  else if (Eq(n, "Unit")) m_unit = &p.Text;
  else if (Eq(n, "Representation")) {
    // The index is cast straight to ERepresentation, so the order here must match the enumerators,
    // and the loop bound must match the length of the list.
    static const char* const kNames[] = {"Linear", "Logarithmic", "Boolean", "PureNumber", "HexNumber", "IPV4Address", "MACAddress"};
    for (int i = 0; i < 7; ++i)
      if (p.Text == kNames[i]) m_representation = static_cast<ERepresentation>(i);
  } else if (Eq(n, "DisplayNotation")) {
    m_notation = Eq(p.Text, "Fixed") ? EDisplayNotation::Fixed
                 : Eq(p.Text, "Scientific") ? EDisplayNotation::Scientific : EDisplayNotation::Automatic;
  } else if (Eq(n, "DisplayPrecision")) m_precision = IntOf(p);
  else return false;
  return true;
}

// A failed lookup leaves node null but keeps the name, which lets later code tell a dangling
// reference from one that was not given.
void CNode::Resolve(SRef& ref) {
  if (!ref.name.empty()) ref.node = m_map.Find(ref.name.str());
}

void CNode::Resolve(SIntProp& prop) {
  if (!prop.ref.empty()) prop.node = m_map.Find(prop.ref.str());
}

void CNode::Resolve(SFloatProp& prop) {
  if (!prop.ref.empty()) prop.node = m_map.Find(prop.ref.str());
}

// For references a node can't work without: returns a non-null node or throws, with separate
// messages for a missing property and for a name that matches nothing.
CNode* CNode::Require(const SRef& ref, const char* property) const {
  if (ref.node) return ref.node;
  if (ref.name.empty()) GC_THROW_LOGICAL_ERROR("Node %s has no %s", m_name.c_str(), property);
  GC_THROW_LOGICAL_ERROR("Node %s: its %s %s is no node of the description", m_name.c_str(), property,
                         ref.name.c_str());
}

// Looks nodes up by name, so the nodes it refers to must already be in the map.
void CNode::Link() {
  Resolve(m_pIsImplemented);
  Resolve(m_pIsAvailable);
  Resolve(m_pIsLocked);
  Resolve(m_pAlias);
  Resolve(m_pError);
  for (SRef& s : m_selected) {
    Resolve(s);
    // Also records the link backwards, so the selected node knows its selectors.
    if (s.node) s.node->m_selecting.push_back(this);
  }
  for (SRef& i : m_invalidators) {
    Resolve(i);
    // The description names invalidators on the node they affect; the link is turned round because
    // Changed walks outward from the node that changed.
    if (i.node) i.node->m_invalidates.push_back(this);
  }
}

// Returns the cached mode while nothing it depends on has changed since m_modeAt; otherwise
// computes it again.
EAccessMode CNode::GetAccessMode() {
  // Pulled, not pushed: a change stamps one node, and a cached mode checks its own sources here,
  // so an uncached read elsewhere in the map costs no other node its cached mode.
  if (!m_sourcesKnown) CollectModeSources();
  // A stamp of 0 means no cached mode, and one older than the map's last reset is no longer
  // trusted.
  if (m_modeAt != 0 && m_modeAt >= m_map.ResetAt()) {
    // Reads alone change nothing: the common case needs no look at the sources.
    if (m_map.LastChange() <= m_modeAt) return m_mode;
    // The map has changed somewhere, so look at this node's sources. With a mode cached at 10, a
    // last change at 15 and sources changed at 7 and 9, the mode still holds.
    bool fresh = true;
    for (const CNode* s : m_modeSources)
      if (s->m_changedAt > m_modeAt) {
        fresh = false;
        break;
      }
    if (fresh) {
      // Moving the stamp forward lets the next call take the quick exit above until something
      // changes again.
      m_modeAt = m_map.Clock();  // still true now
      return m_mode;
    }
  }
  // The clock is read before computing, so a change made during the computation gets a later stamp
  // and isn't hidden by the cached one.
  const uint64_t at = m_map.Clock();
  const EAccessMode mode = ComputeAccessMode();
  // With a volatile source no stamp would show that the mode is out of date, so it is computed on
  // each call.
  if (!m_modeVolatile) {
    m_mode = mode;
    m_modeAt = at;
  }
  return mode;
}

void CNode::MarkChanged() { m_changedAt = m_map.Tick(); }

// Lists the nodes whose values can alter this node's access mode. A node can be visited for its
// mode, which queues its conditions and selectors as values and its ModeRefs as modes, or for its
// value, which makes it a source and queues both its mode and the nodes its value is read from.
void CNode::CollectModeSources() {
  // Without recursion: a description may chain thousands of nodes or loop.
  m_sourcesKnown = true;
  m_modeSources.clear();
  m_modeVolatile = false;
  // A fresh stamp per walk takes the place of a visited set, so the marks on the nodes need no
  // clearing. Value and mode visits are marked apart, as one node may need both.
  const uint64_t stamp = m_map.NextVisit();
  struct SItem {
    CNode* node;
    bool value;  // its value matters (else only its access mode)
  };
  std::vector<SItem> work{{this, false}};
  std::vector<CNode*> refs;
  // The buffer is shared between calls and so cleared first; references that resolved to nothing
  // arrive as null and are dropped.
  const auto push = [&](bool value, const auto& get) {
    refs.clear();
    get(refs);
    for (CNode* r : refs)
      if (r) work.push_back({r, value});
  };
  while (!work.empty()) {
    const SItem item = work.back();
    work.pop_back();
    CNode* n = item.node;
    if (item.value) {
      if (n->m_valueVisit == stamp) continue;
      n->m_valueVisit = stamp;
      m_modeSources.push_back(n);
      // A single volatile source is enough to rule out caching the mode.
      if (n->Volatile()) m_modeVolatile = true;
      work.push_back({n, false});  // a read checks the node's access mode too
      push(true, [n](std::vector<CNode*>& out) { n->ValueRefs(out); });
    } else {
      if (n->m_modeVisit == stamp) continue;
      n->m_modeVisit = stamp;
      for (const SRef* c : {&n->m_pIsImplemented, &n->m_pIsAvailable, &n->m_pIsLocked})
        if (c->node) work.push_back({c->node, true});
      push(true, [n](std::vector<CNode*>& out) { n->SelectRefs(out); });
      push(false, [n](std::vector<CNode*>& out) { n->ModeRefs(out); });
    }
  }
}

// The order decides the answer: not implemented beats not available, then comes the node's own
// mode, then the lock, then the imposed limit. AccessReason follows the same order and must be
// changed along with it.
EAccessMode CNode::ComputeAccessMode() {
  CRecursionGuard guard(*this);
  // A reference that names no node counts as false: the feature is not there rather than broken.
  if (!m_pIsImplemented.name.empty() && (!m_pIsImplemented.node || m_pIsImplemented.node->ValueAsInt() == 0))
    return EAccessMode::NI;
  if (!m_pIsAvailable.name.empty() && (!m_pIsAvailable.node || m_pIsAvailable.node->ValueAsInt() == 0))
    return EAccessMode::NA;
  EAccessMode mode = OwnAccessMode();
  // Nothing is left to restrict, so the lock is not evaluated.
  if (mode == EAccessMode::NI || mode == EAccessMode::NA) return mode;
  // A lock takes away writing only: RW becomes RO, while WO has nothing left and becomes NA. An
  // unresolved pIsLocked counts as unlocked, unlike the two conditions above.
  if (m_pIsLocked.node && m_pIsLocked.node->ValueAsInt() != 0)
    mode = Reads(mode) ? EAccessMode::RO : EAccessMode::NA;
  // The imposed mode can only narrow: RO imposed on RW gives RO, and RW imposed on RO stays RO.
  return CombineAccess(mode, m_imposed);
}

namespace {

// Adds the separator only when there is a reason, so a message never ends in a bare colon.
std::string Because(const std::string& reason) { return reason.empty() ? reason : ": " + reason; }

}  // namespace

const char* ModeWords(EAccessMode mode) {
  switch (mode) {
    case EAccessMode::NI: return "not implemented";
    case EAccessMode::NA: return "not available";
    case EAccessMode::WO: return "write-only";
    case EAccessMode::RO: return "read-only";
    case EAccessMode::RW: break;
  }
  return "readable and writable";
}

// The reason may read further nodes, so it is worked out only after the check has failed.
void CNode::CheckReadable() {
  const EAccessMode mode = GetAccessMode();
  if (!Reads(mode))
    GC_THROW_ACCESS("Node %s is not readable (access mode %s)%s", m_name.c_str(), ToString(mode),
                    Because(AccessReason()).c_str());
}

void CNode::CheckWritable() {
  const EAccessMode mode = GetAccessMode();
  if (!Writes(mode))
    GC_THROW_ACCESS("Node %s is not writable (access mode %s)%s", m_name.c_str(), ToString(mode),
                    Because(AccessReason()).c_str());
}

// A node's own time wins; a negative one means not given, and the search goes on to the node that
// supplies its mode. A converter without a time thus takes that of its pValue.
int64_t CNode::PollingTime() {
  if (m_pollingTime >= 0) return m_pollingTime;
  try {
    // If mode sources form a loop, the guard throws at the limit and the innermost call turns that
    // into -1, which passes back up.
    CRecursionGuard guard(*this);
    CNode* source = ModeSource();
    return source ? source->PollingTime() : -1;
  } catch (const GenICam::GenericException&) {
    return -1;
  }
}

// Tries the text, then the number, then settles for the error's own words. It feeds error
// messages, so a failed read must not replace the failure being explained.
std::string CNode::ShownValue() {
  try {
    return ToText();
  } catch (const GenICam::GenericException&) {
  }
  try {
    return std::to_string(ValueAsInt());
  } catch (const GenICam::GenericException& e) {
    return std::string("(unreadable: ") + e.GetDescription() + ")";
  }
}

// Puts the inputs before the result, since they are what a user can act on: a condition Check
// computed from Mode reads "Mode = 2 (Check = 0)".
std::string CNode::Condition(const SRef& ref) {
  if (!ref.node) return ref.name.str() + ", which is no node of the description";
  const std::string own = ref.node->Name() + " = " + ref.node->ShownValue();
  std::string inputs;
  size_t shown = 0;
  for (CNode* n : ref.node->Inputs()) {
    // Four inputs are shown at most, to keep the message short.
    if (++shown > 4) {
      inputs += ", ...";
      break;
    }
    inputs += (inputs.empty() ? "" : ", ") + n->Name() + " = " + n->ShownValue();
  }
  return inputs.empty() ? own : inputs + " (" + own + ")";
}

std::string CNode::OwnAccessReason(EAccessMode own) {
  CNode* source = nullptr;
  try {
    // Can throw, as a converter does when its pValue names no node; that error is then the reason.
    source = ModeSource();
  } catch (const GenICam::GenericException& e) {
    return m_name + ": " + e.GetDescription();
  }
  if (source) {
    // An empty answer means the source is fully accessible, so the restriction lies in this node
    // and is stated below.
    const std::string inner = source->AccessReason();
    if (!inner.empty()) return m_name + ": " + inner;
  }
  return m_name + " is " + ModeWords(own);
}

// Retraces ComputeAccessMode to name the first rule that restricted the node. Returns empty text
// for RW, and turns library exceptions into the reason text.
std::string CNode::AccessReason() {
  try {
    CRecursionGuard guard(*this);
    const EAccessMode mode = GetAccessMode();
    if (mode == EAccessMode::RW) return std::string();
    // Must match the tests in ComputeAccessMode: a name given but not resolved counts as false.
    const auto falseCondition = [](const SRef& ref) {
      return !ref.name.empty() && (!ref.node || ref.node->ValueAsInt() == 0);
    };
    if (falseCondition(m_pIsImplemented)) return m_name + " is not implemented: " + Condition(m_pIsImplemented);
    if (falseCondition(m_pIsAvailable)) return m_name + " is not available: " + Condition(m_pIsAvailable);
    const EAccessMode own = OwnAccessMode();
    if (own == EAccessMode::NI || own == EAccessMode::NA) return OwnAccessReason(own);
    // The lock is blamed only if it took something away; a node that is RO by itself stays RO when
    // locked, so its own mode is the reason.
    if (Writes(own) && m_pIsLocked.node && m_pIsLocked.node->ValueAsInt() != 0)
      return m_name + " is locked: " + Condition(m_pIsLocked);
    if (CombineAccess(own, m_imposed) != own)
      return m_name + " is " + ModeWords(mode) + ": its ImposedAccessMode is " + ToString(m_imposed);
    return OwnAccessReason(own);
  } catch (const GenICam::GenericException& e) {
    return m_name + ": " + e.GetDescription();
  }
}

// Always throws, which is why the default accessors that call it need no return value. The article
// follows the first letter: "an Integer", but "a Float".
void CNode::WrongType(const char* wanted) const {
  GC_THROW_LOGICAL_ERROR("Node %s is a%s %s, not a%s %s", m_name.c_str(),
                         std::strchr("AEIOU", NodeType()[0]) ? "n" : "", NodeType().c_str(),
                         std::strchr("aeiou", wanted[0]) ? "n" : "", wanted);
}

// Lets an integer be written to a float node as well; beyond 2^53 the conversion to double may
// round.
void CNode::WriteInt(int64_t value) {
  if (m_type == EFeatureType::Float) SetFloat(static_cast<double>(value));
  else SetInt(value);
}

int64_t CNode::IntMinOf() { return m_type == EFeatureType::Float ? CFormula::ToInt64(std::ceil(GetFloatMin())) : GetIntMin(); }
int64_t CNode::IntMaxOf() { return m_type == EFeatureType::Float ? CFormula::ToInt64(std::floor(GetFloatMax())) : GetIntMax(); }
int64_t CNode::IntIncOf() { return m_type == EFeatureType::Float ? 1 : GetIntInc(); }

// Defaults for the typed calls: a node class overrides those that fit its type, and the rest
// report the mismatch.
int64_t CNode::GetInt() { WrongType("integer"); }
void CNode::SetInt(int64_t) { WrongType("integer"); }
int64_t CNode::GetIntMin() { WrongType("integer"); }
int64_t CNode::GetIntMax() { WrongType("integer"); }
int64_t CNode::GetIntInc() { WrongType("integer"); }
double CNode::GetFloat() { WrongType("float"); }
void CNode::SetFloat(double) { WrongType("float"); }
double CNode::GetFloatMin() { WrongType("float"); }
double CNode::GetFloatMax() { WrongType("float"); }
std::string CNode::GetStr() { WrongType("string"); }
void CNode::SetStr(const std::string&) { WrongType("string"); }
std::string CNode::ToText() { WrongType("value node"); }
void CNode::FromText(const std::string&) { WrongType("value node"); }

// Stamps this node and everything reachable over invalidation links. Caches are dropped only on
// the nodes reached, not on the node that changed.
void CNode::Changed() {
  MarkChanged();
  // Breadth first over the invalidation links; each node once per wave, so loops end.
  const uint64_t epoch = m_map.NextEpoch();
  std::vector<CNode*> work{this};
  // Marking the start as visited keeps a loop leading back here from invalidating it.
  m_changeEpoch = epoch;
  // The list grows while it is walked, so it is indexed; push_back could invalidate an iterator.
  for (size_t i = 0; i < work.size(); ++i) {
    for (CNode* n : work[i]->m_invalidates) {
      if (n->m_changeEpoch == epoch) continue;
      n->m_changeEpoch = epoch;
      n->MarkChanged();
      n->DropCache();
      // A value node that is invalidated drops the bytes its value comes from.
      try {
        n->DropValueCache();
      } catch (const GenICam::GenericException&) {
        // Its value chain is broken now; a read reports that.
      }
      work.push_back(n);
    }
  }
}

// ---- formula scope

class CFormulaScope::CReader final : public IFormulaVariables {
 public:
  // The extra value is the one that formulas know by an additional name, such as a converter's TO
  // or FROM; it is kept in both number types so either evaluation can read it.
  CReader(CFormulaScope& scope, int64_t extraInt, double extraFloat)
      : m_scope(scope), m_extraInt(extraInt), m_extraFloat(extraFloat) {}

  int64_t GetIntVariable(size_t index) override {
    // Indexes follow m_vars, and ParseFormula puts the extra name after them: with three
    // variables, 0 to 2 are theirs and 3 is the extra value.
    if (index >= m_scope.m_vars.size()) return m_extraInt;
    SVariable& v = m_scope.m_vars[index];
    switch (v.kind) {
      case SVariable::kConstant: return CFormula::ToInt64(v.constant);
      case SVariable::kExpression:
        // A parse error kept by Link surfaces here, when a formula actually uses the variable.
        if (!v.error.empty()) GC_THROW_LOGICAL_ERROR("%s", v.error.c_str());
        return m_scope.EvaluateInt(*v.expression, m_extraInt);
      case SVariable::kNode: break;
    }
    CNode* n = Node(v);
    return n->ValueAsInt();
  }

  double GetFloatVariable(size_t index) override {
    if (index >= m_scope.m_vars.size()) return m_extraFloat;
    SVariable& v = m_scope.m_vars[index];
    switch (v.kind) {
      case SVariable::kConstant: return v.constant;
      case SVariable::kExpression:
        if (!v.error.empty()) GC_THROW_LOGICAL_ERROR("%s", v.error.c_str());
        return m_scope.EvaluateFloat(*v.expression, m_extraFloat);
      case SVariable::kNode: break;
    }
    CNode* n = Node(v);
    return n->ValueAsFloat();
  }

 private:
  CNode* Node(const SVariable& v) {
    if (!v.node)
      GC_THROW_LOGICAL_ERROR("Node %s: its variable %s names %s, which is no node of the description",
                             m_scope.m_owner.c_str(), v.name.c_str(), v.text.c_str());
    return v.node;
  }

  CFormulaScope& m_scope;
  int64_t m_extraInt;
  double m_extraFloat;
};

// Returns false for elements that aren't variables, so the caller can try them itself. Depending
// on the kind, the text kept is a node name, a number or a formula.
bool CFormulaScope::ParseProperty(const CNode& owner, const CElementTree& tree, const SElement& p) {
  SVariable v;
  if (Eq(p.Name, "pVariable")) v.kind = SVariable::kNode;
  else if (Eq(p.Name, "Constant")) v.kind = SVariable::kConstant;
  else if (Eq(p.Name, "Expression")) v.kind = SVariable::kExpression;
  else return false;
  m_owner = owner.Name();
  const std::string* name = tree.Attribute(p, "Name");
  if (!name || name->empty())
    GC_THROW_RUNTIME("%s: line %d: <%s> of %s without a Name", tree.FileName().c_str(), p.Line, p.Name.c_str(),
                     owner.Name().c_str());
  v.name = *name;
  v.text = p.Text;
  if (v.kind == SVariable::kConstant) {
    char* end = nullptr;
    int64_t i = 0;
    if (ParseInteger(p.Text, &i)) v.constant = static_cast<double>(i);
    else {
      v.constant = std::strtod(p.Text.c_str(), &end);
      if (end == p.Text.c_str() || *end)
        GC_THROW_RUNTIME("%s: line %d: <Constant> %s of %s is \"%s\", not a number", tree.FileName().c_str(),
                         p.Line, name->c_str(), owner.Name().c_str(), p.Text.c_str());
    }
  }
  // The position in this list becomes the variable's index in parsed formulas, so entries must not
  // be reordered after parsing.
  m_vars.push_back(std::move(v));
  return true;
}

// Expressions are parsed here and not while reading properties, because by now every variable name
// is known and an expression may use one declared after it.
void CFormulaScope::Link(CFeatureMap& map, const CNode& owner) {
  m_owner = owner.Name();
  for (SVariable& v : m_vars) {
    if (v.kind == SVariable::kExpression) {
      // A broken expression fails the formulas that use it, not the whole map.
      v.expression = std::make_shared<CFormula>();
      try {
        ParseFormula(*v.expression, v.text, nullptr);
      } catch (const GenICam::GenericException& e) {
        v.error = e.GetDescription();
      }
      continue;
    }
    if (v.kind != SVariable::kNode) continue;
    // A name that matches nothing stays null and is reported only when the variable is read.
    v.node = map.Find(v.text);
  }
}

// The order of names fixes the indexes that CReader receives, so it must stay that of m_vars with
// extra last.
void CFormulaScope::ParseFormula(CFormula& formula, const std::string& text, const char* extra) const {
  std::vector<std::string> names;
  names.reserve(m_vars.size() + 1);
  for (const SVariable& v : m_vars) names.push_back(v.name);
  if (extra) names.push_back(extra);
  try {
    formula.Parse(text, names);
  } catch (const GenICam::GenericException& e) {
    GC_THROW_LOGICAL_ERROR("Node %s: %s", m_owner.c_str(), e.GetDescription());
  }
}

namespace {

// Expression variables may use each other; one naming itself must not recurse forever.
class CDepth {
 public:
  CDepth(int& depth, const std::string& owner) : m_depth(depth) {
    if (++m_depth > 32) {
      // The destructor doesn't run when the constructor throws, so the count is put back by hand;
      // otherwise later evaluations would start too deep.
      --m_depth;
      GC_THROW_LOGICAL_ERROR("Node %s: its expressions use each other in a cycle", owner.c_str());
    }
  }
  ~CDepth() { --m_depth; }
  CDepth(const CDepth&) = delete;
  CDepth& operator=(const CDepth&) = delete;

 private:
  int& m_depth;
};

}  // namespace

namespace {

// A formula's own failure (division by zero, no number) names the node it belongs to; a failure of
// a node it reads names that node already.
[[noreturn]] void FormulaFailed(const std::string& owner, const GenICam::LogicalErrorException& e) {
  const std::string text = e.GetDescription();
  // The bare throw passes on the exception being handled, so this may only be called from a catch
  // block. Once an inner evaluation has added "Node ...", the prefix no longer matches and outer
  // levels leave the message alone.
  if (text.compare(0, 8, "Formula ") != 0) throw;
  GC_THROW_LOGICAL_ERROR("Node %s: %s", owner.c_str(), text.c_str());
}

}  // namespace

int64_t CFormulaScope::EvaluateInt(const CFormula& f, int64_t extra) {
  // The counter belongs to the scope and covers nested expressions: one that names itself fails on
  // the 33rd level.
  CDepth depth(m_depth, m_owner);
  CReader reader(*this, extra, static_cast<double>(extra));
  try {
    return f.EvaluateInt(reader);
  } catch (const GenICam::LogicalErrorException& e) {
    FormulaFailed(m_owner, e);
  }
}

double CFormulaScope::EvaluateFloat(const CFormula& f, double extra) {
  CDepth depth(m_depth, m_owner);
  CReader reader(*this, CFormula::ToInt64(extra), extra);
  try {
    return f.EvaluateFloat(reader);
  } catch (const GenICam::LogicalErrorException& e) {
    FormulaFailed(m_owner, e);
  }
}

// Keeps declaration order and leaves out unresolved variables; a node named by two variables
// appears twice.
std::vector<CNode*> CFormulaScope::Nodes() const {
  std::vector<CNode*> nodes;
  for (const SVariable& v : m_vars)
    if (v.node) nodes.push_back(v.node);
  return nodes;
}

}  // namespace GenApi
