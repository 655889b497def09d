#include "Log/LogSink.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "Log/LogTestUtil.h"
#include "Log/RecordRing.h"
#include "Platform/FileSystem.h"

using logtest::FileText;
using logtest::Records;
using logtest::ScratchDir;
using logtest::WaitFor;

namespace {

class SinkTest : public testing::Test {
 protected:
  void SetUp() override {
    dir = ScratchDir();
    sink.m_nLinkMode = 0;  // files only
  }
  void TearDown() override { sink.Teardown(); }

  std::string File(int k) const { return dir + "\\Brindle_0" + std::to_string(k) + ".log"; }
  bool Exists(int k) const { return brindle::platform::PathExists(File(k).c_str()); }

  // Queues one record, waiting while the ring is full.
  void PushRecord(const std::string& text) {
    int32_t r = LOG_RESULT_NO_MEMORY;
    ASSERT_TRUE(WaitFor([&] { return (r = sink.Push(text.c_str(), static_cast<uint32_t>(text.size()))) !=
                                     LOG_RESULT_NO_MEMORY; }));
    ASSERT_EQ(r, LOG_RESULT_OK);
  }

  static std::string Numbered(int i) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "record %06d ........................................\r\n", i);
    return buf;
  }

  std::string dir;
  CLogSink sink;
};

}  // namespace

