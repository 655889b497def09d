/*
 * Builds a graph of nodes from a description's element tree and answers feature calls on it.
 * Construction creates the nodes, checks that references name existing ones, then links and
 * finishes them. A public feature call takes m_lock, finds the node by name, checks its type where
 * the call is typed, and leaves the work to the node. Registers keep their own caches, and this
 * map tells them to forget after port changes, overlapping writes and explicit invalidation. The
 * last node looked up is remembered, as calls tend to repeat a name.
 */
#include "GenICam/GenApi/FeatureMap.h"

#include <algorithm>
#include <cstdio>

#include "GenICam/GenApi/BooleanNode.h"
#include "GenICam/GenApi/CategoryNode.h"
#include "GenICam/GenApi/CommandNode.h"
#include "GenICam/GenApi/EnumerationNodes.h"
#include "GenICam/GenApi/FloatNodes.h"
#include "GenICam/GenApi/IntegerNodes.h"
#include "GenICam/GenApi/PortNode.h"
#include "GenICam/GenApi/RegisterNodes.h"
#include "GenICam/GenApi/StringNodes.h"

namespace GenApi {

using Guard = brindle::rt::CLockGuard;

std::atomic<size_t> CFeatureMap::s_live{0};

CFeatureMap::CFeatureMap(const GenICam::gcstring& deviceName, CElementTree tree, bool suppressStrings)
    : m_deviceName(deviceName), m_tree(std::move(tree)), m_suppressStrings(suppressStrings) {
  m_evaluating.reserve(CRecursionGuard::kMaxDepth + 1);
  Build();
  // Last in the constructor: if Build throws, the destructor does not run, and a count raised
  // earlier would stay one too high.
  ++s_live;
}

CFeatureMap::~CFeatureMap() { --s_live; }

namespace {

// Gives the constructors of all node classes one plain function signature, so that a table can
// hold them as pointers.
template <typename T>
std::unique_ptr<CNode> Make(CFeatureMap& map, const SElement& e, const std::string& name) {
  return std::make_unique<T>(map, e, name);
}

using FMake = std::unique_ptr<CNode> (*)(CFeatureMap&, const SElement&, const std::string&);

struct SMaker {
  const char* type;
  FMake make;
};

// BuildNode searches this by the exact element name. A missing type is no error, it becomes a
// CGenericNode. Group and StructReg are absent because they are dealt with before the search.
const SMaker kMakers[] = {
    {"Integer", Make<CIntegerNode>},
    {"IntReg", Make<CIntRegNode>},
    {"MaskedIntReg", Make<CMaskedIntRegNode>},
    {"IntSwissKnife", Make<CIntSwissKnifeNode>},
    {"IntConverter", Make<CIntConverterNode>},
    {"Float", Make<CFloatNode>},
    {"FloatReg", Make<CFloatRegNode>},
    {"SwissKnife", Make<CSwissKnifeNode>},
    {"Converter", Make<CConverterNode>},
    {"Enumeration", Make<CEnumerationNode>},
    {"Boolean", Make<CBooleanNode>},
    {"Command", Make<CCommandNode>},
    {"String", Make<CStringNode>},
    {"StringReg", Make<CStringRegNode>},
    {"Register", Make<CRegisterNode>},
    {"Category", Make<CCategoryNode>},
    {"Port", Make<CPortNode>},
};

}  // namespace

// The order matters. A reference may point forward in the document, so all nodes exist before
// CheckReferences looks names up, and dangling names are reported with their line before Link
// resolves anything. Finish runs once the last node is linked.
void CFeatureMap::Build() {
  BuildChildren(m_tree.Root(), 0);
  CheckReferences();
  for (auto& node : m_nodes) node->Link();
  for (auto& node : m_nodes) node->Finish();
}

void CFeatureMap::CheckReferences() {
  // Every element that names another node (pValue, pFeature, an EnumEntry's pIsAvailable, ...)
  // must name one; what vendors put inside Extension is theirs. Parents come before children in
  // the array, so one pass knows which elements lie inside an Extension.
  const size_t n = m_tree.Size();
  std::vector<char> inExtension(n, 0);
  // Starts at 1, since the root at 0 is neither a reference nor inside an Extension.
  for (size_t i = 1; i < n; ++i) {
    const SElement& e = m_tree.At(static_cast<uint32_t>(i));
    inExtension[i] = Eq(e.Name, "Extension") || (e.Parent != kNoElement && inExtension[e.Parent]);
    // A reference is recognised by its spelling alone, a small p followed by a capital: pValue is
    // checked, PollingTime is not. An empty reference is passed over.
    if (inExtension[i] || e.Name.size() < 2 || e.Name[0] != 'p' || e.Name[1] < 'A' || e.Name[1] > 'Z' || e.Text.empty())
      continue;
    if (m_byName.Find(e.Text)) continue;
    // The holder: the nearest element with a Name (a StructEntry, an EnumEntry's enumeration, ...).
    std::string holder = "a StructReg";
    // Walks outwards and stops before the root at index 0. An EnumEntry is passed over because its
    // Name attribute is only the last part of its node name, so looking it up could hit an
    // unrelated node.
    for (uint32_t p = e.Parent; p != kNoElement && p != 0; p = m_tree.At(p).Parent) {
      const std::string* name = m_tree.Attribute(m_tree.At(p), "Name");
      if (name && !Eq(m_tree.At(p).Name, "EnumEntry") && m_byName.Find(*name)) {
        holder = *name;
        break;
      }
    }
    // A category entry carries no value: the category goes without it.
    if (Eq(e.Name, "pFeature") && e.Parent != kNoElement && Eq(m_tree.At(e.Parent).Name, "Category")) {
      Warn(std::string(m_tree.FileName().c_str()) + ": line " + std::to_string(e.Line) + ": <pFeature> of " + holder +
           " names " + e.Text + ", which is no node of the description; the category leaves it out");
      continue;
    }
    GC_THROW_RUNTIME("%s: line %d: <%s> of %s names %s, which is no node of the description",
                     m_tree.FileName().c_str(), e.Line, e.Name.c_str(), holder.c_str(), e.Text.c_str());
  }
}

// A Group adds no node; its children are built as if they stood in its parent. The root is depth
// 0, so 32 nested groups pass and the 33rd throws, which bounds the recursion.
void CFeatureMap::BuildChildren(const SElement& parent, int depth) {
  // Nodes sit under the root or inside Group elements, which may nest.
  if (depth > 32) GC_THROW_RUNTIME("%s: line %d: groups nested too deeply", m_tree.FileName().c_str(), parent.Line);
  for (const SElement* c = m_tree.FirstChild(parent); c; c = m_tree.Next(*c)) {
    if (Eq(c->Name, "Group")) BuildChildren(*c, depth + 1);
    else BuildNode(*c);
  }
}

// Turns one element into its node, or a StructReg into several. Properties are parsed before
// AddNode, so a node is complete when it can be found by name. As a result, an enumeration's
// entries enter the map ahead of the enumeration itself.
void CFeatureMap::BuildNode(const SElement& e) {
  if (Eq(e.Name, "StructReg")) {
    // StructReg has a Comment, not a Name: its StructEntry children are the nodes, each a masked
    // register with the StructReg's properties that it does not set itself, then its own (its
    // pInvalidator entries add to the StructReg's).
    for (const SElement* s = m_tree.FirstChild(e); s; s = m_tree.Next(*s)) {
      if (!Eq(s->Name, "StructEntry")) continue;
      const std::string* name = m_tree.Attribute(*s, "Name");
      if (!name || name->empty())
        GC_THROW_RUNTIME("%s: line %d: a <StructEntry> without a Name", m_tree.FileName().c_str(), s->Line);
      auto node = std::make_unique<CMaskedIntRegNode>(*this, *s, *name);
      for (const SElement* c = m_tree.FirstChild(e); c; c = m_tree.Next(*c)) {
        if (Eq(c->Name, "StructEntry")) continue;
        // With a Length in both the StructReg and the entry, the shared one is skipped here and
        // the entry's own is parsed in the loop below.
        if (!Eq(c->Name, "pInvalidator") && m_tree.Child(*s, c->Name.c_str())) continue;
        node->ParseProperty(*c);
      }
      for (const SElement* c = m_tree.FirstChild(*s); c; c = m_tree.Next(*c)) node->ParseProperty(*c);
      AddNode(std::move(node), true);
    }
    // Not the schema's, but harmless: a named StructReg is also the register itself.
    const std::string* name = m_tree.Attribute(e, "Name");
    if (!name || name->empty()) return;
    auto reg = std::make_unique<CRegisterNode>(*this, e, *name);
    for (const SElement* c = m_tree.FirstChild(e); c; c = m_tree.Next(*c))
      if (!Eq(c->Name, "StructEntry")) reg->ParseProperty(*c);
    AddNode(std::move(reg), true);
    return;
  }
  const std::string* name = m_tree.Attribute(e, "Name");
  if (!name || name->empty())
    GC_THROW_RUNTIME("%s: line %d: a <%s> node without a Name", m_tree.FileName().c_str(), e.Line, e.Name.c_str());
  std::unique_ptr<CNode> node;
  for (const SMaker& m : kMakers)
    if (e.Name == m.type) {
      node = m.make(*this, e, *name);
      break;
    }
  // An element type unknown to the table still gets a node, so references to its name resolve and
  // it shows up in the listings.
  if (!node) node = std::make_unique<CGenericNode>(*this, e, *name);
  for (const SElement* c = m_tree.FirstChild(e); c; c = m_tree.Next(*c)) node->ParseProperty(*c);
  AddNode(std::move(node), true);
}

namespace {

// The schema's name characters. A name is written verbatim into saved configurations, so one with
// a blank, a tab or a line break would break (or add) lines there.
bool IsNodeName(const std::string& name) {
  // Plain ASCII ranges, so the result does not depend on the locale as isalnum would. An empty
  // name is refused as well.
  for (const char c : name)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return !name.empty();
}

// Makes a rejected name fit for an error message: printable ASCII stays, other bytes become hex
// escapes, so a tab shows as \x09. After 64 bytes the text is cut and marked with dots.
std::string Printable(const std::string& text) {
  std::string out;
  for (const char c : text.substr(0, 64)) {
    if (c >= 0x20 && c < 0x7F) {
      out += c;
    } else {
      char hex[8];
      // Without the cast a negative char would be sign-extended and print as eight hex digits,
      // more than the buffer holds.
      std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(c));
      out += hex;
    }
  }
  return text.size() > 64 ? out + "..." : out;
}

}  // namespace

