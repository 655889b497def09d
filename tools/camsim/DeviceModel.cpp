/*
 * Answers register reads and writes for the virtual camera out of a list of address regions that
 * the constructor lays out and fills. Read and Write look up the region holding the whole access
 * and act by its kind: plain bytes are copied, while timestamp, read counts, upgrade diagnostics
 * and progress are computed when read. Writes to the packet area feed a firmware receiver, whose
 * state the progress register turns into a percentage or an error code. With open memory enabled,
 * addresses outside the regions fall back to sparse pages. A baud change is only recorded here;
 * the transport collects it with TakeBaudChange.
 */
#include "DeviceModel.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "GenICam/GenCP/Codec.h"
#include "GenICam/GenCP/Registers.h"
#include "CamSimMap.h"
#include "GenICam/Sha1.h"
#include "Platform/FileSystem.h"

namespace brindle::camsim {

using namespace brindle::gencp;

namespace {

// Stored in Region::kind. Read and Write branch on it, and a kind without a case of its own in
// Write, such as kMem, is plain storage there.
enum Kind { kMem, kBrm, kSbrm, kReadOnly, kFeatures, kUpgradeRegs, kUpgradeDiag, kUpgradePacketArea, kControlBlock, kReadCount };

constexpr uint64_t kPage = 4096;
constexpr size_t kMaxOpenPages = 16384;  // 64 MiB of written open memory

const uint32_t* CrcTable() {
  static uint32_t table[256];
  // The initializer of this static runs on the first call alone, so the table is complete before
  // any caller gets the pointer.
  static const bool built = [] {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[i] = c;
    }
    return true;
  }();
  (void)built;
  return table;
}

// BRM fields a host may write.
bool BrmWritable(uint64_t address, uint32_t length) {
  // The whole write must lie inside one of these fields. A write that covers two of them, even
  // adjacent ones, is refused.
  const RegisterSpan fields[] = {brm::kUserDefinedName, brm::kDeviceConfiguration, brm::kHeartbeatTimeout,
                                 brm::kAccessPrivilege};
  for (const RegisterSpan& f : fields)
    if (address >= f.address && address + length <= f.address + f.size) return true;
  return false;
}

}  // namespace

const char* UpgradeRejectName(UpgradeReject r) {
  switch (r) {
    case UpgradeReject::None: return "none";
    case UpgradeReject::ShortPacket: return "packet shorter than its header";
    case UpgradeReject::BadMarker: return "first header field is not 1";
    case UpgradeReject::BadDataLength: return "data length field does not match the packet";
    case UpgradeReject::BadChecksum: return "checksum does not match the data";
    case UpgradeReject::BadReserved: return "reserved field is not 0";
    case UpgradeReject::BadFileLength: return "file length differs from the transfer's";
    case UpgradeReject::BadOffset: return "offset is not the next byte expected";
    case UpgradeReject::PastEnd: return "data runs past the file length";
    case UpgradeReject::ShortInner: return "short packet before the end of the file";
    case UpgradeReject::NoTransfer: return "no transfer under way (first packet must have offset 0)";
  }
  // Reached only by a value outside the enum, since each enumerator returns above.
  return "?";
}

// An empty input returns the value unchanged, so a file can be summed packet by packet. The sign
// copy makes the result differ from plain CRC-32: the byte 0x80 from 0 gives 0xEDB88320, whose bit
// 31 is set, so the next byte 0x20 selects table entry 0 and yields 0xFFEDB883, not 0x00EDB883.
uint32_t UpgradeChecksum(const uint8_t* data, size_t size, uint32_t value) {
  const uint32_t* table = CrcTable();
  // Arithmetic shift of a signed running value: bit 31 is copied into bits 31..24.
  for (size_t i = 0; i < size; ++i) {
    const uint32_t shifted = (value >> 8) | ((value & 0x80000000u) ? 0xFF000000u : 0u);
    value = table[(value ^ data[i]) & 0xFFu] ^ shifted;
  }
  return value;
}

