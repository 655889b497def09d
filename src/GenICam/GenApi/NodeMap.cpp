#include "GenICam/GenApi/NodeMapImpl.h"

#include <cstring>

namespace GenApi {

namespace {

// The Port node through which the camera's register space is attached.
constexpr const char* kDevicePort = "Device";

bool IsRegisterType(const GenICam::gcstring& type) {
  static const char* const kTypes[] = {"IntReg", "MaskedIntReg", "FloatReg", "StringReg", "Register", "StructReg"};
  for (const char* t : kTypes)
    if (type == t) return true;
  return false;
}

}  // namespace

const GenICam::gcstring* SNode::GetValue(const char* key) const {
  for (const auto& kv : Values)
    if (kv.first == key) return &kv.second;
  return nullptr;
}

bool ParseInteger(const GenICam::gcstring& text, int64_t* value) {
  size_t i = 0, end = text.size();
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (i < end && blank(text[i])) ++i;
  while (end > i && blank(text[end - 1])) --end;
  bool negative = false;
  if (i < end && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  unsigned base = 10;
  if (end - i > 2 && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i == end) return false;
  uint64_t magnitude = 0;
  for (; i < end; ++i) {
    const char c = text[i];
    unsigned digit;
    if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
    else return false;
    if (magnitude > (UINT64_MAX - digit) / base) return false;
    magnitude = magnitude * base + digit;
  }
  // Hexadecimal may spell a full 64-bit pattern; decimal must fit the signed range.
  if (base == 10 && magnitude > (negative ? uint64_t{1} << 63 : uint64_t{INT64_MAX})) return false;
  const int64_t v = static_cast<int64_t>(magnitude);
  *value = negative ? static_cast<int64_t>(0 - magnitude) : v;
  return true;
}

std::atomic<size_t> CNodeMap::s_live{0};

CNodeMap::CNodeMap(const GenICam::gcstring& deviceName, std::unique_ptr<SDescription> description)
    : m_deviceName(deviceName), m_description(std::move(description)) {
  ++s_live;
}

const SNode* CNodeMap::GetNode(const GenICam::gcstring& name) const {
  const auto it = m_description->byName.find(name);
  return it == m_description->byName.end() ? nullptr : &m_description->nodes[it->second];
}

bool CNodeMap::Connect(IPort* pPort, const GenICam::gcstring& portName) {
  const SNode* node = GetNode(portName);
  if (!pPort || !node || node->Type != "Port") return false;
  m_ports[portName] = pPort;
  return true;
}

IPort* CNodeMap::GetPort(const GenICam::gcstring& portName) const {
  const auto it = m_ports.find(portName);
  return it == m_ports.end() ? nullptr : it->second;
}

int64_t CNodeMap::ResolveConstant(const GenICam::gcstring& registerName, const GenICam::gcstring& nodeName) const {
  const SNode* node = GetNode(nodeName);
  const GenICam::gcstring* text = node && node->Type == "Integer" ? node->GetValue("Value") : nullptr;
  int64_t value = 0;
  if (!text || !ParseInteger(*text, &value))
    GC_THROW_ACCESS("Register %s: %s is not an Integer node with a constant Value", registerName.c_str(),
                    nodeName.c_str());
  return value;
}

void CNodeMap::GetRegisterLocation(const GenICam::gcstring& name, int64_t* pAddress, int64_t* pLength) const {
  const SNode* node = GetNode(name);
  if (!node) GC_THROW_ACCESS("Node %s is not in the node map", name.c_str());
  if (!IsRegisterType(node->Type)) GC_THROW_ACCESS("Node %s is a %s, not a register", name.c_str(), node->Type.c_str());
  // Addresses add up: a register may carry several Address and pAddress entries. A pIndex needs a
  // value read from the camera, which this resolution does not do.
  uint64_t address = 0;
  bool haveAddress = false, haveLength = false;
  int64_t length = 0;
  for (const auto& kv : node->Values) {
    int64_t v = 0;
    if (kv.first == "Address") {
      if (!ParseInteger(kv.second, &v))
        GC_THROW_ACCESS("Register %s: Address \"%s\" is not a number", name.c_str(), kv.second.c_str());
      address += static_cast<uint64_t>(v);
      haveAddress = true;
    } else if (kv.first == "pAddress") {
      address += static_cast<uint64_t>(ResolveConstant(name, kv.second));
      haveAddress = true;
    } else if (kv.first == "IntSwissKnife" || kv.first == "pIndex") {
      GC_THROW_ACCESS("Register %s: its address depends on values of the camera", name.c_str());
    } else if (kv.first == "Length") {
      if (!ParseInteger(kv.second, &length))
        GC_THROW_ACCESS("Register %s: Length \"%s\" is not a number", name.c_str(), kv.second.c_str());
      haveLength = true;
    } else if (kv.first == "pLength") {
      length = ResolveConstant(name, kv.second);
      haveLength = true;
    }
  }
  // Chunk data and other ports have address spaces of their own.
  const GenICam::gcstring* port = node->GetValue("pPort");
  if (!port) GC_THROW_ACCESS("Register %s names no port", name.c_str());
  if (*port != kDevicePort)
    GC_THROW_ACCESS("Register %s is on the port %s, not %s: its address is no camera address", name.c_str(),
                    port->c_str(), kDevicePort);
  if (!haveAddress) GC_THROW_ACCESS("Register %s has no address", name.c_str());
  if (!haveLength || length <= 0) GC_THROW_ACCESS("Register %s has no valid length", name.c_str());
  *pAddress = static_cast<int64_t>(address);
  *pLength = length;
}

}  // namespace GenApi