// The one place where nodes enter the map; it takes ownership. An ill-formed or repeated name
// throws, which ends the construction. m_byName and m_order hold bare pointers, which survive the
// move into m_nodes because the node itself stays where it is.
void CFeatureMap::AddNode(std::unique_ptr<CNode> node, bool descriptionNode) {
  if (!IsNodeName(node->Name()))
    GC_THROW_RUNTIME("%s: line %d: the node name \"%s\" holds characters other than letters, digits and '_'",
                     m_tree.FileName().c_str(), node->Element().Line, Printable(node->Name()).c_str());
  if (!m_byName.Insert(node->Name(), node.get()))
    GC_THROW_RUNTIME("%s: line %d: the node %s is defined twice", m_tree.FileName().c_str(), node->Element().Line,
                     node->Name().c_str());
  // The order number is the node's index in m_order and serves elsewhere as an index into flag
  // arrays. Enumeration entries get none, so code that uses the number has to test for kNoOrder
  // first.
  if (descriptionNode) {
    node->SetOrder(m_order.size());
    m_order.push_back(node.get());
  }
  m_nodes.push_back(std::move(node));
}

// Entries can be found by their full node name, but stay out of m_order and so out of
// GetNodeNames.
void CFeatureMap::AddEntry(std::unique_ptr<CNode> entry) { AddNode(std::move(entry), false); }

