/*
 * Splits a device identifier at its # signs into seven stored fields and joins them in the same
 * order, so a seven-field text comes back unchanged.
 */
#include "GenICam/CLProtocol/CCLPort.h"

namespace CLProtocol {

bool CDeviceID::FromString(const GenICam::gcstring& deviceID) {
  GenICam::gcstring_vector fields;
  size_t start = 0;
  for (;;) {
    const size_t end = deviceID.find('#', start);
    fields.push_back(deviceID.substr(start, end == GenICam::gcstring::npos ? GenICam::gcstring::npos : end - start));
    // An eighth field ends the loop: the count is already wrong, so a long run of # signs is not
    // split to its end.
    if (end == GenICam::gcstring::npos || fields.size() > 7) break;
    start = end + 1;
  }
  if (fields.size() != 7) {
    *this = CDeviceID();
    return false;
  }
  m_directory = fields[0];
  m_module = fields[1];
  m_manufacturer = fields[2];
  m_family = fields[3];
  m_model = fields[4];
  m_version = fields[5];
  m_serial = fields[6];
  bool ok = !m_module.empty();
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].size() > kMaxFieldLength) ok = false;
    // Fields from index 2 on describe the camera and must be filled; the directory, index 0, may
    // be empty.
    if (i >= 2 && fields[i].empty()) ok = false;
  }
  return ok;
}

GenICam::gcstring CDeviceID::ToString() const {
  return m_directory + "#" + m_module + "#" + m_manufacturer + "#" + m_family + "#" + m_model + "#" + m_version + "#" +
         m_serial;
}

}  // namespace CLProtocol
