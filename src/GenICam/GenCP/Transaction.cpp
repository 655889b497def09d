#include "GenICam/GenCP/Transaction.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "GenICam/GCBase.h"
#include "GenICam/WireTrace.h"

namespace brindle::gencp {

namespace {

using Clock = std::chrono::steady_clock;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

void Send(platform::ISerialPort& port, const uint8_t* bytes, size_t count, uint32_t timeoutMs, const Packet& command,
          bool resend) {
  uint32_t size = static_cast<uint32_t>(count);
  const int32_t rc = port.Write(bytes, &size, timeoutMs);
  if (wire::Tracing()) {
    const std::string what = std::string(CommandName(command.commandId)) + (resend ? " resend" : "");
    wire::Record(wire::Direction::kToCamera, port.Identifier(), what.c_str(), bytes, size);
  }
  if (rc != platform::kSerialOk || size != count) {
    GC_THROW_RUNTIME("Port %s: sending %s (request id %u) failed: %s (%d)", port.Identifier().c_str(),
                     CommandName(command.commandId), command.requestId, platform::SerialErrorText(rc), rc);
  }
}

// What the camera sent during one transaction, for the wire trace: one record per acknowledge that
// completed (with the bytes since the last record), and one for what was left when the transaction ends.
class CReceivedTrace {
 public:
  explicit CReceivedTrace(const platform::ISerialPort& port) : m_port(port), m_on(wire::Tracing()) {}
  ~CReceivedTrace() { Flush(nullptr); }
  CReceivedTrace(const CReceivedTrace&) = delete;
  CReceivedTrace& operator=(const CReceivedTrace&) = delete;
  void Add(const uint8_t* data, size_t size) {
    if (m_on) m_bytes.insert(m_bytes.end(), data, data + size);
  }
  void Flush(const char* what) noexcept {
    if (m_bytes.empty()) return;
    wire::Record(wire::Direction::kFromCamera, m_port.Identifier(), what, m_bytes.data(), m_bytes.size());
    m_bytes.clear();
  }

