// Line conditions the virtual camera cannot produce on demand (foreign request ids, noise before
// and between packets, answers torn across reads, a line that never stops babbling), played by a
// scripted in-memory port. The camera-facing behaviour is tested against the virtual camera.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <thread>

#include "GenICam/GCBase.h"
#include "GenICam/GenCP/Transaction.h"

using namespace brindle;
using Clock = std::chrono::steady_clock;

namespace {

// Bytes become readable at their scheduled time; every written command goes to `device`.
class ScriptedPort : public platform::ISerialPort {
 public:
  using Device = std::function<void(const gencp::Packet& command, ScriptedPort& line)>;
  explicit ScriptedPort(Device device) : m_device(std::move(device)) {}

  void Deliver(std::vector<uint8_t> bytes, int afterMs = 0) {
    m_queue.push_back({Clock::now() + std::chrono::milliseconds(afterMs), std::move(bytes)});
  }

  int32_t Read(void* buffer, uint32_t* size, uint32_t timeoutMs) override {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    if (m_queue.empty() || m_queue.front().at > deadline) {
      std::this_thread::sleep_until(m_queue.empty() ? deadline : std::min(deadline, m_queue.front().at));
      if (m_queue.empty() || m_queue.front().at > Clock::now()) {
        *size = 0;
        return platform::kSerialTimeout;
      }
    }
    std::this_thread::sleep_until(m_queue.front().at);
    auto& chunk = m_queue.front().bytes;
    const uint32_t n = std::min<uint32_t>(*size, static_cast<uint32_t>(chunk.size()));
    std::copy(chunk.begin(), chunk.begin() + n, static_cast<uint8_t*>(buffer));
    chunk.erase(chunk.begin(), chunk.begin() + n);
    if (chunk.empty()) m_queue.pop_front();
    *size = n;
    return platform::kSerialOk;
  }

  int32_t Write(const void* buffer, uint32_t* size, uint32_t) override {
    gencp::Packet command;
    EXPECT_TRUE(gencp::Decode(static_cast<const uint8_t*>(buffer), *size, command));
    ++commands;
    m_device(command, *this);
    return platform::kSerialOk;
  }

  int32_t Flush() override { return platform::kSerialOk; }
  int32_t SetBaudRate(uint32_t) override { return platform::kSerialOk; }
  int32_t GetSupportedBaudRates(uint32_t* mask) override {
    *mask = platform::kBaudAll;
    return platform::kSerialOk;
  }
  const std::string& Identifier() const override { return m_id; }

  int commands = 0;

 private:
  struct Chunk {
    Clock::time_point at;
    std::vector<uint8_t> bytes;
  };
  Device m_device;
  std::deque<Chunk> m_queue;
  std::string m_id = "scripted";
};

std::vector<uint8_t> ReadAck(std::vector<uint8_t> data, uint16_t requestId) {
  return gencp::Encode(gencp::MakeAck(gencp::GENCP_SUCCESS, gencp::READMEM_ACK, requestId, std::move(data)));
}

gencp::TransactionTiming Timing(uint32_t timeoutMs, uint32_t attempts = gencp::kAttempts) {
  gencp::TransactionTiming t;
  t.timeoutMs = timeoutMs;
  t.attempts = attempts;
  t.baudBitsPerSecond = 115200;
  return t;
}

long ElapsedMs(Clock::time_point t0) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

}  // namespace