CNode* CFeatureMap::Find(std::string_view name) const {
  return m_byName.Find(name);
}

// Looks a node up or throws AccessException. It reads and sets m_last without locking, so the
// caller must hold m_lock. A bare pointer is enough for m_last, as nodes are added during the
// build and not removed afterwards.
CNode& CFeatureMap::Get(const GenICam::gcstring& name) {
  // Callers ask about one feature several times in a row (exists, its type, its value).
  if (m_last && SameName(m_last->Name(), name)) return *m_last;
  CNode* n = Find(name);
  if (!n) GC_THROW_ACCESS("Feature %s is not in the node map", name.c_str());
  m_last = n;
  return *n;
}

// ---- INodeMap

bool CFeatureMap::Connect(IPort* pPort, const GenICam::gcstring& portName) {
  Guard lock(m_lock);
  CNode* n = Find(portName);
  // A null port, an unknown name and a node that is no port all return false with nothing changed.
  // The type test is also what permits the static_cast below.
  if (!pPort || !n || n->Type() != EFeatureType::Port) return false;
  static_cast<CPortNode*>(n)->Attach(pPort);
  m_ports[portName] = pPort;
  // Another port object may lead to another camera: nothing cached before holds.
  for (CRegisterBase* r : m_registers) r->ForgetCache();
  ResetModes();
  return true;
}

