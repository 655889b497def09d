// The platform layer's environment, ini and file facts, on the OS the test runs on.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Platform/Environment.h"
#include "Platform/FileSystem.h"

using namespace brindle::platform;

namespace {

std::string TempDir(const char* name) {
  const char* env = std::getenv("BRINDLE_TEST_TMP");
  const std::string base = env ? env : ::testing::TempDir();
  std::string dir = base + "/platform-" + name;
  MakeDirectory(base.c_str());
  MakeDirectory(dir.c_str());
  return dir;
}

void WriteText(const std::string& path, const char* text) {
  FILE* f = OpenFile(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  std::fputs(text, f);
  std::fclose(f);
}

}  // namespace

TEST(Platform, PrivateProfileReadsSectionsKeysAndDefaults) {
  const std::string ini = TempDir("ini") + "/LogServer.ini";
  WriteText(ini,
            "; comment\r\n"
            "[Level]\r\n"
            "LogLevel = 5\r\n"
            "CamLLogLevel=\r\n"
            "[File]\n"
            "FileSize=20\n"
            "Quoted=\"a b\"\n"
            "Long=0123456789abcdefghij\n");
  struct Case {
    const char* section;
    const char* key;
    const char* expected;
  } cases[] = {
      {"Level", "LogLevel", "5"},       // blanks around the value are removed
      {"level", "loglevel", "5"},       // names are case-insensitive
      {"Level", "CamLLogLevel", ""},    // present but empty
      {"Level", "FileSize", "dflt"},    // key of another section
      {"File", "FileSize", "20"},       // LF line ends as well as CR LF
      {"File", "Quoted", "a b"},        // one pair of quotes is removed
      {"File", "Long", "0123456789abcde"},  // cut to the buffer (16 bytes)
      {"Missing", "Key", "dflt"},
  };
  for (const Case& c : cases) {
    char buffer[16] = {};
    GetPrivateProfileStr(c.section, c.key, "dflt", buffer, sizeof buffer, ini.c_str());
    EXPECT_STREQ(buffer, c.expected) << c.section << "/" << c.key;
  }
  char buffer[16] = {};
  GetPrivateProfileStr("Level", "LogLevel", "dflt", buffer, sizeof buffer, (ini + ".absent").c_str());
  EXPECT_STREQ(buffer, "dflt");
}

TEST(Platform, BackslashPathsAndDirectories) {
  const std::string dir = TempDir("files");
  std::string nested = dir + "\\a";
  ASSERT_TRUE(MakeDirectory(nested.c_str()) || IsDirectory(nested.c_str()));
  EXPECT_TRUE(IsDirectory((dir + "/a").c_str()));
  const std::string file = nested + "\\f.bin";
  WriteText(file, "xyz");
  EXPECT_TRUE(PathExists((dir + "/a/f.bin").c_str()));
  FILE* f = OpenFile(file.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(FileSize(f), 3);
  std::fclose(f);
  int64_t mtime = 0;
  EXPECT_TRUE(FileModTime(file.c_str(), &mtime));
  EXPECT_GT(mtime, 0);
  // A directory never opens as a file, on either OS.
  EXPECT_EQ(OpenFile(nested.c_str(), "rb"), nullptr);
  EXPECT_EQ(OpenFile("", "rb"), nullptr);
  EXPECT_TRUE(RenameFile(file.c_str(), (nested + "\\g.bin").c_str()));
  EXPECT_FALSE(PathExists(file.c_str()));
  EXPECT_TRUE(RemoveFile((nested + "\\g.bin").c_str()));
  EXPECT_FALSE(PathExists((nested + "\\g.bin").c_str()));
}

TEST(Platform, EnvironmentFacts) {
  char buffer[260] = {};
  ASSERT_TRUE(SetEnv("BRINDLE_PLATFORM_TEST", "value"));
  EXPECT_TRUE(GetEnv("BRINDLE_PLATFORM_TEST", buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "value");
  char tiny[3] = {};
  EXPECT_TRUE(GetEnv("BRINDLE_PLATFORM_TEST", tiny, sizeof tiny));
  EXPECT_STREQ(tiny, "va");
  ASSERT_TRUE(SetEnv("BRINDLE_PLATFORM_TEST", nullptr));
  std::strcpy(buffer, "kept");
  EXPECT_FALSE(GetEnv("BRINDLE_PLATFORM_TEST", buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "kept");

  EXPECT_GT(WindowsDirectory(buffer, sizeof buffer), 0u);
  EXPECT_EQ(WindowsDirectory(buffer, 2), 0u);  // does not fit: nothing, not a cut path
  EXPECT_GT(ProcessPath(buffer, sizeof buffer), 0u);
  EXPECT_EQ(ModulePath("NoSuchModule.dll", buffer, sizeof buffer), 0u);

  const LocalTime t = GetLocalTimeMs();
  EXPECT_GE(t.year, 2024);
  EXPECT_GE(t.millisecond, 0);
  EXPECT_LT(t.millisecond, 1000);
}
