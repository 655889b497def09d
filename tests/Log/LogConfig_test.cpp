#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "Log/LogSink.h"
#include "Log/RecordRing.h"
#include "Log/LogTestUtil.h"
#include "Log/Logger.h"
#include "Platform/Environment.h"
#include "Platform/FileSystem.h"

using logtest::FileText;
using logtest::Records;
using logtest::WaitFor;
using logtest::WriteFile;

TEST(LogConfig, LoadConfigTakesOnlyAcceptedValues) {
  const std::string dir = logtest::ScratchDir();
  struct Case {
    const char* text;
    uint32_t level, size, count;
  };
  const Case cases[] = {
      {"", 4, 20, 10},
      {"[Level]\nLogLevel=9\n", 4, 20, 10},
      {"[Level]\nLogLevel=-1\n", 4, 20, 10},
      {"[Level]\nLogLevel=abc\n", 0, 20, 10},  // no digits: 0
      {"[Level]\nLogLevel=\n", 4, 20, 10},
      {"[Level]\nLogLevel=  +6x\n", 6, 20, 10},
      {"[Level]\nLogLevel=7\nCamLLogLevel=2\n", 7, 20, 10},  // the level key is not read here
      {"[File]\nFileSize=5\nFileNum=1\n", 4, 20, 10},
      {"[File]\nFileSize=10\nFileNum=2\n", 4, 10, 2},
      {"[File]\nFileSize=200\nFileNum=10\n", 4, 200, 10},
      {"[File]\nFileSize=300\nFileNum=11\n", 4, 20, 10},
      {"[Level]\nLogLevel=5\n[File]\nFileSize=abc\nFileNum=3\n", 5, 20, 3},
      {"[File]\nLogLevel=1\n[Level]\nFileNum=3\n", 4, 20, 10},  // keys in the wrong sections
  };
  int i = 0;
  for (const Case& c : cases) {
    const std::string ini = dir + "\\case" + std::to_string(i++) + ".ini";
    WriteFile(ini, c.text);
    CLogger logger;
    ASSERT_EQ(logger.LoadConfig(ini.c_str()), LOG_RESULT_OK) << c.text;
    EXPECT_EQ(logger.m_nLevel, c.level) << c.text;
    EXPECT_EQ(logger.m_nFileSize, c.size) << c.text;
    EXPECT_EQ(logger.m_nFileCount, c.count) << c.text;
    EXPECT_STREQ(logger.m_chIniPath, ini.c_str());
  }
}

TEST(LogConfig, LoadConfigRefusals) {
  const std::string dir = logtest::ScratchDir();
  CLogger logger;
  EXPECT_EQ(logger.LoadConfig(nullptr), LOG_RESULT_BAD_ARGUMENT);
  EXPECT_EQ(logger.LoadConfig((dir + "\\missing.ini").c_str()), LOG_RESULT_BAD_ARGUMENT);
  EXPECT_EQ(logger.LoadConfig(dir.c_str()), LOG_RESULT_BAD_ARGUMENT);  // a directory is no file
  EXPECT_STREQ(logger.m_chIniPath, "");
  // A path of more than 255 characters: the values apply, the path is not kept.
  std::string longPath = dir + "\\";
  longPath += std::string(255 - (longPath.size() % 200), 'n') + ".ini";
  if (longPath.size() < 256) longPath = dir + "\\" + std::string(250, 'n') + ".ini";
  WriteFile(longPath, "[Level]\nLogLevel=2\n");
  char probe[16] = {};
  if (brindle::platform::GetPrivateProfileStr("Level", "LogLevel", "", probe, sizeof probe, longPath.c_str()) == 0)
    GTEST_SKIP() << "this platform reads no ini file at a path that long";
  EXPECT_EQ(logger.LoadConfig(longPath.c_str()), LOG_RESULT_BAD_ARGUMENT);
  EXPECT_EQ(logger.m_nLevel, 2u);
  EXPECT_STREQ(logger.m_chIniPath, "");
}

namespace {

// A running logger over a watched ini file, with a level callback that writes a record the way
// the handle manager's does.
class ReloadTest : public testing::Test {
 protected:
  void SetUp() override {
    dir = logtest::ScratchDir();
    ini = dir + "\\LogServer.ini";
  }
  void TearDown() override { logger.Stop(); }

