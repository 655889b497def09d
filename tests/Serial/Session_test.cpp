// Raw serial sessions through the extension exports, against the virtual camera in its ASCII mode
// (and in GenCP mode where a session meets a connection).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "BrindleExt.h"
#include "ClSerial/GrabberDir.h"
#include "Platform/Environment.h"
#include "support/CamSim.h"

using brindle::test::CamSim;

namespace {

// Copies the library's last error text into a string. The callers stream it into assertions, and
// gtest evaluates a streamed operand only when the check has failed, so it reads the error left by
// the call that just went wrong.
std::string LastError() {
  char text[BRINDLE_LAST_ERROR_TEXT_SIZE];
  Brindle_GetLastErrorText(text, sizeof text);
  return text;
}

// Holds one camera and at most one session. A test that closes the session itself must set m_h
// back to null, or TearDown would close the same value a second time. TearDown runs before the
// members are destroyed, so the session ends while the camera is still there.
class SerialSession : public ::testing::Test {
 protected:
  // Runs after a fatal assertion too, so a test that stops halfway does not leave its port held by
  // an open session.
  void TearDown() override {
    if (m_h) Brindle_SerialClose(m_h);
  }
  // Extra options go after the fixed ones. A fatal assertion in here leaves only this helper, not
  // the test that called it, so after a failed start the test goes on with m_h still null.
  void StartAscii(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> options{"--ascii", "--serial", "ASC1"};
    options.insert(options.end(), extra.begin(), extra.end());
    ASSERT_TRUE(m_cam.Start(options)) << m_cam.Error();
    ASSERT_EQ(Brindle_SerialOpen(m_cam.Port().c_str(), CAML_BAUDRATE_9600, &m_h), CAML_STATUS_OK) << LastError();
  }
  // Sends the bytes exactly as given, without a terminating null. The caller supplies the line
  // ending, since the camera's handling of CR, LF and CR LF is itself under test.
  void Send(const std::string& text) {
    ASSERT_EQ(Brindle_SerialWrite(m_h, text.data(), static_cast<uint32_t>(text.size()), 0), CAML_STATUS_OK)
        << LastError();
  }
  // One answer, up to and with the prompt.
  std::string Answer(uint32_t timeoutMs = 3000) {
    // Each answer in these tests fits well within 512 bytes. The string is built from the count n
    // rather than up to a null, and a failed read that leaves n at 0 yields an empty string.
    char buf[512];
    uint32_t n = 0;
    EXPECT_EQ(Brindle_SerialReadUntil(m_h, buf, sizeof buf, "> ", 2, timeoutMs, &n), CAML_STATUS_OK) << LastError();
    return std::string(buf, n);
  }

  CamSim m_cam;
  BRINDLE_SERIAL m_h = nullptr;
};

}  // namespace

// The cases run in order on one session, so GAIN reads back the 17 set just before it, which also
// shows that case does not matter. The CR LF after "gain 17" must count as one line end: a second
// one would add a bare prompt, and the next case would read that instead of 17. The echo literal
// is split after \x1b because a hex escape would otherwise swallow the following b as another
// digit.
TEST_F(SerialSession, CommandsAnswersAndErrorsOfAnAsciiCamera) {
  StartAscii();
  struct Case {
    const char* send;
    const char* answer;
  } cases[] = {
      {"id\r", "Brindle CamSim-CL ASC1 1.0.0\r\n> "},
      {"gain 17\r\n", "OK\r\n> "},
      {"GAIN\n", "17\r\n> "},
      {"gain 5000\r", "ERR gain must be 0..1023\r\n> "},
      {"bogus 1\r", "ERR unknown command bogus (try help)\r\n> "},
      {"r 0x20040\r", "0x00000800\r\n> "},
      {"w 0x20040 1\r", "ERR refused: GENCP_WRITE_PROTECT\r\n> "},
      {"echo a\x01\x1b" "b\r", "a\x01\x1b" "b\r\n> "},
      {"\r", "> "},
  };
  for (const Case& c : cases) {
    // Each command is answered in full before the next is sent, so a mismatch belongs to the case
    // named in the message.
    Send(c.send);
    EXPECT_EQ(Answer(), c.answer) << c.send;
  }
}

