// One GenCP command and its acknowledge over a serial port: the only place that waits on the line.
//
// Time-out rule: the transaction fails when the line has been silent for `timeoutMs` after the
// command went out (its own line time at the current rate is not counted). Bytes that arrive
// extend the wait, so a long answer at 9600 baud is never cut while it flows; a hard cap (time-out
// plus twice the line time of the largest packet, plus what pending acknowledges asked for) keeps a
// babbling line from holding the caller forever.
// Resend rule: after silence of the resend interval, soon after a corrupted packet or noise, or
// when a packet stops halfway (lost bytes), the command goes out again with the resend flag and the
// same request id, at most kMaxResends times, all within the same time-out.
#pragma once

#include <cstdint>
#include <string>

#include "GenICam/GenCP/Codec.h"
#include "Platform/SerialPort.h"

namespace brindle::gencp {

constexpr int kMaxResends = 3;
// Pending acknowledges honoured per command; later ones no longer extend the wait.
constexpr int kMaxPendingAcks = 32;

struct TransactionStats {
  uint64_t transactions = 0;
  uint64_t resends = 0;
  uint64_t pendingAcks = 0;
  uint64_t foreignPackets = 0;  // valid packets that were not our acknowledge (other request id, ...)
  uint64_t corruptPackets = 0;  // candidates the decoder dropped for a checksum or length
};

struct TransactionTiming {
  uint32_t timeoutMs = 1000;
  uint32_t resendIntervalMs = 250;  // silence before a resend
  uint32_t baudBitsPerSecond = 9600;
};

// Sends `command` (request id already set) and returns the acknowledge with the same request id
// and the matching acknowledge id. Throws GenICam::TimeoutException when nothing valid answered,
// GenICam::RuntimeException when the line itself failed. The acknowledge's status is not judged.
Packet RunTransaction(platform::ISerialPort& port, const Packet& command, const TransactionTiming& timing,
                      TransactionStats& stats);

// Milliseconds a line at bitsPerSecond needs for `bytes` bytes (10 bits each), rounded up.
uint32_t LineTimeMs(size_t bytes, uint32_t bitsPerSecond);

}  // namespace brindle::gencp
