// Runs the process-wide logger into a scratch directory of its own for one scope, so that a test
// can check which records device control wrote: level, device identifier, function and message.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Log/Logger.h"
#include "Platform/FileSystem.h"
#include "Runtime/Runtime.h"

namespace devctltest {

struct LogRecord {
  std::string level;  // "Error", "Info", ...
  std::string devId;
  std::string function;  // last part of the qualified name
  std::string message;
};

class LogCapture {
 public:
  LogCapture() {
    const char* base = std::getenv("BRINDLE_TEST_TMP");
    const std::string root = base != nullptr ? base : "test-tmp";
    brindle::platform::MakeDirectory(root.c_str());
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    m_dir = root + "/devctl-log-" + info->test_suite_name() + "-" + info->name() + "-" +
            std::to_string(brindle::rt::CurrentProcessId()) + "-" + std::to_string(++Serial());
    for (char& c : m_dir)
      if (c == '/') c = '\\';
    brindle::platform::MakeDirectory(m_dir.c_str());
    // Process ids come back (Wine's soon): never read what an earlier run left.
    for (int index = 0; index < 16; ++index) brindle::platform::RemoveFile(FileName(index).c_str());
    CLogger* logger = GetLogger();
    logger->Stop();
    EXPECT_EQ(logger->SetNames(m_dir.c_str(), "Brindle"), 0);
    logger->SetLinkMode(0);
    EXPECT_EQ(logger->Init(), 0);
    logger->SetLevel(7);  // Init takes the configured level; every record is wanted here
  }
  ~LogCapture() { GetLogger()->Stop(); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Stops the logger (which drains it) and parses what it wrote. Further calls return the same.
  const std::vector<LogRecord>& Records() {
    if (m_read) return m_records;
    GetLogger()->Stop();
    m_read = true;
    std::string text;
    for (int index = 0; index < 16; ++index) {
      FILE* f = brindle::platform::OpenFile(FileName(index).c_str(), "rb");
      if (f == nullptr) continue;
      char buf[65536];
      size_t n = 0;
      std::string file;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) file.append(buf, n);
      std::fclose(f);
      text = file + text;  // a higher index holds older records
    }
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find("\r\n", start);
      if (end == std::string::npos) end = text.size();
      Parse(text.substr(start, end - start));
      start = end + 2;
    }
    return m_records;
  }

  int Count(const std::string& level, const std::string& message) {
    int n = 0;
    for (const LogRecord& r : Records())
      if (r.level == level && r.message == message) ++n;
    return n;
  }
  int CountPrefix(const std::string& level, const std::string& prefix) {
    int n = 0;
    for (const LogRecord& r : Records())
      if (r.level == level && r.message.compare(0, prefix.size(), prefix) == 0) ++n;
    return n;
  }
  const LogRecord* Find(const std::string& message) {
    for (const LogRecord& r : Records())
      if (r.message == message) return &r;
    return nullptr;
  }
  std::string Dump() {
    std::string s;
    for (const LogRecord& r : Records()) s += r.level + " [" + r.devId + "] " + r.function + ": " + r.message + "\n";
    return s;
  }

 private:
  std::string FileName(int index) const { return m_dir + "\\Brindle_0" + std::to_string(index) + ".log"; }
  static int& Serial() {
    static int serial = 0;
    return serial;
  }
  void Parse(const std::string& line) {
    LogRecord r;
    const size_t sp = line.find(' ');
    r.level = line.substr(0, sp);
    const size_t dev = line.find("  DevID:");
    const size_t src = line.find("  Source-Line:");
    if (dev != std::string::npos && src != std::string::npos) r.devId = line.substr(dev + 8, src - dev - 8);
    const size_t desc = line.find("Description:[");
    if (desc == std::string::npos) return;
    const size_t close = line.find(']', desc);
    r.function = line.substr(desc + 13, close - desc - 13);
    r.message = line.substr(close + 1);
    m_records.push_back(r);
  }

  std::string m_dir;
  bool m_read = false;
  std::vector<LogRecord> m_records;
};

}  // namespace devctltest
