// Register layout of the virtual camera beyond the bootstrap map. Hosts find the SBRM, the manifest
// and the upgrade packet address through the bootstrap and upgrade registers; tests use the rest
// directly (and the camera's XML names the feature registers).
#pragma once

#include <cstdint>

namespace brindle::camsim::map {

constexpr uint64_t kSbrm = 0x00008000;      // supported baud mask (+0), current baud (+4)
constexpr uint64_t kManifest = 0x00009000;  // manifest table
constexpr uint32_t kManifestSize = 8 + 16 * 64;

// Generic read/write scratch memory (the XML's "ScratchInteger" sits at its start).
constexpr uint64_t kScratch = 0x00010000;
constexpr uint32_t kScratchSize = 0x00010000;  // 64 KiB

// Feature registers the XML describes.
constexpr uint64_t kStringRegister = 0x00020000;  // 64 bytes, read/write ("DeviceUserLabel")
constexpr uint32_t kStringRegisterSize = 64;
constexpr uint64_t kWidthRegister = 0x00020040;   // 4 bytes, read-only (the sensor's width, "SensorWidth")
constexpr uint64_t kGainRegister = 0x00020044;    // 4 bytes, read/write
constexpr uint64_t kTestPatternRegister = 0x00020048;  // 4 bytes, read/write (0..2)
constexpr uint32_t kFeatureBlockSize = 0x4C;
constexpr uint32_t kWidthValue = 2048;

// The camera-control block behind the description's acquisition, image format, trigger, user-set and
// analog features (layout in CameraControl.h). Registers are big-endian 32-bit words unless noted.
constexpr uint64_t kControl = 0x00050000;
constexpr uint32_t kControlSize = 0x100;
// Register reads the camera has served (64 bit at +0) and the distinct addresses they read (64 bit at
// +8); reading these is not counted, a write here starts both again from 0.
constexpr uint64_t kReadCounter = 0x00050100;
constexpr uint32_t kReadCounterSize = 16;

// Diagnostics of the upgrade receiver, read-only, 32 bit each.
constexpr uint64_t kUpgradeDiag = 0x00031600;
constexpr uint64_t kDiagPacketsAccepted = 0x00031600;
constexpr uint64_t kDiagPacketsRejected = 0x00031604;
constexpr uint64_t kDiagBytesReceived = 0x00031608;
constexpr uint64_t kDiagLastReject = 0x0003160C;  // an UpgradeReject value
constexpr uint64_t kDiagFileChecksum = 0x00031610;  // upgrade checksum over the bytes received so far
constexpr uint32_t kUpgradeDiagSize = 0x14;

// Value of REG_UPGRADE_FIRST_ADDR: packets are written here, write-only.
constexpr uint64_t kUpgradePacket = 0x00040000;

// XML file i of the manifest lives at kXmlBase + i * kXmlStride.
constexpr uint64_t kXmlBase = 0x01000000;
constexpr uint64_t kXmlStride = 0x01000000;

}  // namespace brindle::camsim::map
