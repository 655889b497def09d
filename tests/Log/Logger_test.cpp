/*
 * Runs CLogger against a real file in a scratch directory and compares what lands there with the
 * expected text. The usual path is names first, then Init, Write and Stop, and only then reading
 * the log back, because a separate thread writes the file and Stop is what guarantees that queued
 * records have reached it. A test that reads during a run has to poll with WaitFor instead. Later
 * tests cover the setters' limits, several writers at once and a Stop that meets a busy level
 * callback. The last one looks at the process-wide logger, which the others leave alone by using
 * their own.
 */
#include "Log/Logger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "Log/LogSink.h"
#include "Log/LogTestUtil.h"
#include "Platform/Environment.h"
#include "Platform/FileSystem.h"

using logtest::FileText;
using logtest::Records;
using logtest::WaitFor;

namespace {

// GoogleTest builds a new fixture object for each test, so no level, callback or sink carries over
// from one test to the next.
class LoggerTest : public testing::Test {
 protected:
  // The names go in before any Init because the setters answer LOG_RESULT_RUNNING once the logger
  // is started. The module name set here is the one the header tests expect after "Source-Line:".
  void SetUp() override {
    dir = logtest::ScratchDir();
    ASSERT_EQ(logger.SetNames(dir.c_str(), "Brindle"), LOG_RESULT_OK);
    ASSERT_EQ(logger.SetModuleName("Brindle.dll"), LOG_RESULT_OK);
    ASSERT_EQ(logger.SetLinkMode(0), LOG_RESULT_OK);
  }
  std::string File0() const { return dir + "\\Brindle_00.log"; }
  // Reads the whole file again on every call, so it can serve as a polling condition. A missing
  // file gives no lines, and a last record whose CR LF has not arrived yet is not counted.
  std::vector<std::string> Lines() const { return Records(FileText(File0())); }

  // The part of the executable's path after its last separator, as the header prints it. The
  // buffer starts zeroed, and a path without a separator gives an empty name.
  static std::string ProcessName() {
    char path[260] = {};
    brindle::platform::ProcessPath(path, sizeof path);
    const char* sep = brindle::platform::LastSeparator(path);
    return sep != nullptr ? sep + 1 : "";
  }

  std::string dir;
  CLogger logger;
};

// The header's time stamp, taken from the record itself.
std::string Stamp(const std::string& record) {
  // The eight skipped characters are the level name padded to seven and one blank. A record that
  // does not match yields a placeholder, so the comparison in the test fails with readable text.
  static const std::regex kStamp("^.{8}(\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}:\\d{3})  ");
  std::smatch m;
  return std::regex_search(record, m, kStamp) ? m[1].str() : "<no time stamp>";
}

}  // namespace

TEST_F(LoggerTest, RecordHasTheExactHeaderAndEndsInCrLf) {
  ASSERT_EQ(logger.Init(), LOG_RESULT_OK);
  logger.Write(LOG_LEVEL_INFO, "..\\src\\Demo", 149, "CDemo::Init", "COM3(00A1)", "started %d", 7);
  logger.Write(LOG_LEVEL_WARNING, "noslash", 3, "A::B::Deep", "", "x");
  logger.Write(LOG_LEVEL_ERROR, "src/Api/Unix.cpp", 12345, nullptr, nullptr, "m");
  ASSERT_EQ(logger.Stop(), LOG_RESULT_OK);
  const std::string text = FileText(File0());
  const std::vector<std::string> lines = Records(text);
  ASSERT_EQ(lines.size(), 3u) << text;
  const std::string process = ProcessName() + "(" + std::to_string(brindle::rt::CurrentProcessId()) + ")";
  EXPECT_EQ(lines[0], "Info    " + Stamp(lines[0]) + "  DevID:COM3(00A1)  Source-Line:Brindle.dll(Demo-L0149)  ProcessName:" +
                          process + "     Description:[Init]started 7");
  EXPECT_EQ(lines[1], "Warning " + Stamp(lines[1]) + "  DevID:  Source-Line:Brindle.dll(noslash-L0003)  ProcessName:" +
                          process + "     Description:[Deep]x");
  // No backslash: the name after the last slash; null function and device: empty.
  EXPECT_EQ(lines[2], "Error   " + Stamp(lines[2]) + "  DevID:  Source-Line:Brindle.dll(Unix.cpp-L12345)  ProcessName:" +
                          process + "     Description:[]m");
  // The six extra bytes are the three CR LF pairs. Records drops anything after the last CR LF, so
  // only this total shows that nothing else is in the file.
  EXPECT_EQ(text.size(), lines[0].size() + lines[1].size() + lines[2].size() + 6);
}