 private:
  const platform::ISerialPort& m_port;
  bool m_on;
  std::vector<uint8_t> m_bytes;
};

}  // namespace

uint32_t LineTimeMs(size_t bytes, uint32_t bitsPerSecond) {
  if (bitsPerSecond == 0) return 0;
  const uint64_t bits = static_cast<uint64_t>(bytes) * 10u * 1000u;
  return static_cast<uint32_t>((bits + bitsPerSecond - 1) / bitsPerSecond);
}

Packet RunTransaction(platform::ISerialPort& port, const Packet& command, const TransactionTiming& timing,
                      TransactionStats& stats) {
  TransactionWorkspace work;
  return RunTransaction(port, command, timing, stats, work);
}

Packet RunTransaction(platform::ISerialPort& port, const Packet& command, const TransactionTiming& timing,
                      TransactionStats& stats, TransactionWorkspace& work) {
  ++stats.transactions;
  const uint16_t ackId = static_cast<uint16_t>(command.commandId | 1u);
  uint8_t first[kMaxPacketSize];
  const size_t size = EncodeInto(command, command.scd.data(), command.scd.size(), first, sizeof first);
  if (!size) GC_THROW_RUNTIME("Port %s: %s does not fit one packet", port.Identifier().c_str(), CommandName(command.commandId));
  // The same packet with the resend flag: only the flags and the CCD checksum differ.
  uint8_t resend[kMaxPacketSize];
  {
    Packet header;  // without its SCD: EncodeInto takes that separately
    header.channelId = command.channelId;
    header.flagsOrStatus = static_cast<uint16_t>(command.flagsOrStatus | kFlagResend);
    header.commandId = command.commandId;
    header.requestId = command.requestId;
    EncodeInto(header, command.scd.data(), command.scd.size(), resend, sizeof resend);
  }

  constexpr int64_t kNever = INT64_MAX;
  const uint32_t timeout = std::max<uint32_t>(timing.timeoutMs, 1);
  const uint32_t attempts = std::max<uint32_t>(timing.attempts, 1);
  const int64_t budget = static_cast<int64_t>(timeout) * attempts;
  // A search gives up after one time-out and looks elsewhere; a register access asks again.
  const bool resendOnSilence = attempts > 1;
  const int64_t silence = std::max<int64_t>(timeout, timing.deviceResponseMs);
  const uint32_t baud = timing.baudBitsPerSecond;
  const uint32_t cmdLine = LineTimeMs(size, baud);
  const int64_t maxAckLine = LineTimeMs(kMaxPacketSize, baud);
  const int64_t shortGap = std::max<int64_t>(10, LineTimeMs(4, baud));
  // Silence inside a packet longer than this means lost bytes (USB adapters pause up to ~16 ms).
  const int64_t stallGap = std::max<int64_t>(50, LineTimeMs(8, baud));

  // Whatever is still on the line belongs to an earlier exchange.
  port.Flush();
  CReceivedTrace received(port);
  Send(port, first, size, timeout + cmdLine, command, false);

  StreamDecoder& decoder = work.decoder;
  decoder.Reset();
  const int64_t sentAt = NowMs() + cmdLine;  // when the device has the whole command
  const int64_t endAt = sentAt + budget;
  const int64_t capAt = endAt + 2 * maxAckLine;  // a packet under way at endAt may finish until then
  int64_t resendAt = resendOnSilence ? sentAt + silence : kNever;
  int64_t lastRx = sentAt;
  int resends = 0;
  int pendings = 0;
  const auto& d = decoder.GetStats();  // counts since the workspace was made
  uint64_t corruptSeen = d.badCcd + d.badScd + d.oversize;
  uint64_t skippedSeen = d.skippedBytes;
  bool recovering = false;  // a damaged packet was seen since the last send
  uint8_t chunk[kMaxPacketSize];

  for (;;) {
    int64_t now = NowMs();
    // A packet whose header arrived and whose data still flows is not interrupted: neither by a
    // resend nor by the end of the budget, as long as it needs no more than its own line time.
    const bool inProgress = decoder.PacketInProgress();
    const bool flowing = inProgress && now - lastRx < stallGap;
    int64_t failAt = endAt;
    if (flowing) {
      const int64_t rest = LineTimeMs(decoder.MissingBytes(), baud);
      failAt = std::max(endAt, std::min(capAt, lastRx + rest + stallGap));
    }
    if (now >= failAt) {
      ++stats.timeouts;
      GC_THROW_TIMEOUT(
          "Port %s: no answer to %s (request id %u) within %u ms x %u attempt(s) after %d resend(s) and %d pending "
          "acknowledge(s) (-10004 time-out)",
          port.Identifier().c_str(), CommandName(command.commandId), command.requestId, timeout, attempts, resends,
          pendings);
    }
    // A device sends a packet in one go, so a packet that stalls has lost bytes: ask again once the
    // stall is clear.
    if (inProgress && !flowing) resendAt = std::min(resendAt, lastRx + stallGap);
    if (resends < kMaxResends && now >= resendAt && !flowing) {
      received.Flush(nullptr);
      Send(port, resend, size, timeout + cmdLine, command, true);
      ++resends;
      recovering = false;
      // What is buffered cannot complete any more (a stalled or damaged packet): start clean.
      decoder.Reset();
      ++stats.resends;
      resendAt = resendOnSilence ? NowMs() + cmdLine + silence : kNever;
      continue;
    }
    int64_t wakeAt = failAt;
    if (resends < kMaxResends && resendAt != kNever) wakeAt = std::min(wakeAt, std::max(resendAt, now + 1));
    if (inProgress) wakeAt = std::min(wakeAt, std::max(lastRx + stallGap, now + 1));  // to notice a stall
    uint32_t got = static_cast<uint32_t>(sizeof chunk);
    const int32_t rc = port.Read(chunk, &got, static_cast<uint32_t>(std::max<int64_t>(wakeAt - now, 0)));
    if (rc == platform::kSerialTimeout) continue;
    if (rc != platform::kSerialOk) {
      GC_THROW_RUNTIME("Port %s: the line failed while waiting for the answer to %s: %s (%d)",
                       port.Identifier().c_str(), CommandName(command.commandId), platform::SerialErrorText(rc), rc);
    }
    now = NowMs();
    lastRx = now;
    decoder.Feed(chunk, got);
    received.Add(chunk, got);
    Packet& packet = work.packet;
    while (decoder.Next(packet)) {
      received.Flush(packet.IsAcknowledge() ? CommandName(packet.commandId) : nullptr);
      if (!packet.IsAcknowledge() || packet.requestId != command.requestId) {
        ++stats.foreignPackets;
        continue;
      }
      if (packet.commandId == PENDING_ACK) {
        uint16_t extra = 0;
        if (!ParsePendingAck(packet, extra)) {
          ++stats.foreignPackets;
          continue;
        }
        ++pendings;
        ++stats.pendingAcks;
        // The device has the command and works on it: no resend before the time it announced has
        // passed. The budget stays: a device that keeps asking for more must not hold the caller.
        resendAt = resendOnSilence ? now + extra + silence : kNever;
        continue;
      }
      if (packet.commandId != ackId) {
        ++stats.foreignPackets;
        continue;
      }
      stats.corruptPackets += d.badCcd + d.badScd + d.oversize - corruptSeen;
      stats.noiseBytes += d.skippedBytes - skippedSeen;
      ++stats.answered;
      return std::move(packet);
    }
    const uint64_t corrupt = d.badCcd + d.badScd + d.oversize;
    if (corrupt != corruptSeen) {
      stats.corruptPackets += corrupt - corruptSeen;
      corruptSeen = corrupt;
      recovering = true;
    }
    // Bytes that fit no packet (a packet that lost its preamble, noise) count the same.
    if (d.skippedBytes != skippedSeen) {
      stats.noiseBytes += d.skippedBytes - skippedSeen;
      skippedSeen = d.skippedBytes;
      recovering = true;
    }
    // A damaged answer will not be repeated by itself: ask again as soon as the line is quiet.
    if (recovering) resendAt = now + shortGap;
  }
}

}  // namespace brindle::gencp
