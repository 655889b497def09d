// GenCP over a serial line: building and parsing packets, and a stream decoder that finds packets
// in a byte stream. Pure: no I/O, no waiting, no logging; the transaction layer above owns those.
//
// Packet = serial prefix (8) + CCD (8) + SCD (0..1008), every field big-endian:
//   prefix: preamble 0x0100, CCD checksum, SCD checksum, channel id
//   CCD:    flags (command) or status (acknowledge), command id, SCD length, request id
// The CCD checksum covers channel id + CCD, the SCD checksum channel id + CCD + SCD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace brindle::gencp {

constexpr uint16_t kPreamble = 0x0100;
constexpr size_t kPrefixSize = 8;
constexpr size_t kCcdSize = 8;
constexpr size_t kHeaderSize = kPrefixSize + kCcdSize;  // 16
constexpr size_t kMaxPacketSize = 1024;
constexpr size_t kMaxScdSize = kMaxPacketSize - kHeaderSize;  // 1008
constexpr uint16_t kControlChannel = 0;

// Command flags.
constexpr uint16_t kFlagRequestAck = 0x4000;
constexpr uint16_t kFlagResend = 0x8000;

// Command ids; acknowledge ids are odd.
constexpr uint16_t READMEM_CMD = 0x0800;
constexpr uint16_t READMEM_ACK = 0x0801;
constexpr uint16_t WRITEMEM_CMD = 0x0802;
constexpr uint16_t WRITEMEM_ACK = 0x0803;
constexpr uint16_t PENDING_ACK = 0x0805;
constexpr uint16_t EVENT_CMD = 0x0C00;
constexpr uint16_t EVENT_ACK = 0x0C01;

// SCD sizes of the fixed parts.
constexpr size_t kReadMemCmdScdSize = 12;     // address (8), reserved (2), length (2)
constexpr size_t kWriteMemCmdScdHeader = 8;   // address (8), then the data
constexpr size_t kMaxWriteMemData = kMaxScdSize - kWriteMemCmdScdHeader;  // 1000
constexpr size_t kMaxReadMemData = kMaxScdSize;                           // 1008
constexpr size_t kWriteMemAckScdSize = 4;     // reserved (2), length written (2)
constexpr size_t kPendingAckScdSize = 4;      // reserved (2), extra time in ms (2)

// Status codes. Bit 15 = error; bits 13..14 = name space (0 GenCP, 1 technology, 2 device).
constexpr uint16_t kStatusErrorBit = 0x8000;
constexpr uint16_t GENCP_SUCCESS = 0x0000;
constexpr uint16_t GENCP_NOT_IMPLEMENTED = 0x8001;
constexpr uint16_t GENCP_INVALID_PARAMETER = 0x8002;
constexpr uint16_t GENCP_INVALID_ADDRESS = 0x8003;
constexpr uint16_t GENCP_WRITE_PROTECT = 0x8004;
constexpr uint16_t GENCP_BAD_ALIGNMENT = 0x8005;
constexpr uint16_t GENCP_ACCESS_DENIED = 0x8006;
constexpr uint16_t GENCP_BUSY = 0x8007;
constexpr uint16_t GENCP_MSG_TIMEOUT = 0x800B;
constexpr uint16_t GENCP_INVALID_HEADER = 0x800E;
constexpr uint16_t GENCP_WRONG_CONFIG = 0x800F;
constexpr uint16_t GENCP_ERROR = 0x8FFF;

inline bool IsError(uint16_t status) { return (status & kStatusErrorBit) != 0; }
// 0 GenCP, 1 technology specific, 2 device specific, 3 reserved.
inline unsigned StatusNamespace(uint16_t status) { return (status >> 13) & 3u; }
// "GENCP_INVALID_ADDRESS"; codes outside the GenCP name space or unknown ones get a generic name
// ("TECHNOLOGY_SPECIFIC_STATUS", "DEVICE_SPECIFIC_STATUS", "GENCP_UNKNOWN_STATUS").
const char* StatusName(uint16_t status);
// "GENCP_INVALID_ADDRESS (0x8003)".
std::string StatusText(uint16_t status);
// "READMEM_CMD", or "UNKNOWN_COMMAND" for an id not listed above.
const char* CommandName(uint16_t commandId);