TEST_F(LoggerTest, LongMessagesAreCutTo1021CharactersAndCrLf) {
  ASSERT_EQ(logger.Init(), LOG_RESULT_OK);
  logger.Write(LOG_LEVEL_INFO, "a\\b", 1, "F", "", "%s", std::string(2000, 'm').c_str());
  logger.Write(LOG_LEVEL_INFO, "a\\b", 1, "F", std::string(1100, 'h').c_str(), "tail");  // header alone too long
  logger.Write(LOG_LEVEL_INFO, "a\\b", 1, "F", "", "x");
  // The logger is still running here, so the three records are awaited rather than assumed to be
  // in the file.
  ASSERT_TRUE(WaitFor([this] { return Lines().size() == 3; }));
  // The third record's message is the single character "x", so its length less one is the header's
  // length. The later records use the same source, line, function and empty device, and the time
  // stamp has a fixed width, so the value holds for them too.
  const size_t header = Lines()[2].size() - 1;
  // Header and message of 1020, 1021 and 1022 characters.
  for (size_t total : {1020, 1021, 1022})
    logger.Write(LOG_LEVEL_INFO, "a\\b", 1, "F", "", "%s", std::string(total - header, 'e').c_str());
  ASSERT_EQ(logger.Stop(), LOG_RESULT_OK);
  const std::string text = FileText(File0());
  const std::vector<std::string> lines = Records(text);
  ASSERT_EQ(lines.size(), 6u);
  // A cut record keeps its line end: 1021 characters of text, then CR LF at offsets 1021 and 1022.
  EXPECT_EQ(text.substr(0, 1023).substr(1021), "\r\n");  // the 2000-character message: 1023 bytes
  EXPECT_EQ(lines[0].size(), 1021u);
  EXPECT_EQ(lines[0].back(), 'm');
  EXPECT_EQ(lines[1].size(), 1021u);
  EXPECT_EQ(lines[1].back(), 'h');
  // The totals on both sides of the limit: 1020 and 1021 pass unchanged, and 1022 loses one
  // character.
  EXPECT_EQ(lines[3].size(), 1020u);
  EXPECT_EQ(lines[4].size(), 1021u);
  EXPECT_EQ(lines[5].size(), 1021u);
  EXPECT_EQ(text.find('\0'), std::string::npos);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
// Writes a record with the format and keeps what printf itself makes of it.
template <typename... A>
void WriteBoth(CLogger& logger, std::vector<std::string>* want, const char* format, A... args) {
  // The same arguments go to the logger and to snprintf, so the expected text is not written out
  // by hand. The format is a parameter and not a literal, which is why the format warnings are
  // switched off around this template. The buffer keeps up to 1099 characters, more than a record
  // can hold, so an overlong message can still be compared by its beginning.
  logger.Write(LOG_LEVEL_INFO, "x\\t", 1, "F", "", format, args...);
  char buf[1100];
  std::snprintf(buf, sizeof buf, format, args...);
  want->push_back(buf);
}
#pragma GCC diagnostic pop

TEST_F(LoggerTest, MessagesComeOutAsPrintfWritesThem) {
  ASSERT_EQ(logger.Init(), LOG_RESULT_OK);
  std::vector<std::string> want;
  WriteBoth(logger, &want, "plain text, no conversions");
  WriteBoth(logger, &want, "100%% of %d", 7);
  WriteBoth(logger, &want, "[%d][%5d][%-5d|][%05d][%i]", -42, -42, -42, -42, 0);
  WriteBoth(logger, &want, "Ret[0x%x] [0x%08X] [%u] [%-4x|]", 0x80000402u, 0xabcu, 4294967295u, 0x1fu);
  // Edge values for each length modifier. The smallest long long is written as a subtraction
  // because 9223372036854775808 does not fit the type as a literal.
  WriteBoth(logger, &want, "%ld %lld %lu %llx %zu %zd", -1234567L, -9223372036854775807LL - 1, 99UL,
            0xFFFFFFFFFFFFFFFFULL, static_cast<size_t>(123456789), static_cast<ptrdiff_t>(-5));
  // Width and precision together: "%.3s" of "abcdef" gives "abc", and "%6.2s" gives four blanks
  // and "ab".
  WriteBoth(logger, &want, "[%s] [%8s] [%-8s|] [%.3s] [%6.2s] [%c] [%3c] [%-3c|]", "abc", "abc", "abc", "abcdef",
            "abcdef", 'q', 'r', 's');
  WriteBoth(logger, &want, "%d %d", INT32_MIN, INT32_MAX);
  // Conversions printf knows and the short path does not: handed to printf.
  WriteBoth(logger, &want, "%.3f %e %p %+d % d %#x %*d %.5d %hhd", 3.14159, 2.5e-3, static_cast<void*>(nullptr), 5,
            5, 255u, 6, 7, 8, 300);
  WriteBoth(logger, &want, "%s tail", std::string(1500, 'w').c_str());  // cut like printf's output
  ASSERT_EQ(logger.Stop(), LOG_RESULT_OK);
  const std::vector<std::string> lines = Records(FileText(File0()));
  ASSERT_EQ(lines.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    // "Description:[F]" is 15 characters long, so the rest of the line is the message alone.
    const std::string message = lines[i].substr(lines[i].find("Description:[F]") + 15);
    // The last message is the overlong one. Its record is full at 1021 characters including the
    // header, so only as much of the wanted text as fitted is compared.
    if (i + 1 == want.size()) {
      EXPECT_EQ(lines[i].size(), 1021u);
      EXPECT_EQ(message, want[i].substr(0, message.size()));
    } else {
      EXPECT_EQ(message, want[i]) << i;
    }
  }
}

TEST_F(LoggerTest, AZeroByteEndsTheRecordThereAndKeepsItsLineEnd) {
  // A %c of 0, through the short path and through printf's: the record is its text up to the
  // zero, then CR LF, and the next record starts a line of its own.
  ASSERT_EQ(logger.Init(), LOG_RESULT_OK);
  logger.Write(LOG_LEVEL_INFO, "x\\t", 1, "F", "", "before[%c]after", 0);
  // The leading "%.1f" is what takes this record off the short path. Both paths have to stop at
  // the zero in the same way.
  logger.Write(LOG_LEVEL_INFO, "x\\t", 1, "F", "", "%.1f before[%c]after", 1.0, 0);
  logger.Write(LOG_LEVEL_INFO, "x\\t", 1, "F", "", "next");
  ASSERT_EQ(logger.Stop(), LOG_RESULT_OK);
  const std::string text = FileText(File0());
  EXPECT_EQ(text.find('\0'), std::string::npos);
  const std::vector<std::string> lines = Records(text);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].substr(lines[0].find("Description:[F]") + 15), "before[");
  EXPECT_EQ(lines[1].substr(lines[1].find("Description:[F]") + 15), "1.0 before[");
  EXPECT_EQ(lines[2].substr(lines[2].find("Description:[F]") + 15), "next");
}
TEST_F(LoggerTest, LevelsFilterAndNameRecords) {
  struct Case {
    uint32_t current;
    int32_t record;
    const char* printed;  // null: dropped
  };
  // A record passes when its level is not above the current one, so level 0 lets only 0 through.
  // Levels 1 to 5 have names of their own, while 0, 6 and 7 all print as "Trace". Of the twelve
  // cases, eight are printed.
  const Case cases[] = {
      {4, 5, nullptr},   {4, 4, "Info   "}, {4, 1, "Fatal  "}, {0, 1, nullptr},   {0, 0, "Trace  "},
      {7, 7, "Trace  "}, {7, 6, "Trace  "}, {7, 5, "Debug  "}, {6, 3, "Warning"}, {6, 2, "Error  "},
      {5, 6, nullptr},   {6, 8, nullptr},
  };
  ASSERT_EQ(logger.Init(), LOG_RESULT_OK);
  int expected = 0;
  for (const Case& c : cases) {
    // The level changes between records without waiting for the file, so the level in force when
    // Write is called has to decide, not the one in force when the record is written out.
    logger.SetLevel(c.current);
    logger.Write(c.record, "x\\t", 1, "F", "", "case %u/%d", c.current, c.record);
    if (c.printed != nullptr) ++expected;
  }
  ASSERT_EQ(logger.Stop(), LOG_RESULT_OK);
  const std::vector<std::string> lines = Records(FileText(File0()));
  ASSERT_EQ(lines.size(), static_cast<size_t>(expected));
  size_t i = 0;
  // Walks the cases and the lines in step, with the line index moving only for printed cases. The
  // tail check ties each line to its case, so a wrongly dropped record cannot be hidden by a
  // wrongly kept one.
  for (const Case& c : cases) {
    if (c.printed == nullptr) continue;
    EXPECT_EQ(lines[i].substr(0, 8), std::string(c.printed) + " ") << c.current << "/" << c.record;
    const std::string tail = "case " + std::to_string(c.current) + "/" + std::to_string(c.record);
    EXPECT_EQ(lines[i].substr(lines[i].size() - tail.size()), tail);
    ++i;
  }
}

