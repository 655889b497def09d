// The virtual camera's device model without a transport: register map, baud registers, manifest
// and the firmware-upgrade receiver.
#include "DeviceModel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <cstring>
#include <string>
#include <vector>

#include "CamSimMap.h"
#include "GenICam/GenCP/Codec.h"
#include "GenICam/GenCP/Registers.h"
#include "Options.h"
#include "GenICam/Sha1.h"

using namespace brindle::camsim;
using namespace brindle::gencp;
using Bytes = std::vector<uint8_t>;

namespace {

// Upgrade packets built from the transfer rules, independently of the model: 980-byte packets, then
// the remainder (possibly empty), each behind a 20-byte header.
std::vector<Bytes> UpgradePackets(const Bytes& file) {
  std::vector<Bytes> packets;
  const uint32_t L = static_cast<uint32_t>(file.size());
  // A length that is an exact multiple of 980 still gets one more packet with no data: 1960 gives
  // q = 2 and packets of 980, 980 and 0 bytes, while 500 gives q = 0 and a single packet of 500.
  const uint32_t q = L / 980;
  for (uint32_t i = 0; i <= q; ++i) {
    const uint32_t off = 980 * i;
    const uint32_t n = i < q ? 980 : L - 980 * q;
    Bytes p(20 + n);
    Put16(&p[0], 1);
    Put16(&p[2], static_cast<uint16_t>(n));
    // The checksum covers the data alone, so a test can alter a header field without having to
    // recompute it. For the empty last packet n is 0 and the field holds 0.
    Put32(&p[4], UpgradeChecksum(file.data() + off, n));
    Put32(&p[8], 0);
    Put32(&p[12], L);
    Put32(&p[16], off);
    // An empty packet is only the 20-byte header, so p[20] does not exist and must not be touched.
    if (n) std::memcpy(&p[20], file.data() + off, n);
    packets.push_back(p);
  }
  return packets;
}

// The byte pattern repeats every 256 bytes, which does not divide 980, so neighbouring packets
// carry different data: packet 0 starts with 7, packet 1 with 179.
Bytes File(size_t n) {
  Bytes f(n);
  for (size_t i = 0; i < n; ++i) f[i] = static_cast<uint8_t>(i * 31 + 7);
  return f;
}

// EXPECT is used because a fatal gtest assertion cannot stand in a function that returns a value.
// A failed read marks the test as failed but the caller carries on.
uint32_t Read32(DeviceModel& m, uint64_t address) {
  uint8_t b[4];
  EXPECT_EQ(m.Read(address, 4, b), GENCP_SUCCESS) << std::hex << address;
  return Get32(b);
}

// The whole packet, header included, goes in one write to the start of the packet register. The
// status is returned unchecked, since some callers expect a refusal.
uint16_t WritePacket(DeviceModel& m, const Bytes& p) {
  return m.Write(map::kUpgradePacket, p.data(), static_cast<uint32_t>(p.size()));
}

}  // namespace

TEST(CamSimUpgrade, ChecksumUsesArithmeticShift) {
  const uint8_t abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(UpgradeChecksum(abc, 3), 0x356598D0u);  // not 0xCA6598D0 (logical), not 0x352441C2 (CRC-32)
  EXPECT_EQ(UpgradeChecksum(abc, 0), 0u);
  const Bytes f = File(3000);
  // The third argument carries on from an earlier result, so 1000 bytes followed by 2000 must give
  // the same value as 3000 at once.
  EXPECT_EQ(UpgradeChecksum(f.data() + 1000, 2000, UpgradeChecksum(f.data(), 1000)), UpgradeChecksum(f.data(), 3000));
}