// Big-endian field access.
inline void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void Put32(uint8_t* p, uint32_t v) {
  Put16(p, static_cast<uint16_t>(v >> 16));
  Put16(p + 2, static_cast<uint16_t>(v));
}
inline void Put64(uint8_t* p, uint64_t v) {
  Put32(p, static_cast<uint32_t>(v >> 32));
  Put32(p + 4, static_cast<uint32_t>(v));
}
inline uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t Get32(const uint8_t* p) { return (static_cast<uint32_t>(Get16(p)) << 16) | Get16(p + 2); }
inline uint64_t Get64(const uint8_t* p) { return (static_cast<uint64_t>(Get32(p)) << 32) | Get32(p + 4); }

// 16-bit one's-complement sum of big-endian words (an odd last byte is the high byte of a word),
// carries folded back in, inverted.
uint16_t Checksum(const uint8_t* data, size_t size);

// One packet, command or acknowledge (told apart by the parity of commandId).
struct Packet {
  uint16_t channelId = kControlChannel;
  uint16_t flagsOrStatus = 0;  // command: kFlag* bits; acknowledge: status code
  uint16_t commandId = 0;
  uint16_t requestId = 0;
  std::vector<uint8_t> scd;

  bool IsAcknowledge() const { return (commandId & 1u) != 0; }
  uint16_t Flags() const { return flagsOrStatus; }
  uint16_t Status() const { return flagsOrStatus; }
};

// Writes the packet with header fields h (h.scd ignored) and the given SCD into out. Returns the
// packet size, or 0 when scdSize exceeds kMaxScdSize or the packet does not fit outCapacity.
size_t EncodeInto(const Packet& h, const uint8_t* scd, size_t scdSize, uint8_t* out, size_t outCapacity);
// The whole packet; empty when the SCD is longer than kMaxScdSize.
std::vector<uint8_t> Encode(const Packet& packet);

// Parses exactly one packet of `size` bytes. False on a short or over-long buffer, a wrong
// preamble, an SCD length that does not match, or a bad checksum.
bool Decode(const uint8_t* data, size_t size, Packet& out);

// Builders. Commands get kFlagRequestAck (plus kFlagResend when resend is true).
Packet MakeReadMem(uint16_t requestId, uint64_t address, uint16_t length, bool resend = false);
// Empty commandId (0) when data exceeds kMaxWriteMemData.
Packet MakeWriteMem(uint16_t requestId, uint64_t address, const uint8_t* data, size_t size, bool resend = false);
Packet MakeAck(uint16_t status, uint16_t ackId, uint16_t requestId, std::vector<uint8_t> scd = {});
Packet MakeWriteMemAck(uint16_t status, uint16_t requestId, uint16_t lengthWritten);
Packet MakePendingAck(uint16_t requestId, uint16_t extraMs);

// SCD parsers; false when the SCD has the wrong size.
bool ParseReadMemCmd(const Packet& p, uint64_t& address, uint16_t& length);
// data points into p.scd.
bool ParseWriteMemCmd(const Packet& p, uint64_t& address, const uint8_t*& data, size_t& size);
// A WRITEMEM acknowledge without SCD is valid (the device does not report the length): hasLength false.
bool ParseWriteMemAck(const Packet& p, bool& hasLength, uint16_t& lengthWritten);
bool ParsePendingAck(const Packet& p, uint16_t& extraMs);

// Finds packets in a byte stream that may hold garbage, lost bytes and corrupted packets. Bytes
// are scanned for the preamble; a candidate whose CCD checksum fails, whose SCD length exceeds
// kMaxScdSize or whose SCD checksum fails loses its first byte and the scan goes on.
class StreamDecoder {
 public:
  struct Stats {
    uint64_t skippedBytes = 0;  // bytes dropped while looking for a packet
    uint64_t badCcd = 0;        // candidates dropped for the CCD checksum
    uint64_t oversize = 0;      // candidates dropped for an SCD length over the bound
    uint64_t badScd = 0;        // candidates dropped for the SCD checksum
    uint64_t packets = 0;       // packets delivered
  };

  void Feed(const uint8_t* data, size_t size);
  // Takes the next complete, valid packet; false when none is complete yet.
  bool Next(Packet& out);
  // Bytes held that are not yet part of a delivered packet.
  size_t Buffered() const { return m_buf.size() - m_pos; }
  // True when the buffered bytes start with a header that passed its checksum and the SCD is
  // still arriving: a packet is on its way.
  bool PacketInProgress() const;
  // Bytes still to come for the packet in progress (0 when none is).
  size_t MissingBytes() const;
  void Reset();
  const Stats& GetStats() const { return m_stats; }

 private:
  void Compact();

  std::vector<uint8_t> m_buf;
  size_t m_pos = 0;
  Stats m_stats;
};

}  // namespace brindle::gencp