DeviceModel::DeviceModel(DeviceConfig config)
    : m_config(std::move(config)), m_currentBaud(m_config.initialBaud), m_start(Clock::now()), m_control(map::kControl) {
  // The order of these entries matters: 0 (bootstrap), 1 (baud registers), 2 (manifest), 4
  // (features) and 5 (upgrade registers) are addressed by index in this file. Put a new region
  // after them or adjust those indices.
  m_regions.push_back({0, static_cast<uint32_t>(brm::kEnd), true, true, std::vector<uint8_t>(brm::kEnd), kBrm});
  m_regions.push_back({map::kSbrm, sbrm::kSize, true, true, std::vector<uint8_t>(sbrm::kSize), kSbrm});
  m_regions.push_back({map::kManifest, map::kManifestSize, false, true, std::vector<uint8_t>(map::kManifestSize), kReadOnly});
  m_regions.push_back({map::kScratch, map::kScratchSize, true, true, std::vector<uint8_t>(map::kScratchSize), kMem});
  m_regions.push_back({map::kStringRegister, map::kFeatureBlockSize, true, true, std::vector<uint8_t>(map::kFeatureBlockSize), kFeatures});
  m_regions.push_back({REG_UPGRADE_FIRST_ADDR, 8, false, true, std::vector<uint8_t>(8), kUpgradeRegs});
  m_regions.push_back({map::kUpgradeDiag, map::kUpgradeDiagSize, false, true, std::vector<uint8_t>(map::kUpgradeDiagSize), kUpgradeDiag});
  // No backing bytes: this region is not readable, and its writes go to UpgradePacket instead of
  // the copy at the end of Write. The control block below has none either, because CameraControl
  // keeps its own.
  m_regions.push_back({map::kUpgradePacket, static_cast<uint32_t>(upgrade::kMaxPacketSize), true, false, {}, kUpgradePacketArea});
  m_regions.push_back({map::kControl, map::kControlSize, true, true, {}, kControlBlock});
  m_regions.push_back({map::kReadCounter, map::kReadCounterSize, true, true, std::vector<uint8_t>(map::kReadCounterSize), kReadCount});
  for (size_t i = 0; i < m_config.xmls.size(); ++i) {
    const XmlFile& x = m_config.xmls[i];
    // Each description gets its own window, one stride apart. BuildManifest computes the same
    // addresses, so the two formulas must stay equal.
    m_regions.push_back({map::kXmlBase + i * map::kXmlStride, static_cast<uint32_t>(x.bytes.size()), false, true, x.bytes, kReadOnly});
  }

  uint8_t* b = m_regions[0].bytes.data();
  Put32(b + brm::kGenCpVersion.address, 0x00010000);
  PutString(brm::kManufacturerName.address, m_config.manufacturer);
  PutString(brm::kModelName.address, m_config.model);
  PutString(brm::kFamilyName.address, m_config.family);
  PutString(brm::kDeviceVersion.address, m_config.version);
  PutString(brm::kManufacturerInfo.address, m_config.manufacturerInfo);
  PutString(brm::kSerialNumber.address, m_config.serial);
  PutString(brm::kUserDefinedName.address, m_config.userName);
  uint64_t caps = brm::kCapUserDefinedName | brm::kCapFamilyName | brm::kCapSbrm | brm::kCapEndianessRegister;
  if (m_config.reportWrittenLength) caps |= brm::kCapWrittenLength;
  Put64(b + brm::kDeviceCapability.address, caps);
  Put32(b + brm::kMaxDeviceResponseTime.address, m_config.maxResponseMs);
  Put64(b + brm::kManifestTableAddress.address, map::kManifest);
  Put64(b + brm::kSbrmAddress.address, map::kSbrm);
  Put32(b + brm::kHeartbeatTimeout.address, 3000);
  Put32(b + brm::kProtocolEndianess.address, 0xFFFFFFFFu);  // big-endian
  Put32(b + brm::kImplementationEndianess.address, 0xFFFFFFFFu);

  Put32(m_regions[1].bytes.data() + sbrm::kSupportedBaudRatesOffset, m_config.baudMask);
  Put32(m_regions[1].bytes.data() + sbrm::kCurrentBaudRateOffset, m_currentBaud);
  BuildManifest();

  uint8_t* f = m_regions[4].bytes.data();
  // Write refuses any access that touches this register, so the value set here stays for the
  // device's lifetime.
  Put32(f + (map::kWidthRegister - map::kStringRegister), map::kWidthValue);
  // The first upgrade register tells the host where to write packets. The second, at offset 4, is
  // the progress value that Read fills in.
  Put32(m_regions[5].bytes.data(), static_cast<uint32_t>(map::kUpgradePacket));
}