IPort* CFeatureMap::GetPort(const GenICam::gcstring& portName) const {
  Guard lock(m_lock);
  const auto it = m_ports.find(portName);
  return it == m_ports.end() ? nullptr : it->second;
}

void CFeatureMap::DisconnectPorts() {
  Guard lock(m_lock);
  // The names in m_ports were accepted by Connect, which tested the node type, so the cast needs
  // no test of its own. Ports are detached before the caches are dropped, so no value from the old
  // connection remains.
  for (auto& kv : m_ports)
    if (CNode* n = Find(kv.first)) static_cast<CPortNode*>(n)->Attach(nullptr);
  m_ports.clear();
  for (CRegisterBase* r : m_registers) r->ForgetCache();
  ResetModes();
}

const SNode* CFeatureMap::GetNode(const GenICam::gcstring& name) const {
  Guard lock(m_lock);
  CNode* n = Find(name);
  // Enumeration entries are treated as unknown here, although Find knows them.
  if (!n || n->Order() == kNoOrder) return nullptr;
  // The view is built on the first request and kept, so later calls for the same name return the
  // same object.
  auto it = m_snodes.find(name);
  if (it != m_snodes.end()) return &it->second;
  const SElement& e = n->Element();
  const bool entry = Eq(e.Name, "StructEntry") && e.Parent != kNoElement;
  // A StructEntry shows as the MaskedIntReg it is: the StructReg's values it does not set, then its own.
  SNode view{entry ? GenICam::gcstring("MaskedIntReg") : e.Name, name, {}};
  // own: the entry whose own values replace the StructReg's (pInvalidator entries add up).
  const auto add = [&](const SElement& parent, const SElement* own) {
    for (const SElement* c = m_tree.FirstChild(parent); c; c = m_tree.Next(*c)) {
      if (Eq(c->Name, "StructEntry")) continue;
      if (m_suppressStrings && (Eq(c->Name, "ToolTip") || Eq(c->Name, "Description") || Eq(c->Name, "DisplayName"))) continue;
      if (own && !Eq(c->Name, "pInvalidator") && m_tree.Child(*own, c->Name.c_str())) continue;
      // A child without text but with a Name attribute, such as an EnumEntry, is shown by that
      // name; otherwise its value would be empty.
      const std::string* attr = c->Text.empty() ? m_tree.Attribute(*c, "Name") : nullptr;
      view.Values.emplace_back(c->Name, attr ? *attr : c->Text);
    }
  };
  if (entry) add(m_tree.At(e.Parent), &e);
  add(e, nullptr);
  return &m_snodes.emplace(name, std::move(view)).first->second;
}

void CFeatureMap::GetRegisterLocation(const GenICam::gcstring& name, int64_t* pAddress, int64_t* pLength) const {
  // GetNode below takes m_lock again while it is held here, so the lock must allow re-entry by the
  // same thread.
  Guard lock(m_lock);
  CNode* n = Find(name);
  if (!n || n->Order() == kNoOrder) GC_THROW_ACCESS("Node %s is not in the node map", name.c_str());
  CRegisterBase* reg = dynamic_cast<CRegisterBase*>(n);
  if (!reg) GC_THROW_ACCESS("Node %s is a %s, not a register", name.c_str(), n->NodeType().c_str());
  // Chunk data and other ports have address spaces of their own: only the Device port's
  // registers have camera addresses.
  const SNode* view = GetNode(name);
  // The view is asked rather than the element, because a StructEntry may take its pPort from the
  // surrounding StructReg.
  const GenICam::gcstring* port = view ? view->GetValue("pPort") : nullptr;
  if (!port) GC_THROW_ACCESS("Register %s names no port", name.c_str());
  if (!Eq(*port, "Device"))
    GC_THROW_ACCESS("Register %s is on the port %s, not Device: its address is no camera address", name.c_str(),
                    port->c_str());
  // Resolved from the description alone: a value that only the camera knows stops it.
  m_portsBlocked = true;
  try {
    *pAddress = reg->GetAddress();
    *pLength = reg->GetLength();
  } catch (const GenICam::GenericException& e) {
    // The flag belongs to the whole map, so it is cleared before the new exception leaves as well
    // as after success. Left set, it would still be in force for later calls.
    m_portsBlocked = false;
    GC_THROW_ACCESS("Register %s: %s", name.c_str(), e.GetDescription());
  }
  m_portsBlocked = false;
}

