/*
 * Turns the bytes a host sends into timed answers, with faults mixed in on the way. OnInput hands
 * text to the ASCII path or feeds the decoder and passes each complete command to Handle, which
 * runs it or repeats the stored answer. Both paths share the command count that decides when
 * answering stops. Nothing here waits: delays and baud switches are queued for the caller.
 */
#include "Responder.h"

namespace brindle::camsim {

using namespace brindle::gencp;

void Responder::SetAnswering(bool answering) {
  if (answering && !m_answering) {
    ForgetInput();  // nothing half-heard survives an unplug
    m_faults.stopAfterCommands = 0;  // a replugged camera keeps answering
  }
  m_answering = answering;
}

void Responder::ArmFaults(Faults faults) {
  m_faults = faults;
  m_commandsBeforeFaults = m_commands;
}

void Responder::OnInput(const uint8_t* data, size_t size, std::vector<Output>& out) {
  if (!m_answering) return;
  if (m_model.Config().ascii) return OnAsciiInput(data, size, out);
  m_decoder.Feed(data, size);
  Packet cmd;
  while (m_answering && m_decoder.Next(cmd)) {
    if (cmd.IsAcknowledge()) continue;  // a host never sends acknowledges; ignore them
    ++m_commands;
    if (cmd.Flags() & kFlagResend) ++m_resends;
    // The count includes the command that goes unanswered. With a limit of 3 armed after 5
    // commands, commands 6 to 8 are answered and the 9th ends it.
    if (m_faults.stopAfterCommands && m_commands - m_commandsBeforeFaults > m_faults.stopAfterCommands) {
      SetAnswering(false);
      m_decoder.Reset();
      return;
    }
    Handle(cmd, out);
  }
}

void Responder::OnAsciiInput(const uint8_t* data, size_t size, std::vector<Output>& out) {
  std::vector<Output> answers;
  m_ascii.OnInput(data, size, m_faults.delayMs, answers);
  for (Output& answer : answers) {
    ++m_commands;
    if (m_faults.stopAfterCommands && m_commands - m_commandsBeforeFaults > m_faults.stopAfterCommands) {
      SetAnswering(false);
      ForgetInput();
      return;
    }
    DropBytes(answer.bytes);
    out.push_back(std::move(answer));
  }
}

void Responder::Handle(const Packet& cmd, std::vector<Output>& out) {
  Packet ack;
  const bool resend = (cmd.Flags() & kFlagResend) != 0;
  // The ids must match too, so a resend whose first copy never arrived is executed normally, while
  // a true repeat does not write to the device twice.
  if (resend && m_haveLast && cmd.requestId == m_lastRequestId && cmd.commandId == m_lastCommandId) {
    ack = m_lastAck;
  } else {
    ack = Execute(cmd);
    m_haveLast = true;
    m_lastRequestId = cmd.requestId;
    m_lastCommandId = cmd.commandId;
    m_lastAck = ack;
  }
  // Taken before the early return, so that a write without acknowledge still switches the line.
  const uint32_t baud = m_model.TakeBaudChange();
  if ((cmd.Flags() & kFlagRequestAck) == 0) {
    if (baud) out.push_back(Output{0, {}, baud});
    return;
  }
  uint32_t delay = m_faults.delayMs;
  for (uint32_t i = 0; i < m_faults.pendingCount; ++i) {
    // Capped to 16 bits. With delayMs 10, pendingMs 200 and pendingCount 2, the notices go out
    // after 10 and another 150 ms, and the real answer 150 ms after that.
    const uint16_t ms = static_cast<uint16_t>(m_faults.pendingMs > 0xFFFF ? 0xFFFF : m_faults.pendingMs);
    out.push_back(Output{delay, Wire(MakePendingAck(cmd.requestId, ms)), 0});
    // The next acknowledge follows after three quarters of the time just announced: inside it.
    delay = ms * 3u / 4u;
  }
  out.push_back(Output{delay, Wire(ack), baud});
}

Packet Responder::Execute(const Packet& cmd) {
  switch (cmd.commandId) {
    case READMEM_CMD: {
      uint64_t address = 0;
      uint16_t length = 0;
      if (!ParseReadMemCmd(cmd, address, length)) return MakeAck(GENCP_INVALID_PARAMETER, READMEM_ACK, cmd.requestId);
      std::vector<uint8_t> data(length);
      const uint16_t status = m_model.Read(address, length, data.data());
      if (status != GENCP_SUCCESS) data.clear();
      return MakeAck(status, READMEM_ACK, cmd.requestId, std::move(data));
    }
    case WRITEMEM_CMD: {
      uint64_t address = 0;
      const uint8_t* data = nullptr;
      size_t size = 0;
      if (!ParseWriteMemCmd(cmd, address, data, size)) return MakeAck(GENCP_INVALID_PARAMETER, WRITEMEM_ACK, cmd.requestId);
      const uint16_t status = m_model.Write(address, data, static_cast<uint32_t>(size));
      if (!m_model.Config().reportWrittenLength) return MakeAck(status, WRITEMEM_ACK, cmd.requestId);
      return MakeWriteMemAck(status, cmd.requestId, static_cast<uint16_t>(status == GENCP_SUCCESS ? size : 0));
    }
    default:
      // Unknown commands are answered with the next (acknowledge) id.
      return MakeAck(GENCP_NOT_IMPLEMENTED, static_cast<uint16_t>(cmd.commandId | 1u), cmd.requestId);
  }
}

// Damage is done to the encoded bytes, not to the stored acknowledge, so with corruptEvery 2 a
// damaged answer can be repeated intact on a resend. Pending notices count too.
std::vector<uint8_t> Responder::Wire(const Packet& ack) {
  std::vector<uint8_t> bytes = Encode(ack);
  ++m_acks;
  if (m_faults.corruptEvery && m_acks % m_faults.corruptEvery == 0) bytes[4] ^= 0x5A;  // SCD checksum
  DropBytes(bytes);
  return bytes;
}

// The byte count runs on across answers and includes bytes left out: with dropEvery 10, two 8-byte
// answers lose just the second byte of the second one.
void Responder::DropBytes(std::vector<uint8_t>& bytes) {
  if (!m_faults.dropEvery) return;
  std::vector<uint8_t> kept;
  kept.reserve(bytes.size());
  for (uint8_t b : bytes)
    if (++m_bytesSent % m_faults.dropEvery != 0) kept.push_back(b);
  bytes.swap(kept);
}

}  // namespace brindle::camsim
