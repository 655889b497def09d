#include "GenICam/GenCP/Transaction.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "GenICam/GCBase.h"

namespace brindle::gencp {

namespace {

using Clock = std::chrono::steady_clock;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

void Send(platform::ISerialPort& port, const std::vector<uint8_t>& bytes, uint32_t timeoutMs, const Packet& command) {
  uint32_t size = static_cast<uint32_t>(bytes.size());
  const int32_t rc = port.Write(bytes.data(), &size, timeoutMs);
  if (rc != platform::kSerialOk || size != bytes.size()) {
    GC_THROW_RUNTIME("Port %s: sending %s (request id %u) failed: %s (%d)", port.Identifier().c_str(),
                     CommandName(command.commandId), command.requestId, platform::SerialErrorText(rc), rc);
  }
}

}  // namespace

uint32_t LineTimeMs(size_t bytes, uint32_t bitsPerSecond) {
  if (bitsPerSecond == 0) return 0;
  const uint64_t bits = static_cast<uint64_t>(bytes) * 10u * 1000u;
  return static_cast<uint32_t>((bits + bitsPerSecond - 1) / bitsPerSecond);
}

Packet RunTransaction(platform::ISerialPort& port, const Packet& command, const TransactionTiming& timing,
                      TransactionStats& stats) {
  ++stats.transactions;
  const uint16_t ackId = static_cast<uint16_t>(command.commandId | 1u);
  const std::vector<uint8_t> first = Encode(command);
  Packet again = command;
  again.flagsOrStatus = static_cast<uint16_t>(again.flagsOrStatus | kFlagResend);
  const std::vector<uint8_t> resend = Encode(again);
  if (first.empty()) GC_THROW_RUNTIME("Port %s: %s does not fit one packet", port.Identifier().c_str(), CommandName(command.commandId));

  const uint32_t timeout = std::max<uint32_t>(timing.timeoutMs, 1);
  const uint32_t cmdLine = LineTimeMs(first.size(), timing.baudBitsPerSecond);
  const uint32_t maxAckLine = LineTimeMs(kMaxPacketSize, timing.baudBitsPerSecond);
  const int64_t shortGap = std::max<int64_t>(10, LineTimeMs(4, timing.baudBitsPerSecond));
  // Silence inside a packet longer than this means lost bytes (USB adapters pause up to ~16 ms).
  const int64_t stallGap = std::max<int64_t>(50, LineTimeMs(8, timing.baudBitsPerSecond));
  const int64_t interval = std::max<uint32_t>(timing.resendIntervalMs, 1);

  // Whatever is still on the line belongs to an earlier exchange.
  port.Flush();
  Send(port, first, timeout + cmdLine, command);

  StreamDecoder decoder;
  int64_t sentAt = NowMs() + cmdLine;   // when the device has the whole command
  int64_t failAt = sentAt + timeout;    // moves with arriving bytes, up to capAt
  int64_t capAt = failAt + 2 * static_cast<int64_t>(maxAckLine);
  int64_t resendAt = sentAt + interval;
  int64_t lastRx = sentAt;
  int resends = 0;
  int pendings = 0;
  uint64_t corruptSeen = 0;
  uint64_t skippedSeen = 0;
  bool recovering = false;  // a damaged packet was seen since the last send
  std::vector<uint8_t> chunk(kMaxPacketSize);

  for (;;) {
    int64_t now = NowMs();
    if (now >= failAt) {
      GC_THROW_TIMEOUT("Port %s: no answer to %s (request id %u) within %u ms after %d resend(s) (-10004 time-out)",
                       port.Identifier().c_str(), CommandName(command.commandId), command.requestId, timeout, resends);
    }
    // A packet whose header arrived and whose data still flows is not interrupted. A device sends a
    // packet in one go, so a packet that stalls has lost bytes: ask again once the stall is clear.
    const bool inProgress = decoder.PacketInProgress();
    const bool flowing = inProgress && now - lastRx < stallGap;
    if (inProgress && !flowing) resendAt = std::min(resendAt, lastRx + stallGap);
    if (resends < kMaxResends && now >= resendAt && !flowing) {
      Send(port, resend, timeout + cmdLine, command);
      ++resends;
      recovering = false;
      // What is buffered cannot complete any more (a stalled or damaged packet): start clean.
      decoder.Reset();
      ++stats.resends;
      const int64_t done = NowMs() + cmdLine;
      resendAt = done + interval;
      capAt = std::max(capAt, done + timeout + 2 * static_cast<int64_t>(maxAckLine));
      continue;
    }
    int64_t wakeAt = failAt;
    if (resends < kMaxResends) {
      wakeAt = std::min(wakeAt, std::max(resendAt, now + 1));
      if (inProgress) wakeAt = std::min(wakeAt, std::max(lastRx + stallGap, now + 1));  // to notice a stall
    }
    uint32_t size = static_cast<uint32_t>(chunk.size());
    const int32_t rc = port.Read(chunk.data(), &size, static_cast<uint32_t>(std::max<int64_t>(wakeAt - now, 0)));
    if (rc == platform::kSerialTimeout) continue;
    if (rc != platform::kSerialOk) {
      GC_THROW_RUNTIME("Port %s: the line failed while waiting for the answer to %s: %s (%d)",
                       port.Identifier().c_str(), CommandName(command.commandId), platform::SerialErrorText(rc), rc);
    }
    now = NowMs();
    lastRx = now;
    failAt = std::min(std::max(failAt, now + timeout), capAt);
    decoder.Feed(chunk.data(), size);
    Packet packet;
    while (decoder.Next(packet)) {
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
        // A device that keeps announcing more time forever must not hold the caller forever.
        if (++pendings > kMaxPendingAcks) continue;
        ++stats.pendingAcks;
        // The device is working on it: wait as long as it asked, without resending meanwhile.
        failAt = now + extra + timeout;
        capAt = std::max(capAt, failAt + 2 * static_cast<int64_t>(maxAckLine));
        resendAt = now + extra + interval;
        continue;
      }
      if (packet.commandId != ackId) {
        ++stats.foreignPackets;
        continue;
      }
      const auto& d = decoder.GetStats();
      stats.corruptPackets += d.badCcd + d.badScd + d.oversize - corruptSeen;
      return packet;
    }
    const auto& d = decoder.GetStats();
    const uint64_t corrupt = d.badCcd + d.badScd + d.oversize;
    if (corrupt != corruptSeen) {
      stats.corruptPackets += corrupt - corruptSeen;
      corruptSeen = corrupt;
      recovering = true;
    }
    // Bytes that fit no packet (a packet that lost its preamble, noise) count the same.
    if (d.skippedBytes != skippedSeen) {
      skippedSeen = d.skippedBytes;
      recovering = true;
    }
    // A damaged answer will not be repeated by itself: ask again as soon as the line is quiet.
    if (recovering) resendAt = now + shortGap;
  }
}

}  // namespace brindle::gencp
