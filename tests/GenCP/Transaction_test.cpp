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

gencp::TransactionTiming Timing(uint32_t timeoutMs) {
  gencp::TransactionTiming t;
  t.timeoutMs = timeoutMs;
  t.resendIntervalMs = timeoutMs / 4;
  t.baudBitsPerSecond = 115200;
  return t;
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

TEST(Transaction, ABabblingLineEndsInATimeoutNotAHang) {
  // Garbage keeps arriving, so the line is never silent; the hard cap still ends the wait.
  ScriptedPort port([](const gencp::Packet&, ScriptedPort& line) {
    for (int i = 0; i < 400; ++i) line.Deliver({0x55, 0xAA}, i * 2);
  });
  gencp::TransactionStats stats;
  const auto t0 = Clock::now();
  EXPECT_THROW(gencp::RunTransaction(port, gencp::MakeReadMem(1, 0, 4), Timing(100), stats),
               GenICam::TimeoutException);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
  // Time-out plus twice the line time of a full packet at 115200 baud (~89 ms each), plus slack.
  EXPECT_LT(ms, 100 + 2 * 89 + 150);
}

TEST(Transaction, EndlessPendingAcknowledgesDoNotHoldTheCallerForever) {
  ScriptedPort port([](const gencp::Packet& cmd, ScriptedPort& line) {
    for (int i = 0; i < 200; ++i) line.Deliver(gencp::Encode(gencp::MakePendingAck(cmd.requestId, 20)), i * 10);
  });
  gencp::TransactionStats stats;
  const auto t0 = Clock::now();
  EXPECT_THROW(gencp::RunTransaction(port, gencp::MakeReadMem(3, 0, 4), Timing(100), stats),
               GenICam::TimeoutException);
  EXPECT_EQ(stats.pendingAcks, static_cast<uint64_t>(gencp::kMaxPendingAcks));
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
  EXPECT_LT(ms, gencp::kMaxPendingAcks * 10 + 20 + 100 + 2 * 89 + 200);
}