TEST_F(LoggerTest, NothingIsWrittenOutsideARun) {
  logger.Write(LOG_LEVEL_FATAL, "x\\t", 1, "F", "", "before");
  ASSERT_EQ(logger.Init(), LOG_RESULT_OK);
  logger.Write(LOG_LEVEL_FATAL, "x\\t", 1, "F", "", "during");
  // A null source drops the record even during a run, unlike a null function or device, which
  // print as empty.
  logger.Write(LOG_LEVEL_FATAL, nullptr, 1, "F", "", "no source");
  ASSERT_EQ(logger.Stop(), LOG_RESULT_OK);
  logger.Write(LOG_LEVEL_FATAL, "x\\t", 1, "F", "", "after");
  // Stopping a logger that is already stopped is not an error.
  EXPECT_EQ(logger.Stop(), LOG_RESULT_OK);
  const std::vector<std::string> lines = Records(FileText(File0()));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("during"), std::string::npos);
  // A second run reuses the sink and appends.
  ASSERT_EQ(logger.Init(), LOG_RESULT_OK);
  logger.Write(LOG_LEVEL_FATAL, "x\\t", 1, "F", "", "again");
  ASSERT_EQ(logger.Stop(), LOG_RESULT_OK);
  EXPECT_EQ(Records(FileText(File0())).size(), 2u);
}