// Different registers may cover the same bytes, for instance several masked fields of one address.
// After a write, the other registers whose cached range is affected forget it, so their next read
// does not return the old bytes. The writer is exempt and looks after its own cache.
void CFeatureMap::RegisterWritten(const CPortNode* port, int64_t address, int64_t length, const CRegisterBase* writer) {
  for (CRegisterBase* r : m_registers)
    if (r != writer && r->CachesRange(port, address, length)) r->ForgetCache();
}

// Lets a read be served from bytes that another register already holds. The first cachable
// register that can supply the range fills out; false means none could and the bytes must come
// from elsewhere.
bool CFeatureMap::CopyCached(const CPortNode* port, int64_t address, int64_t length, uint8_t* out) const {
  for (const CRegisterBase* r : m_registers)
    if (r->Cachable() != ECachable::NoCache && r->CopyFromCache(port, address, length, out)) return true;
  return false;
}

// ---- IFeatures

namespace {

// Both articles get an n before Integer and Enumeration. Other needs it on the found side only,
// since no caller here asks for it. Being noreturn, it lets the helpers below go on as if the
// check had passed.
[[noreturn]] void NotA(const CNode& n, EFeatureType wanted) {
  GC_THROW_LOGICAL_ERROR("Feature %s is a%s %s (%s), not a%s %s", n.Name().c_str(),
                         n.Type() == EFeatureType::Integer || n.Type() == EFeatureType::Enumeration ||
                                 n.Type() == EFeatureType::Other
                             ? "n"
                             : "",
                         ToString(n.Type()), n.NodeType().c_str(),
                         wanted == EFeatureType::Integer || wanted == EFeatureType::Enumeration ? "n" : "",
                         ToString(wanted));
}

// For calls that need methods CNode does not offer, such as GetBool or Execute. Class and feature
// type must both fit, so a node of the right type but another class throws LogicalErrorException
// too.
template <typename T>
T& As(CNode& n, EFeatureType wanted) {
  T* t = dynamic_cast<T*>(&n);
  if (!t || n.Type() != wanted) NotA(n, wanted);
  return *t;
}

// Compares the feature type alone, so different node classes may answer for one type through
// CNode's virtual methods.
CNode& Is(CNode& n, EFeatureType wanted) {
  if (n.Type() != wanted) NotA(n, wanted);
  return n;
}

}  // namespace

GenICam::gcstring_vector CFeatureMap::GetNodeNames() {
  Guard lock(m_lock);
  GenICam::gcstring_vector names;
  names.reserve(m_order.size());
  for (CNode* n : m_order) names.push_back(n->Name());
  return names;
}

GenICam::gcstring CFeatureMap::GetRootCategory() {
  Guard lock(m_lock);
  CNode* root = Find("Root");
  // An empty result means that there is no Root, or that Root is not a category; neither throws.
  return root && root->Type() == EFeatureType::Category ? "Root" : "";
}

// Appends node and whatever its categories reach to out, each node once. The caller provides seen
// with one flag per entry of m_order; the flags stay set afterwards, which tells the caller what
// was not reached.
void CFeatureMap::CollectFeatures(CNode* node, std::vector<CNode*>& out, std::vector<char>& seen) {
  // Depth first without recursion: a deep or looping category tree cannot exhaust the stack.
  std::vector<CNode*> stack{node};
  while (!stack.empty()) {
    CNode* n = stack.back();
    stack.pop_back();
    // The kNoOrder test has to come first, as that number is no index into seen. Marking happens
    // on popping, so a feature listed in two categories stays at the place where the walk first
    // meets it.
    if (n->Order() == kNoOrder || seen[n->Order()]) continue;
    seen[n->Order()] = 1;
    out.push_back(n);
    if (n->Type() != EFeatureType::Category) continue;
    const auto& features = static_cast<CCategoryNode*>(n)->Features();
    // Pushed in reverse because the stack hands out the last entry first: for features A, B the
    // stack holds B, A, and A comes out first, as in the document.
    for (auto f = features.rbegin(); f != features.rend(); ++f)
      if (f->node) stack.push_back(f->node);
  }
}

// The list starts with Root itself and includes the categories. Without a Root category it is
// empty, and nodes that no category reaches are missing from it.
GenICam::gcstring_vector CFeatureMap::GetFeatureNames() {
  Guard lock(m_lock);
  GenICam::gcstring_vector names;
  CNode* root = Find("Root");
  if (!root || root->Type() != EFeatureType::Category) return names;
  std::vector<CNode*> nodes;
  std::vector<char> seen(m_order.size(), 0);
  CollectFeatures(root, nodes, seen);
  for (CNode* n : nodes) names.push_back(n->Name());
  return names;
}