TEST_F(SinkTest, SettersTakeOnlyTheirRanges) {
  struct Case {
    int32_t value;
    bool countOk, sizeOk;
  };
  const Case cases[] = {{1, false, false}, {2, true, false}, {10, true, true}, {11, false, true},
                        {200, false, true}, {201, false, false}, {-3, false, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(sink.SetFileCount(c.value), c.countOk ? LOG_RESULT_OK : LOG_RESULT_BAD_ARGUMENT) << c.value;
    EXPECT_EQ(sink.SetFileSize(c.value), c.sizeOk ? LOG_RESULT_OK : LOG_RESULT_BAD_ARGUMENT) << c.value;
  }
  EXPECT_EQ(sink.m_nFileCount, 10u);
  EXPECT_EQ(sink.m_nFileSizeLimit.load(), 200u * 1048576u);
}

TEST_F(SinkTest, TheFileNameTableFollowsTheCountEvenWhenNotRunning) {
  // A FileNum reload lands while the writer drains at teardown (not running any more): the table
  // must follow, or the next rotation renames onto an empty name and file output ends.
  ASSERT_EQ(sink.SetFileCount(2), LOG_RESULT_OK);
  ASSERT_EQ(sink.BuildFileNames("Brindle"), LOG_RESULT_OK);
  ASSERT_EQ(sink.m_bRunning.load(), 0u);
  ASSERT_EQ(sink.SetFileCount(5), LOG_RESULT_OK);
  for (int k = 0; k < 5; ++k) EXPECT_EQ(std::string(sink.m_chFileNames[k]), "Brindle_0" + std::to_string(k) + ".log");
  EXPECT_EQ(sink.m_chFileNames[5][0], '\0');
  ASSERT_EQ(sink.SetFileCount(3), LOG_RESULT_OK);
  EXPECT_EQ(sink.m_chFileNames[3][0], '\0');
  // Rotation with that table keeps every file.
  std::snprintf(sink.m_chLogDir, sizeof sink.m_chLogDir, "%s", dir.c_str());
  for (int k = 0; k < 2; ++k) logtest::WriteFile(File(k), "file " + std::to_string(k));
  ASSERT_EQ(sink.Rotate(), LOG_RESULT_OK);
  EXPECT_FALSE(Exists(0));
  EXPECT_EQ(FileText(File(1)), "file 0");
  EXPECT_EQ(FileText(File(2)), "file 1");
}

TEST_F(SinkTest, FileNamesFollowTheCount) {
  ASSERT_EQ(sink.SetFileCount(3), LOG_RESULT_OK);
  ASSERT_EQ(sink.BuildFileNames("Brindle"), LOG_RESULT_OK);
  EXPECT_STREQ(sink.m_chFileNames[0], "Brindle_00.log");
  EXPECT_STREQ(sink.m_chFileNames[2], "Brindle_02.log");
  EXPECT_STREQ(sink.m_chFileNames[3], "");
  ASSERT_EQ(sink.SetFileCount(10), LOG_RESULT_OK);
  ASSERT_EQ(sink.BuildFileNames("Brindle"), LOG_RESULT_OK);
  EXPECT_STREQ(sink.m_chFileNames[9], "Brindle_09.log");
  EXPECT_EQ(sink.BuildFileNames(""), LOG_RESULT_BAD_ARGUMENT);
  EXPECT_EQ(sink.BuildFileNames(nullptr), LOG_RESULT_BAD_ARGUMENT);
  EXPECT_EQ(sink.BuildFileNames(std::string(128, 'b').c_str()), LOG_RESULT_BAD_ARGUMENT);
  EXPECT_EQ(sink.OpenLogFile(std::string(128, 'n').c_str(), 1), LOG_RESULT_NAME_TOO_LONG);
  EXPECT_EQ(sink.OpenLogFile("x.log", 2), LOG_RESULT_BAD_ARGUMENT);
}

TEST_F(SinkTest, StartAppendsToAnExistingFileZero) {
  logtest::WriteFile(File(0), "earlier run\r\n");
  ASSERT_EQ(sink.Start(dir.c_str(), "Brindle"), LOG_RESULT_OK);
  PushRecord("next run\r\n");
  sink.Teardown();
  EXPECT_EQ(FileText(File(0)), "earlier run\r\nnext run\r\n");
}

TEST_F(SinkTest, MissingDirectoryLevelsAreCreated) {
  const std::string deep = dir + "\\one\\two/three";
  ASSERT_FALSE(brindle::platform::PathExists((dir + "\\one").c_str()));
  ASSERT_EQ(sink.Start(deep.c_str(), "Brindle"), LOG_RESULT_OK);
  PushRecord("deep\r\n");
  sink.Teardown();
  EXPECT_EQ(FileText(deep + "\\Brindle_00.log"), "deep\r\n");
}

TEST_F(SinkTest, FailedStartLeavesNothingRunning) {
  EXPECT_EQ(sink.Start(dir.c_str(), ""), LOG_RESULT_BAD_ARGUMENT);
  EXPECT_EQ(sink.Start(nullptr, "Brindle"), LOG_RESULT_BAD_ARGUMENT);
  // File 0 cannot be opened: its directory is a file.
  const std::string blocker = dir + "\\blocker";
  logtest::WriteFile(blocker, "x");
  EXPECT_EQ(sink.Start(blocker.c_str(), "Brindle"), LOG_RESULT_NO_MEMORY);
  EXPECT_EQ(sink.m_hWriterThread, nullptr);
  EXPECT_EQ(sink.m_pRing, nullptr);
  EXPECT_EQ(sink.Push("x\r\n", 3), LOG_RESULT_NOT_RUNNING);
  // And it starts again afterwards.
  ASSERT_EQ(sink.Start(dir.c_str(), "Brindle"), LOG_RESULT_OK);
  PushRecord("ok\r\n");
}

TEST_F(SinkTest, TeardownWritesEveryQueuedRecordAndRefusesLaterOnes) {
  ASSERT_EQ(sink.Start(dir.c_str(), "Brindle"), LOG_RESULT_OK);
  std::string expected;
  for (int i = 0; i < 3000; ++i) {
    PushRecord(Numbered(i));
    expected += Numbered(i);
  }
  sink.Teardown();
  EXPECT_EQ(FileText(File(0)), expected);
  EXPECT_EQ(sink.Push("late\r\n", 6), LOG_RESULT_NOT_RUNNING);
  sink.Teardown();  // repeatable
}

// The writer is held inside a rotation (it needs the sink lock) while records pile up.
TEST_F(SinkTest, FullRingDropsTheNextRecordAndKeepsOrder) {
  ASSERT_EQ(sink.Start(dir.c_str(), "Brindle"), LOG_RESULT_OK);
  sink.m_nFileSizeLimit = 1;  // the first record triggers a rotation
  std::string all;
  {
    brindle::rt::CLockGuard hold(sink.m_csLock);
    ASSERT_EQ(sink.Push(Numbered(0).c_str(), static_cast<uint32_t>(Numbered(0).size())), LOG_RESULT_OK);
    // Once record 0 is in the file, the writer waits for the lock with record 0 still in its slot.
    ASSERT_TRUE(WaitFor([&] { return FileText(File(0)) == Numbered(0); }));
    sink.m_nFileSizeLimit = 1ull << 40;
    for (int i = 1; i < 1024; ++i)
      ASSERT_EQ(sink.Push(Numbered(i).c_str(), static_cast<uint32_t>(Numbered(i).size())), LOG_RESULT_OK) << i;
    EXPECT_EQ(sink.Push(Numbered(1024).c_str(), static_cast<uint32_t>(Numbered(1024).size())),
              LOG_RESULT_NO_MEMORY);
  }
  sink.Teardown();
  for (int i = 1; i < 1024; ++i) all += Numbered(i);
  EXPECT_EQ(FileText(File(1)), Numbered(0));
  EXPECT_EQ(FileText(File(0)), all);
}

TEST_F(SinkTest, RotationShiftsFilesAndDropsTheOldest) {
  ASSERT_EQ(sink.SetFileCount(3), LOG_RESULT_OK);
  ASSERT_EQ(sink.Start(dir.c_str(), "Brindle"), LOG_RESULT_OK);
  constexpr uint64_t kLimit = 4000;
  sink.m_nFileSizeLimit = kLimit;
  const size_t recordSize = Numbered(0).size();
  const int perFile = static_cast<int>((kLimit + recordSize - 1) / recordSize);  // records until a rotation
  const int total = perFile * 4 + 5;                                               // four rotations, then 5
  for (int i = 0; i < total; ++i) PushRecord(Numbered(i));
  sink.Teardown();
  std::string f1, f0;
  for (int i = 2 * perFile; i < 3 * perFile; ++i) f1 += Numbered(i);
  std::string newest;
  for (int i = 3 * perFile; i < 4 * perFile; ++i) newest += Numbered(i);
  for (int i = 4 * perFile; i < total; ++i) f0 += Numbered(i);
  // Files 0..2 hold the newest records; the first run of records is gone; no fourth file.
  EXPECT_EQ(FileText(File(0)), f0);
  EXPECT_EQ(FileText(File(1)), newest);
  EXPECT_EQ(FileText(File(2)), f1);
  EXPECT_FALSE(Exists(3));
  EXPECT_GE(FileText(File(1)).size(), kLimit);
  EXPECT_GE(FileText(File(2)).size(), kLimit);
  // The oldest file of the last rotation (the second run of records) is gone, not kept anywhere
  // under another name; the first run went the rotation before.
  for (int k = 0; k < 10; ++k) {
    if (!Exists(k)) continue;
    const std::string text = FileText(File(k));
    EXPECT_EQ(text.find(Numbered(perFile)), std::string::npos) << File(k);
    EXPECT_EQ(text.find(Numbered(2 * perFile - 1)), std::string::npos) << File(k);
    EXPECT_EQ(text.find(Numbered(0)), std::string::npos) << File(k);
  }
}

TEST_F(SinkTest, FailedRotationEndsFileOutputButKeepsTakingRecords) {
  ASSERT_EQ(sink.SetFileCount(2), LOG_RESULT_OK);
  // File 1's name is taken by a directory that is not empty, so the rename fails.
  ASSERT_TRUE(brindle::platform::MakeDirectory(File(1).c_str()));
  logtest::WriteFile(File(1) + "\\keep", "x");
  ASSERT_EQ(sink.Start(dir.c_str(), "Brindle"), LOG_RESULT_OK);
  sink.m_nFileSizeLimit = 1;
  PushRecord("first\r\n");
  ASSERT_TRUE(WaitFor([&] { return sink.m_pRing->Empty(); }));
  for (int i = 0; i < 2000; ++i) PushRecord(Numbered(i));
  ASSERT_TRUE(WaitFor([&] { return sink.m_pRing->Empty(); }));
  sink.Teardown();
  EXPECT_EQ(FileText(File(0)), "first\r\n");
  EXPECT_EQ(FileText(File(1) + "\\keep"), "x");
}
