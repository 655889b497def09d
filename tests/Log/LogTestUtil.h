// Shared by the logging tests: a fresh scratch directory per test, file reading, bounded waits.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/FileSystem.h"
#include "Runtime/Runtime.h"
#include "support/CamSimProcess.h"

namespace logtest {

// $BRINDLE_TEST_TMP/log-<suite>-<test>-<pid>-<time>, created empty. shortPath: in the test
// program's short private folder instead, for names that come near the platform's path limit.
inline std::string ScratchDir(bool shortPath = false) {
  const char* base = std::getenv("BRINDLE_TEST_TMP");
  // Run by hand without ctest's environment: still inside the build tree, never the sources.
  const std::string root = shortPath         ? brindle::test::ShortTmpRoot()
                           : base != nullptr ? base
                                             : BRINDLE_BINARY_DIR "/test-tmp";
  brindle::platform::MakeDirectory(root.c_str());
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  // The time as well as the id: Wine reuses process ids from one run to the next, and a directory
  // left by an earlier run would hold its files.
  const auto stamp = std::chrono::system_clock::now().time_since_epoch().count();
  const std::string name =
      shortPath ? std::string("l") : std::string("log-") + info->test_suite_name() + "-" + info->name();
  std::string dir =
      root + "/" + name + "-" + std::to_string(brindle::rt::CurrentProcessId()) + "-" + std::to_string(stamp);
  for (char& c : dir)
    if (c == '/') c = '\\';
  brindle::platform::MakeDirectory(dir.c_str());
  return dir;
}

inline bool ReadFile(const std::string& path, std::string* out) {
  FILE* f = brindle::platform::OpenFile(path.c_str(), "rb");
  if (f == nullptr) return false;
  out->clear();
  char buf[65536];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
  std::fclose(f);
  return true;
}

inline std::string FileText(const std::string& path) {
  std::string s;
  ReadFile(path, &s);
  return s;
}

inline void WriteFile(const std::string& path, const std::string& text) {
  FILE* f = brindle::platform::OpenFile(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

// Lines ending in CR LF, without it.
inline std::vector<std::string> Records(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t p = text.find("\r\n"); p != std::string::npos; p = text.find("\r\n", start)) {
    out.push_back(text.substr(start, p - start));
    start = p + 2;
  }
  return out;
}

// Polls the condition until it holds or the bound passes.
inline bool WaitFor(const std::function<bool()>& condition, int boundMs = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace logtest