  void Start(const std::string& iniText) {
    WriteFile(ini, iniText);
    ASSERT_TRUE(brindle::platform::FileModTime(ini.c_str(), &t0));
    ASSERT_EQ(logger.SetNames(dir.c_str(), "Brindle"), LOG_RESULT_OK);
    ASSERT_EQ(logger.SetLinkMode(0), LOG_RESULT_OK);
    ASSERT_EQ(logger.RegisterLevelCallBack(&ReloadTest::Callback, "CamLLogLevel", this), LOG_RESULT_OK);
    ASSERT_EQ(logger.LoadConfig(ini.c_str()), LOG_RESULT_OK);
    ASSERT_EQ(logger.Init(), LOG_RESULT_OK);
    // The writer has looked at the file's time once it counts a check.
    ASSERT_TRUE(WaitFor([this] { return Checks() >= 1; }));
  }
  // Rewrites the file and gives it a modification time offset seconds after the first one.
  void Edit(const std::string& iniText, int64_t offset) {
    WriteFile(ini, iniText);
    ASSERT_TRUE(brindle::platform::SetFileModTime(ini.c_str(), t0 + offset));
  }
  uint32_t Checks() const { return logger.m_pSink->m_nConfigChecks.load(); }
  uint32_t SinkLevel() const { return logger.m_pSink->m_nLevel.load(); }
  // Waits until the writer has made two more checks, so that an edit before this call was seen.
  // Records make the writer's loop go round faster than its idle waits (a check every 300 turns).
  void LetTwoChecksPass() {
    const uint32_t from = Checks();
    for (int i = 0; i < 650; ++i) logger.Write(LOG_LEVEL_FATAL, "x\\t", 1, "F", "", "pass %d", i);
    ASSERT_TRUE(WaitFor([&] { return Checks() >= from + 2; }));
  }
  std::vector<std::string> Lines() const { return Records(FileText(dir + "\\Brindle_00.log")); }
  bool HasRecord(const std::string& part) const {
    for (const std::string& l : Lines())
      if (l.find(part) != std::string::npos) return true;
    return false;
  }

  static void Callback(uint32_t level, const char* key, void* context) {
    auto* self = static_cast<ReloadTest*>(context);
    self->calls++;
    self->logger.Write(LOG_LEVEL_INFO, "src\\Manager\\Manager.cpp", 1, "SetLogLevelCallBack", "COM3(00A1)",
                       "Set private log level name[%s] valude[%d]", key, static_cast<int>(level));
  }

  std::string dir, ini;
  int64_t t0 = 0;
  std::atomic<int> calls{0};
  CLogger logger;
};

}  // namespace

TEST_F(ReloadTest, ModuleLevelKeyIsAppliedWhenTheFileChanges) {
  Start("[Level]\r\nLogLevel=4\r\nCamLLogLevel=6\r\n");
  // Present from the start, the key has no effect until the file is modified.
  LetTwoChecksPass();
  EXPECT_EQ(calls.load(), 0);
  EXPECT_EQ(SinkLevel(), 4u);
  Edit("[Level]\r\nLogLevel=4\r\nCamLLogLevel=6\r\n", 10);
  ASSERT_TRUE(WaitFor([this] { return HasRecord("Set private log level name[CamLLogLevel] valude[6]"); }, 6000));
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(SinkLevel(), 6u);
  logger.Write(LOG_LEVEL_TRACE, "x\\t", 1, "F", "", "trace now taken");
  logger.Stop();
  EXPECT_TRUE(HasRecord("trace now taken"));
  // The callback's record carries its own device text.
  EXPECT_TRUE(HasRecord("DevID:COM3(00A1)"));
}

TEST_F(ReloadTest, EditsWithinTwoSecondsAreNoticedOnlyWithALaterOne) {
  Start("[Level]\r\nLogLevel=4\r\n");
  Edit("[Level]\r\nLogLevel=5\r\n", 1);
  LetTwoChecksPass();
  EXPECT_EQ(SinkLevel(), 4u);
  Edit("[Level]\r\nLogLevel=6\r\n", 3);
  ASSERT_TRUE(WaitFor([this] { return SinkLevel() == 6u; }, 6000));
  // An empty or out-of-range value leaves the level; the count stays without a FileNum entry.
  Edit("[Level]\r\nLogLevel=\r\nCamLLogLevel=9\r\n", 20);
  LetTwoChecksPass();
  EXPECT_EQ(SinkLevel(), 6u);
  EXPECT_EQ(calls.load(), 0);
  EXPECT_EQ(logger.m_pSink->m_nFileCount, 10u);
}

TEST_F(ReloadTest, RaisingFileNumKeepsMoreFilesAtTheNextRotations) {
  Start("[File]\r\nFileNum=2\r\n");
  const auto file = [this](int k) { return dir + "\\Brindle_0" + std::to_string(k) + ".log"; };
  logger.m_pSink->m_nFileSizeLimit = 600;  // a few records per file
  const auto writeSome = [this](int n) {
    for (int i = 0; i < n; ++i) logger.Write(LOG_LEVEL_INFO, "x\\t", 1, "F", "", "filler %d", i);
    ASSERT_TRUE(WaitFor([this] { return logger.m_pSink->m_pRing->Empty(); }));
  };
  writeSome(40);
  ASSERT_TRUE(WaitFor([&] { return brindle::platform::PathExists(file(1).c_str()); }));
  LetTwoChecksPass();
  EXPECT_FALSE(brindle::platform::PathExists(file(2).c_str()));
  Edit("[File]\r\nFileNum=5\r\n", 10);
  ASSERT_TRUE(WaitFor([this] {
    brindle::rt::CLockGuard lock(logger.m_pSink->m_csLock);
    return logger.m_pSink->m_nFileCount == 5;
  }, 6000));
  writeSome(60);
  logger.Stop();
  for (int k = 0; k < 5; ++k) EXPECT_TRUE(brindle::platform::PathExists(file(k).c_str())) << k;
  EXPECT_FALSE(brindle::platform::PathExists(file(5).c_str()));
}
