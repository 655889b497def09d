// The camera's description file: read from the cache directory of its serial number when a file for
// one of its XML identifiers exists and is sound, else fetched from the camera and cached; handed
// out on request.
//
// The cache folder is shared by every process and user of the machine, so a cached file is never
// trusted as it stands: it must be a regular file reached without links, match the manifest's SHA-1
// when the camera gives one, and load (checked by the connect). A new file is written under a
// temporary name in the same folder and renamed into place, so that a reader sees the old file or
// the new one and never part of one. No cache problem blocks a connect: the fetched description is
// then used from a private temporary file (removed once the node map is built).
#include <cstdio>
#include <cstring>
#include <string>

#include "DeviceControl/DeviceControl.h"
#include "DeviceControl/CacheFolder.h"
#include "DeviceControl/DeviceText.h"
#include "DeviceControl/FastLink.h"
#include "GenICam/Sha1.h"
#include "Log/Logger.h"
#include "Platform/Environment.h"
#include "Platform/FileSystem.h"

using brindle::devctl::CacheDir;
using brindle::devctl::CheckCacheLevels;
using brindle::devctl::LevelCheck;
using brindle::devctl::SafePathComponent;
using brindle::devctl::WriteNewFile;
namespace fs = brindle::platform;

namespace {

constexpr const char* kXmlFile = "CDeviceControl::GetDeviceXmlFile";
constexpr const char* kGetXml = "CDeviceControl::GetGenICamXML";

constexpr size_t kXmlBufAlign = 32;

// What the cache offers one connect: the camera's folder, whether the cache may be used at all,
// and the cached file found (or the name a new one gets: the last identifier's).
struct CachePlan {
  CacheDir cache;
  std::string dir;
  std::string filePath;
  bool useCache = true;
  bool cached = false;
};

void WarnLink(const char* devName, const std::string& path) {
  BRINDLE_LOG(LOG_LEVEL_WARNING, kXmlFile, devName,
              "XML cache path %s is a link, which the cache never follows; the description is used without caching.",
              path.c_str());
}

// The camera's folder below the profile directory, and whether paths under it fit.
CachePlan PlanCacheFolder(const char* devName, const char* pchSerialNumber) {
  CachePlan plan;
  // One byte more than the path buffer, so that a value that does not fit is seen, not cut.
  char profile[CDeviceControl::kPathSize + 1] = {};
  plan.cache.rooted = fs::AllUsersProfile(profile, sizeof(profile));
  if (!plan.cache.rooted) profile[0] = '\0';
  plan.cache.profile = profile;
  plan.cache.levels[0] = "GenICam";
  plan.cache.levels[1] = "xml";
  plan.cache.levels[2] = "cache";
  plan.cache.levels[3] = SafePathComponent(pchSerialNumber);
  plan.dir = plan.cache.Path();
  if (std::strlen(profile) >= CDeviceControl::kPathSize) {
    BRINDLE_LOG(LOG_LEVEL_WARNING, kXmlFile, devName,
                "ALLUSERSPROFILE is too long, Path = %s; the description is used without caching.", profile);
    plan.useCache = false;
  } else if (plan.dir.size() >= CDeviceControl::kPathSize) {
    BRINDLE_LOG(LOG_LEVEL_WARNING, kXmlFile, devName,
                "Cache path is too long, chFilePath = %s; the description is used without caching.", plan.dir.c_str());
    plan.useCache = false;
  }
  return plan;
}

// Checks the folder levels as they are and looks for a cached file: the first identifier with one
// wins. Each reason that rules the cache out gets one Warning.
void FindCachedFile(const char* devName, const GenICam::gcstring_vector& xmlIDs, CachePlan& plan) {
  if (plan.useCache) {
    std::string where;
    const LevelCheck levels = CheckCacheLevels(plan.cache, false, &where);
    if (levels == LevelCheck::kLink) {
      WarnLink(devName, where);
      plan.useCache = false;
    } else if (levels == LevelCheck::kNotFolder) {
      BRINDLE_LOG(LOG_LEVEL_WARNING, kXmlFile, devName,
                  "XML cache folder %s is not a folder; the description is used without caching.", where.c_str());
      plan.useCache = false;
    }
  }
  for (size_t i = 0; plan.useCache && i < xmlIDs.size(); ++i) {
    plan.filePath = plan.dir + "\\" + SafePathComponent(xmlIDs[i]);
    if (plan.filePath.size() >= CDeviceControl::kPathSize) {
      BRINDLE_LOG(LOG_LEVEL_WARNING, kXmlFile, devName,
                  "Cache path is too long, FileName = %s; the description is used without caching.",
                  plan.filePath.c_str());
      plan.useCache = false;
    } else if (fs::IsLink(plan.filePath.c_str())) {
      WarnLink(devName, plan.filePath);
      plan.useCache = false;
    } else if (fs::PathExists(plan.filePath.c_str())) {
      plan.cached = true;
      break;
    }
  }
  if (plan.useCache && xmlIDs.empty()) plan.useCache = false;  // nothing to name a cache file after
}

// Puts len bytes into the cache folder under the plan's file name: written under a temporary name,
// then renamed into place. False (with its Warning) when the cache cannot take it.
bool StoreInCache(const char* devName, const CachePlan& plan, const uint8_t* data, uint32_t len) {
  std::string where;
  const LevelCheck levels = CheckCacheLevels(plan.cache, true, &where);
  std::string temp;
  if (levels == LevelCheck::kLink) {
    WarnLink(devName, where);
    return false;
  }
  if (levels != LevelCheck::kOk || !WriteNewFile(plan.dir + "\\~", ".tmp", data, len, &temp)) {
    BRINDLE_LOG(LOG_LEVEL_WARNING, kXmlFile, devName,
                "XML cache folder %s cannot be written; the description is used without caching.", where.c_str());
    return false;
  }
  if (!fs::RenameReplacing(temp.c_str(), plan.filePath.c_str())) {
    fs::RemoveFile(temp.c_str());
    BRINDLE_LOG(LOG_LEVEL_WARNING, kXmlFile, devName,
                "XML cache file %s cannot be replaced; the description is used without caching.",
                plan.filePath.c_str());
    return false;
  }
  return true;
}

void NamePath(char* pchFilePath, const std::string& path) { std::memcpy(pchFilePath, path.data(), path.size()); }

}  // namespace

