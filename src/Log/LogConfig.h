// Reading the log configuration file: numbers from [Level] and [File] with strtol's rules, and
// which of them a logger or a running sink takes. This file only reads: the logger and the sink
// apply what it hands them.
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

// The settings of one reading of the file: each flag says that its entry is there and accepted
// (levels 0..7, file size 10..200 MiB, file count 2..10).
struct SLogFileSettings {
  bool hasLevel = false;  // "LogLevel"
  uint32_t level = 0;
  bool hasKeyLevel = false;  // the registered level key
  uint32_t keyLevel = 0;
  bool hasFileSize = false;
  int32_t fileSize = 0;  // MiB
  bool hasFileCount = false;
  int32_t fileCount = 0;
};

// Reads "LogLevel", the level key (when levelKey is neither null nor empty), "FileSize" and
// "FileNum" from the file at iniPath.
SLogFileSettings ReadLogFileSettings(const char* iniPath, const char* levelKey);

}  // namespace brindle::log
