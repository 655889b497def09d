#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Upgrade/UpgradePacket.h"

using namespace brindle::upgrade;

TEST(UpgradePacket, ChecksumUsesTheArithmeticShiftAndNoInversion) {
  const uint8_t abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(Checksum(abc, 3), 0x356598D0u);  // logical shift: 0xCA6598D0; CRC-32: 0x352441C2
  EXPECT_EQ(Checksum(abc, 0), 0u);
}

TEST(UpgradePacket, HeaderIsBigEndianWithDataBehind) {
  std::vector<uint8_t> file(1960);
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i * 7 + 3);
  uint8_t packet[kPacketBufferSize];
  std::memset(packet, 0xEE, sizeof(packet));

  ASSERT_EQ(BuildPacket(packet, file.data(), 1960, 980, 980), 1000u);
  const uint8_t header[] = {0x00, 0x01, 0x03, 0xD4};  // marker 1, 980 data bytes
  EXPECT_EQ(std::memcmp(packet, header, 4), 0);
  // The checksum of bytes 980..1959 of this file, worked out apart from the library.
  EXPECT_EQ(LoadBigEndian32(packet + 4), 0xA680CE83u);
  EXPECT_EQ(LoadBigEndian32(packet + 8), 0u);
  EXPECT_EQ(LoadBigEndian32(packet + 12), 1960u);
  EXPECT_EQ(LoadBigEndian32(packet + 16), 980u);
  EXPECT_EQ(std::memcmp(packet + 20, file.data() + 980, 980), 0);
  EXPECT_EQ(packet[1000], 0xEE);  // nothing past the packet

  // The empty last packet of a file that is a whole number of packets long.
  ASSERT_EQ(BuildPacket(packet, file.data(), 1960, 1960, 0), 20u);
  const uint8_t empty[] = {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x07, 0xA8, 0, 0, 0x07, 0xA8};
  EXPECT_EQ(std::memcmp(packet, empty, 20), 0);
}

TEST(UpgradePacket, ProgressWordRules) {
  struct Case {
    uint32_t reg, before;
    ProgressVerdict::Kind kind;
    uint32_t progress, error;
  } cases[] = {
      {0x00000032, 0, ProgressVerdict::kContinue, 50, 0},
      {0x00000028, 50, ProgressVerdict::kContinue, 50, 0},  // never down
      {0x00000064, 50, ProgressVerdict::kComplete, 100, 0},
      {0x00030032, 40, ProgressVerdict::kCameraError, 40, 3},  // error number counts from phase 50
      {0x00030010, 40, ProgressVerdict::kContinue, 40, 0},     // below phase 50: ignored
      {0xFFFF00FF, 0, ProgressVerdict::kCameraError, 0, 0xFFFF},
  };
  for (const Case& c : cases) {
    const ProgressVerdict v = EvaluateProgress(c.reg, c.before);
    EXPECT_EQ(v.kind, c.kind) << std::hex << c.reg;
    EXPECT_EQ(v.progress, c.progress) << std::hex << c.reg;
    if (c.kind == ProgressVerdict::kCameraError) {
      EXPECT_EQ(v.errorNumber, c.error) << std::hex << c.reg;
    }
  }
}