TEST_F(LoggerTest, SettersRefuseWhileStartedAndCheckLimits) {
  // The longest accepted lengths and one more: 255 characters for the directory, 127 for the base
  // and module names. A callback key of 64 characters is refused further down. An empty module
  // name is allowed, an empty directory or base name is not.
  const std::string d255(255, 'd'), d256(256, 'd'), b127(127, 'b'), b128(128, 'b');
  EXPECT_EQ(logger.SetNames(nullptr, "b"), LOG_RESULT_BAD_ARGUMENT);
  EXPECT_EQ(logger.SetNames("d", nullptr), LOG_RESULT_BAD_ARGUMENT);
  EXPECT_EQ(logger.SetNames("", "b"), LOG_RESULT_BAD_ARGUMENT);
  EXPECT_EQ(logger.SetNames("d", ""), LOG_RESULT_BAD_ARGUMENT);
  EXPECT_EQ(logger.SetNames(d256.c_str(), "b"), LOG_RESULT_BAD_ARGUMENT);
  EXPECT_EQ(logger.SetNames("d", b128.c_str()), LOG_RESULT_BAD_ARGUMENT);
  EXPECT_EQ(logger.SetNames(d255.c_str(), b127.c_str()), LOG_RESULT_OK);
  EXPECT_EQ(logger.SetModuleName(nullptr), LOG_RESULT_BAD_ARGUMENT);
  EXPECT_EQ(logger.SetModuleName(b128.c_str()), LOG_RESULT_BAD_ARGUMENT);
  EXPECT_EQ(logger.SetModuleName(""), LOG_RESULT_OK);
  EXPECT_EQ(logger.RegisterLevelCallBack(nullptr, "k", nullptr), LOG_RESULT_BAD_ARGUMENT);
  EXPECT_EQ(logger.RegisterLevelCallBack([](uint32_t, const char*, void*) {}, nullptr, nullptr),
            LOG_RESULT_BAD_ARGUMENT);
  EXPECT_EQ(logger.RegisterLevelCallBack([](uint32_t, const char*, void*) {}, std::string(64, 'k').c_str(), nullptr),
            LOG_RESULT_BAD_ARGUMENT);
  EXPECT_EQ(logger.LoadConfig(nullptr), LOG_RESULT_BAD_ARGUMENT);

  ASSERT_EQ(logger.SetNames(dir.c_str(), "Brindle"), LOG_RESULT_OK);
  ASSERT_EQ(logger.Init(), LOG_RESULT_OK);
  EXPECT_EQ(logger.Init(), LOG_RESULT_RUNNING);
  EXPECT_EQ(logger.SetNames("other", "Other"), LOG_RESULT_RUNNING);
  EXPECT_EQ(logger.SetModuleName("Other.dll"), LOG_RESULT_RUNNING);
  EXPECT_EQ(logger.SetLinkMode(2), LOG_RESULT_RUNNING);
  // The level and the level callback may change during a run, unlike the names and the link mode.
  EXPECT_EQ(logger.SetLevel(6), LOG_RESULT_OK);
  EXPECT_EQ(logger.RegisterLevelCallBack([](uint32_t, const char*, void*) {}, "Key", nullptr), LOG_RESULT_OK);
  // A refused call must leave the earlier values untouched, not merely report the error.
  EXPECT_STREQ(logger.m_chLogDir, dir.c_str());
  EXPECT_STREQ(logger.m_chBaseName, "Brindle");
  EXPECT_EQ(logger.m_nLinkMode, 0u);
}