// path holds just the categories above node, so a category reached by two routes appears in both
// places, unlike in CollectFeatures.
SCategoryNode CFeatureMap::Tree(CNode* node, std::vector<const CNode*>& path) {
  SCategoryNode out;
  out.Name = node->Name();
  out.Type = node->Type();
  if (node->Type() != EFeatureType::Category) return out;
  // A category that contains itself comes out as a leaf where it repeats, and so does one with
  // more than 64 categories above it. Both end the recursion.
  if (std::find(path.begin(), path.end(), node) != path.end() || path.size() > 64) return out;
  path.push_back(node);
  for (const SRef& f : static_cast<CCategoryNode*>(node)->Features())
    if (f.node) out.Children.push_back(Tree(f.node, path));
  path.pop_back();
  return out;
}

SCategoryNode CFeatureMap::GetCategoryTree(const GenICam::gcstring& category) {
  Guard lock(m_lock);
  const GenICam::gcstring name = category.empty() ? GenICam::gcstring("Root") : category;
  // A missing category throws AccessException here, the default Root included, and a node of
  // another type throws LogicalErrorException.
  CNode& n = Get(name);
  std::vector<const CNode*> path;
  return Tree(&Is(n, EFeatureType::Category), path);
}

bool CFeatureMap::HasFeature(const GenICam::gcstring& name) {
  Guard lock(m_lock);
  if (m_last && SameName(m_last->Name(), name)) return true;
  CNode* n = Find(name);
  // Remembered so that the type or value call that usually follows finds the node at once. A miss
  // leaves m_last as it was.
  if (n) m_last = n;
  return n != nullptr;
}

// An unknown name throws, but later evaluation errors do not: the access mode, the range and the
// entries are each guarded on their own. A camera that does not answer therefore still yields the
// names, texts and type from the description.
SFeatureInfo CFeatureMap::Describe(const GenICam::gcstring& name) {
  Guard lock(m_lock);
  CNode& n = Get(name);
  SFeatureInfo info;
  info.Name = n.Name();
  info.NodeType = n.NodeType();
  info.Type = n.Type();
  info.Visibility = n.Visibility();
  info.DisplayName = n.DisplayName();
  info.Description = n.Description();
  info.ToolTip = n.ToolTip();
  info.Unit = n.Unit();
  info.Representation = n.Representation();
  info.DisplayNotation = n.DisplayNotation();
  info.DisplayPrecision = n.DisplayPrecision();
  info.Streamable = n.Streamable();
  info.PollingTime = n.PollingTime();
  if (const CNode* alias = n.Alias()) info.Alias = alias->Name();
  try {
    info.AccessMode = n.GetAccessMode();
  } catch (const GenICam::GenericException& e) {
    info.AccessMode = EAccessMode::NA;
    // A failure while reading the range below replaces this text.
    info.RangeError = e.GetDescription();
  }
  info.AccessReason = n.AccessReason();
  try {
    if (n.Type() == EFeatureType::Integer) {
      info.IntMin = n.GetIntMin();
      info.IntMax = n.GetIntMax();
      info.IntInc = n.GetIntInc();
      // Set after the last read, so HasRange stays false when one of the limits cannot be
      // evaluated, even if earlier fields were already filled.
      info.HasRange = true;
    } else if (n.Type() == EFeatureType::Float) {
      info.FloatMin = n.GetFloatMin();
      info.FloatMax = n.GetFloatMax();
      info.FloatHasInc = n.HasFloatInc();
      info.FloatInc = info.FloatHasInc ? n.GetFloatInc() : 0;
      info.HasRange = true;
    }
  } catch (const GenICam::GenericException& e) {
    info.HasRange = false;
    info.RangeError = e.GetDescription();
  }
  if (auto* en = dynamic_cast<CEnumerationNode*>(&n)) {
    for (CEnumEntryNode* e : en->Entries()) {
      SEnumEntryInfo entry;
      entry.Symbolic = e->Symbolic();
      entry.Name = e->Name();
      entry.DisplayName = e->DisplayName();
      entry.Value = e->EntryValue();
      entry.NumericValue = e->NumericValue();
      entry.Visibility = e->Visibility();
      // Guarded per entry, so one whose mode cannot be evaluated is shown as neither implemented
      // nor available, without losing the rest.
      try {
        const EAccessMode mode = e->GetAccessMode();
        entry.IsImplemented = mode != EAccessMode::NI;
        entry.IsAvailable = IsReadable(mode);
      } catch (const GenICam::GenericException&) {
        entry.IsImplemented = entry.IsAvailable = false;
      }
      info.Entries.push_back(std::move(entry));
    }
  }
  for (const SRef& s : n.Selected()) info.Selected.push_back(s.name);
  for (const CNode* s : n.Selecting()) info.Selecting.push_back(s->Name());
  if (auto* c = dynamic_cast<CCategoryNode*>(&n))
    for (const SRef& f : c->Features()) info.Children.push_back(f.name);
  return info;
}

