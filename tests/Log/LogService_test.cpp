// Output choice at start: with the log-collector service running, records travel as datagrams to
// 127.0.0.1:12345 and no file is written; without it (or in another link mode), files.
// Uses the fixed link ports and the one service name: runs alone (RESOURCE_LOCK in CMake).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Log/LogSink.h"
#include "Log/LogTestUtil.h"
#include "Log/Logger.h"
#include "Log/UdpLink.h"
#include "support/LogCollectorService.h"
#include "Platform/Environment.h"
#include "Platform/FileSystem.h"

using logtest::FileText;
using logtest::Records;
using logtest::WaitFor;
using testsupport::LogCollectorService;

namespace {

// Executable name without its directory, then the process id: a path ending in \tests.exe in
// process 42 gives "tests.exe(42)". A path without a separator leaves just "(42)".
std::string ProcessText() {
  char path[260] = {};
  brindle::platform::ProcessPath(path, sizeof path);
  const char* sep = brindle::platform::LastSeparator(path);
  return std::string(sep != nullptr ? sep + 1 : "") + "(" + std::to_string(brindle::rt::CurrentProcessId()) + ")";
}

// The record as the header format gives it, with the time stamp that the record itself carries.
std::string Expected(const std::string& received, const char* level, const char* devId, int line,
                     const char* function, const std::string& message) {
  // The level is padded to 7 characters and followed by a space, so the stamp starts at 8 and its
  // 23 characters end at 31. A shorter record gives an empty stamp and fails the comparison, where
  // substr could throw.
  const std::string stamp = received.size() > 31 ? received.substr(8, 23) : "";
  char head[512];
  std::snprintf(head, sizeof head,
                "%-7s %s  DevID:%s  Source-Line:Brindle.dll(Service.cpp-L%04d)  ProcessName:%s     Description:[%s]",
                level, stamp.c_str(), devId, line, ProcessText().c_str(), function);
  std::string r = head + message;
  // The cut comes before the line end is added, so the longest record is 1021 + 2 = 1023 bytes and
  // still ends in CR LF.
  if (r.size() > 1021) r.resize(1021);
  return r + "\r\n";
}

// Splits the collector's output file into datagrams; each is stored behind a 4-byte length, lowest
// byte first, so 05 01 00 00 announces 261 bytes.
std::vector<std::string> Datagrams(const std::string& framed) {
  std::vector<std::string> out;
  size_t p = 0;
  while (p + 4 <= framed.size()) {
    const auto* b = reinterpret_cast<const unsigned char*>(framed.data() + p);
    // The top byte is widened before the shift, since 0x80 or more shifted by 24 would not fit an
    // int.
    const size_t n = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<size_t>(b[3]) << 24);
    // An incomplete last entry is left out, so the file can be polled while it is still growing.
    if (p + 4 + n > framed.size()) break;
    out.push_back(framed.substr(p + 4, n));
    p += 4 + n;
  }
  return out;
}

// Has to run before Init, which picks the output by link mode. The module name set here is the one
// Expected looks for after "Source-Line:".
void Configure(CLogger& logger, const std::string& dir, uint32_t linkMode) {
  ASSERT_EQ(logger.SetNames(dir.c_str(), "Brindle"), LOG_RESULT_OK);
  ASSERT_EQ(logger.SetModuleName("Brindle.dll"), LOG_RESULT_OK);
  ASSERT_EQ(logger.SetLinkMode(linkMode), LOG_RESULT_OK);
}

}  // namespace

// Link mode 2 asks for the service, finds it not running and falls back to a file. The sink is
// inspected before Stop, while the output is still open.
TEST(LogService, WithoutTheServiceRecordsGoToFiles) {
  const std::string dir = logtest::ScratchDir();
  CLogger logger;
  Configure(logger, dir, 2);
  ASSERT_EQ(logger.Init(), LOG_RESULT_OK);
  EXPECT_EQ(logger.m_pSink->m_pLink, nullptr);
  EXPECT_NE(logger.m_pSink->m_pLogFile, nullptr);
  EXPECT_NE(logger.m_pSink->m_stServiceStatus.currentState, brindle::platform::kServiceRunning);
  logger.Write(LOG_LEVEL_INFO, "src\\Service.cpp", 1, "F", "", "to a file");
  ASSERT_EQ(logger.Stop(), LOG_RESULT_OK);
  EXPECT_EQ(Records(FileText(dir + "\\Brindle_00.log")).size(), 1u);
}

