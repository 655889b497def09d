// Reading the log configuration file.
#include "Log/LogConfig.h"

#include <cstdlib>

#include "Platform/Environment.h"

namespace brindle::log {

namespace {
// Entries outside these bounds are ignored rather than clamped, so the reader of the settings
// keeps its present value.
constexpr long kMaxLevel = 7;
constexpr long kMinFileSize = 10, kMaxFileSize = 200;
constexpr long kMinFileNum = 2, kMaxFileNum = 10;
}  // namespace

// Leaves *value alone when it returns false. Text that is not a number still counts as present:
// "12abc" gives 12 and "abc" gives 0.
bool ReadIniNumber(const char* iniPath, const char* section, const char* key, long* value) {
  char text[16] = {};
  brindle::platform::GetPrivateProfileStr(section, key, "", text, sizeof text, iniPath);
  if (text[0] == '\0') return false;
  *value = std::strtol(text, nullptr, 10);
  return true;
}

// Each entry stands alone, so one bad value does not spoil the others: FileSize=5 with FileNum=4
// yields only the count.
SLogFileSettings ReadLogFileSettings(const char* iniPath, const char* levelKey) {
  SLogFileSettings s;
  long value = 0;
  if (ReadIniNumber(iniPath, kSectionLevel, kKeyLogLevel, &value) && InRange(value, 0, kMaxLevel)) {
    s.hasLevel = true;
    s.level = static_cast<uint32_t>(value);
  }
  // Kept apart from the general level, so the caller decides which of the two wins.
  if (levelKey != nullptr && levelKey[0] != '\0' && ReadIniNumber(iniPath, kSectionLevel, levelKey, &value) &&
      InRange(value, 0, kMaxLevel)) {
    s.hasKeyLevel = true;
    s.keyLevel = static_cast<uint32_t>(value);
  }
  // An absent size or count reads as empty text and is not taken, as an out-of-range one.
  if (ReadIniNumber(iniPath, kSectionFile, kKeyFileSize, &value) && InRange(value, kMinFileSize, kMaxFileSize)) {
    s.hasFileSize = true;
    s.fileSize = static_cast<int32_t>(value);
  }
  if (ReadIniNumber(iniPath, kSectionFile, kKeyFileNum, &value) && InRange(value, kMinFileNum, kMaxFileNum)) {
    s.hasFileCount = true;
    s.fileCount = static_cast<int32_t>(value);
  }
  return s;
}

}  // namespace brindle::log