EFeatureType CFeatureMap::GetType(const GenICam::gcstring& name) {
  Guard lock(m_lock);
  return Get(name).Type();
}

EAccessMode CFeatureMap::GetAccessMode(const GenICam::gcstring& name) {
  Guard lock(m_lock);
  return Get(name).GetAccessMode();
}

// The typed calls from here on share one pattern: lock, look up, check the type, delegate. An
// unknown name throws AccessException and a wrong type LogicalErrorException, both before a value
// is read or written. Types are not converted: asking an enumeration for its integer takes
// GetEnumerationValue, as GetInteger refuses it.
int64_t CFeatureMap::GetInteger(const GenICam::gcstring& name) {
  Guard lock(m_lock);
  return Is(Get(name), EFeatureType::Integer).GetInt();
}

void CFeatureMap::SetInteger(const GenICam::gcstring& name, int64_t value) {
  Guard lock(m_lock);
  Is(Get(name), EFeatureType::Integer).SetInt(value);
}

double CFeatureMap::GetFloat(const GenICam::gcstring& name) {
  Guard lock(m_lock);
  return Is(Get(name), EFeatureType::Float).GetFloat();
}

void CFeatureMap::SetFloat(const GenICam::gcstring& name, double value) {
  Guard lock(m_lock);
  Is(Get(name), EFeatureType::Float).SetFloat(value);
}

GenICam::gcstring CFeatureMap::GetEnumeration(const GenICam::gcstring& name) {
  Guard lock(m_lock);
  return As<CEnumerationNode>(Get(name), EFeatureType::Enumeration).GetStr();
}

int64_t CFeatureMap::GetEnumerationValue(const GenICam::gcstring& name) {
  Guard lock(m_lock);
  return As<CEnumerationNode>(Get(name), EFeatureType::Enumeration).GetInt();
}

void CFeatureMap::SetEnumeration(const GenICam::gcstring& name, const GenICam::gcstring& symbolic) {
  Guard lock(m_lock);
  As<CEnumerationNode>(Get(name), EFeatureType::Enumeration).SetStr(symbolic);
}

void CFeatureMap::SetEnumerationValue(const GenICam::gcstring& name, int64_t value) {
  Guard lock(m_lock);
  As<CEnumerationNode>(Get(name), EFeatureType::Enumeration).SetInt(value);
}

bool CFeatureMap::GetBoolean(const GenICam::gcstring& name) {
  Guard lock(m_lock);
  return As<CBooleanNode>(Get(name), EFeatureType::Boolean).GetBool();
}

void CFeatureMap::SetBoolean(const GenICam::gcstring& name, bool value) {
  Guard lock(m_lock);
  As<CBooleanNode>(Get(name), EFeatureType::Boolean).SetBool(value);
}

GenICam::gcstring CFeatureMap::GetString(const GenICam::gcstring& name) {
  Guard lock(m_lock);
  return Is(Get(name), EFeatureType::String).GetStr();
}

void CFeatureMap::SetString(const GenICam::gcstring& name, const GenICam::gcstring& value) {
  Guard lock(m_lock);
  Is(Get(name), EFeatureType::String).SetStr(value);
}

// Writes the command and returns without waiting for it to finish. A caller polls IsDone, which
// reads the value afresh instead of from the cache.
void CFeatureMap::Execute(const GenICam::gcstring& name) {
  Guard lock(m_lock);
  As<CCommandNode>(Get(name), EFeatureType::Command).Execute();
}

bool CFeatureMap::IsDone(const GenICam::gcstring& name) {
  Guard lock(m_lock);
  return As<CCommandNode>(Get(name), EFeatureType::Command).IsDone();
}