TEST_F(SerialSession, ReadsKeepWhatFollowsTheTerminatorAndTimeOutWithoutFailing) {
  StartAscii();
  // One write carries three commands, so a read for the first prompt may also receive bytes of
  // later answers. Those must stay in the session for the next call.
  Send("gain 3\rgain\rid\r");  // three answers in one go
  EXPECT_EQ(Answer(), "OK\r\n> ");
  EXPECT_EQ(Answer(), "3\r\n> ");
  // Exactly N bytes, then the rest as it comes.
  char buf[64];
  uint32_t n = 0;
  // With no terminator the call completes on the byte count alone: 7 bytes are the word Brindle,
  // and the rest of the id answer stays queued.
  ASSERT_EQ(Brindle_SerialReadUntil(m_h, buf, 7, nullptr, 0, 3000, &n), CAML_STATUS_OK);
  EXPECT_EQ(std::string(buf, n), "Brindle");
  std::string rest;
  // A plain read may return any part of the answer, so the pieces are joined until the prompt
  // shows. The check that n is above 0 ends the loop if the camera falls silent, which would
  // otherwise repeat forever.
  while (rest.find("> ") == std::string::npos) {
    ASSERT_EQ(Brindle_SerialRead(m_h, buf, sizeof buf, 3000, &n), CAML_STATUS_OK);
    ASSERT_GT(n, 0u);
    rest.append(buf, n);
  }
  EXPECT_EQ(rest, " CamSim-CL ASC1 1.0.0\r\n> ");

  // Silence: OK with nothing, after the time-out and not much later; a terminator that never comes
  // hands out what did.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Brindle_SerialRead(m_h, buf, sizeof buf, 100, &n), CAML_STATUS_OK);
  EXPECT_EQ(n, 0u);
  // Only a lower bound: a wait that ends up to 10 ms early still passes, while a read that returns
  // at once does not.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(90));
  Send("gain\r");
  // The terminator is absent from the answer, so the call runs to its time-out of 1000 ms and then
  // returns the 6 bytes that came, with status OK.
  ASSERT_EQ(Brindle_SerialReadUntil(m_h, buf, sizeof buf, "never", 5, 1000, &n), CAML_STATUS_OK);
  EXPECT_EQ(std::string(buf, n), "3\r\n> ");

  // A flush drops what arrived and was not read.
  Send("id\r");
  // Having two bytes in hand proves that the id answer has begun to arrive before the flush.
  // Anything left over from it would come out ahead of the 3 expected below.
  ASSERT_EQ(Brindle_SerialReadUntil(m_h, buf, 2, nullptr, 0, 3000, &n), CAML_STATUS_OK);
  ASSERT_EQ(Brindle_SerialFlush(m_h), CAML_STATUS_OK);
  Send("gain\r");
  EXPECT_EQ(Answer(), "3\r\n> ");
}

// Both ends must change rate in step: the camera acknowledges at the old rate, so the host reads
// the OK first and only then switches.
TEST_F(SerialSession, ARateChangeOnBothEnds) {
  // Each bit of the mask stands for one rate, lowest first: 0x13 is bits 0, 1 and 4, which are
  // 9600, 19200 and 115200. Bit 3, for 57600, is clear, which is why the last command here is
  // refused.
  StartAscii({"--check-host-baud", "--baud-mask", "0x13"});
  Send("baud 115200\r");
  EXPECT_EQ(Answer(), "OK\r\n> ");  // answered at the old rate
  ASSERT_EQ(Brindle_SerialSetBaudrate(m_h, CAML_BAUDRATE_115200), CAML_STATUS_OK);
  Send("baud\r");
  EXPECT_EQ(Answer(), "115200\r\n> ");
  // The current-rate register written directly switches the line the same way.
  Send("w 0x8004 1\r");
  EXPECT_EQ(Answer(), "OK\r\n> ");
  // The value 1 written to the register is bit 0, 9600. Its OK still came at 115200, so the host
  // follows only now.
  ASSERT_EQ(Brindle_SerialSetBaudrate(m_h, CAML_BAUDRATE_9600), CAML_STATUS_OK);
  Send("baud\r");
  EXPECT_EQ(Answer(), "9600\r\n> ");
  // 0x3 has two bits set and so names no single rate. The exchange after it shows that the refusal
  // left the session working at its rate.
  EXPECT_EQ(Brindle_SerialSetBaudrate(m_h, 0x3), CAML_STATUS_BAD_PARAMETER);
  Send("baud 57600\r");
  EXPECT_EQ(Answer(), "ERR baud rate not supported: 57600\r\n> ");
}