TEST(Transaction, FindsItsAnswerAmongNoiseTornPacketsAndForeignIds) {
  ScriptedPort port([](const gencp::Packet& cmd, ScriptedPort& line) {
    std::vector<uint8_t> noise{0x01, 0x00, 0xFF, 0x13, 0x01, 0x37};  // includes a false preamble
    line.Deliver(noise);
    // A late answer of an earlier command, then an event packet, then ours in three pieces.
    line.Deliver(ReadAck({9, 9, 9, 9}, static_cast<uint16_t>(cmd.requestId - 1)), 2);
    line.Deliver(gencp::Encode(gencp::MakeAck(0, gencp::EVENT_ACK, cmd.requestId)), 3);
    std::vector<uint8_t> ours = ReadAck({1, 2, 3, 4}, cmd.requestId);
    line.Deliver({ours.begin(), ours.begin() + 5}, 4);
    line.Deliver({ours.begin() + 5, ours.begin() + 17}, 8);
    line.Deliver({ours.begin() + 17, ours.end()}, 12);
  });
  gencp::TransactionStats stats;
  const gencp::Packet ack =
      gencp::RunTransaction(port, gencp::MakeReadMem(7, 0x100, 4), Timing(500), stats);
  EXPECT_EQ(ack.scd, (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(ack.requestId, 7);
  EXPECT_EQ(stats.foreignPackets, 2u);
  EXPECT_EQ(stats.resends, 0u);
  EXPECT_EQ(port.commands, 1);
}

// Whatever the line does, the transaction ends at its budget (time-outs x attempts); the lines
// below never deliver our acknowledge.
TEST(Transaction, NoLineHoldsTheCallerBeyondTheBudget) {
  struct Case {
    const char* name;
    uint32_t attempts;
    std::function<void(const gencp::Packet&, ScriptedPort&)> device;
    int commands;  // what the device hears: the command and the resends that are due
  };
  const Case cases[] = {
      {"silent", 2, [](const gencp::Packet&, ScriptedPort&) {}, 2},
      {"silent while searching", 1, [](const gencp::Packet&, ScriptedPort&) {}, 1},
      {"babbling garbage", 2,
       [](const gencp::Packet& cmd, ScriptedPort& line) {
         if (cmd.Flags() & gencp::kFlagResend) return;
         for (int i = 0; i < 400; ++i) line.Deliver({0x55, 0xAA}, i * 2);
       },
       1},  // a damaged answer is asked for again once the line is quiet, which it never is
      {"pending every 10 ms", 2,
       [](const gencp::Packet& cmd, ScriptedPort& line) {
         for (int i = 0; i < 200; ++i) line.Deliver(gencp::Encode(gencp::MakePendingAck(cmd.requestId, 20)), i * 10);
       },
       1},
      {"one pending of 10 s", 2,
       [](const gencp::Packet& cmd, ScriptedPort& line) {
         line.Deliver(gencp::Encode(gencp::MakePendingAck(cmd.requestId, 10000)), 5);
       },
       1},
      {"answers to another request id", 2,
       [](const gencp::Packet& cmd, ScriptedPort& line) {
         for (int i = 0; i < 40; ++i) line.Deliver(ReadAck({0, 0, 0, 0}, static_cast<uint16_t>(cmd.requestId + 1)), i * 5);
       },
       2},
  };
  for (const Case& c : cases) {
    ScriptedPort port(c.device);
    gencp::TransactionStats stats;
    const auto t0 = Clock::now();
    EXPECT_THROW(gencp::RunTransaction(port, gencp::MakeReadMem(3, 0, 4), Timing(100, c.attempts), stats),
                 GenICam::TimeoutException)
        << c.name;
    const long ms = ElapsedMs(t0);
    EXPECT_GE(ms, 100 * static_cast<long>(c.attempts) - 5) << c.name;
    EXPECT_LT(ms, 100 * static_cast<long>(c.attempts) + 80) << c.name;
    EXPECT_EQ(port.commands, c.commands) << c.name;
  }
}

// A slow device is not sent copies of the command while it works on it: the resend comes only
// after the time-out, or after the device's declared response time when that is longer.
TEST(Transaction, ResendsOnlyOnceTheTimeOutOrTheDeclaredResponseTimeHasPassed) {
  struct Case {
    int answerAfterMs;    // answers the first copy only; -1: never
    uint32_t responseMs;  // the device's declared maximum response time
    int commands;
    bool answered;
  };
  const Case cases[] = {
      {40, 0, 1, true},   {75, 0, 1, true},   {95, 50, 1, true},  // inside the time-out
      {150, 0, 2, true},    // resent at 100 ms; the answer to the first copy is taken
      {150, 300, 1, true},  // the device may take 300 ms: no resend
      {250, 0, 2, false},   // past the budget of two time-outs
      {-1, 120, 2, false},
  };
  for (const Case& c : cases) {
    ScriptedPort port([&](const gencp::Packet& cmd, ScriptedPort& line) {
      if (c.answerAfterMs >= 0 && !(cmd.Flags() & gencp::kFlagResend))
        line.Deliver(ReadAck({5, 6, 7, 8}, cmd.requestId), c.answerAfterMs);
    });
    gencp::TransactionTiming timing = Timing(100);
    timing.deviceResponseMs = c.responseMs;
    gencp::TransactionStats stats;
    bool answered = false;
    try {
      answered = gencp::RunTransaction(port, gencp::MakeReadMem(9, 0, 4), timing, stats).scd.size() == 4;
    } catch (const GenICam::TimeoutException&) {
    }
    EXPECT_EQ(answered, c.answered) << c.answerAfterMs << " ms, response time " << c.responseMs;
    EXPECT_EQ(port.commands, c.commands) << c.answerAfterMs << " ms, response time " << c.responseMs;
  }
}

TEST(Transaction, AnAnswerUnderWayWhenTheBudgetEndsMayFinish) {
  // The header arrives just before the end of the budget; the data trickles in at the line's pace.
  ScriptedPort port([](const gencp::Packet& cmd, ScriptedPort& line) {
    if (cmd.Flags() & gencp::kFlagResend) return;
    const std::vector<uint8_t> ours = ReadAck(std::vector<uint8_t>(1000, 0x5A), cmd.requestId);
    for (size_t at = 0, i = 0; at < ours.size(); at += 100, ++i) {
      const size_t end = std::min(ours.size(), at + 100);
      line.Deliver({ours.begin() + static_cast<long>(at), ours.begin() + static_cast<long>(end)}, 190 + 9 * static_cast<int>(i));
    }
  });
  gencp::TransactionStats stats;
  const gencp::Packet ack = gencp::RunTransaction(port, gencp::MakeReadMem(4, 0, 1000), Timing(100), stats);
  EXPECT_EQ(ack.scd.size(), 1000u);
}
