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
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "DeviceControl/DeviceControl.h"
#include "DeviceControl/DeviceText.h"
#include "GenICam/Sha1.h"
#include "Log/Logger.h"
#include "Platform/Environment.h"
#include "Platform/FileSystem.h"

using brindle::devctl::SafePathComponent;
namespace fs = brindle::platform;

namespace {

constexpr const char* kXmlFile = "CDeviceControl::GetDeviceXmlFile";
constexpr const char* kGetXml = "CDeviceControl::GetGenICamXML";

// Temporary files of this process get distinct names; the process id keeps processes apart.
std::atomic<uint32_t> g_nTempSerial{0};

std::string TempSuffix() {
  return std::to_string(brindle::rt::CurrentProcessId()) + "-" + std::to_string(++g_nTempSerial);
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Creates dir with every missing parent. A leading empty level (the text starts with a separator)
// counts as present when the profile directory was known, and an error otherwise, so that an unknown
// profile never puts the cache at the root.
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

// Where the cache of one camera lives: the profile directory (the user's choice, links allowed) and
// the levels below it, which are shared and never followed when they are links.
struct CacheDir {
  std::string profile;
  bool rooted = false;  // the profile directory is known
  std::string levels[4];

  std::string Path(size_t depth = 4) const {
    std::string p = profile;
    for (size_t i = 0; i < depth; ++i) p += "\\" + levels[i];
    return p;
  }
};

enum class LevelCheck { kOk, kAbsent, kLink, kNotFolder };

// Checks (and with create, makes) each level below the profile. *where names the level that failed.
LevelCheck CheckCacheLevels(const CacheDir& cache, bool create, std::string* where) {
  if (create && !fs::IsDirectory(cache.profile.c_str()) && !CreateDirectories(cache.profile, cache.rooted)) {
    *where = cache.Path();
    return LevelCheck::kNotFolder;
  }
  for (size_t depth = 1; depth <= 4; ++depth) {
    *where = cache.Path(depth);
    const char* p = where->c_str();
    if (fs::IsLink(p)) return LevelCheck::kLink;
    if (fs::IsDirectory(p)) continue;
    if (!create) return fs::PathExists(p) ? LevelCheck::kNotFolder : LevelCheck::kAbsent;
    // Another process may make it at the same moment; what counts is a folder (not a link) now.
    if (!fs::MakeDirectory(p) && (!fs::IsDirectory(p) || fs::IsLink(p)))
      return fs::IsLink(p) ? LevelCheck::kLink : LevelCheck::kNotFolder;
  }
  return LevelCheck::kOk;
}

// Writes size bytes as a new file named prefix + a name of this process + suffix: never a file that
// exists, never through a link. A name someone else holds (planted, or left by a crash) is passed
// over for the next one. *path is the file written; false when none could be.
bool WriteNewFile(const std::string& prefix, const char* suffix, const uint8_t* data, uint32_t size,
                  std::string* path) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    *path = prefix + TempSuffix() + suffix;
    if (path->size() >= CDeviceControl::kPathSize) return false;
    fs::OpenError error = fs::OpenError::kNone;
    FILE* file = fs::OpenFile(path->c_str(), "wbx", true, &error);
    if (file == nullptr) {
      if (error == fs::OpenError::kExists || error == fs::OpenError::kLink) continue;
      return false;
    }
    const bool written = std::fwrite(data, 1, size, file) == size;
    const bool closed = std::fclose(file) == 0;
    if (written && closed) return true;
    fs::RemoveFile(path->c_str());
    return false;
  }
  return false;
}

constexpr size_t kXmlBufAlign = 32;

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

