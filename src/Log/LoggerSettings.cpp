// The logger's settings: names, module name, link mode, the level callback, and the values of the
// configuration file read at set-up, which also reach a sink that exists.
#include <cstring>

#include "Log/LogConfig.h"
#include "Log/LogSink.h"
#include "Log/Logger.h"
#include "Platform/FileSystem.h"

using brindle::rt::CLockGuard;

namespace {

// Both bounds are inclusive and leave out the terminator, so callers pass the field size minus
// one: for the 256-byte m_chLogDir a 255-character text fits and one of 256 is refused. Null never
// fits, while a minimum of 0 lets an empty text through.
bool FitsField(const char* text, size_t minLength, size_t maxLength) {
  if (text == nullptr) return false;
  const size_t n = std::strlen(text);
  return n >= minLength && n <= maxLength;
}

void Store(char* field, size_t size, const char* text) {
  const size_t n = std::strlen(text);
  // Keeps one byte for the terminator. The callers here check the length first, so the cut is only
  // a second barrier.
  const size_t k = n < size - 1 ? n : size - 1;
  std::memcpy(field, text, k);
  field[k] = '\0';
}

}  // namespace

int32_t CLogger::SetNames(const char* directory, const char* baseName) {
  CLockGuard lock(m_csLock);
  if (m_bStarted) return LOG_RESULT_RUNNING;
  // Both texts are checked before either is stored, so a refused call leaves the earlier pair
  // whole.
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
  // Unlike the names, the callback may change while the logger runs. The three fields change under
  // one hold of the lock, so a reader holding it gets a matching set.
  CLockGuard lock(m_csLock);
  m_pfnLevelCallBack = callback;
  Store(m_chLevelKey, sizeof m_chLevelKey, key);
  m_pCallBackContext = context;
  return LOG_RESULT_OK;
}

int32_t CLogger::LoadConfig(const char* iniPath) {
  if (iniPath == nullptr || !brindle::platform::PathExists(iniPath) || brindle::platform::IsDirectory(iniPath))
    return LOG_RESULT_BAD_ARGUMENT;
  // The level key is read only when the writer reads the file again.
  const brindle::log::SLogFileSettings file = brindle::log::ReadLogFileSettings(iniPath, nullptr);
  CLockGuard lock(m_csLock);
  // A value the file does not give keeps its current setting.
  if (file.hasLevel) m_nLevel = file.level;
  if (file.hasFileSize) m_nFileSize = static_cast<uint32_t>(file.fileSize);
  if (file.hasFileCount) m_nFileCount = static_cast<uint32_t>(file.fileCount);
  if (std::strlen(iniPath) > sizeof m_chIniPath - 1) return LOG_RESULT_BAD_ARGUMENT;
  Store(m_chIniPath, sizeof m_chIniPath, iniPath);
  // An existing sink holds its own limits, so they are passed on at once.
  if (m_pSink != nullptr) {
    m_pSink->SetFileSize(static_cast<int32_t>(m_nFileSize));
    m_pSink->SetFileCount(static_cast<int32_t>(m_nFileCount));
  }
  return LOG_RESULT_OK;
}
