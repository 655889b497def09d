// A scratch directory of its own per test program and test, under $BRINDLE_TEST_TMP.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "Runtime/Runtime.h"

namespace nodemap_test {

// Builds the path from process id, suite and test name, so programs running side by side get
// separate directories. Call it only inside a running test: current_test_info() is null elsewhere
// and is dereferenced here. A second call in the same test wipes what the first left.
inline std::string ScratchDir() {
  const char* base = std::getenv("BRINDLE_TEST_TMP");
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::filesystem::path dir = std::filesystem::path(base && *base ? base : "test-tmp") /
                              ("genapi-" + std::to_string(brindle::rt::CurrentProcessId()) + "-" +
                               info->test_suite_name() + "-" + info->name());
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir.string();
}

inline std::string WriteFile(const std::string& dir, const std::string& name, const std::string& content) {
  const std::string path = dir + "/" + name;
  // Binary mode keeps Windows from expanding "\n", so the file holds exactly content's bytes.
  FILE* f = std::fopen(path.c_str(), "wb");
  EXPECT_NE(f, nullptr) << path;
  if (f) {
    EXPECT_EQ(std::fwrite(content.data(), 1, content.size(), f), content.size());
    std::fclose(f);
  }
  return path;
}

}  // namespace nodemap_test
