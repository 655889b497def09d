// The platform layer's environment, ini and file facts, on the OS the test runs on.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "Platform/Environment.h"
#include "Platform/FileSystem.h"
#include "support/NonRegularFiles.h"

using namespace brindle::platform;

namespace {

// The results of MakeDirectory are ignored because both directories may exist already. Nothing is
// cleaned out here, so a test that needs a name to be free removes it first.
std::string TempDir(const char* name) {
  const char* env = std::getenv("BRINDLE_TEST_TMP");
  const std::string base = env ? env : ::testing::TempDir();
  std::string dir = base + "/platform-" + name;
  MakeDirectory(base.c_str());
  MakeDirectory(dir.c_str());
  return dir;
}

// Binary mode keeps the line ends exactly as the caller wrote them, which the ini test relies on
// for its mix of CR LF and LF. A failed ASSERT leaves only this helper, and the calling test goes
// on.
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
    // Sixteen bytes hold 15 characters and the terminator, so the 20-character value of "Long"
    // comes back as "0123456789abcde".
    char buffer[16] = {};
    GetPrivateProfileStr(c.section, c.key, "dflt", buffer, sizeof buffer, ini.c_str());
    EXPECT_STREQ(buffer, c.expected) << c.section << "/" << c.key;
  }
  char buffer[16] = {};
  // A missing file is treated like a missing key: the default is copied and no error is reported.
  GetPrivateProfileStr("Level", "LogLevel", "dflt", buffer, sizeof buffer, (ini + ".absent").c_str());
  EXPECT_STREQ(buffer, "dflt");
}