bool CDeviceControl::ReserveXmlBuf(size_t size) {
  if (size <= m_nXmlBufCap) return true;
  if (size > kXmlMaxSize) return false;
  auto* bigger = static_cast<uint8_t*>(brindle::rt::AlignedAlloc(size, kXmlBufAlign));
  if (bigger == nullptr) return false;
  brindle::rt::AlignedFree(m_pXmlBuf);
  m_pXmlBuf = bigger;
  m_nXmlBufCap = static_cast<uint32_t>(size);
  m_nXmlLen = 0;
  return true;
}

CAML_STATUS CDeviceControl::GetDeviceXmlFile(const char* pchSerialNumber, char* pchFilePath) {
  return LoadDeviceXml(pchSerialNumber, pchFilePath, true);
}

const char* CDeviceControl::ReadCachedXml(const char* pchPath, const uint8_t* pExpectedSha1) {
  fs::OpenError error = fs::OpenError::kNone;
  FILE* file = fs::OpenFile(pchPath, "rb", true, &error);
  if (file == nullptr) {
    return error == fs::OpenError::kNotRegular ? "is not a regular file"
           : error == fs::OpenError::kLink     ? "is a link"
                                               : "cannot be opened";
  }
  const char* damage = nullptr;
  const int64_t size = fs::FileSize(file);
  if (size < 0 || size > static_cast<int64_t>(kXmlMaxSize) || !ReserveXmlBuf(static_cast<size_t>(size))) {
    BRINDLE_LOG(LOG_LEVEL_WARNING, kXmlFile, m_chDevName, "XML file size[%lld] exceeds the buffer[%u],FileName = %s",
                static_cast<long long>(size), kXmlMaxSize, pchPath);
    damage = "is larger than the buffer";
  } else if (std::fread(m_pXmlBuf, 1, static_cast<size_t>(size), file) != static_cast<size_t>(size)) {
    damage = "cannot be read";
  } else {
    m_nXmlLen = static_cast<uint32_t>(size);
    uint8_t digest[20];
    brindle::genicam::Sha1(m_pXmlBuf, m_nXmlLen, digest);
    if (pExpectedSha1 != nullptr && std::memcmp(digest, pExpectedSha1, sizeof(digest)) != 0)
      damage = "does not match the SHA-1 the camera gives";
  }
  std::fclose(file);
  return damage;
}