TEST(CamSimUpgrade, TransfersAreTakenAndProgressRisesTo100) {
  // The sizes cover one short packet (500), full packets closed by an empty one (1960 and 980),
  // and five full packets followed by 100 bytes (5000).
  for (size_t size : {size_t{500}, size_t{1960}, size_t{980}, size_t{5000}}) {
    DeviceConfig cfg;
    DeviceModel m(cfg);
    EXPECT_EQ(Read32(m, REG_UPGRADE_FIRST_ADDR), map::kUpgradePacket);
    EXPECT_EQ(Read32(m, REG_UPGRADE_PROGRESS), 0u);
    const Bytes file = File(size);
    const std::vector<Bytes> packets = UpgradePackets(file);
    uint32_t last = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
      ASSERT_EQ(WritePacket(m, packets[i]), GENCP_SUCCESS) << size << " packet " << i;
      const uint32_t p = Read32(m, REG_UPGRADE_PROGRESS);
      EXPECT_GE(p, last);
      // Progress must stay below 100 until the last packet, even when no data is outstanding: with
      // 980 bytes the first packet brings the whole file, yet the empty one is still due.
      if (i + 1 < packets.size()) {
        EXPECT_LT(p, 100u) << size << " packet " << i;
      }
      last = p;
    }
    EXPECT_EQ(last, 100u) << size;
    // The empty closing packet counts as accepted, so 1960 bytes make 3 packets here.
    EXPECT_EQ(Read32(m, map::kDiagPacketsAccepted), packets.size());
    EXPECT_EQ(Read32(m, map::kDiagBytesReceived), size);
    EXPECT_EQ(Read32(m, map::kDiagFileChecksum), UpgradeChecksum(file.data(), file.size()));
  }
}

// After the host has read the outcome the camera restarts: its progress register reads 0 again, so
// that a second upgrade is not ended at once by the first one's 100 or error.
TEST(CamSimUpgrade, OutcomeGivesWayToTheNextUpgrade) {
  const std::vector<Bytes> packets = UpgradePackets(File(1960));
  // Error number 0 means no error: that run ends at 100 although a phase is configured as well.
  for (const uint32_t errorNumber : {0u, 3u}) {
    DeviceConfig cfg;
    cfg.upgradeErrorNumber = errorNumber;
    cfg.upgradeErrorPhase = 50;
    DeviceModel m(cfg);
    for (const Bytes& p : packets) ASSERT_EQ(WritePacket(m, p), GENCP_SUCCESS);
    // The error number sits in the upper 16 bits and the phase in the lower 16: 3 and 50 (0x32)
    // give 0x00030032.
    const uint32_t outcome = errorNumber ? 0x00030032u : 100u;
    ASSERT_EQ(Read32(m, REG_UPGRADE_PROGRESS), outcome);
    EXPECT_EQ(Read32(m, REG_UPGRADE_PROGRESS), outcome) << "held for a while";
    // The deadline keeps a camera that never restarts from hanging the test; the check after the
    // loop then reports it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Read32(m, REG_UPGRADE_PROGRESS) != 0u && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(Read32(m, REG_UPGRADE_PROGRESS), 0u) << "restarted after error " << errorNumber;
    ASSERT_EQ(WritePacket(m, packets[0]), GENCP_SUCCESS);
    // Half of the file's bytes count as 25, not 50. That is also below the configured phase of 50,
    // so the error does not show again yet in the second run.
    EXPECT_EQ(Read32(m, REG_UPGRADE_PROGRESS), 25u) << "the second upgrade starts from its own progress";
  }
}

