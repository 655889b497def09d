// The camera's description file: read from the cache directory of its serial number when a file for
// one of its XML identifiers exists, else fetched from the camera and cached; handed out on request.
#include <cstdio>
#include <cstring>
#include <string>

#include "DeviceControl/DeviceControl.h"
#include "DeviceControl/DeviceText.h"
#include "Log/Logger.h"
#include "Platform/Environment.h"
#include "Platform/FileSystem.h"

using brindle::devctl::SafePathComponent;
namespace fs = brindle::platform;

namespace {

constexpr const char* kXmlFile = "CDeviceControl::GetDeviceXmlFile";
constexpr const char* kGetXml = "CDeviceControl::GetGenICamXML";

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Creates dir with every missing parent. A leading empty level (the text starts with a separator)
// is the file-system root when the profile directory was known, and an error otherwise, so that
// an unknown profile never puts the cache at the root.
bool CreateDirectories(const std::string& dir, bool rooted) {
  std::string work = dir;
  for (size_t i = 0; i < work.size(); ++i) {
    if (!IsSeparator(work[i])) continue;
    work[i] = '\0';
    const char* part = work.c_str();
    const bool root = *part == '\0' && rooted;
    if (!root && !fs::PathExists(part) && !fs::MakeDirectory(part) && !fs::IsDirectory(part)) return false;
    work[i] = '/';
  }
  // Another handle may have created it meanwhile; what counts is that it is a directory now.
  return fs::MakeDirectory(work.c_str()) || fs::IsDirectory(work.c_str());
}

}  // namespace

