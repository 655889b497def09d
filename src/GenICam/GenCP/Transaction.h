// One GenCP command and its acknowledge over a serial port: the only place that waits on the line.
//
// Budget: a transaction ends at the latest `attempts` x `timeoutMs` after its command is on the
// line, whatever the camera does (silence, pending acknowledges, noise, answers to other
// commands). Only a packet whose header has arrived by then may still finish, for as long as its
// missing bytes need on the line, and never longer than the line time of two full packets.
// Resend rule: a silent line gets the command again (resend flag, same request id) once the
// time-out has passed since it went out, or the device's declared maximum response time when that
// is longer; never earlier, since a device that is merely slow would then answer every copy and
// fall behind. A corrupted packet, noise or a packet that stops halfway (lost bytes) is asked for
// again as soon as the line is quiet. At most kMaxResends resends in all.
// A pending acknowledge holds back the resend until the announced time has passed; it does not
// extend the budget.
#pragma once

#include <cstdint>
#include <string>

#include "GenICam/GenCP/Codec.h"
#include "Platform/SerialPort.h"

namespace brindle::gencp {

constexpr int kMaxResends = 3;
// Attempts a register access gets: the command, and one resend after a silent time-out.
constexpr uint32_t kAttempts = 2;

struct TransactionStats {
  uint64_t transactions = 0;
  uint64_t answered = 0;        // transactions that got their acknowledge
  uint64_t resends = 0;
  uint64_t pendingAcks = 0;
  uint64_t foreignPackets = 0;  // valid packets that were not our acknowledge (other request id, ...)
  uint64_t corruptPackets = 0;  // candidates the decoder dropped for a checksum or length
  uint64_t noiseBytes = 0;      // bytes that fit no packet (a packet that lost its preamble, noise)
  uint64_t timeouts = 0;        // transactions that ended without their acknowledge

  TransactionStats& operator+=(const TransactionStats& o) {
    transactions += o.transactions;
    answered += o.answered;
    resends += o.resends;
    pendingAcks += o.pendingAcks;
    foreignPackets += o.foreignPackets;
    corruptPackets += o.corruptPackets;
    noiseBytes += o.noiseBytes;
    timeouts += o.timeouts;
    return *this;
  }
};

struct TransactionTiming {
  uint32_t timeoutMs = 1000;
  uint32_t deviceResponseMs = 0;  // the device's declared maximum response time; 0: not known
  // Budget in time-outs. 1: a search (discovery probe, rate search) that tries elsewhere instead
  // of resending after silence.
  uint32_t attempts = kAttempts;
  uint32_t baudBitsPerSecond = 9600;
};

// What a client keeps from one transaction to the next, so that a transaction allocates little.
struct TransactionWorkspace {
  StreamDecoder decoder;
  Packet packet;
};

// Sends `command` (request id already set) and returns the acknowledge with the same request id
// and the matching acknowledge id. Throws GenICam::TimeoutException when nothing valid answered,
// GenICam::RuntimeException when the line itself failed. The acknowledge's status is not judged.
Packet RunTransaction(platform::ISerialPort& port, const Packet& command, const TransactionTiming& timing,
                      TransactionStats& stats, TransactionWorkspace& work);
Packet RunTransaction(platform::ISerialPort& port, const Packet& command, const TransactionTiming& timing,
                      TransactionStats& stats);

// Milliseconds a line at bitsPerSecond needs for `bytes` bytes (10 bits each), rounded up.
uint32_t LineTimeMs(size_t bytes, uint32_t bitsPerSecond);

}  // namespace brindle::gencp