// The address serves directly as an index because the bootstrap region starts at 0. Longer text is
// cut, and text that fills the field exactly has no terminating zero.
void DeviceModel::PutString(uint64_t address, const std::string& text) {
  uint8_t* p = m_regions[0].bytes.data() + address;
  std::memset(p, 0, brm::kStringSize);
  std::memcpy(p, text.data(), std::min(text.size(), brm::kStringSize));
}

void DeviceModel::BuildManifest() {
  uint8_t* m = m_regions[2].bytes.data();
  // The cap keeps the entries within 16 slots.
  const size_t count = std::min<size_t>(m_config.xmls.size(), 16);
  Put64(m, count);
  for (size_t i = 0; i < count; ++i) {
    const XmlFile& x = m_config.xmls[i];
    manifest::Entry e;
    e.fileMajor = x.major;
    e.fileMinor = x.minor;
    e.fileSubminor = x.subminor;
    e.fileType = x.zip ? manifest::kFileTypeZip : manifest::kFileTypeXml;
    e.address = map::kXmlBase + i * map::kXmlStride;
    e.size = x.bytes.size();
    // The hash covers the bytes as served, so for an archive it is the hash of the ZIP, not of the
    // XML inside.
    if (!m_config.noSha1) genicam::Sha1(x.bytes.data(), x.bytes.size(), e.sha1);
    manifest::EncodeEntry(e, m + manifest::kEntriesOffset + i * manifest::kEntrySize);
  }
}

// Offsets are compared by subtraction, so an address near the top of the 64-bit range cannot wrap.
// For a region at 0x1000 of size 0x100, address 0x10F0 with length 0x20 leaves only 0x10 bytes and
// is not found.
DeviceModel::Region* DeviceModel::Find(uint64_t address, uint32_t length) {
  for (Region& r : m_regions)
    if (address >= r.base && address - r.base < r.size && length <= r.size - (address - r.base)) return &r;
  return nullptr;
}

// Reading clears the change, so the transport sees it once. CurrentBaud already gives the new rate
// while the change waits here.
uint32_t DeviceModel::TakeBaudChange() {
  const uint32_t b = m_baudChange;
  m_baudChange = 0;
  return b;
}

uint16_t DeviceModel::Read(uint64_t address, uint32_t length, uint8_t* out) {
  if (length > kMaxReadMemData) return GENCP_INVALID_PARAMETER;
  // An empty read succeeds at any address and is not counted.
  if (length == 0) return GENCP_SUCCESS;
  Region* r = Find(address, length);
  if (!r) {
    if (!OpenRead(address, length, out)) return GENCP_INVALID_ADDRESS;
    ++m_reads;
    m_readAddresses.insert(address);
    return GENCP_SUCCESS;
  }
  if (!r->readable) return GENCP_ACCESS_DENIED;
  // Reading the counters must not alter them, so this branch publishes the totals without counting
  // itself. The other readable regions count here, before the access is carried out.
  if (r->kind == kReadCount) {
    Put64(r->bytes.data(), m_reads);
    Put64(r->bytes.data() + 8, m_readAddresses.size());
  } else {
    ++m_reads;
    m_readAddresses.insert(address);
  }
  if (r->kind == kControlBlock) return m_control.Read(static_cast<uint32_t>(address - r->base), length, out);
  // Computed registers are refreshed in the region's backing bytes first, so the common copy below
  // can serve any part of them.
  if (r->kind == kBrm) {
    const uint64_t ns = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - m_start).count());
    Put64(r->bytes.data() + brm::kTimestamp.address, ns);
  } else if (r->kind == kUpgradeRegs) {
    Put32(r->bytes.data() + 4, UpgradeProgressValue());
  } else if (r->kind == kUpgradeDiag) {
    uint8_t* d = r->bytes.data();
    Put32(d + 0, m_up.accepted);
    Put32(d + 4, m_up.rejected);
    Put32(d + 8, m_up.bytesReceived);
    Put32(d + 12, static_cast<uint32_t>(m_up.lastReject));
    Put32(d + 16, m_up.fileChecksum);
  }
  std::memcpy(out, r->bytes.data() + (address - r->base), length);
  return GENCP_SUCCESS;
}