CAML_STATUS CDeviceControl::GetDeviceXmlFile(const char* pchSerialNumber, char* pchFilePath) {
  if (pchSerialNumber == nullptr || pchFilePath == nullptr || m_pXmlBuf == nullptr || m_CLPort == nullptr) {
    BRINDLE_LOG(LOG_LEVEL_ERROR, kXmlFile, m_chDevName, "Bad argument or no buffer.");
    return CAML_STATUS_NO_RESOURCE;
  }

  // One byte more than the path buffer, so that a value that does not fit is seen, not cut.
  char profile[kPathSize + 1] = {};
  if (!fs::AllUsersProfile(profile, sizeof(profile))) profile[0] = '\0';
  if (std::strlen(profile) >= kPathSize) {
    BRINDLE_LOG(LOG_LEVEL_ERROR, kXmlFile, m_chDevName, "ALLUSERSPROFILE is too long, Path = %s", profile);
    return CAML_STATUS_NO_RESOURCE;
  }
  const std::string dir = std::string(profile) + "\\GenICam\\xml\\cache\\" + SafePathComponent(pchSerialNumber);
  if (dir.size() >= kPathSize) {
    BRINDLE_LOG(LOG_LEVEL_ERROR, kXmlFile, m_chDevName, "Cache path is too long, chFilePath = %s", dir.c_str());
    return CAML_STATUS_NO_RESOURCE;
  }

  GenICam::gcstring_vector xmlIDs;
  m_CLPort->GetXMLIDs(xmlIDs);

  std::string filePath;  // stays empty when the camera reports no identifier
  bool cached = false;
  for (const GenICam::gcstring& xmlID : xmlIDs) {
    filePath = dir + "\\" + SafePathComponent(xmlID);
    if (filePath.size() >= kPathSize) {
      BRINDLE_LOG(LOG_LEVEL_ERROR, kXmlFile, m_chDevName, "Cache path is too long, FileName = %s", filePath.c_str());
      return CAML_STATUS_NO_RESOURCE;
    }
    if (fs::PathExists(filePath.c_str())) {
      cached = true;
      break;
    }
  }

  if (cached) {
    // A directory of that name does not open (a failed open, as on Windows).
    FILE* file = fs::OpenFile(filePath.c_str(), "rb");
    if (file == nullptr) {
      BRINDLE_LOG(LOG_LEVEL_ERROR, kXmlFile, m_chDevName, "open file fail,FileName = %s", filePath.c_str());
      return CAML_STATUS_NO_RESOURCE;
    }
    const int64_t size = fs::FileSize(file);
    if (size < 0 || size > static_cast<int64_t>(kXmlBufSize)) {
      std::fclose(file);
      BRINDLE_LOG(LOG_LEVEL_ERROR, kXmlFile, m_chDevName, "XML file size[%lld] exceeds the buffer[%u],FileName = %s",
                  static_cast<long long>(size), kXmlBufSize, filePath.c_str());
      return CAML_STATUS_NO_RESOURCE;
    }
    const size_t got = std::fread(m_pXmlBuf, 1, static_cast<size_t>(size), file);
    std::fclose(file);
    if (got != static_cast<size_t>(size)) {
      m_nXmlLen = 0;
      BRINDLE_LOG(LOG_LEVEL_ERROR, kXmlFile, m_chDevName, "read file fail,FileName = %s", filePath.c_str());
      return CAML_STATUS_NO_RESOURCE;
    }
    m_nXmlLen = static_cast<uint32_t>(size);
  } else {
    const GenICam::gcstring xml = m_CLPort->GetXML(false);
    const size_t len = std::strlen(xml.c_str());  // up to the first zero byte
    if (len > kXmlBufSize) {
      BRINDLE_LOG(LOG_LEVEL_ERROR, kXmlFile, m_chDevName, "XML len[%llu] exceeds the buffer[%u].",
                  static_cast<unsigned long long>(len), kXmlBufSize);
      return CAML_STATUS_NO_RESOURCE;
    }
    std::memcpy(m_pXmlBuf, xml.data(), len);
    m_nXmlLen = static_cast<uint32_t>(len);

    if (!fs::PathExists(dir.c_str()) && !CreateDirectories(dir, profile[0] != '\0')) {
      BRINDLE_LOG(LOG_LEVEL_ERROR, kXmlFile, m_chDevName, "CreatDir fail,chFilePath = %s", dir.c_str());
      return CAML_STATUS_NO_RESOURCE;
    }
    // The file of the last identifier in the list (none: the empty path, which cannot be opened).
    FILE* file = fs::OpenFile(filePath.c_str(), "wb+");
    if (file == nullptr) {
      BRINDLE_LOG(LOG_LEVEL_ERROR, kXmlFile, m_chDevName, "open file fail,FileName = %s", filePath.c_str());
      return CAML_STATUS_NO_RESOURCE;
    }
    const bool written = std::fwrite(m_pXmlBuf, 1, m_nXmlLen, file) == m_nXmlLen;
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
      // A cut file would be read as the camera's description by every later connect.
      fs::RemoveFile(filePath.c_str());
      BRINDLE_LOG(LOG_LEVEL_ERROR, kXmlFile, m_chDevName, "write file fail,FileName = %s", filePath.c_str());
      return CAML_STATUS_NO_RESOURCE;
    }
  }

  std::memcpy(pchFilePath, filePath.data(), filePath.size());
  return CAML_STATUS_OK;
}

CAML_STATUS CDeviceControl::GetGenICamXML(void* pData, uint32_t nDataSize, uint32_t* pnDataLen) {
  if (pData == nullptr || pnDataLen == nullptr) {
    BRINDLE_LOG(LOG_LEVEL_ERROR, kGetXml, m_chDevName, "Data is NULL.");
    return CAML_STATUS_BAD_PARAMETER;
  }
  if (nDataSize < m_nXmlLen) {
    BRINDLE_LOG(LOG_LEVEL_ERROR, kGetXml, m_chDevName, "Data size[%d] is less than XML len[%d].",
                static_cast<int>(nDataSize), static_cast<int>(m_nXmlLen));
    return CAML_STATUS_BUFFER_TOO_SMALL;
  }
  if (m_nXmlLen > 0 && m_pXmlBuf != nullptr) std::memcpy(pData, m_pXmlBuf, m_nXmlLen);
  *pnDataLen = m_pXmlBuf != nullptr ? m_nXmlLen : 0;
  return CAML_STATUS_OK;
}