std::vector<uint8_t> CFeatureMap::GetRegister(const GenICam::gcstring& name) {
  Guard lock(m_lock);
  // A named StructReg can be read as a whole here, since BuildNode also makes a CRegisterNode of
  // it.
  return As<CRegisterNode>(Get(name), EFeatureType::Register).GetBytes();
}

void CFeatureMap::SetRegister(const GenICam::gcstring& name, const std::vector<uint8_t>& bytes) {
  Guard lock(m_lock);
  As<CRegisterNode>(Get(name), EFeatureType::Register).SetBytes(bytes);
}

// No type check, because the node class decides on its text. This is the form FromText
// understands: a boolean gives "1" here but "true" from GetDisplayText.
GenICam::gcstring CFeatureMap::GetAsText(const GenICam::gcstring& name) {
  Guard lock(m_lock);
  return Get(name).ToText();
}

void CFeatureMap::SetFromText(const GenICam::gcstring& name, const GenICam::gcstring& text) {
  Guard lock(m_lock);
  Get(name).FromText(text);
}

GenICam::gcstring CFeatureMap::GetDisplayText(const GenICam::gcstring& name) {
  Guard lock(m_lock);
  return Get(name).DisplayText();
}

// Drops register caches and access modes for the whole map, but does not call Changed on the nodes
// as Invalidate does for one.
void CFeatureMap::InvalidateAll() {
  Guard lock(m_lock);
  for (CRegisterBase* r : m_registers) r->ForgetCache();
  ResetModes();
}

void CFeatureMap::Invalidate(const GenICam::gcstring& name) {
  Guard lock(m_lock);
  CNode& n = Get(name);
  // The bytes behind a feature may be cached further down its value chain, so that chain is
  // dropped in addition to the node's own cache.
  n.DropCache();
  try {
    n.DropValueCache();
  } catch (const GenICam::GenericException&) {
    // A broken value chain caches nothing to drop.
  }
  n.Changed();
}

// Lists the streamable features in an order that a load can follow: first as the category tree
// reaches them, then the nodes outside it, with streamable selectors moved ahead of what they
// select.
std::vector<SStreamableFeature> CFeatureMap::GetStreamableFeatures() {
  Guard lock(m_lock);
  std::vector<CNode*> order;
  std::vector<char> seen(m_order.size(), 0);
  if (CNode* root = Find("Root")) CollectFeatures(root, order, seen);
  // Without this pass a streamable node that no category lists would be left out.
  for (CNode* n : m_order)
    if (!seen[n->Order()]) order.push_back(n);

  // The selectors of n, outermost first: the selectors of each selector come before it.
  const auto selectorsOf = [](CNode* n) {
    std::vector<CNode*> chain;
    std::vector<CNode*> work(n->Selecting().begin(), n->Selecting().end());
    std::vector<CNode*> ordered;
    // Walk outwards, then reverse: bounded by the node count, so loops end.
    for (size_t i = 0; i < work.size() && i < 256; ++i) {
      // In a selector loop the walk meets n or an earlier selector again; both are skipped and not
      // expanded. At most 256 entries are looked at in any case.
      if (std::find(ordered.begin(), ordered.end(), work[i]) != ordered.end() || work[i] == n) continue;
      ordered.push_back(work[i]);
      // Appending may move the storage of work, which is why the outer loop counts by index
      // instead of holding an iterator.
      for (CNode* s : work[i]->Selecting()) work.push_back(s);
    }
    // If Line selects n and Bank selects Line, ordered is Line, Bank, and reversing it puts Bank
    // first.
    chain.assign(ordered.rbegin(), ordered.rend());
    return chain;
  };

  std::vector<SStreamableFeature> out;
  std::vector<char> emitted(m_order.size(), 0);
  const auto emit = [&](CNode* n) {
    const size_t i = n->Order();
    // A selector shared by several features is listed once, ahead of the first of them.
    if (emitted[i]) return;
    emitted[i] = 1;
    SStreamableFeature f;
    f.Name = n->Name();
    // Selectors that are not streamable are named here too, although they get no item of their own
    // in the list.
    for (CNode* s : selectorsOf(n)) f.Selectors.push_back(s->Name());
    out.push_back(std::move(f));
  };
  for (CNode* n : order) {
    if (!n->Streamable()) continue;
    // Streamable selectors go first, so a load sets them before what they select.
    for (CNode* s : selectorsOf(n))
      if (s->Streamable() && s->Order() != kNoOrder) emit(s);
    emit(n);
  }
  return out;
}

}  // namespace GenApi