// Bad arguments are tried on a live session, so the status can only come from the argument and not
// from the handle.
TEST_F(SerialSession, BadArgumentsAndClosedSessions) {
  StartAscii();
  char buf[8];
  uint32_t n = 0;
  BRINDLE_SERIAL other = nullptr;
  EXPECT_EQ(Brindle_SerialOpen(nullptr, 0, &other), CAML_STATUS_BAD_PARAMETER);
  EXPECT_EQ(Brindle_SerialOpen("", 0, &other), CAML_STATUS_BAD_PARAMETER);
  EXPECT_EQ(Brindle_SerialOpen(m_cam.Port().c_str(), 0, nullptr), CAML_STATUS_BAD_PARAMETER);
  EXPECT_EQ(Brindle_SerialOpen(std::string(300, 'x').c_str(), 0, &other), CAML_STATUS_BAD_PARAMETER);
  // The name is well formed but no such port exists, which is a failure to connect rather than a
  // bad parameter.
  EXPECT_EQ(Brindle_SerialOpen("/dev/brindle-no-such-port", 0, &other), CAML_STATUS_CONNECT_FAILED);
  EXPECT_EQ(Brindle_SerialWrite(m_h, nullptr, 1, 0), CAML_STATUS_BAD_PARAMETER);
  EXPECT_EQ(Brindle_SerialWrite(m_h, "x", 0, 0), CAML_STATUS_BAD_PARAMETER);
  EXPECT_EQ(Brindle_SerialWrite(m_h, "x", 1, BRINDLE_SERIAL_MAX_TIMEOUT_MS + 1), CAML_STATUS_BAD_PARAMETER);
  EXPECT_EQ(Brindle_SerialRead(m_h, buf, 0, 10, &n), CAML_STATUS_BAD_PARAMETER);
  EXPECT_EQ(Brindle_SerialRead(m_h, buf, sizeof buf, 10, nullptr), CAML_STATUS_BAD_PARAMETER);
  EXPECT_EQ(Brindle_SerialReadUntil(m_h, buf, sizeof buf, nullptr, 1, 10, &n), CAML_STATUS_BAD_PARAMETER);
  // A terminator of 65 bytes is one over the limit of 64 that the error text names.
  EXPECT_EQ(Brindle_SerialReadUntil(m_h, buf, sizeof buf, std::string(65, '>').c_str(), 65, 10, &n),
            CAML_STATUS_BAD_PARAMETER);
  EXPECT_NE(LastError().find("longer than 64 bytes"), std::string::npos) << LastError();

  EXPECT_EQ(Brindle_SerialClose(m_h), CAML_STATUS_OK);
  // Keeps the old value for the calls below, while m_h is cleared so that TearDown does not close
  // it again.
  const BRINDLE_SERIAL closed = m_h;
  m_h = nullptr;
  EXPECT_EQ(Brindle_SerialClose(closed), CAML_STATUS_BAD_HANDLE);
  EXPECT_EQ(Brindle_SerialWrite(closed, "x", 1, 0), CAML_STATUS_BAD_HANDLE);
  EXPECT_EQ(Brindle_SerialRead(closed, buf, sizeof buf, 0, &n), CAML_STATUS_BAD_HANDLE);
  EXPECT_EQ(Brindle_SerialFlush(nullptr), CAML_STATUS_BAD_HANDLE);
  // Closed, the port is free again; the new session is another value.
  ASSERT_EQ(Brindle_SerialOpen(m_cam.Port().c_str(), 0, &m_h), CAML_STATUS_OK) << LastError();
  // A value that is not reused at once keeps a caller with the old one from reaching the new
  // session by mistake.
  EXPECT_NE(m_h, closed);
}