CAML_STATUS CDeviceControl::FetchXmlFromCamera() {
  const GenICam::gcstring xml = m_CLPort->GetXML(false);
  // Up to the first zero byte: a camera may pad its file. A zipped file arrives inflated.
  const size_t len = std::strlen(xml.c_str());
  if (len > kXmlMaxSize || !ReserveXmlBuf(len)) {
    BRINDLE_LOG(LOG_LEVEL_ERROR, kXmlFile, m_chDevName, "XML len[%llu] exceeds the buffer[%u].",
                static_cast<unsigned long long>(len), kXmlMaxSize);
    return CAML_STATUS_NO_RESOURCE;
  }
  std::memcpy(m_pXmlBuf, xml.data(), len);
  m_nXmlLen = static_cast<uint32_t>(len);
  return CAML_STATUS_OK;
}

CAML_STATUS CDeviceControl::LoadDeviceXml(const char* pchSerialNumber, char* pchFilePath, bool readCache) {
  m_bXmlInCache = false;
  m_bXmlPrivateCopy = false;
  if (pchSerialNumber == nullptr || pchFilePath == nullptr || m_pXmlBuf == nullptr || m_CLPort == nullptr) {
    BRINDLE_LOG(LOG_LEVEL_ERROR, kXmlFile, m_chDevName, "Bad argument or no buffer.");
    return CAML_STATUS_NO_RESOURCE;
  }

  // 1. The folders, and a cached file of one of the camera's identifiers.
  CachePlan plan = PlanCacheFolder(m_chDevName, pchSerialNumber);
  GenICam::gcstring_vector xmlIDs;
  m_CLPort->GetXMLIDs(xmlIDs);
  uint8_t expected[20] = {};
  const bool checkable = m_CLPort->GetXMLSha1(expected);
  FindCachedFile(m_chDevName, xmlIDs, plan);

  // 2. A sound cached file is used as it is; whatever is wrong with it, the camera's file replaces it.
  if (plan.useCache && plan.cached && readCache) {
    const char* damage = ReadCachedXml(plan.filePath.c_str(), checkable ? expected : nullptr);
    if (damage == nullptr) {
      m_pProgress->SetFromCache(true);
      m_bXmlInCache = true;
      NamePath(pchFilePath, plan.filePath);
      return CAML_STATUS_OK;
    }
    m_nXmlLen = 0;
    BRINDLE_LOG(LOG_LEVEL_WARNING, kXmlFile, m_chDevName, "Cached XML file %s %s; it is fetched again.",
                plan.filePath.c_str(), damage);
  }

  // 3. The camera's file (at the fastest common rate when fast transfers are on), written into the cache.
  CAML_STATUS fetched = CAML_STATUS_OK;
  m_pProgress->SetPhase(brindle::devctl::CConnectProgress::kDescription);
  {
    brindle::devctl::CFastLink fast(*this, "description download");
    fetched = FetchXmlFromCamera();
  }
  if (fetched != CAML_STATUS_OK) return fetched;
  if (plan.useCache && StoreInCache(m_chDevName, plan, m_pXmlBuf, m_nXmlLen) && readCache) {
    m_bXmlInCache = true;
    NamePath(pchFilePath, plan.filePath);
    return CAML_STATUS_OK;
  }

  // 4. A private copy for the node map, removed by the connect once the map is built. Also on the
  // second attempt after a cached file did not load: whatever else happens to the cache meanwhile
  // (another process replacing or someone removing the file), the map is built from the bytes
  // fetched now.
  std::string privatePath;
  if (!WriteNewFile(fs::TempDirectory() + "\\brindle-xml-", ".xml", m_pXmlBuf, m_nXmlLen, &privatePath)) {
    BRINDLE_LOG(LOG_LEVEL_ERROR, kXmlFile, m_chDevName, "open file fail,FileName = %s", privatePath.c_str());
    return CAML_STATUS_NO_RESOURCE;
  }
  m_bXmlPrivateCopy = true;
  NamePath(pchFilePath, privatePath);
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
