// GenCP on top of the device model, still without a transport: takes the bytes a host sends and
// says what to send back and when, with the protocol-level faults of the virtual camera (stop
// answering, corrupt acknowledges, drop bytes, delays, pending acknowledges).
#pragma once

#include <cstdint>
#include <vector>

#include "AsciiCommands.h"
#include "DeviceModel.h"
#include "GenICam/GenCP/Codec.h"

namespace brindle::camsim {

struct Faults {
  uint64_t stopAfterCommands = 0;  // 0: never; else commands after the Nth get no answer
  uint32_t corruptEvery = 0;       // corrupt the checksum of every Nth acknowledge
  uint32_t dropEvery = 0;          // leave out every Nth byte sent
  uint32_t delayMs = 0;            // wait before each answer
  uint32_t pendingMs = 0;          // announce this much extra time with a PENDING_ACK ...
  uint32_t pendingCount = 0;       // ... this many times before each answer
};

// A piece of output: wait delayMs, send bytes, then (when baudAfter is not 0) switch the line to
// that baud bit.
struct Output {
  uint32_t delayMs = 0;
  std::vector<uint8_t> bytes;
  uint32_t baudAfter = 0;
};

class Responder {
 public:
  Responder(DeviceModel& model, Faults faults) : m_model(model), m_faults(faults) {}

  // Bytes from the host; appends what to send, in order.
  void OnInput(const uint8_t* data, size_t size, std::vector<Output>& out);
  // Unplugged: input is swallowed without answer until plugged again.
  void SetAnswering(bool answering);
  bool Answering() const { return m_answering; }
  // Puts the protocol faults into effect from now on (a camera started with them held back);
  // stopAfterCommands counts from here.
  void ArmFaults(Faults faults);
  // Drops bytes of a command not yet complete (the host went away).
  void ForgetInput() {
    m_decoder.Reset();
    m_ascii.Forget();
  }

  uint64_t Commands() const { return m_commands; }
  uint64_t Resends() const { return m_resends; }  // commands that came with the resend flag
  uint64_t Acknowledges() const { return m_acks; }
  const gencp::StreamDecoder& Decoder() const { return m_decoder; }

 private:
  void Handle(const gencp::Packet& cmd, std::vector<Output>& out);
  gencp::Packet Execute(const gencp::Packet& cmd);
  std::vector<uint8_t> Wire(const gencp::Packet& ack);
  // ASCII mode: one answer per command line, with the faults that apply to a text line.
  void OnAsciiInput(const uint8_t* data, size_t size, std::vector<Output>& out);
  // Leaves out every dropEvery-th byte sent.
  void DropBytes(std::vector<uint8_t>& bytes);

  DeviceModel& m_model;
  Faults m_faults;
  gencp::StreamDecoder m_decoder;
  AsciiCommands m_ascii{m_model};
  bool m_answering = true;
  uint64_t m_commands = 0;
  uint64_t m_resends = 0;
  uint64_t m_commandsBeforeFaults = 0;
  uint64_t m_acks = 0;
  uint64_t m_bytesSent = 0;
  // The last answer, for a resent command (same request id, resend flag): answered again without
  // running it twice.
  bool m_haveLast = false;
  uint16_t m_lastRequestId = 0;
  uint16_t m_lastCommandId = 0;
  gencp::Packet m_lastAck;
};

}  // namespace brindle::camsim