TEST_F(LoggerTest, BaseNameOf121CharactersMakesNamesTooLong) {
  // Names of 127 characters behind the folder: a short one keeps the path inside Windows' limit.
  dir = logtest::ScratchDir(true);
  const std::string b120(120, 'b'), b121(121, 'b');
  // SetNames accepts this length, and the refusal comes only from Init, once the suffix is added:
  // 121 characters and the 7 of "_00.log" make 128, while 120 make the 127 that still fit. The
  // failed Init leaves no sink behind, and the same logger can be given a shorter name and
  // started.
  ASSERT_EQ(logger.SetNames(dir.c_str(), b121.c_str()), LOG_RESULT_OK);
  EXPECT_EQ(logger.Init(), LOG_RESULT_NAME_TOO_LONG);
  EXPECT_EQ(logger.m_bStarted, 0u);
  EXPECT_EQ(logger.m_pSink, nullptr);
  logger.Write(LOG_LEVEL_FATAL, "x\\t", 1, "F", "", "dropped");
  ASSERT_EQ(logger.SetNames(dir.c_str(), b120.c_str()), LOG_RESULT_OK);
  ASSERT_EQ(logger.Init(), LOG_RESULT_OK);
  logger.Write(LOG_LEVEL_FATAL, "x\\t", 1, "F", "", "kept");
  ASSERT_EQ(logger.Stop(), LOG_RESULT_OK);
  const std::string name = b120 + "_00.log";
  EXPECT_EQ(name.size(), 127u);
  EXPECT_EQ(Records(FileText(dir + "\\" + name)).size(), 1u);
}

// Writers on several threads, level changes and stops meanwhile: each thread's records arrive in
// its own order, and Stop returns only once everything queued before it is in the file.
TEST_F(LoggerTest, ConcurrentWritersAndStopDrainsTheRing) {
  ASSERT_EQ(logger.Init(), LOG_RESULT_OK);
  constexpr int kThreads = 4, kEach = 200;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([this, t] {
      for (int i = 0; i < kEach; ++i) logger.Write(LOG_LEVEL_INFO, "x\\t", 1, "F", "", "t%d #%d", t, i);
    });
  std::thread fiddler([this] {
    // Alternates between two levels that both let an Info record pass, so the changes disturb the
    // writers without costing a single record.
    for (int i = 0; i < 100; ++i) logger.SetLevel(i % 2 == 0 ? 7 : 4);
  });
  // The writers have to finish before Stop, since a Write after it is dropped and the count of 800
  // would not be reached.
  for (std::thread& w : writers) w.join();
  fiddler.join();
  ASSERT_EQ(logger.Stop(), LOG_RESULT_OK);
  const std::vector<std::string> lines = Records(FileText(File0()));
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kEach));
  // Holds the number expected next from each thread. Lines of different threads may mix in any
  // way, but a gap, a repeat or a swap within one thread fails at once.
  std::vector<int> next(kThreads, 0);
  for (const std::string& line : lines) {
    int t = -1, i = -1;
    // The message follows the last closing bracket of the line, the one that ends "[F]".
    ASSERT_EQ(std::sscanf(line.c_str() + line.rfind(']') + 1, "t%d #%d", &t, &i), 2) << line;
    ASSERT_EQ(i, next[static_cast<size_t>(t)]++) << line;
  }
}