// Sessions and device handles compete for the same port, and whichever opens it first keeps the
// other out. The fixture's own camera is not started here; the port is that of a second camera in
// GenCP mode.
TEST_F(SerialSession, OneUserOfAPortAtATime) {
  CamSim gencp;
  ASSERT_TRUE(gencp.Start({"--serial", "GENCP1"})) << gencp.Error();
  ASSERT_EQ(Brindle_SerialOpen(gencp.Port().c_str(), 0, &m_h), CAML_STATUS_OK) << LastError();

  // A second session, then a connection, on the port the session holds.
  BRINDLE_SERIAL second = nullptr;
  EXPECT_EQ(Brindle_SerialOpen(gencp.Port().c_str(), 0, &second), CAML_STATUS_PORT_IN_USE);
  EXPECT_NE(LastError().find("in use by a handle or serial session of this process"), std::string::npos)
      << LastError();
  CamL_DEV_INFO info{};
  std::snprintf(info.chPortName, sizeof info.chPortName, "%s", gencp.Port().c_str());
  std::snprintf(info.chSerialNumber, sizeof info.chSerialNumber, "GENCP1");
  std::snprintf(info.chManufacturerName, sizeof info.chManufacturerName, "Brindle");
  std::snprintf(info.chModelName, sizeof info.chModelName, "CamSim-CL");
  std::snprintf(info.chFamilyName, sizeof info.chFamilyName, "VirtualCamera");
  std::snprintf(info.chDeviceVersion, sizeof info.chDeviceVersion, "1.0.0");
  CAML_HANDLE handle = nullptr;
  // Creating the handle works while the session holds the port; only connecting claims it.
  ASSERT_EQ(OX_CamL_CreateHandle(&handle, 0, &info), CAML_STATUS_OK);
  EXPECT_EQ(OX_CamL_ConnectDevice(handle), CAML_STATUS_PORT_IN_USE);

  // Closed, the port is the connection's; then the session is refused.
  ASSERT_EQ(Brindle_SerialClose(m_h), CAML_STATUS_OK);
  m_h = nullptr;
  ASSERT_EQ(OX_CamL_ConnectDevice(handle), CAML_STATUS_OK) << LastError();
  EXPECT_EQ(Brindle_SerialOpen(gencp.Port().c_str(), 0, &second), CAML_STATUS_PORT_IN_USE);
  EXPECT_EQ(OX_CamL_DisConnectDevice(handle), CAML_STATUS_OK);
  EXPECT_EQ(OX_CamL_DestroyHandle(handle), CAML_STATUS_OK);
  // Disconnecting has freed the port. This session stays in m_h, so TearDown closes it.
  ASSERT_EQ(Brindle_SerialOpen(gencp.Port().c_str(), 0, &m_h), CAML_STATUS_OK) << LastError();
}