TEST(CamSimUpgrade, RefusesPacketsThatBreakTheRules) {
  const Bytes file = File(2500);  // packets of 980, 980, 540
  const std::vector<Bytes> good = UpgradePackets(file);
  struct Case {
    const char* what;
    size_t index;  // packet to spoil; packets before it are sent intact
    // A plain function pointer is enough, because the lambdas in the table capture nothing.
    void (*spoil)(Bytes&);
    UpgradeReject expect;
  };
  // Each entry breaks one rule and names the reason expected for it. The altered data byte,
  // p[100], is byte 80 of the data, after the 20-byte header.
  const Case cases[] = {
      {"marker 2", 0, [](Bytes& p) { Put16(&p[0], 2); }, UpgradeReject::BadMarker},
      {"length field too big", 0, [](Bytes& p) { Put16(&p[2], 981); }, UpgradeReject::BadDataLength},
      {"length field disagrees", 1, [](Bytes& p) { p.pop_back(); }, UpgradeReject::BadDataLength},
      {"checksum", 1, [](Bytes& p) { p[4] ^= 0x80; }, UpgradeReject::BadChecksum},
      {"data byte", 2, [](Bytes& p) { p[100] ^= 1; }, UpgradeReject::BadChecksum},
      {"reserved", 0, [](Bytes& p) { Put32(&p[8], 1); }, UpgradeReject::BadReserved},
      {"file length changes", 1, [](Bytes& p) { Put32(&p[12], 2501); }, UpgradeReject::BadFileLength},
      {"offset skips", 2, [](Bytes& p) { Put32(&p[16], 1961); }, UpgradeReject::BadOffset},
      {"runs past the end", 0, [](Bytes& p) { Put32(&p[12], 900); }, UpgradeReject::PastEnd},
      {"short inner packet", 0,
       [](Bytes& p) {
         // Length field and checksum are made to match the 500 remaining bytes, so the only thing
         // left to refuse is an inner packet with less than 980 bytes of data.
         p.resize(520);
         Put16(&p[2], 500);
         Put32(&p[4], UpgradeChecksum(&p[20], 500));
       },
       UpgradeReject::ShortInner},
      {"header only", 0, [](Bytes& p) { p.resize(19); }, UpgradeReject::ShortPacket},
  };
  for (const Case& c : cases) {
    // A new model for each case starts with no transfer and zero counters, which is why exactly
    // one rejection can be expected below.
    DeviceModel m{DeviceConfig{}};
    for (size_t i = 0; i < c.index; ++i) ASSERT_EQ(WritePacket(m, good[i]), GENCP_SUCCESS) << c.what;
    Bytes bad = good[c.index];
    c.spoil(bad);
    // The host gets the same status for every one of these faults; only the diagnostic register
    // tells them apart.
    EXPECT_EQ(WritePacket(m, bad), GENCP_INVALID_PARAMETER) << c.what;
    EXPECT_EQ(Read32(m, map::kDiagLastReject), static_cast<uint32_t>(c.expect)) << c.what;
    EXPECT_EQ(Read32(m, map::kDiagPacketsRejected), 1u) << c.what;
    EXPECT_LT(Read32(m, REG_UPGRADE_PROGRESS), 100u) << c.what;
  }

  DeviceModel m{DeviceConfig{}};
  // Packet 1 has offset 980, and a transfer can only begin with the packet at offset 0.
  EXPECT_EQ(WritePacket(m, good[1]), GENCP_INVALID_PARAMETER) << "no transfer under way";
  EXPECT_EQ(Read32(m, map::kDiagLastReject), static_cast<uint32_t>(UpgradeReject::NoTransfer));
  EXPECT_EQ(m.Write(map::kUpgradePacket + 4, good[0].data(), 100), GENCP_INVALID_ADDRESS);
  EXPECT_EQ(m.Write(REG_UPGRADE_PROGRESS, good[0].data(), 4), GENCP_WRITE_PROTECT);
}

TEST(CamSimUpgrade, CameraErrorAtAPhase) {
  const std::vector<Bytes> packets = UpgradePackets(File(1960));
  {
    DeviceConfig cfg;
    cfg.upgradeErrorNumber = 3;
    cfg.upgradeErrorPhase = 50;  // reached by the end of the transfer
    DeviceModel m(cfg);
    for (const Bytes& p : packets) ASSERT_EQ(WritePacket(m, p), GENCP_SUCCESS);
    EXPECT_EQ(Read32(m, REG_UPGRADE_PROGRESS), 0x00030032u);
    EXPECT_EQ(Read32(m, REG_UPGRADE_PROGRESS), 0x00030032u) << "sticks";
  }
  {
    DeviceConfig cfg;
    cfg.upgradeErrorNumber = 3;
    cfg.upgradeErrorPhase = 16;
    cfg.upgradeErrorOnce = true;
    DeviceModel m(cfg);
    ASSERT_EQ(WritePacket(m, packets[0]), GENCP_SUCCESS);  // 980 of 1960 bytes: 25 %
    // The register shows the configured phase, 16 (0x10), and not the 25 that the transfer has
    // already reached.
    EXPECT_EQ(Read32(m, REG_UPGRADE_PROGRESS), 0x00030010u);
    EXPECT_EQ(Read32(m, REG_UPGRADE_PROGRESS), 25u) << "shown once";
    // A one-time error does not end the transfer: the remaining packets are still accepted and
    // progress reaches 100.
    for (size_t i = 1; i < packets.size(); ++i) ASSERT_EQ(WritePacket(m, packets[i]), GENCP_SUCCESS);
    EXPECT_EQ(Read32(m, REG_UPGRADE_PROGRESS), 100u);
  }
}