uint16_t DeviceModel::Write(uint64_t address, const uint8_t* data, uint32_t length) {
  if (length > kMaxWriteMemData) return GENCP_INVALID_PARAMETER;
  // A zero-length write is looked up as one byte, so its address still has to belong to a region
  // or to open memory.
  Region* r = Find(address, std::max<uint32_t>(length, 1));
  if (!r) return OpenWrite(address, data, length) ? GENCP_SUCCESS : GENCP_INVALID_ADDRESS;
  if (!r->writable) return GENCP_WRITE_PROTECT;
  const uint64_t off = address - r->base;
  // Cases that break have passed their checks and fall through to the copy. Regions without
  // backing bytes must return from their case.
  switch (r->kind) {
    case kControlBlock:
      return m_control.Write(static_cast<uint32_t>(off), data, length);
    case kReadCount:
      // Any write resets both counters; the data is ignored.
      m_reads = 0;
      m_readAddresses.clear();
      return GENCP_SUCCESS;
    case kUpgradePacketArea:
      if (off != 0) return GENCP_INVALID_ADDRESS;
      return UpgradePacket(data, length);
    case kBrm:
      if (!BrmWritable(address, length)) return GENCP_WRITE_PROTECT;
      break;
    case kSbrm: {
      if (off != sbrm::kCurrentBaudRateOffset) return GENCP_WRITE_PROTECT;
      if (length != 4) return GENCP_INVALID_PARAMETER;
      const uint32_t v = Get32(data);
      if (BaudBitsPerSecond(v) == 0 || (v & m_config.baudMask) == 0) return GENCP_INVALID_PARAMETER;
      // Writing the rate already in use succeeds but leaves no change for the transport to act on.
      if (v != m_currentBaud) m_baudChange = v;
      m_currentBaud = v;
      break;
    }
    case kFeatures: {
      const uint64_t width = map::kWidthRegister - map::kStringRegister;
      // Refuses any overlap with the four width bytes. A 4-byte write starting 2 bytes before them
      // is refused; one starting 4 bytes before ends just short of them and passes.
      if (off < width + 4 && off + length > width) return GENCP_WRITE_PROTECT;
      const uint64_t pattern = map::kTestPatternRegister - map::kStringRegister;
      if (off == pattern && length == 4 && Get32(data) > 2) return GENCP_INVALID_PARAMETER;
      break;
    }
    default:
      break;
  }
  if (length) std::memcpy(r->bytes.data() + off, data, length);
  return GENCP_SUCCESS;
}

// Also refuses spans that wrap past the end of the address space. An access partly inside a region
// fails Find and then fails here, so it ends as an invalid address.
bool DeviceModel::OpenSpan(uint64_t address, uint32_t length) const {
  if (!m_config.openMemory || address + length < address) return false;
  for (const Region& r : m_regions)
    if (address < r.base + r.size && r.base < address + length) return false;
  return true;
}

bool DeviceModel::OpenRead(uint64_t address, uint32_t length, uint8_t* out) {
  if (!OpenSpan(address, length)) return false;
  for (uint32_t done = 0; done < length;) {
    const uint64_t a = address + done;
    // Splits the access at page boundaries: 4 bytes at 0x1FFE become 2 from page 1 and 2 from page
    // 2. Pages that were never written read as zero and are not created.
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(length - done, kPage - a % kPage));
    const auto page = m_openPages.find(a / kPage);
    if (page == m_openPages.end()) std::memset(out + done, 0, n);
    else std::memcpy(out + done, page->second.data() + a % kPage, n);
    done += n;
  }
  return true;
}