TEST(LogService, RunningCollectorReceivesEveryRecordAsOneDatagram) {
  if (!LogCollectorService::Available()) GTEST_SKIP() << "no service manager on this machine";
  const std::string dir = logtest::ScratchDir();
  const std::string out = dir + "\\collected.bin";
  const std::string dirA = dir + "\\a", dirB = dir + "\\b", dirC = dir + "\\c";
  LogCollectorService service;
  std::string error;
  ASSERT_TRUE(service.Start(out, &error)) << error;

  CLogger a, b, c;  // two hosts on the link, and one that does not look for the service
  Configure(a, dirA, 2);
  Configure(b, dirB, 2);
  Configure(c, dirC, 0);
  ASSERT_EQ(a.Init(), LOG_RESULT_OK);
  ASSERT_EQ(b.Init(), LOG_RESULT_OK);
  ASSERT_EQ(c.Init(), LOG_RESULT_OK);
  EXPECT_EQ(a.m_pSink->m_stServiceStatus.currentState, brindle::platform::kServiceRunning);
  // b's Init has to succeed while a still holds the same address and port, as two hosts on one
  // machine would.
  for (CLogger* l : {&a, &b}) {
    ASSERT_NE(l->m_pSink->m_pLink, nullptr);
    EXPECT_EQ(l->m_pSink->m_pLogFile, nullptr);
    EXPECT_EQ(l->m_pSink->m_pLink->m_nBoundAddress, 0x7F000001u);  // both bound 127.0.0.1:54321
    EXPECT_EQ(l->m_pSink->m_pLink->m_nPort, 54321u);
  }
  EXPECT_EQ(c.m_pSink->m_pLink, nullptr);
  EXPECT_EQ(c.m_pSink->m_hServiceManager, nullptr);  // never asked

  // Longer than a record may be, so the second record from a shows the cut.
  const std::string big(2000, 'q');
  a.Write(LOG_LEVEL_INFO, "src\\Service.cpp", 11, "CTest::First", "COM3(00A1)", "first %d", 1);
  a.Write(LOG_LEVEL_ERROR, "src\\Service.cpp", 12, "Second", "", "%s", big.c_str());
  b.Write(LOG_LEVEL_WARNING, "src\\Service.cpp", 13, "Other", "", "from b");
  // Dropped by the level, which leaves three records from a and one from b: the four datagrams
  // expected below. The record from c goes to its file.
  a.Write(LOG_LEVEL_DEBUG, "src\\Service.cpp", 14, "Dropped", "", "above the level");
  a.Write(LOG_LEVEL_INFO, "src\\Service.cpp", 15, "Third", "", "third");
  c.Write(LOG_LEVEL_INFO, "src\\Service.cpp", 16, "Filed", "", "to c's file");
  ASSERT_EQ(a.Stop(), LOG_RESULT_OK);  // sends everything queued, then closes the socket
  ASSERT_EQ(b.Stop(), LOG_RESULT_OK);
  ASSERT_EQ(c.Stop(), LOG_RESULT_OK);

  std::vector<std::string> got;
  // Stop has sent the datagrams, but the collector stores them in its own time, hence the wait. It
  // ends at four or more, and the exact count after it catches a surplus already stored.
  ASSERT_TRUE(WaitFor([&] { return (got = Datagrams(FileText(out))).size() >= 4; })) << got.size();
  EXPECT_EQ(got.size(), 4u);
  std::vector<std::string> fromA, fromB;
  // Sorted by sender because a and b send independently, so their order relative to each other is
  // not fixed; the order within a is checked.
  for (const std::string& d : got) (d.find("from b") != std::string::npos ? fromB : fromA).push_back(d);
  ASSERT_EQ(fromA.size(), 3u);
  ASSERT_EQ(fromB.size(), 1u);
  // Written as "CTest::First", the function is expected without its class prefix.
  EXPECT_EQ(fromA[0], Expected(fromA[0], "Info", "COM3(00A1)", 11, "First", "first 1"));
  EXPECT_EQ(fromA[1], Expected(fromA[1], "Error", "", 12, "Second", big));
  EXPECT_EQ(fromA[1].size(), 1023u);
  EXPECT_EQ(fromA[2], Expected(fromA[2], "Info", "", 15, "Third", "third"));
  EXPECT_EQ(fromB[0], Expected(fromB[0], "Warning", "", 13, "Other", "from b"));
  EXPECT_FALSE(brindle::platform::PathExists((dirA + "\\Brindle_00.log").c_str()));
  EXPECT_FALSE(brindle::platform::PathExists((dirB + "\\Brindle_00.log").c_str()));
  EXPECT_EQ(Records(FileText(dirC + "\\Brindle_00.log")).size(), 1u);

  // With the service stopped, the next start writes files again.
  ASSERT_TRUE(service.Stop());
  // The same logger starts again with its names and link mode 2 kept, so the changed outcome comes
  // from the service state, which Init queries afresh.
  ASSERT_EQ(a.Init(), LOG_RESULT_OK);
  EXPECT_EQ(a.m_pSink->m_pLink, nullptr);
  a.Write(LOG_LEVEL_INFO, "src\\Service.cpp", 17, "F", "", "filed again");
  ASSERT_EQ(a.Stop(), LOG_RESULT_OK);
  // One record only: the earlier ones from a went out as datagrams and never reached this file.
  EXPECT_EQ(Records(FileText(dirA + "\\Brindle_00.log")).size(), 1u);
  service.Remove();
}
