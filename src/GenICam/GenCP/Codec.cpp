/*
 * Converts between Packet structures and the bytes on the line, and recovers packets from an
 * unaligned stream. Encoding writes the fields and the SCD first and the two checksums last;
 * decoding goes the other way, checking the header before its length field is used and the SCD
 * checksum before anything is copied out. Decode expects exactly one packet, whereas StreamDecoder
 * buffers what Feed gives it and lets Next search from m_pos. Both share HeaderValid and
 * FillPacket, so they accept the same header format.
 */
#include "GenICam/GenCP/Codec.h"

#include <cstdio>
#include <cstring>

namespace brindle::gencp {

namespace {

// Offsets inside a packet.
constexpr size_t kOffCcdChecksum = 2;
constexpr size_t kOffScdChecksum = 4;
constexpr size_t kOffChannel = 6;
// Holds the flags in a command and the status in an acknowledge, as Packet::flagsOrStatus does.
constexpr size_t kOffWord0 = 8;
constexpr size_t kOffCommandId = 10;
constexpr size_t kOffScdLength = 12;
constexpr size_t kOffRequestId = 14;
// Both checksums start at the channel id; the CCD one spans channel id + CCD.
constexpr size_t kCcdSpan = 2 + kCcdSize;

}  // namespace

const char* StatusName(uint16_t status) {
  switch (status) {
    case GENCP_SUCCESS: return "GENCP_SUCCESS";
    case GENCP_NOT_IMPLEMENTED: return "GENCP_NOT_IMPLEMENTED";
    case GENCP_INVALID_PARAMETER: return "GENCP_INVALID_PARAMETER";
    case GENCP_INVALID_ADDRESS: return "GENCP_INVALID_ADDRESS";
    case GENCP_WRITE_PROTECT: return "GENCP_WRITE_PROTECT";
    case GENCP_BAD_ALIGNMENT: return "GENCP_BAD_ALIGNMENT";
    case GENCP_ACCESS_DENIED: return "GENCP_ACCESS_DENIED";
    case GENCP_BUSY: return "GENCP_BUSY";
    case GENCP_MSG_TIMEOUT: return "GENCP_MSG_TIMEOUT";
    case GENCP_INVALID_HEADER: return "GENCP_INVALID_HEADER";
    case GENCP_WRONG_CONFIG: return "GENCP_WRONG_CONFIG";
    case GENCP_ERROR: return "GENCP_ERROR";
    default: break;
  }
  // Reached for codes not listed above: 0xA001 >> 13 is 5, and 5 & 3 gives 1, technology; 0xC001
  // gives 2, device; 0x8010 gives 0 and ends as unknown.
  switch (StatusNamespace(status)) {
    case 1: return "TECHNOLOGY_SPECIFIC_STATUS";
    case 2: return "DEVICE_SPECIFIC_STATUS";
    default: return "GENCP_UNKNOWN_STATUS";
  }
}

std::string StatusText(uint16_t status) {
  char text[64];
  std::snprintf(text, sizeof text, "%s (0x%04X)", StatusName(status), static_cast<unsigned>(status));
  return text;
}

const char* CommandName(uint16_t commandId) {
  switch (commandId) {
    case READMEM_CMD: return "READMEM_CMD";
    case READMEM_ACK: return "READMEM_ACK";
    case WRITEMEM_CMD: return "WRITEMEM_CMD";
    case WRITEMEM_ACK: return "WRITEMEM_ACK";
    case PENDING_ACK: return "PENDING_ACK";
    case EVENT_CMD: return "EVENT_CMD";
    case EVENT_ACK: return "EVENT_ACK";
    default: return "UNKNOWN_COMMAND";
  }
}

// Bytes 01 02 03 sum as 0x0102 + 0x0300 = 0x0402 and return 0xFBFD. A sum of 0x10001 folds to
// 0x0002 before it is inverted. Empty input returns 0xFFFF.
uint16_t Checksum(const uint8_t* data, size_t size) {
  uint32_t sum = 0;
  size_t i = 0;
  for (; i + 1 < size; i += 2) sum += (static_cast<uint32_t>(data[i]) << 8) | data[i + 1];
  if (i < size) sum += static_cast<uint32_t>(data[i]) << 8;
  // A 1008-byte SCD sums to well below 2^32, so folding at the end is enough.
  while (sum >> 16) sum = (sum & 0xFFFFu) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

size_t EncodeInto(const Packet& h, const uint8_t* scd, size_t scdSize, uint8_t* out, size_t outCapacity) {
  if (scdSize > kMaxScdSize) return 0;
  const size_t total = kHeaderSize + scdSize;
  if (total > outCapacity) return 0;
  Put16(out, kPreamble);
  Put16(out + kOffChannel, h.channelId);
  Put16(out + kOffWord0, h.flagsOrStatus);
  Put16(out + kOffCommandId, h.commandId);
  Put16(out + kOffScdLength, static_cast<uint16_t>(scdSize));
  Put16(out + kOffRequestId, h.requestId);
  if (scdSize) std::memcpy(out + kHeaderSize, scd, scdSize);
  // Both sums run over bytes written above, so they must come last. They start at offset 6, behind
  // the preamble and the checksum fields, and so do not cover each other.
  Put16(out + kOffCcdChecksum, Checksum(out + kOffChannel, kCcdSpan));
  Put16(out + kOffScdChecksum, Checksum(out + kOffChannel, total - kOffChannel));
  return total;
}

std::vector<uint8_t> Encode(const Packet& packet) {
  // EncodeInto would refuse this SCD and return 0, leaving a buffer of zeros to be returned here.
  if (packet.scd.size() > kMaxScdSize) return {};
  std::vector<uint8_t> out(kHeaderSize + packet.scd.size());
  EncodeInto(packet, packet.scd.data(), packet.scd.size(), out.data(), out.size());
  return out;
}

namespace {

// Header checks shared by Decode and the stream decoder; data holds at least kHeaderSize bytes.
bool HeaderValid(const uint8_t* data) {
  // The CCD checksum also covers the SCD length, so a damaged length is normally caught before it
  // is used to size the packet.
  return Get16(data) == kPreamble && Get16(data + kOffCcdChecksum) == Checksum(data + kOffChannel, kCcdSpan);
}

void FillPacket(const uint8_t* data, size_t scdSize, Packet& out) {
  out.channelId = Get16(data + kOffChannel);
  out.flagsOrStatus = Get16(data + kOffWord0);
  out.commandId = Get16(data + kOffCommandId);
  out.requestId = Get16(data + kOffRequestId);
  out.scd.assign(data + kHeaderSize, data + kHeaderSize + scdSize);
}

}  // namespace

bool Decode(const uint8_t* data, size_t size, Packet& out) {
  // The size test must come first, since HeaderValid reads a full header.
  if (size < kHeaderSize || size > kMaxPacketSize || !HeaderValid(data)) return false;
  const size_t scdSize = Get16(data + kOffScdLength);
  if (kHeaderSize + scdSize != size) return false;
  if (Get16(data + kOffScdChecksum) != Checksum(data + kOffChannel, size - kOffChannel)) return false;
  FillPacket(data, scdSize, out);
  return true;
}

Packet MakeReadMem(uint16_t requestId, uint64_t address, uint16_t length, bool resend) {
  Packet p;
  p.flagsOrStatus = static_cast<uint16_t>(kFlagRequestAck | (resend ? kFlagResend : 0));
  p.commandId = READMEM_CMD;
  p.requestId = requestId;
  p.scd.resize(kReadMemCmdScdSize);
  Put64(p.scd.data(), address);
  Put16(p.scd.data() + 8, 0);
  Put16(p.scd.data() + 10, length);
  return p;
}

Packet MakeWriteMem(uint16_t requestId, uint64_t address, const uint8_t* data, size_t size, bool resend) {
  Packet p;
  if (size > kMaxWriteMemData) return p;
  p.flagsOrStatus = static_cast<uint16_t>(kFlagRequestAck | (resend ? kFlagResend : 0));
  p.commandId = WRITEMEM_CMD;
  p.requestId = requestId;
  p.scd.resize(kWriteMemCmdScdHeader + size);
  Put64(p.scd.data(), address);
  if (size) std::memcpy(p.scd.data() + kWriteMemCmdScdHeader, data, size);
  return p;
}

Packet MakeAck(uint16_t status, uint16_t ackId, uint16_t requestId, std::vector<uint8_t> scd) {
  Packet p;
  p.flagsOrStatus = status;
  p.commandId = ackId;
  p.requestId = requestId;
  p.scd = std::move(scd);
  return p;
}

Packet MakeWriteMemAck(uint16_t status, uint16_t requestId, uint16_t lengthWritten) {
  std::vector<uint8_t> scd(kWriteMemAckScdSize);
  Put16(scd.data(), 0);
  Put16(scd.data() + 2, lengthWritten);
  return MakeAck(status, WRITEMEM_ACK, requestId, std::move(scd));
}

Packet MakePendingAck(uint16_t requestId, uint16_t extraMs) {
  std::vector<uint8_t> scd(kPendingAckScdSize);
  Put16(scd.data(), 0);
  Put16(scd.data() + 2, extraMs);
  return MakeAck(GENCP_SUCCESS, PENDING_ACK, requestId, std::move(scd));
}

bool ParseReadMemCmd(const Packet& p, uint64_t& address, uint16_t& length) {
  if (p.scd.size() != kReadMemCmdScdSize) return false;
  address = Get64(p.scd.data());
  length = Get16(p.scd.data() + 10);
  return true;
}

bool ParseWriteMemCmd(const Packet& p, uint64_t& address, const uint8_t*& data, size_t& size) {
  if (p.scd.size() < kWriteMemCmdScdHeader) return false;
  address = Get64(p.scd.data());
  // The pointer is valid only as long as p lives and its scd is not changed.
  data = p.scd.data() + kWriteMemCmdScdHeader;
  size = p.scd.size() - kWriteMemCmdScdHeader;
  return true;
}

bool ParseWriteMemAck(const Packet& p, bool& hasLength, uint16_t& lengthWritten) {
  if (p.scd.empty()) {
    hasLength = false;
    lengthWritten = 0;
    return true;
  }
  if (p.scd.size() != kWriteMemAckScdSize) return false;
  hasLength = true;
  lengthWritten = Get16(p.scd.data() + 2);
  return true;
}

bool ParsePendingAck(const Packet& p, uint16_t& extraMs) {
  if (p.scd.size() != kPendingAckScdSize) return false;
  extraMs = Get16(p.scd.data() + 2);
  return true;
}

// ---- StreamDecoder

void StreamDecoder::Feed(const uint8_t* data, size_t size) {
  if (!size) return;
  // Consumed bytes are dropped before new ones are appended, which keeps the buffer from growing
  // with everything ever received.
  Compact();
  m_buf.insert(m_buf.end(), data, data + size);
}

// Erasing moves the unread tail to the front, so it is put off until 4096 bytes or at least half
// the buffer are consumed: with m_pos at 100, a 150-byte buffer is compacted and a 1000-byte one
// is left alone.
void StreamDecoder::Compact() {
  if (m_pos == 0) return;
  if (m_pos >= m_buf.size()) {
    m_buf.clear();
  } else if (m_pos >= 4096 || m_pos * 2 >= m_buf.size()) {
    m_buf.erase(m_buf.begin(), m_buf.begin() + static_cast<std::ptrdiff_t>(m_pos));
  } else {
    return;
  }
  m_pos = 0;
}

// Each pass looks for a preamble, then checks header, length bound, completeness and SCD checksum
// in that order. A false return keeps an incomplete candidate at m_pos, so the next call after
// more Feed resumes there. One call delivers at most one packet; call it until it returns false to
// drain the buffer.
bool StreamDecoder::Next(Packet& out) {
  for (;;) {
    // Scan for the preamble.
    while (m_pos < m_buf.size()) {
      // A 0x01 at the very end of the buffer is kept, because the 0x00 that completes the preamble
      // may arrive with the next Feed.
      if (m_buf[m_pos] == 0x01 && (m_pos + 1 == m_buf.size() || m_buf[m_pos + 1] == 0x00)) break;
      ++m_pos;
      ++m_stats.skippedBytes;
    }
    // m_pos never passes the end of the buffer, so this unsigned difference cannot wrap.
    if (m_buf.size() - m_pos < kHeaderSize) return false;
    const uint8_t* p = m_buf.data() + m_pos;
    if (!HeaderValid(p)) {
      ++m_stats.badCcd;
      // Only one byte is given up, as a real packet may start inside the false candidate.
      ++m_pos;
      ++m_stats.skippedBytes;
      continue;
    }
    const size_t scdSize = Get16(p + kOffScdLength);
    // Without this bound, a header announcing 65535 bytes would make the decoder wait for them and
    // hold back the packets behind it.
    if (scdSize > kMaxScdSize) {
      ++m_stats.oversize;
      ++m_pos;
      ++m_stats.skippedBytes;
      continue;
    }
    const size_t total = kHeaderSize + scdSize;
    if (m_buf.size() - m_pos < total) return false;
    if (Get16(p + kOffScdChecksum) != Checksum(p + kOffChannel, total - kOffChannel)) {
      ++m_stats.badScd;
      ++m_pos;
      ++m_stats.skippedBytes;
      continue;
    }
    // The SCD is copied into out, so the packet stays valid when a later Feed moves or drops the
    // buffer.
    FillPacket(p, scdSize, out);
    m_pos += total;
    ++m_stats.packets;
    return true;
  }
}

// Looks only at m_pos and does not search, so it is meaningful after Next has returned false and
// left m_pos at the candidate.
bool StreamDecoder::PacketInProgress() const {
  if (m_buf.size() - m_pos < kHeaderSize) return false;
  const uint8_t* p = m_buf.data() + m_pos;
  return HeaderValid(p) && Get16(p + kOffScdLength) <= kMaxScdSize;
}

// With an SCD length of 100 and 50 bytes held, the total is 116 and 66 are missing. A packet that
// is fully buffered but not yet taken also gives 0.
size_t StreamDecoder::MissingBytes() const {
  if (!PacketInProgress()) return 0;
  const size_t total = kHeaderSize + Get16(m_buf.data() + m_pos + kOffScdLength);
  const size_t held = m_buf.size() - m_pos;
  return total > held ? total - held : 0;
}

// Drops the buffered bytes but keeps the statistics, which go on counting.
void StreamDecoder::Reset() {
  m_buf.clear();
  m_pos = 0;
}

}  // namespace brindle::gencp