bool DeviceModel::OpenWrite(uint64_t address, const uint8_t* data, uint32_t length) {
  if (!OpenSpan(address, length)) return false;
  for (uint32_t done = 0; done < length;) {
    const uint64_t a = address + done;
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(length - done, kPage - a % kPage));
    auto page = m_openPages.find(a / kPage);
    if (page == m_openPages.end()) {
      // At the limit no page is added, but pages that exist can still be written.
      if (m_openPages.size() >= kMaxOpenPages) return false;
      page = m_openPages.emplace(a / kPage, std::vector<uint8_t>(kPage)).first;
    }
    std::memcpy(page->second.data() + a % kPage, data + done, n);
    done += n;
  }
  return true;
}

// Leaves the transfer state alone, so the host can send a corrected packet and carry on.
uint16_t DeviceModel::Reject(UpgradeReject why) {
  ++m_up.rejected;
  m_up.lastReject = why;
  std::fprintf(stderr, "brindle-camsim: upgrade packet refused: %s\n", UpgradeRejectName(why));
  return GENCP_INVALID_PARAMETER;
}

// All checks come before any change to the transfer. The length check has to precede the checksum,
// which reads n payload bytes.
uint16_t DeviceModel::UpgradePacket(const uint8_t* p, uint32_t length) {
  if (length < upgrade::kHeaderSize) return Reject(UpgradeReject::ShortPacket);
  if (Get16(p + upgrade::kOffMarker) != upgrade::kMarker) return Reject(UpgradeReject::BadMarker);
  const uint32_t n = Get16(p + upgrade::kOffDataLength);
  if (n > upgrade::kDataPerPacket || length != upgrade::kHeaderSize + n) return Reject(UpgradeReject::BadDataLength);
  if (Get32(p + upgrade::kOffReserved) != 0) return Reject(UpgradeReject::BadReserved);
  const uint8_t* payload = p + upgrade::kHeaderSize;
  if (Get32(p + upgrade::kOffChecksum) != UpgradeChecksum(payload, n)) return Reject(UpgradeReject::BadChecksum);
  const uint32_t fileLength = Get32(p + upgrade::kOffFileLength);
  const uint32_t offset = Get32(p + upgrade::kOffFileOffset);
  // Offset 0 skips these checks because it starts a transfer afresh, even while another is
  // running. Later packets must continue exactly where the last accepted one ended.
  if (offset != 0) {
    if (!m_upActive) return Reject(UpgradeReject::NoTransfer);
    if (fileLength != m_upFileLength) return Reject(UpgradeReject::BadFileLength);
    if (offset != m_up.bytesReceived) return Reject(UpgradeReject::BadOffset);
  }
  // The sum is taken in 64 bits so a large offset cannot wrap; once it passes, the 32-bit sum
  // below cannot overflow.
  if (static_cast<uint64_t>(offset) + n > fileLength) return Reject(UpgradeReject::PastEnd);
  if (n < upgrade::kDataPerPacket && offset + n != fileLength) return Reject(UpgradeReject::ShortInner);

  // Progress counts the transfer as 0 to 50, hence the factor 50. With a 9800-byte file and a
  // limit of 25, the packet at offset 4900 is the first refused, since 4900 * 50 equals 25 * 9800.
  // These refusals do not go through Reject and are not counted.
  if (offset != 0 && m_config.upgradeRefuseAt != 0 &&
      uint64_t{m_up.bytesReceived} * 50 >= uint64_t{m_config.upgradeRefuseAt} * fileLength) {
    std::fprintf(stderr, "brindle-camsim: upgrade packet refused: --upgrade-refuse-at %u\n", m_config.upgradeRefuseAt);
    return GENCP_BUSY;
  }
  if (offset == 0) {  // a new transfer
    m_upOutcomeRead = false;
    // The refusal count and last reason outlive the reset, so they still cover earlier transfers.
    const uint32_t rejected = m_up.rejected;
    const UpgradeReject last = m_up.lastReject;
    m_up = UpgradeStats{};
    m_up.rejected = rejected;
    m_up.lastReject = last;
    m_upActive = true;
    m_upFailed = false;
    m_upOnceShown = false;
    m_upFileLength = fileLength;
    m_upData.clear();
    m_upData.reserve(fileLength);
  }
  m_upData.insert(m_upData.end(), payload, payload + n);
  m_up.fileChecksum = UpgradeChecksum(payload, n, m_up.fileChecksum);
  m_up.bytesReceived += n;
  ++m_up.accepted;
  // A short packet ends the file. 1000 bytes take packets of 980 and 20, while 1960 bytes take two
  // full ones and then an empty one at offset 1960; until that arrives the transfer stays active.
  if (n < upgrade::kDataPerPacket) {  // the last packet (possibly empty)
    m_upActive = false;
    m_up.complete = true;
    m_upDoneAt = Clock::now();
    if (m_config.upgradeReset && m_currentBaud != m_config.initialBaud) {
      // The acknowledge still goes out at the old rate; the restarted camera listens at its first.
      m_baudChange = m_config.initialBaud;
      m_currentBaud = m_config.initialBaud;
      Put32(m_regions[1].bytes.data() + sbrm::kCurrentBaudRateOffset, m_currentBaud);
    }
    if (!m_config.upgradeOutPath.empty()) {
      if (FILE* f = platform::OpenFile(m_config.upgradeOutPath.c_str(), "wb")) {
        if (!m_upData.empty()) std::fwrite(m_upData.data(), 1, m_upData.size(), f);
        std::fclose(f);
      }
    }
  }
  return GENCP_SUCCESS;
}