TEST(Platform, BackslashPathsAndDirectories) {
  const std::string dir = TempDir("files");
  std::string nested = dir + "\\a";
  // A directory left by an earlier run is as good as a new one, so either answer passes. The same
  // directory is then looked up with a forward slash, which shows that both separators lead to one
  // place.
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
  // The file is renamed and then removed under its new name, which leaves "f.bin" absent and the
  // directory ready for the next run.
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
  // A value that does not fit is cut and still counts as found: three bytes hold "va" and the
  // terminator. WindowsDirectory below behaves differently and returns 0 when the buffer is too
  // small.
  EXPECT_TRUE(GetEnv("BRINDLE_PLATFORM_TEST", tiny, sizeof tiny));
  EXPECT_STREQ(tiny, "va");
  // A null value removes the variable. The later lookup must then return false and leave the
  // buffer alone, which is why it is filled with "kept" first.
  ASSERT_TRUE(SetEnv("BRINDLE_PLATFORM_TEST", nullptr));
  std::strcpy(buffer, "kept");
  EXPECT_FALSE(GetEnv("BRINDLE_PLATFORM_TEST", buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "kept");

  EXPECT_GT(WindowsDirectory(buffer, sizeof buffer), 0u);
  EXPECT_EQ(WindowsDirectory(buffer, 2), 0u);  // does not fit: nothing, not a cut path
  EXPECT_GT(ProcessPath(buffer, sizeof buffer), 0u);
  // A module that is not loaded yields length 0, so callers can tell it from a real path by the
  // return value.
  EXPECT_EQ(ModulePath("NoSuchModule.dll", buffer, sizeof buffer), 0u);

  const LocalTime t = GetLocalTimeMs();
  EXPECT_GE(t.year, 2024);
  EXPECT_GE(t.millisecond, 0);
  EXPECT_LT(t.millisecond, 1000);
}

namespace {

std::string ReadAll(const std::string& path) {
  FILE* f = OpenFile(path.c_str(), "rb");
  if (f == nullptr) return "<none>";
  std::string out;
  char buf[256];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

// OpenFile on another thread, bounded: an open that waits is a failure, and the test then opens the
// FIFO's other end itself so that the waiting open returns.
FILE* OpenWithin(const std::string& path, const char* mode, OpenError* error) {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  FILE* result = nullptr;
  // The thread works on locals of this function by reference, so both branches below join it
  // before returning. The result and the error are stored under the lock together with the flag.
  std::thread opener([&] {
    OpenError e = OpenError::kNone;
    FILE* f = OpenFile(path.c_str(), mode, false, &e);
    std::lock_guard<std::mutex> lock(m);
    result = f;
    *error = e;
    done = true;
    cv.notify_all();
  });
  std::unique_lock<std::mutex> lock(m);
  // The predicate covers an open that finishes before the wait begins as well as spurious wakeups.
  // The wait returns false only if the flag is still unset after five seconds.
  if (!cv.wait_for(lock, std::chrono::seconds(5), [&] { return done; })) {
    ADD_FAILURE() << "opening " << path << " with \"" << mode << "\" waits";
    // The lock must be released before the join, because the opener needs it to store its result
    // and would otherwise never finish.
    lock.unlock();
    // Opening for reading and writing supplies whichever end the blocked open is waiting for. This
    // handle stays open until the join, so the other end does not vanish while the opener is still
    // returning.
    FILE* other = std::fopen(NativePath(path.c_str()).c_str(), "r+");
    opener.join();
    if (other) std::fclose(other);
  } else {
    lock.unlock();
    opener.join();
  }
  return result;
}

}  // namespace

TEST(Platform, OnlyRegularFilesOpenAndNoOpenWaits) {
  const std::string dir = TempDir("special");
  const std::string fifo = dir + "\\fifo";
  // A FIFO left by an earlier run would make the creation below fail.
  RemoveFile(fifo.c_str());
  ASSERT_TRUE(brindle::test::MakeFifo(fifo)) << fifo;
  // The modes cover reading, writing, appending and updating, since a FIFO can block a reader and
  // a writer alike. Each must be refused with the same error, not just with a null file.
  for (const char* mode : {"rb", "wb", "ab+", "r+b"}) {
    OpenError error = OpenError::kNone;
    FILE* f = OpenWithin(fifo, mode, &error);
    EXPECT_EQ(f, nullptr) << mode;
    if (f) std::fclose(f);
    EXPECT_EQ(error, OpenError::kNotRegular) << mode;
  }
  // A missing parent directory and an empty path are reported just like a missing file, while an
  // existing directory counts as not regular.
  const struct {
    std::string path;
    OpenError error;
  } refused[] = {{dir, OpenError::kNotRegular},
                 {dir + "\\absent", OpenError::kNotFound},
                 {dir + "\\absent\\f", OpenError::kNotFound},
                 {"", OpenError::kNotFound}};
  for (const auto& c : refused) {
    OpenError error = OpenError::kNone;
    EXPECT_EQ(OpenFile(c.path.c_str(), "rb", false, &error), nullptr) << c.path;
    EXPECT_EQ(error, c.error) << c.path;
  }

  // A plain file: the modes of the C runtime, and an exclusive create that finds the name taken.
  const std::string file = dir + "\\plain.txt";
  RemoveFile(file.c_str());
  WriteText(file, "abc");
  FILE* f = OpenFile(file.c_str(), "ab");
  ASSERT_NE(f, nullptr);
  std::fputs("d", f);
  std::fclose(f);
  EXPECT_EQ(ReadAll(file), "abcd");
  OpenError error = OpenError::kNone;
  // The "x" in the mode asks for exclusive creation, so an existing name is an error. The contents
  // are read again afterwards to show that the refused open did not truncate the file.
  EXPECT_EQ(OpenFile(file.c_str(), "wbx", false, &error), nullptr);
  EXPECT_EQ(error, OpenError::kExists);
  EXPECT_EQ(ReadAll(file), "abcd");
  f = OpenFile(file.c_str(), "wb+");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(FileSize(f), 0);  // truncated
  std::fclose(f);
  const std::string fresh = dir + "\\fresh.txt";
  // The exclusive create succeeds only if the name is free, so a leftover file has to go first.
  RemoveFile(fresh.c_str());
  f = OpenFile(fresh.c_str(), "wbx");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_TRUE(RemoveFile(fresh.c_str()));
}

TEST(Platform, LinksAreSeenRefusedOnRequestAndReplacedNotFollowed) {
  const std::string dir = TempDir("links");
  const std::string target = dir + "\\target.txt";
  const std::string targetDir = dir + "\\target-dir";
  const std::string fileLink = dir + "\\file-link";
  const std::string dirLink = dir + "\\dir-link";
  const std::string dangling = dir + "\\dangling";
  const std::string nowhere = dir + "\\nowhere.txt";
  // Links from an earlier run would block the creation of new ones, and an existing "nowhere.txt"
  // would keep the third link from dangling. The target directory is not in the list because it
  // may simply be reused.
  for (const std::string& p : {target, fileLink, dirLink, dangling, nowhere}) RemoveFile(p.c_str());
  WriteText(target, "target");
  ASSERT_TRUE(MakeDirectory(targetDir.c_str()) || IsDirectory(targetDir.c_str()));
  ASSERT_TRUE(brindle::test::MakeSymlink(target, fileLink));
  ASSERT_TRUE(brindle::test::MakeSymlink(targetDir, dirLink));
  ASSERT_TRUE(brindle::test::MakeSymlink(nowhere, dangling));

  // Every OS reports a link to a folder (Wine shows it as a reparse point); POSIX also links to files.
  EXPECT_TRUE(IsLink(dirLink.c_str()));
  EXPECT_FALSE(IsLink(target.c_str()));
  EXPECT_FALSE(IsLink(targetDir.c_str()));
  EXPECT_FALSE(IsLink((dir + "\\absent").c_str()));
  // Where links to files are not reported as links, the refusal cannot be tested and this part is
  // skipped. The checks after it hold in both cases.
  if (IsLink(fileLink.c_str())) {
    for (const std::string& link : {fileLink, dangling}) {
      for (const char* mode : {"rb", "wb", "ab"}) {
        OpenError error = OpenError::kNone;
        // The third argument asks for links to be refused. The error must be kLink for the
        // dangling link too, so the link itself is judged before its missing target.
        EXPECT_EQ(OpenFile(link.c_str(), mode, true, &error), nullptr) << link << " " << mode;
        EXPECT_EQ(error, OpenError::kLink) << link << " " << mode;
      }
    }
    EXPECT_TRUE(IsLink(dangling.c_str()));
  }
  // The refused "wb" and "ab" opens must leave no trace: following the dangling link would have
  // created this file, and following the other would have emptied the target.
  EXPECT_FALSE(PathExists(nowhere.c_str()));
  EXPECT_EQ(ReadAll(target), "target");
  EXPECT_EQ(ReadAll(fileLink), "target");  // followed when links are not refused

  // A rename replaces what is at the destination: a file, or a link itself (never its target).
  const std::string a = dir + "\\a.tmp", b = dir + "\\b.tmp";
  WriteText(a, "one");
  WriteText(b, "two");
  EXPECT_TRUE(RenameReplacing(a.c_str(), b.c_str()));
  EXPECT_FALSE(PathExists(a.c_str()));
  EXPECT_EQ(ReadAll(b), "one");
  // Had the rename followed the link, "nowhere.txt" would now exist. Instead the name "dangling"
  // becomes a plain file with the contents "one".
  EXPECT_TRUE(RenameReplacing(b.c_str(), dangling.c_str()));
  EXPECT_FALSE(PathExists(nowhere.c_str()));
  EXPECT_FALSE(IsLink(dangling.c_str()));
  EXPECT_EQ(ReadAll(dangling), "one");
  WriteText(a, "three");
  EXPECT_TRUE(RenameReplacing(a.c_str(), fileLink.c_str()));
  // The former target keeps its text while the link's name now holds "three", so only the link was
  // replaced.
  EXPECT_EQ(ReadAll(target), "target");
  EXPECT_EQ(ReadAll(fileLink), "three");
  EXPECT_FALSE(TempDirectory().empty());
  EXPECT_TRUE(IsDirectory(TempDirectory().c_str()));
}