namespace {
// Flags passed between three threads: the callback sets entered and wrote, the stopping thread
// sets stopCalled, and the test thread reads entered and wrote. The callback gets this object as a
// plain pointer.
struct CallbackProbe {
  CLogger* logger;
  std::atomic<bool> entered{false};
  std::atomic<bool> stopCalled{false};
  std::atomic<bool> wrote{false};
};
}  // namespace

// The writer thread is inside the level callback when Stop begins; the callback then writes a
// record (it needs the logger lock). Stop must come back.
TEST_F(LoggerTest, StopWhileTheWriterIsInsideTheLevelCallback) {
  const std::string ini = dir + "\\LogServer.ini";
  logtest::WriteFile(ini, "[Level]\r\nCamLLogLevel=5\r\n");
  int64_t t0 = 0;
  ASSERT_TRUE(brindle::platform::FileModTime(ini.c_str(), &t0));
  CallbackProbe probe{&logger};
  ASSERT_EQ(logger.RegisterLevelCallBack(
                [](uint32_t level, const char* key, void* context) {
                  auto* p = static_cast<CallbackProbe*>(context);
                  p->entered = true;
                  WaitFor([p] { return p->stopCalled.load(); });
                  // Hold on until Stop has marked the logger stopped (under the logger lock).
                  WaitFor([p] {
                    // The lock is taken anew for each poll and released before the sleep, so Stop
                    // can get it in between. If Stop kept it while waiting for the writer thread,
                    // the callback would block here and neither could go on.
                    brindle::rt::CLockGuard lock(p->logger->m_csLock);
                    return p->logger->m_bStarted == 0;
                  });
                  p->logger->Write(LOG_LEVEL_INFO, "x\\t", 1, "Cb", "", "key %s level %u", key, level);
                  p->wrote = true;
                },
                "CamLLogLevel", &probe),
            LOG_RESULT_OK);
  ASSERT_EQ(logger.LoadConfig(ini.c_str()), LOG_RESULT_OK);
  ASSERT_EQ(logger.Init(), LOG_RESULT_OK);
  logger.Write(LOG_LEVEL_INFO, "x\\t", 1, "F", "", "before stop");
  // One check must have seen the old file time before it is moved, so that the move counts as a
  // change.
  ASSERT_TRUE(WaitFor([this] { return logger.m_pSink->m_nConfigChecks.load() >= 1; }));
  // Only the time is changed, not the text. Setting it explicitly avoids depending on how finely
  // the file system records times.
  ASSERT_TRUE(brindle::platform::SetFileModTime(ini.c_str(), t0 + 10));
  ASSERT_TRUE(WaitFor([&] { return probe.entered.load(); })) << "no reload";

  std::atomic<bool> stopped{false};
  // Stop runs on a thread of its own so that the test can put a bound on it. The flag is set first
  // because the callback waits for it.
  std::thread stopper([&] {
    probe.stopCalled = true;
    logger.Stop();
    stopped = true;
  });
  if (!WaitFor([&] { return stopped.load(); })) {
    ADD_FAILURE() << "Stop hangs while the writer is inside the level callback";
    std::_Exit(1);  // the deadlock cannot be undone
  }
  stopper.join();
  EXPECT_TRUE(probe.wrote.load());
  const std::vector<std::string> lines = Lines();
  // The callback's own record came after the logger was marked stopped, so it is dropped and only
  // the earlier one is in the file.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("before stop"), std::string::npos);
  // The logger starts again.
  ASSERT_EQ(logger.Init(), LOG_RESULT_OK);
  ASSERT_EQ(logger.Stop(), LOG_RESULT_OK);
}

TEST(GetLogger, OneObjectForEveryThread) {
  // Each thread fills its own slot, and the slots are read only after the joins, when every one
  // has been set.
  std::atomic<CLogger*> seen[8];
  std::vector<std::thread> threads;
  for (auto& s : seen) threads.emplace_back([&s] { s = GetLogger(); });
  for (std::thread& t : threads) t.join();
  for (auto& s : seen) EXPECT_EQ(s.load(), GetLogger());
  // These are the values of a logger nobody has configured, so they hold only while no test in the
  // same process changes the shared object.
  EXPECT_EQ(GetLogger()->m_nLevel, 4u);
  EXPECT_EQ(GetLogger()->m_nFileCount, 10u);
  EXPECT_EQ(GetLogger()->m_nFileSize, 20u);
  EXPECT_EQ(GetLogger()->m_nLinkMode, 2u);
}