TEST(CamSimModel, BootstrapManifestAndAccessRules) {
  DeviceConfig cfg;
  cfg.serial = std::string(64, 'S');  // fills the register without a terminating zero
  cfg.model = "../..\\x#y";
  XmlFile x;
  x.bytes = BuiltinXml();
  x.major = 2;
  x.minor = 3;
  x.subminor = 4;
  cfg.xmls = {x};
  cfg.baudMask = kBaud9600 | kBaud115200;
  DeviceModel m(cfg);

  uint8_t buf[1008];
  ASSERT_EQ(m.Read(brm::kSerialNumber.address, 64, buf), GENCP_SUCCESS);
  // The length is given explicitly because 64 characters leave no room for a terminating zero. The
  // shorter model name below can be compared as a C string.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 64), cfg.serial);
  ASSERT_EQ(m.Read(brm::kModelName.address, 64, buf), GENCP_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(buf), cfg.model.c_str());

  // Manifest -> the XML bytes, with their SHA-1.
  ASSERT_EQ(m.Read(brm::kManifestTableAddress.address, 8, buf), GENCP_SUCCESS);
  const uint64_t table = Get64(buf);
  // The table starts with an 8-byte entry count, and the entries follow it.
  ASSERT_EQ(m.Read(table, 8 + manifest::kEntrySize, buf), GENCP_SUCCESS);
  ASSERT_EQ(Get64(buf), 1u);
  const manifest::Entry e = manifest::DecodeEntry(buf + manifest::kEntriesOffset);
  EXPECT_EQ(e.fileMajor, 2u);
  EXPECT_EQ(e.fileSubminor, 4u);
  ASSERT_EQ(e.size, x.bytes.size());
  Bytes xml;
  for (uint64_t off = 0; off < e.size; off += 1000) {
    // The last block is cut to what remains, since a read that runs past the file is refused as a
    // whole, as checked further down.
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(1000, e.size - off));
    ASSERT_EQ(m.Read(e.address + off, n, buf), GENCP_SUCCESS);
    xml.insert(xml.end(), buf, buf + n);
  }
  EXPECT_EQ(xml, x.bytes);
  EXPECT_NE(std::string(xml.begin(), xml.end()).find("<Port Name=\"Device\""), std::string::npos);
  uint8_t digest[20];
  brindle::genicam::Sha1(xml.data(), xml.size(), digest);
  EXPECT_EQ(0, std::memcmp(digest, e.sha1, 20));
  EXPECT_EQ(m.Read(e.address + e.size - 4, 8, buf), GENCP_INVALID_ADDRESS) << "past the file";

  // Baud registers.
  ASSERT_EQ(m.Read(map::kSbrm, 8, buf), GENCP_SUCCESS);
  // The first word is the mask of supported rates, the second the current rate, which is 9600 here
  // because the configuration sets no other.
  EXPECT_EQ(Get32(buf), cfg.baudMask);
  EXPECT_EQ(Get32(buf + 4), kBaud9600);
  struct BaudCase {
    uint32_t value;
    uint16_t status;
  };
  // A write must name exactly one supported rate: an unsupported one, two at once and none are
  // refused.
  for (const BaudCase& c : {BaudCase{kBaud19200, GENCP_INVALID_PARAMETER}, BaudCase{kBaud9600 | kBaud115200, GENCP_INVALID_PARAMETER},
                            BaudCase{0, GENCP_INVALID_PARAMETER}, BaudCase{kBaud115200, GENCP_SUCCESS}}) {
    Put32(buf, c.value);
    EXPECT_EQ(m.Write(map::kSbrm + 4, buf, 4), c.status) << c.value;
  }
  // Taking the change also clears it, so a second call returns 0, while the register keeps the new
  // rate.
  EXPECT_EQ(m.TakeBaudChange(), kBaud115200);
  EXPECT_EQ(m.TakeBaudChange(), 0u);
  EXPECT_EQ(Read32(m, map::kSbrm + 4), kBaud115200);

  // Access rules.
  struct AccessCase {
    const char* what;
    uint64_t address;
    uint32_t length;
    uint16_t status;
  };
  const AccessCase writes[] = {
      {"scratch", map::kScratch + 100, 1000, GENCP_SUCCESS},
      {"user name", brm::kUserDefinedName.address, 64, GENCP_SUCCESS},
      {"serial number", brm::kSerialNumber.address, 4, GENCP_WRITE_PROTECT},
      {"width", map::kWidthRegister, 4, GENCP_WRITE_PROTECT},
      {"supported bauds", map::kSbrm, 4, GENCP_WRITE_PROTECT},
      {"hole", 0x00005000, 4, GENCP_INVALID_ADDRESS},
      {"across the scratch end", map::kScratch + map::kScratchSize - 2, 4, GENCP_INVALID_ADDRESS},
  };
  Bytes data(1000, 0x5A);
  for (const AccessCase& c : writes) EXPECT_EQ(m.Write(c.address, data.data(), c.length), c.status) << c.what;
  ASSERT_EQ(m.Read(map::kScratch + 100, 1000, buf), GENCP_SUCCESS);
  EXPECT_EQ(Bytes(buf, buf + 1000), data);
  // The refused write must have left the old value in place, with none of the 0x5A bytes stored.
  EXPECT_EQ(Read32(m, map::kWidthRegister), map::kWidthValue);
  EXPECT_EQ(m.Read(map::kScratch, 1009, buf), GENCP_INVALID_PARAMETER) << "longer than one acknowledge";
}

