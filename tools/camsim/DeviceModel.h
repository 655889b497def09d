// The virtual camera's register space, without any transport: bootstrap registers, the Camera Link
// baud registers, the manifest with its XML files, scratch and feature registers, and the firmware
// upgrade receiver. Register accesses return GenCP status codes.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "CameraControl.h"

namespace brindle::camsim {

// A description file as the manifest offers it: the bytes served, uncompressed XML or a ZIP archive.
struct XmlFile {
  std::vector<uint8_t> bytes;
  bool zip = false;
  uint8_t major = 1;
  uint8_t minor = 0;
  uint16_t subminor = 0;
};

// Why an upgrade packet was refused (the value of the last-reject diagnostic register).
enum class UpgradeReject : uint32_t {
  None = 0,
  ShortPacket,     // fewer than 20 bytes
  BadMarker,       // first field is not 1
  BadDataLength,   // n over 980, or n and the write length disagree
  BadChecksum,
  BadReserved,
  BadFileLength,   // 0, or different from the transfer's first packet
  BadOffset,       // not the next byte expected
  PastEnd,         // offset + n beyond the file length
  ShortInner,      // n below 980 in a packet that does not end the file
  NoTransfer,      // a packet other than the first while no transfer runs
};
const char* UpgradeRejectName(UpgradeReject r);

// The checksum the upgrade packets carry: the CRC-32 table (reflected polynomial 0xEDB88320) with
// initial value 0, no final inversion and a signed running value shifted arithmetically. Continue a
// running value by passing it back as `value`.
uint32_t UpgradeChecksum(const uint8_t* data, size_t size, uint32_t value = 0);

struct DeviceConfig {
  std::string manufacturer = "Brindle";
  std::string model = "CamSim-CL";
  std::string family = "VirtualCamera";
  std::string version = "1.0.0";
  std::string serial = "CS000001";
  std::string manufacturerInfo = "brindle-camsim";
  std::string userName;
  std::vector<XmlFile> xmls;  // empty: the manifest lists no file
  bool noSha1 = false;         // the manifest's SHA-1 fields stay zero (a camera that gives none)
  uint32_t baudMask = 0xFF;
  uint32_t initialBaud = 0x01;  // 9600
  uint32_t maxResponseMs = 500;
  bool reportWrittenLength = true;
  // Upgrade: after the last packet progress climbs from 50 to 100 within flashMs (0: at once).
  uint32_t upgradeFlashMs = 0;
  // A camera error number shown once progress reaches errorPhase: sticky, or for one read only.
  uint16_t upgradeErrorNumber = 0;
  uint16_t upgradeErrorPhase = 0;
  bool upgradeErrorOnce = false;
  // Upgrade: progress never goes past this value (0: no limit), e.g. 99 for a flash that hangs.
  uint32_t upgradeStuckAt = 0;
  std::string upgradeOutPath;  // the received file is written here when it is complete
  // Upgrade: the camera restarts once the last packet is acknowledged, back at its initial rate.
  bool upgradeReset = false;
  // Upgrade: packets are refused (GENCP_BUSY) once the transfer has reached this percent (0: never).
  uint32_t upgradeRefuseAt = 0;
  // Addresses outside every region read as zero and keep what is written (for descriptions of other
  // cameras, whose registers are anywhere).
  bool openMemory = false;
  // The line speaks the ASCII command set of AsciiCommands.h instead of GenCP (--ascii).
  bool ascii = false;
};

class DeviceModel {
 public:
  explicit DeviceModel(DeviceConfig config);

  // GenCP statuses: GENCP_SUCCESS, GENCP_INVALID_ADDRESS (outside every region or across two),
  // GENCP_WRITE_PROTECT, GENCP_INVALID_PARAMETER (bad value or upgrade packet).
  uint16_t Read(uint64_t address, uint32_t length, uint8_t* out);
  uint16_t Write(uint64_t address, const uint8_t* data, uint32_t length);

  uint32_t CurrentBaud() const { return m_currentBaud; }
  // A baud change written to the device since the last call (0: none). The transport answers at the
  // old rate, then switches.
  uint32_t TakeBaudChange();
  const DeviceConfig& Config() const { return m_config; }

  struct UpgradeStats {
    uint32_t accepted = 0;
    uint32_t rejected = 0;
    uint32_t bytesReceived = 0;
    UpgradeReject lastReject = UpgradeReject::None;
    uint32_t fileChecksum = 0;
    bool complete = false;
  };
  const UpgradeStats& Upgrade() const { return m_up; }
  // The progress register's value now.
  uint32_t UpgradeProgressValue();
  uint32_t UpgradeProgressNow();
  // Register reads served so far and the distinct addresses they read (also readable at
  // map::kReadCounter, which does not count).
  uint64_t Reads() const { return m_reads; }
  uint64_t DistinctReadAddresses() const { return m_readAddresses.size(); }
  static constexpr std::chrono::milliseconds kRestartAfterOutcome{2000};

 private:
  using Clock = std::chrono::steady_clock;
  struct Region;
  Region* Find(uint64_t address, uint32_t length);
  void PutString(uint64_t address, const std::string& text);
  void BuildManifest();
  uint16_t UpgradePacket(const uint8_t* data, uint32_t length);
  uint16_t Reject(UpgradeReject why);
  // Open memory (DeviceConfig::openMemory): false when the span touches a region.
  bool OpenSpan(uint64_t address, uint32_t length) const;
  bool OpenRead(uint64_t address, uint32_t length, uint8_t* out);
  bool OpenWrite(uint64_t address, const uint8_t* data, uint32_t length);

  DeviceConfig m_config;
  struct Region {
    uint64_t base;
    uint32_t size;
    bool writable;
    bool readable;
    std::vector<uint8_t> bytes;  // backing store (empty for computed regions)
    int kind;                    // what a write or read of the region means
  };
  std::vector<Region> m_regions;
  uint32_t m_currentBaud;
  uint32_t m_baudChange = 0;
  Clock::time_point m_start;
  CameraControl m_control;
  uint64_t m_reads = 0;
  std::set<uint64_t> m_readAddresses;
  std::map<uint64_t, std::vector<uint8_t>> m_openPages;  // open memory written so far, by page

  // Upgrade receiver state.
  UpgradeStats m_up;
  bool m_upActive = false;
  bool m_upFailed = false;      // a sticky camera error is shown
  bool m_upOnceShown = false;
  uint32_t m_upFileLength = 0;
  std::vector<uint8_t> m_upData;
  Clock::time_point m_upDoneAt;
  // When the host first read the outcome (100 or an error); the camera restarts a while later and
  // its progress register reads 0 again, ready for the next upgrade.
  bool m_upOutcomeRead = false;
  Clock::time_point m_upOutcomeReadAt;
};

}  // namespace brindle::camsim