TEST_F(SerialSession, ThreadsShareASessionAndACloseWaitsForTheirCalls) {
  StartAscii();
  // Four threads, each a command and its answer under a lock of its own making; the session keeps
  // every byte of every answer.
  std::atomic<int> good{0};
  // Keeps a command and its answer together. Without it one thread could read up to the prompt of
  // another thread's answer, and the comparison would fail although no byte was lost.
  std::mutex turn;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        std::lock_guard<std::mutex> lock(turn);
        const std::string cmd = "echo t" + std::to_string(t) + "-" + std::to_string(i) + "\r";
        if (Brindle_SerialWrite(m_h, cmd.data(), static_cast<uint32_t>(cmd.size()), 0) != CAML_STATUS_OK) continue;
        char buf[64];
        uint32_t n = 0;
        // The expected echo is the command without "echo " and the final CR: for "echo t2-7\r", 10
        // characters, substr(5, 4) gives "t2-7".
        if (Brindle_SerialReadUntil(m_h, buf, sizeof buf, "> ", 2, 3000, &n) == CAML_STATUS_OK &&
            std::string(buf, n) == cmd.substr(5, cmd.size() - 6) + "\r\n> ")
          ++good;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // Four threads of ten rounds each; a failed write, a failed read or a wrong answer leaves its
  // round uncounted.
  EXPECT_EQ(good.load(), 40);

  // A read that waits while another thread closes: it ends with its time-out or the close, and
  // the port is free once the close has returned.
  std::atomic<CAML_STATUS> readStatus{CAML_STATUS_UNKNOWN_ERROR};
  std::thread reader([&] {
    char buf[16];
    uint32_t n = 0;
    readStatus = Brindle_SerialRead(m_h, buf, sizeof buf, 300, &n);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // most often the read waits by now; either order passes
  ASSERT_EQ(Brindle_SerialClose(m_h), CAML_STATUS_OK);
  // The reader uses m_h by reference, so it must have ended before m_h is cleared and reopened
  // below.
  reader.join();
  // The starting value, CAML_STATUS_UNKNOWN_ERROR, is neither of the accepted results, so it
  // cannot pass for a finished read.
  EXPECT_TRUE(readStatus == CAML_STATUS_OK || readStatus == CAML_STATUS_BAD_HANDLE) << std::hex << readStatus;
  m_h = nullptr;
  ASSERT_EQ(Brindle_SerialOpen(m_cam.Port().c_str(), 0, &m_h), CAML_STATUS_OK) << LastError();
}

TEST(SerialSessionGrabber, AnAsciiCameraBehindAFrameGrabbersSerialLibrary) {
  brindle::test::GrabberDir dir{{"clsercamsim"}};
  // The semicolon separates the ports of the library: port 0 gets the ASCII camera, port 1 gets
  // none.
  dir.Use("--ascii --serial GRAB1;none");
  BRINDLE_SERIAL h = nullptr;
  ASSERT_EQ(Brindle_SerialOpen("clsercamsim:0", CAML_BAUDRATE_9600, &h), CAML_STATUS_OK) << LastError();
  const std::string cmd = "id\r";
  ASSERT_EQ(Brindle_SerialWrite(h, cmd.data(), static_cast<uint32_t>(cmd.size()), 0), CAML_STATUS_OK) << LastError();
  char buf[128];
  uint32_t n = 0;
  ASSERT_EQ(Brindle_SerialReadUntil(h, buf, sizeof buf, "> ", 2, 3000, &n), CAML_STATUS_OK) << LastError();
  // The serial number GRAB1 in the answer shows that the reply comes from the camera set up above.
  EXPECT_EQ(std::string(buf, n), "Brindle CamSim-CL GRAB1 1.0.0\r\n> ");
  BRINDLE_SERIAL again = nullptr;
  EXPECT_EQ(Brindle_SerialOpen("clsercamsim:0", 0, &again), CAML_STATUS_PORT_IN_USE);
  // Nothing behind port 1: silence, no failure.
  BRINDLE_SERIAL empty = nullptr;
  // The session on port 0 is still open, so this also shows that ports of one library are held
  // separately.
  ASSERT_EQ(Brindle_SerialOpen("clsercamsim:1", 0, &empty), CAML_STATUS_OK) << LastError();
  ASSERT_EQ(Brindle_SerialWrite(empty, cmd.data(), static_cast<uint32_t>(cmd.size()), 0), CAML_STATUS_OK);
  EXPECT_EQ(Brindle_SerialRead(empty, buf, sizeof buf, 100, &n), CAML_STATUS_OK);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(Brindle_SerialClose(empty), CAML_STATUS_OK);
  EXPECT_EQ(Brindle_SerialClose(h), CAML_STATUS_OK);
  brindle::platform::SetEnv("CLSERIALPATH", nullptr);
}