TEST(CamSimModel, Sha1Vectors) {
  struct Case {
    std::string text;
    const char* hex;
  };
  // The 56-byte text does not fit one 64-byte block together with its padding and length, so it
  // exercises the second block.
  const Case cases[] = {
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
  };
  for (const Case& c : cases) {
    uint8_t d[20];
    brindle::genicam::Sha1(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size(), d);
    char hex[41];
    // Each call writes two digits and a terminating zero that the next call overwrites; the last
    // one ends at hex[40], filling the array exactly.
    for (int i = 0; i < 20; ++i) std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
    EXPECT_STREQ(hex, c.hex) << c.text;
  }
}

TEST(CamSimOptions, ParsesAndRefuses) {
  Options o;
  std::string error;
  ASSERT_TRUE(ParseOptions({"--serial", "SN-1", "--baud-mask", "0x11", "--initial-baud", "115200", "--upgrade-error",
                            "7@60,once", "--pending-ms", "400", "--no-xml"},
                           o, error))
      << error;
  EXPECT_EQ(o.device.serial, "SN-1");
  EXPECT_EQ(o.device.initialBaud, kBaud115200);
  EXPECT_EQ(o.device.upgradeErrorNumber, 7u);
  EXPECT_EQ(o.device.upgradeErrorPhase, 60u);
  EXPECT_TRUE(o.device.upgradeErrorOnce);
  // Giving only the pending time also turns on one pending answer.
  EXPECT_EQ(o.faults.pendingCount, 1u);
  EXPECT_TRUE(o.device.xmls.empty());

  // The limits tested include a serial number one character over the 64-byte register, a baud mask
  // beyond 8 bits, error number 0, which would mean no error, and an option without its value.
  const std::vector<std::vector<std::string>> bad = {
      {"--serial", std::string(65, 'x')}, {"--baud-mask", "0x100"}, {"--initial-baud", "12345"},
      {"--baud-mask", "0x10"},  // 9600 start rate not supported
      {"--upgrade-error", "0@50"}, {"--delay-ms"}, {"--frobnicate"}, {"--xml", "/nonexistent/file.xml"},
  };
  for (const auto& args : bad) {
    // Fresh options for each case keep values parsed before a refusal from affecting the next one.
    Options x;
    EXPECT_FALSE(ParseOptions(args, x, error)) << args[0];
    EXPECT_FALSE(error.empty());
  }
}
