/*
 * Forwards register reads and writes to the attached IPort, and tells from the parsed ChunkID,
 * EventID and name whether an unattached port can be expected on this link at all.
 */
#include <cstdio>

#include "GenICam/GenApi/FeatureMap.h"
#include "GenICam/GenApi/NodeMapImpl.h"
#include "GenICam/GenApi/PortNode.h"

namespace GenApi {

bool CPortNode::ParseProperty(const SElement& p) {
  if (CNode::ParseProperty(p)) return true;
  if (Eq(p.Name, "ChunkID")) {
    int64_t id = 0;
    // Bare digits count as hexadecimal, so "10" becomes 16; text that already has its 0x fails the
    // first try and parses in the second. If both fail, m_chunkID stays as it was, -1 meaning no
    // chunk.
    if (ParseInteger("0x" + p.Text, &id) || ParseInteger(p.Text, &id)) m_chunkID = id;
    return true;
  }
  if (Eq(p.Name, "EventID")) {
    m_eventID = p.Text;
    return true;
  }
  return false;
}

bool CPortNode::OffTheLink() const {
  // An unattached Device port without chunk or event ID gives false: its registers keep their
  // access mode, and Read or Write throws until Attach.
  return !m_port && (m_chunkID >= 0 || !m_eventID.empty() || !Eq(m_name, "Device"));
}

std::string CPortNode::WhyOffTheLink() const {
  if (m_chunkID >= 0) {
    char id[32];
    std::snprintf(id, sizeof id, "%llX", static_cast<unsigned long long>(m_chunkID));
    return "its port " + m_name + " carries chunk data (ChunkID 0x" + id + "), which a serial link never delivers";
  }
  if (!m_eventID.empty())
    return "its port " + m_name + " carries event data (EventID " + m_eventID + "), which a serial link never delivers";
  return "its port " + m_name + " is not the camera's Device port, and a serial link attaches no other";
}

void CPortNode::Read(void* buffer, int64_t address, int64_t length) {
  if (m_map.PortsBlocked()) GC_THROW_ACCESS("Port %s: the value depends on the camera", m_name.c_str());
  if (!m_port)
    GC_THROW_ACCESS("Port %s is not attached: connect the node map (again after a port reset)", m_name.c_str());
  m_port->Read(buffer, address, length);
}

void CPortNode::Write(const void* buffer, int64_t address, int64_t length) {
  if (m_map.PortsBlocked()) GC_THROW_ACCESS("Port %s: the value depends on the camera", m_name.c_str());
  if (!m_port)
    GC_THROW_ACCESS("Port %s is not attached: connect the node map (again after a port reset)", m_name.c_str());
  m_port->Write(buffer, address, length);
}

}  // namespace GenApi