CAML_STATUS CDeviceControl::LoadDeviceXml(const char* pchSerialNumber, char* pchFilePath, bool readCache) {
  m_bXmlInCache = false;
  m_bXmlPrivateCopy = false;
  if (pchSerialNumber == nullptr || pchFilePath == nullptr || m_pXmlBuf == nullptr || m_CLPort == nullptr) {
    BRINDLE_LOG(LOG_LEVEL_ERROR, kXmlFile, m_chDevName, "Bad argument or no buffer.");
    return CAML_STATUS_NO_RESOURCE;
  }

  // The cache is used unless a check below rules it out; each reason gets one Warning.
  bool useCache = true;
  // One byte more than the path buffer, so that a value that does not fit is seen, not cut.
  char profile[kPathSize + 1] = {};
  CacheDir cache;
  cache.rooted = fs::AllUsersProfile(profile, sizeof(profile));
  if (!cache.rooted) profile[0] = '\0';
  cache.profile = profile;
  cache.levels[0] = "GenICam";
  cache.levels[1] = "xml";
  cache.levels[2] = "cache";
  cache.levels[3] = SafePathComponent(pchSerialNumber);
  const std::string dir = cache.Path();
  if (std::strlen(profile) >= kPathSize) {
    BRINDLE_LOG(LOG_LEVEL_WARNING, kXmlFile, m_chDevName,
                "ALLUSERSPROFILE is too long, Path = %s; the description is used without caching.", profile);
    useCache = false;
  } else if (dir.size() >= kPathSize) {
    BRINDLE_LOG(LOG_LEVEL_WARNING, kXmlFile, m_chDevName,
                "Cache path is too long, chFilePath = %s; the description is used without caching.", dir.c_str());
    useCache = false;
  }

  GenICam::gcstring_vector xmlIDs;
  m_CLPort->GetXMLIDs(xmlIDs);
  uint8_t expected[20] = {};
  const bool checkable = m_CLPort->GetXMLSha1(expected);

  // The first identifier with a cached file wins; without one the last identifier names the file.
  std::string filePath;
  bool cached = false;
  std::string where;
  if (useCache) {
    const LevelCheck levels = CheckCacheLevels(cache, false, &where);
    if (levels == LevelCheck::kLink || levels == LevelCheck::kNotFolder) {
      BRINDLE_LOG(
          LOG_LEVEL_WARNING, kXmlFile, m_chDevName,
          levels == LevelCheck::kLink
              ? "XML cache path %s is a link, which the cache never follows; the description is used without caching."
              : "XML cache folder %s is not a folder; the description is used without caching.",
          where.c_str());
      useCache = false;
    }
  }
  for (size_t i = 0; useCache && i < xmlIDs.size(); ++i) {
    filePath = dir + "\\" + SafePathComponent(xmlIDs[i]);
    if (filePath.size() >= kPathSize) {
      BRINDLE_LOG(LOG_LEVEL_WARNING, kXmlFile, m_chDevName,
                  "Cache path is too long, FileName = %s; the description is used without caching.", filePath.c_str());
      useCache = false;
    } else if (fs::IsLink(filePath.c_str())) {
      BRINDLE_LOG(
          LOG_LEVEL_WARNING, kXmlFile, m_chDevName,
          "XML cache path %s is a link, which the cache never follows; the description is used without caching.",
          filePath.c_str());
      useCache = false;
    } else if (fs::PathExists(filePath.c_str())) {
      cached = true;
      break;
    }
  }
  if (useCache && xmlIDs.empty()) useCache = false;  // nothing to name a cache file after

  if (useCache && cached && readCache) {
    // Whatever is wrong with it, the camera's file replaces it below.
    const char* damage = nullptr;
    fs::OpenError error = fs::OpenError::kNone;
    FILE* file = fs::OpenFile(filePath.c_str(), "rb", true, &error);
    if (file == nullptr) {
      damage = error == fs::OpenError::kNotRegular ? "is not a regular file"
               : error == fs::OpenError::kLink     ? "is a link"
                                                   : "cannot be opened";
    } else {
      const int64_t size = fs::FileSize(file);
      if (size < 0 || size > static_cast<int64_t>(kXmlMaxSize) || !ReserveXmlBuf(static_cast<size_t>(size))) {
        BRINDLE_LOG(LOG_LEVEL_WARNING, kXmlFile, m_chDevName,
                    "XML file size[%lld] exceeds the buffer[%u],FileName = %s", static_cast<long long>(size),
                    kXmlMaxSize, filePath.c_str());
        damage = "is larger than the buffer";
      } else if (std::fread(m_pXmlBuf, 1, static_cast<size_t>(size), file) != static_cast<size_t>(size)) {
        damage = "cannot be read";
      } else {
        m_nXmlLen = static_cast<uint32_t>(size);
        uint8_t digest[20];
        brindle::genicam::Sha1(m_pXmlBuf, m_nXmlLen, digest);
        if (checkable && std::memcmp(digest, expected, sizeof(digest)) != 0)
          damage = "does not match the SHA-1 the camera gives";
      }
      std::fclose(file);
    }
    if (damage == nullptr) {
      m_bXmlInCache = true;
      std::memcpy(pchFilePath, filePath.data(), filePath.size());
      return CAML_STATUS_OK;
    }
    m_nXmlLen = 0;
    BRINDLE_LOG(LOG_LEVEL_WARNING, kXmlFile, m_chDevName, "Cached XML file %s %s; it is fetched again.",
                filePath.c_str(), damage);
  }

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

  if (useCache) {
    const LevelCheck levels = CheckCacheLevels(cache, true, &where);
    std::string temp;
    if (levels == LevelCheck::kLink) {
      BRINDLE_LOG(
          LOG_LEVEL_WARNING, kXmlFile, m_chDevName,
          "XML cache path %s is a link, which the cache never follows; the description is used without caching.",
          where.c_str());
    } else if (levels != LevelCheck::kOk || !WriteNewFile(dir + "\\~", ".tmp", m_pXmlBuf, m_nXmlLen, &temp)) {
      BRINDLE_LOG(LOG_LEVEL_WARNING, kXmlFile, m_chDevName,
                  "XML cache folder %s cannot be written; the description is used without caching.", where.c_str());
    } else if (!fs::RenameReplacing(temp.c_str(), filePath.c_str())) {
      fs::RemoveFile(temp.c_str());
      BRINDLE_LOG(LOG_LEVEL_WARNING, kXmlFile, m_chDevName,
                  "XML cache file %s cannot be replaced; the description is used without caching.", filePath.c_str());
    } else if (readCache) {
      m_bXmlInCache = true;
      std::memcpy(pchFilePath, filePath.data(), filePath.size());
      return CAML_STATUS_OK;
    }
  }

  // A private copy for the node map, removed by the connect once the map is built. Also on the second
  // attempt after a cached file did not load: whatever else happens to the cache meanwhile (another
  // process replacing or someone removing the file), the map is built from the bytes fetched now.
  std::string privatePath;
  if (!WriteNewFile(fs::TempDirectory() + "\\brindle-xml-", ".xml", m_pXmlBuf, m_nXmlLen, &privatePath)) {
    BRINDLE_LOG(LOG_LEVEL_ERROR, kXmlFile, m_chDevName, "open file fail,FileName = %s", privatePath.c_str());
    return CAML_STATUS_NO_RESOURCE;
  }
  m_bXmlPrivateCopy = true;
  std::memcpy(pchFilePath, privatePath.data(), privatePath.size());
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
