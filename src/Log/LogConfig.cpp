// The configuration operations of the logger, and the writer thread's reload of the file.
#include "Log/LogConfig.h"

#include <cstdlib>
#include <cstring>

#include "Log/LogSink.h"
#include "Log/Logger.h"
#include "Platform/Environment.h"
#include "Platform/FileSystem.h"

using brindle::rt::CLockGuard;

namespace brindle::log {

bool ReadIniNumber(const char* iniPath, const char* section, const char* key, long* value) {
  char text[16] = {};
  brindle::platform::GetPrivateProfileStr(section, key, "", text, sizeof text, iniPath);
  if (text[0] == '\0') return false;
  *value = std::strtol(text, nullptr, 10);
  return true;
}

}  // namespace brindle::log

namespace {

using brindle::log::InRange;
using brindle::log::ReadIniNumber;

constexpr long kMaxLevel = 7;
constexpr long kMinFileSize = 10, kMaxFileSize = 200;
constexpr long kMinFileNum = 2, kMaxFileNum = 10;

bool FitsField(const char* text, size_t minLength, size_t maxLength) {
  if (text == nullptr) return false;
  const size_t n = std::strlen(text);
  return n >= minLength && n <= maxLength;
}

void Store(char* field, size_t size, const char* text) {
  const size_t n = std::strlen(text);
  const size_t k = n < size - 1 ? n : size - 1;
  std::memcpy(field, text, k);
  field[k] = '\0';
}

}  // namespace

int32_t CLogger::SetNames(const char* directory, const char* baseName) {
  CLockGuard lock(m_csLock);
  if (m_bStarted) return LOG_RESULT_RUNNING;
  if (!FitsField(directory, 1, sizeof m_chLogDir - 1) || !FitsField(baseName, 1, sizeof m_chBaseName - 1))
    return LOG_RESULT_BAD_ARGUMENT;
  Store(m_chLogDir, sizeof m_chLogDir, directory);
  Store(m_chBaseName, sizeof m_chBaseName, baseName);
  return LOG_RESULT_OK;
}

int32_t CLogger::SetModuleName(const char* name) {
  CLockGuard lock(m_csLock);
  if (m_bStarted) return LOG_RESULT_RUNNING;
  if (!FitsField(name, 0, sizeof m_chModuleName - 1)) return LOG_RESULT_BAD_ARGUMENT;
  Store(m_chModuleName, sizeof m_chModuleName, name);
  return LOG_RESULT_OK;
}

int32_t CLogger::SetLinkMode(uint32_t mode) {
  CLockGuard lock(m_csLock);
  if (m_bStarted) return LOG_RESULT_RUNNING;
  m_nLinkMode = mode;
  return LOG_RESULT_OK;
}

int32_t CLogger::RegisterLevelCallBack(LogLevelCallBack callback, const char* key, void* context) {
  if (callback == nullptr || !FitsField(key, 0, sizeof m_chLevelKey - 1)) return LOG_RESULT_BAD_ARGUMENT;
  CLockGuard lock(m_csLock);
  m_pfnLevelCallBack = callback;
  Store(m_chLevelKey, sizeof m_chLevelKey, key);
  m_pCallBackContext = context;
  return LOG_RESULT_OK;
}

int32_t CLogger::LoadConfig(const char* iniPath) {
  if (iniPath == nullptr || !brindle::platform::PathExists(iniPath) || brindle::platform::IsDirectory(iniPath))
    return LOG_RESULT_BAD_ARGUMENT;
  long level = 0, size = 0, count = 0;
  const bool haveLevel = ReadIniNumber(iniPath, brindle::log::kSectionLevel, brindle::log::kKeyLogLevel, &level);
  // An absent size or count reads as 0, which is out of range.
  if (!ReadIniNumber(iniPath, brindle::log::kSectionFile, brindle::log::kKeyFileSize, &size)) size = 0;
  if (!ReadIniNumber(iniPath, brindle::log::kSectionFile, brindle::log::kKeyFileNum, &count)) count = 0;
  CLockGuard lock(m_csLock);
  if (haveLevel && InRange(level, 0, kMaxLevel)) m_nLevel = static_cast<uint32_t>(level);
  if (InRange(size, kMinFileSize, kMaxFileSize)) m_nFileSize = static_cast<uint32_t>(size);
  if (InRange(count, kMinFileNum, kMaxFileNum)) m_nFileCount = static_cast<uint32_t>(count);
  if (std::strlen(iniPath) > sizeof m_chIniPath - 1) return LOG_RESULT_BAD_ARGUMENT;
  Store(m_chIniPath, sizeof m_chIniPath, iniPath);
  if (m_pSink != nullptr) {
    m_pSink->SetFileSize(static_cast<int32_t>(m_nFileSize));
    m_pSink->SetFileCount(static_cast<int32_t>(m_nFileCount));
  }
  return LOG_RESULT_OK;
}

int32_t CLogSink::ReloadConfig() {
  if (m_chIniPath[0] == '\0' || !brindle::platform::PathExists(m_chIniPath)) return LOG_RESULT_BAD_ARGUMENT;
  long value = 0;
  if (ReadIniNumber(m_chIniPath, brindle::log::kSectionLevel, brindle::log::kKeyLogLevel, &value) &&
      InRange(value, 0, kMaxLevel))
    m_nLevel.store(static_cast<uint32_t>(value), std::memory_order_relaxed);
  if (m_chLevelKey[0] != '\0' && ReadIniNumber(m_chIniPath, brindle::log::kSectionLevel, m_chLevelKey, &value) &&
      InRange(value, 0, kMaxLevel)) {
    m_nLevel.store(static_cast<uint32_t>(value), std::memory_order_relaxed);
    // No lock is held here: the callback may write records.
    if (m_pfnLevelCallBack != nullptr)
      m_pfnLevelCallBack(static_cast<uint32_t>(value), m_chLevelKey, m_pCallBackContext);
  }
  if (ReadIniNumber(m_chIniPath, brindle::log::kSectionFile, brindle::log::kKeyFileSize, &value) &&
      InRange(value, kMinFileSize, kMaxFileSize))
    SetFileSize(static_cast<int32_t>(value));
  if (ReadIniNumber(m_chIniPath, brindle::log::kSectionFile, brindle::log::kKeyFileNum, &value) &&
      InRange(value, kMinFileNum, kMaxFileNum))
    SetFileCount(static_cast<int32_t>(value));
  return LOG_RESULT_OK;
}
