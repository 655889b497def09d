// Register map facts that the GenCP client and the virtual camera share: the bootstrap registers,
// the Camera Link part of the technology-specific bootstrap map, the manifest table layout and the
// firmware-upgrade registers with their packet header. Values are big-endian on the wire.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "GenICam/GenCP/Codec.h"
#include "Platform/SerialPort.h"

namespace brindle::gencp {

struct RegisterSpan {
  uint64_t address;
  uint32_t size;
};

// Bootstrap register map (technology agnostic). Strings are zero-padded and need not end in a zero
// when they fill the register.
namespace brm {
constexpr RegisterSpan kGenCpVersion{0x0000, 4};  // major (31..16), minor (15..0)
constexpr RegisterSpan kManufacturerName{0x0004, 64};
constexpr RegisterSpan kModelName{0x0044, 64};
constexpr RegisterSpan kFamilyName{0x0084, 64};
constexpr RegisterSpan kDeviceVersion{0x00C4, 64};
constexpr RegisterSpan kManufacturerInfo{0x0104, 64};
constexpr RegisterSpan kSerialNumber{0x0144, 64};
constexpr RegisterSpan kUserDefinedName{0x0184, 64};
constexpr RegisterSpan kDeviceCapability{0x01C4, 8};
constexpr RegisterSpan kMaxDeviceResponseTime{0x01CC, 4};  // ms
constexpr RegisterSpan kManifestTableAddress{0x01D0, 8};
constexpr RegisterSpan kSbrmAddress{0x01D8, 8};
constexpr RegisterSpan kDeviceConfiguration{0x01E0, 8};
constexpr RegisterSpan kHeartbeatTimeout{0x01E8, 4};
constexpr RegisterSpan kMessageChannelId{0x01EC, 4};
constexpr RegisterSpan kTimestamp{0x01F0, 8};
constexpr RegisterSpan kAccessPrivilege{0x0204, 4};
constexpr RegisterSpan kProtocolEndianess{0x0208, 4};
constexpr RegisterSpan kImplementationEndianess{0x020C, 4};
constexpr uint64_t kEnd = 0x0210;  // first address after the bootstrap map
constexpr size_t kStringSize = 64;

// Device capability bits (low word of the 64-bit register).
constexpr uint64_t kCapUserDefinedName = 1u << 0;
constexpr uint64_t kCapAccessPrivilege = 1u << 1;
constexpr uint64_t kCapMessageChannel = 1u << 2;
constexpr uint64_t kCapTimestamp = 1u << 3;
constexpr uint64_t kCapStringEncodingMask = 0xFu << 4;  // 0 = ASCII
constexpr uint64_t kCapFamilyName = 1u << 8;
constexpr uint64_t kCapSbrm = 1u << 9;
constexpr uint64_t kCapEndianessRegister = 1u << 10;
constexpr uint64_t kCapWrittenLength = 1u << 11;  // WRITEMEM acknowledges carry the length written
}  // namespace brm

// Camera Link part of the technology-specific bootstrap map, relative to the SBRM address.
namespace sbrm {
constexpr uint64_t kSupportedBaudRatesOffset = 0;  // 32-bit mask of baud bits
constexpr uint64_t kCurrentBaudRateOffset = 4;     // 32-bit, exactly one baud bit
constexpr uint32_t kSize = 8;
}  // namespace sbrm

// Camera Link serial baud bits: the platform's serial layer numbers them the same way.
constexpr uint32_t kBaud9600 = platform::kBaud9600;
constexpr uint32_t kBaud19200 = platform::kBaud19200;
constexpr uint32_t kBaud38400 = platform::kBaud38400;
constexpr uint32_t kBaud57600 = platform::kBaud57600;
constexpr uint32_t kBaud115200 = platform::kBaud115200;
constexpr uint32_t kBaud230400 = platform::kBaud230400;
constexpr uint32_t kBaud460800 = platform::kBaud460800;
constexpr uint32_t kBaud921600 = platform::kBaud921600;
constexpr uint32_t kBaudAll = platform::kBaudAll;
// Bits per second of one baud bit; 0 when the value is not exactly one known bit.
inline uint32_t BaudBitsPerSecond(uint32_t baudBit) { return platform::BaudBitToRate(baudBit); }

// Manifest table at the address in brm::kManifestTableAddress:
//   +0  entry count (64 bit)
//   +8  entries of 64 bytes each:
//       +0  file version: major (31..24), minor (23..16), subminor (15..0)   32 bit
//       +4  schema version: major (31..24), minor (23..16); file type (15..10):  32 bit
//           0 uncompressed XML, 1 ZIP archive; bits 9..0 reserved (the layout of GenCP and
//           USB3 Vision, so a real camera's ZIP entry reads 0x0400 in the low half)
//       +8  register address of the file (64 bit)
//       +16 file size in bytes (64 bit)
//       +24 SHA-1 of the file (20 bytes)
//       +44 reserved (20 bytes, 0)
namespace manifest {
constexpr uint64_t kCountSize = 8;
constexpr uint64_t kEntriesOffset = 8;
constexpr uint32_t kEntrySize = 64;
constexpr uint32_t kMaxEntries = 16;  // a table longer than this is refused by readers
constexpr uint16_t kFileTypeXml = 0;
constexpr uint16_t kFileTypeZip = 1;
constexpr unsigned kFileTypeShift = 10;
constexpr uint32_t kFileTypeMask = 0x3Fu;  // 6 bits

struct Entry {
  uint8_t fileMajor = 0;
  uint8_t fileMinor = 0;
  uint16_t fileSubminor = 0;
  uint8_t schemaMajor = 1;
  uint8_t schemaMinor = 1;
  uint16_t fileType = kFileTypeXml;
  uint64_t address = 0;
  uint64_t size = 0;
  uint8_t sha1[20] = {};
};

inline void EncodeEntry(const Entry& e, uint8_t out[kEntrySize]) {
  std::memset(out, 0, kEntrySize);
  Put32(out, (static_cast<uint32_t>(e.fileMajor) << 24) | (static_cast<uint32_t>(e.fileMinor) << 16) | e.fileSubminor);
  Put32(out + 4, (static_cast<uint32_t>(e.schemaMajor) << 24) | (static_cast<uint32_t>(e.schemaMinor) << 16) |
                    ((e.fileType & kFileTypeMask) << kFileTypeShift));
  Put64(out + 8, e.address);
  Put64(out + 16, e.size);
  std::memcpy(out + 24, e.sha1, sizeof e.sha1);
}

inline Entry DecodeEntry(const uint8_t in[kEntrySize]) {
  Entry e;
  const uint32_t version = Get32(in);
  const uint32_t schema = Get32(in + 4);
  e.fileMajor = static_cast<uint8_t>(version >> 24);
  e.fileMinor = static_cast<uint8_t>(version >> 16);
  e.fileSubminor = static_cast<uint16_t>(version);
  e.schemaMajor = static_cast<uint8_t>(schema >> 24);
  e.schemaMinor = static_cast<uint8_t>(schema >> 16);
  e.fileType = static_cast<uint16_t>((schema >> kFileTypeShift) & kFileTypeMask);
  e.address = Get64(in + 8);
  e.size = Get64(in + 16);
  std::memcpy(e.sha1, in + 24, sizeof e.sha1);
  return e;
}
}  // namespace manifest

// Firmware upgrade. Both registers are 32 bit.
constexpr uint64_t REG_UPGRADE_FIRST_ADDR = 0x00031514;  // where every upgrade packet is written
// Bits 31..16: camera error number (0 while all is well); bits 15..0: percent, or a phase when an
// error number is set.
constexpr uint64_t REG_UPGRADE_PROGRESS = 0x00031518;

namespace upgrade {
// Packet header, all fields big-endian, followed by the data bytes.
constexpr size_t kOffMarker = 0;      // 16 bit, always kMarker
constexpr size_t kOffDataLength = 2;  // 16 bit, data bytes in this packet
constexpr size_t kOffChecksum = 4;    // 32 bit, checksum of the data bytes
constexpr size_t kOffReserved = 8;    // 32 bit, 0
constexpr size_t kOffFileLength = 12;  // 32 bit, length of the whole file
constexpr size_t kOffFileOffset = 16;  // 32 bit, offset of the first data byte within the file
constexpr size_t kHeaderSize = 20;
constexpr uint16_t kMarker = 1;
constexpr size_t kDataPerPacket = 980;
constexpr size_t kMaxPacketSize = kHeaderSize + kDataPerPacket;  // 1000 = one WRITEMEM of 1024 bytes

inline uint32_t ErrorNumber(uint32_t progressValue) { return progressValue >> 16; }
inline uint32_t PercentOrPhase(uint32_t progressValue) { return progressValue & 0xFFFFu; }
}  // namespace upgrade

static_assert(upgrade::kMaxPacketSize == kMaxWriteMemData, "an upgrade packet fills one WRITEMEM");

}  // namespace brindle::gencp
