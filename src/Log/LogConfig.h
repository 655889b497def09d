// Reading the log configuration file: numbers from [Level] and [File] with strtol's rules.
#pragma once

#include <cstdint>

namespace brindle::log {

constexpr const char* kSectionLevel = "Level";
constexpr const char* kSectionFile = "File";
constexpr const char* kKeyLogLevel = "LogLevel";
constexpr const char* kKeyFileSize = "FileSize";
constexpr const char* kKeyFileNum = "FileNum";

// The value of key in section as a number, when its text (at most 15 characters; an absent key
// reads as empty) is not empty: converted as strtol does with base 10. False for empty text.
bool ReadIniNumber(const char* iniPath, const char* section, const char* key, long* value);

inline bool InRange(long v, long lo, long hi) { return v >= lo && v <= hi; }

}  // namespace brindle::log