uint32_t DeviceModel::UpgradeProgressValue() {
  // The simulated restart happens lazily, on the first progress read more than
  // kRestartAfterOutcome after the outcome was seen.
  if (m_upOutcomeRead && !m_upActive && Clock::now() - m_upOutcomeReadAt > kRestartAfterOutcome) {
    m_upOutcomeRead = false;
    m_upFailed = false;
    m_up.complete = false;
  }
  const uint32_t value = UpgradeProgressNow();
  const bool outcome = (value >> 16) != 0 || value == 100;
  // Only the first read of an outcome sets the time, so polling does not postpone the restart. An
  // error shown during the transfer does not start the wait.
  if (outcome && !m_upActive && !m_upOutcomeRead) {
    m_upOutcomeRead = true;
    m_upOutcomeReadAt = Clock::now();
  }
  return value;
}

uint32_t DeviceModel::UpgradeProgressNow() {
  // The error number fills the high half and the phase the low half: error 7 at phase 30 reads
  // 0x0007001E.
  const uint32_t error = (static_cast<uint32_t>(m_config.upgradeErrorNumber) << 16) | m_config.upgradeErrorPhase;
  if (m_upFailed) return error;
  if (!m_upActive && !m_up.complete) return 0;
  uint32_t percent;
  if (m_upActive) {
    // The transfer covers 0 to 50: 4900 of 9800 bytes give 25. An empty file would divide by zero,
    // hence the test.
    percent = m_upFileLength ? static_cast<uint32_t>(uint64_t{m_up.bytesReceived} * 50 / m_upFileLength) : 0;
  } else if (m_config.upgradeFlashMs == 0) {
    percent = 100;
  } else {
    const uint64_t ms = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_upDoneAt).count());
    // Flashing covers 50 to 100 by elapsed time. With 2000 ms configured, 500 ms after the last
    // packet gives 50 + 12 = 62, and the cap holds it at 100 afterwards.
    percent = 50 + static_cast<uint32_t>(std::min<uint64_t>(50, ms * 50 / m_config.upgradeFlashMs));
  }
  // The limit applies before the error test, so an error phase above it is not reached.
  if (m_config.upgradeStuckAt != 0 && percent > m_config.upgradeStuckAt) percent = m_config.upgradeStuckAt;
  if (m_config.upgradeErrorNumber != 0 && percent >= m_config.upgradeErrorPhase && !m_upOnceShown) {
    if (m_config.upgradeErrorOnce) {
      m_upOnceShown = true;
    } else {
      // Packets still in flight are taken in as before; the host learns of the failure here.
      m_upFailed = true;
    }
    return error;
  }
  return percent;
}

}  // namespace brindle::camsim
