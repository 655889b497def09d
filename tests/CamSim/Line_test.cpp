// The virtual camera over its serial line (a pty; a COM port mapped onto it under Wine), spoken to
// with the GenCP codec: registers, resends, faults, line rate, baud change, upgrade, XML.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "CamSimMap.h"
#include "DeviceModel.h"
#include "GenICam/GenCP/Codec.h"
#include "GenICam/GenCP/Registers.h"
#include "support/CamSim.h"
#include "support/CamSimSerial.h"

using namespace brindle::gencp;
namespace map = brindle::camsim::map;
using brindle::test::CamSim;
using brindle::test::CamSimSerial;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

namespace {

// A camera and a host end of its line that runs one GenCP transaction at a time.
class Line {
 public:
  ::testing::AssertionResult Start(const std::vector<std::string>& options = {}) {
    // The camera has to start first, because the port name to open comes from it.
    if (!cam.Start(options)) return ::testing::AssertionFailure() << cam.Error();
    std::string error;
    if (!serial.Open(cam.Port(), error)) return ::testing::AssertionFailure() << error;
    return ::testing::AssertionSuccess();
  }

  // Sends cmd and waits up to timeoutMs for the acknowledge of its request id; PENDING_ACKs on the
  // way are collected in pendings and extend nothing (the caller's bound stays).
  bool Transact(const Packet& cmd, Packet& ack, unsigned timeoutMs = 2000, std::vector<Packet>* pendings = nullptr) {
    // Sends once and never retries, so a test decides for itself when to resend and with which
    // request id.
    if (!serial.Write(Encode(cmd))) return false;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      Packet p;
      // Drains the decoder before touching the line: one read can deliver several packets, and
      // some may be left from an earlier call.
      while (decoder.Next(p)) {
        // Late answers to requests that were already given up on are dropped here.
        if (p.requestId != cmd.requestId) continue;
        if (p.commandId == PENDING_ACK) {
          if (pendings) pendings->push_back(p);
          continue;
        }
        ack = p;
        return true;
      }
      // Recomputed on each pass, so neither pending acknowledges nor partial data stretch the
      // caller's limit. The check below also keeps a negative value from being cast to unsigned.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      uint8_t buf[2048];
      const size_t n = serial.Read(buf, sizeof buf, static_cast<unsigned>(left));
      decoder.Feed(buf, n);
    }
  }

  // Returns the camera's status, or 0xFFFF when no acknowledge came in time. The output is
  // replaced on any acknowledge, including an error one, but keeps its old contents on a timeout.
  uint16_t Read(uint64_t address, uint16_t length, Bytes& out, unsigned timeoutMs = 2000) {
    Packet ack;
    if (!Transact(MakeReadMem(++requestId, address, length), ack, timeoutMs)) return 0xFFFF;
    out = ack.scd;
    return ack.Status();
  }
  // Takes a new request id each time, so it cannot express a resend; tests that need one call
  // Transact with the old id.
  uint16_t Write(uint64_t address, const Bytes& data, unsigned timeoutMs = 2000) {
    Packet ack;
    if (!Transact(MakeWriteMem(++requestId, address, data.data(), data.size()), ack, timeoutMs)) return 0xFFFF;
    return ack.Status();
  }
  uint32_t Read32(uint64_t address) {
    Bytes b;
    EXPECT_EQ(Read(address, 4, b), GENCP_SUCCESS);
    // The marker value stands for a missing or wrongly sized answer and makes the caller's
    // comparison fail visibly.
    return b.size() == 4 ? Get32(b.data()) : 0xDEADBEEF;
  }
  // True when the camera answers a read of register 0 within timeoutMs.
  bool Answers(unsigned timeoutMs) {
    Bytes b;
    // A timeout and an error status both count as no answer.
    return Read(0, 4, b, timeoutMs) == GENCP_SUCCESS;
  }

  // Members are destroyed in reverse order, so the host end of the line goes away before the
  // camera does.
  CamSim cam;
  CamSimSerial serial;
  // Keeps incomplete packets and its statistics between transactions.
  StreamDecoder decoder;
  // Holds the id of the latest command, which tests reuse to build a resend.
  uint16_t requestId = 0;
};

constexpr uint16_t kNoAnswer = 0xFFFF;

// The step of 13 is odd, so the byte values repeat only after 256 positions and shifted or swapped
// data shows up. Seed 3 gives 3, 16, 29 and so on.
Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 13);
  return b;
}

// Cuts at the first zero byte, or keeps the whole field when there is none.
std::string Text(const Bytes& b) { return std::string(b.begin(), std::find(b.begin(), b.end(), 0)); }

}  // namespace

TEST(CamSimLine, RegistersIdentityAndStatuses) {
  Line line;
  const std::string serialNumber = "SN 007/..\\#x";  // spaces, separators and dots pass unchanged
  ASSERT_TRUE(line.Start({"--serial", serialNumber, "--manufacturer", "Acme Imaging", "--model", std::string(64, 'M')}));
  Bytes b;
  ASSERT_EQ(line.Read(brm::kSerialNumber.address, 64, b), GENCP_SUCCESS);
  EXPECT_EQ(Text(b), serialNumber);
  ASSERT_EQ(line.Read(brm::kManufacturerName.address, 64, b), GENCP_SUCCESS);
  EXPECT_EQ(Text(b), "Acme Imaging");
  ASSERT_EQ(line.Read(brm::kModelName.address, 64, b), GENCP_SUCCESS);
  // The name fills all 64 bytes and leaves no room for a terminator, so the whole field is
  // compared.
  EXPECT_EQ(std::string(b.begin(), b.end()), std::string(64, 'M'));
  EXPECT_EQ(line.Read32(brm::kGenCpVersion.address), 0x00010000u);

  const Bytes data = Pattern(kMaxWriteMemData, 3);
  EXPECT_EQ(line.Write(map::kScratch + 0x100, data), GENCP_SUCCESS);
  ASSERT_EQ(line.Read(map::kScratch + 0x100, static_cast<uint16_t>(data.size()), b), GENCP_SUCCESS);
  EXPECT_EQ(b, data);
  ASSERT_EQ(line.Read(map::kScratch, kMaxReadMemData, b), GENCP_SUCCESS);
  EXPECT_EQ(b.size(), kMaxReadMemData);

  Packet ack;
  // Goes through Transact because the check needs the acknowledge's payload, which Write discards.
  ASSERT_TRUE(line.Transact(MakeWriteMem(++line.requestId, map::kStringRegister, data.data(), 5), ack));
  bool hasLength = false;
  uint16_t written = 0;
  ASSERT_TRUE(ParseWriteMemAck(ack, hasLength, written));
  EXPECT_TRUE(hasLength);
  EXPECT_EQ(written, 5u);

  EXPECT_EQ(line.Read(0x00005000, 4, b), GENCP_INVALID_ADDRESS);
  // The buffer still held data from the previous read, so being empty shows that the error
  // acknowledge carried none.
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(line.Write(brm::kSerialNumber.address, Bytes(4, 'x')), GENCP_WRITE_PROTECT);
  Packet unknown;
  unknown.flagsOrStatus = kFlagRequestAck;
  unknown.commandId = 0x0900;
  unknown.requestId = ++line.requestId;
  ASSERT_TRUE(line.Transact(unknown, ack));
  EXPECT_EQ(ack.Status(), GENCP_NOT_IMPLEMENTED);
}

TEST(CamSimLine, ResentCommandIsAnsweredAgainNotRunTwice) {
  Line line;
  ASSERT_TRUE(line.Start());
  // Upgrade packets are order-checked, so running a resent one twice would show.
  Bytes file = Pattern(1500, 9);
  // Builds an upgrade packet: a 16-bit 1, the data length, a checksum over the data only, a word
  // left at zero, the total file size, the offset, and the data from byte 20.
  auto packet = [&](uint32_t off, uint32_t n) {
    Bytes p(20 + n);
    Put16(&p[0], 1);
    Put16(&p[2], static_cast<uint16_t>(n));
    Put32(&p[4], brindle::camsim::UpgradeChecksum(file.data() + off, n));
    Put32(&p[12], static_cast<uint32_t>(file.size()));
    Put32(&p[16], off);
    std::memcpy(&p[20], file.data() + off, n);
    return p;
  };
  // 980 + 520 bytes make up the 1500-byte file in two packets.
  ASSERT_EQ(line.Write(map::kUpgradePacket, packet(0, 980)), GENCP_SUCCESS);
  const Bytes last = packet(980, 520);
  ASSERT_EQ(line.Write(map::kUpgradePacket, last), GENCP_SUCCESS);
  Packet ack;
  // Uses the current request id without advancing it and sets the resend flag, so the camera can
  // recognise the command it has just answered.
  ASSERT_TRUE(line.Transact(MakeWriteMem(line.requestId, map::kUpgradePacket, last.data(), last.size(), true), ack));
  EXPECT_EQ(ack.Status(), GENCP_SUCCESS);
  // Still 2, not 3: the resend got its success status without the packet being processed again.
  EXPECT_EQ(line.Read32(map::kDiagPacketsAccepted), 2u);
  // The same packet as a new command runs, and is refused: the transfer is complete.
  EXPECT_EQ(line.Write(map::kUpgradePacket, last), GENCP_INVALID_PARAMETER);
  // Exactly one refusal, from the new command; the resend did not count as one.
  EXPECT_EQ(line.Read32(map::kDiagPacketsRejected), 1u);
}

TEST(CamSimLine, CorruptedAcknowledgeIsDroppedAndTheResendAnswers) {
  Line line;
  ASSERT_TRUE(line.Start({"--corrupt-every", "2"}));
  // Uses up the first acknowledge, which arrives intact, so that the next one is the corrupted
  // one.
  EXPECT_EQ(line.Read32(map::kWidthRegister), map::kWidthValue);
  const Packet cmd = MakeReadMem(++line.requestId, map::kWidthRegister, 4);
  Packet ack;
  EXPECT_FALSE(line.Transact(cmd, ack, 300)) << "the second acknowledge is corrupted";
  // Shows that the answer did arrive and was thrown out for a bad checksum, as opposed to never
  // being sent.
  EXPECT_GE(line.decoder.GetStats().badScd, 1u);
  // This is the third acknowledge, so with every second one corrupted it gets through.
  ASSERT_TRUE(line.Transact(MakeReadMem(cmd.requestId, map::kWidthRegister, 4, true), ack));
  EXPECT_EQ(Get32(ack.scd.data()), map::kWidthValue);
}

TEST(CamSimLine, StopsAnsweringAndComesBack) {
  {
    Line line;
    ASSERT_TRUE(line.Start({"--stop-after-commands", "2"}));
    EXPECT_TRUE(line.Answers(2000));
    EXPECT_TRUE(line.Answers(2000));
    // The two answered reads used up the limit, so the third gets silence and not an error status.
    EXPECT_FALSE(line.Answers(300));
    ASSERT_TRUE(line.cam.Replug());
    EXPECT_TRUE(line.Answers(2000));
    EXPECT_TRUE(line.Answers(2000)) << "a replugged camera keeps answering";
  }
  {
    Line line;
    ASSERT_TRUE(line.Start());
    EXPECT_TRUE(line.Answers(2000));
    ASSERT_TRUE(line.cam.Unplug());
    EXPECT_FALSE(line.Answers(300));
    ASSERT_TRUE(line.cam.Replug());
    EXPECT_TRUE(line.Answers(2000));
  }
  {
    Line line;
    // Taken before the camera starts, so the lower bound of 400 ms holds however long starting
    // takes.
    const auto start = Clock::now();
    ASSERT_TRUE(line.Start({"--stop-after-ms", "400"}));
    EXPECT_TRUE(line.Answers(2000));
    bool stopped = false;
    while (!stopped && Clock::now() - start < std::chrono::seconds(5)) stopped = !line.Answers(200);
    EXPECT_TRUE(stopped);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(400));
  }
}

TEST(CamSimLine, PendingAcknowledgesDelaysAndDroppedBytes) {
  {
    Line line;
    ASSERT_TRUE(line.Start({"--pending-ms", "200", "--pending-count", "2"}));
    std::vector<Packet> pendings;
    Packet ack;
    // The limit of 3000 ms leaves ample room for two pending periods of 200 ms before the real
    // answer.
    ASSERT_TRUE(line.Transact(MakeReadMem(++line.requestId, map::kWidthRegister, 4), ack, 3000, &pendings));
    ASSERT_EQ(pendings.size(), 2u);
    uint16_t extra = 0;
    ASSERT_TRUE(ParsePendingAck(pendings[0], extra));
    EXPECT_EQ(extra, 200u);
    EXPECT_EQ(Get32(ack.scd.data()), map::kWidthValue);
  }
  {
    Line line;
    ASSERT_TRUE(line.Start({"--delay-ms", "400"}));
    // 150 ms is well short of the 400 ms delay. The late acknowledge carries the old request id,
    // so the next Transact skips it.
    EXPECT_FALSE(line.Answers(150));
    // The late answer to the first read is still on its way; a fresh read is answered after it.
    EXPECT_TRUE(line.Answers(3000));
  }
  {
    Line line;
    ASSERT_TRUE(line.Start({"--drop-every", "5"}));
    EXPECT_FALSE(line.Answers(300));
    // With a byte missing, the decoder may still be waiting for the rest of the packet or may have
    // skipped data to find the next one; the sum covers both.
    EXPECT_GT(line.decoder.Buffered() + line.decoder.GetStats().skippedBytes, 0u) << "bytes came, no packet";
  }
}

TEST(CamSimLine, LineRateFollowsTheBaudChange) {
  Line line;
  ASSERT_TRUE(line.Start({"--line-rate", "--check-host-baud"}));
  Bytes b;
  // 1008 data bytes + 16 header bytes at 9600 baud take about 1.07 s.
  auto t0 = Clock::now();
  // At ten bits per byte on the line, 1024 * 10 / 9600 is 1.07 s, so the usual two-second limit is
  // raised to leave room.
  ASSERT_EQ(line.Read(map::kScratch, 1008, b, 5000), GENCP_SUCCESS);
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(1000));

  Bytes v(4);
  Put32(v.data(), kBaud115200);
  ASSERT_EQ(line.Write(map::kSbrm + sbrm::kCurrentBaudRateOffset, v), GENCP_SUCCESS) << "answered at the old rate";
  EXPECT_FALSE(line.Answers(300)) << "the host still runs at 9600";
  // The host follows only after the acknowledge, which still arrived at the old rate.
  ASSERT_TRUE(line.serial.SetBaud(115200));
  // Discards whatever the failed attempt at the wrong rate may have left, so that it cannot be
  // joined to the next answer.
  line.decoder.Reset();
  EXPECT_EQ(line.Read32(map::kSbrm + sbrm::kCurrentBaudRateOffset), kBaud115200);
  t0 = Clock::now();
  ASSERT_EQ(line.Read(map::kScratch, 1008, b, 5000), GENCP_SUCCESS);
  const auto fast = Clock::now() - t0;
  EXPECT_GE(fast, std::chrono::milliseconds(80));  // 1024 bytes at 115200 baud: 89 ms
  // Below the 1.07 s needed at 9600 baud, so a camera that kept the old pace would fail here.
  EXPECT_LT(fast, std::chrono::milliseconds(900));
}

TEST(CamSimLine, UpgradeAndXmlFiles) {
  Line line;
  CamSim probe;  // only for a scratch directory of our own
  ASSERT_TRUE(probe.Start({"--no-xml"}));
  const std::string xmlPath = probe.Dir() + "/second.xml";
  const std::string xmlText = "<RegisterDescription><Port Name=\"Device\"/></RegisterDescription>";
  {
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // camera is started with it.
    std::ofstream(xmlPath, std::ios::binary) << xmlText;
  }
  // Dir and CameraDir name the same directory, as the test sees it and as the camera is told it;
  // the file is later read back through Dir.
  const std::string out = probe.CameraDir() + "/received.bin";
  ASSERT_TRUE(line.Start({"--xml", probe.CameraDir() + "/second.xml@1.2.3", "--upgrade-out", out}));

  Bytes b;
  const uint64_t table = [&] {
    EXPECT_EQ(line.Read(brm::kManifestTableAddress.address, 8, b), GENCP_SUCCESS);
    return Get64(b.data());
  }();
  // Reads the 64-bit entry count together with the first entry.
  ASSERT_EQ(line.Read(table, 8 + manifest::kEntrySize, b), GENCP_SUCCESS);
  ASSERT_EQ(Get64(b.data()), 1u);
  const manifest::Entry e = manifest::DecodeEntry(b.data() + manifest::kEntriesOffset);
  // The middle number of the 1.2.3 given after the @ in the option.
  EXPECT_EQ(e.fileMinor, 2u);
  ASSERT_EQ(e.size, xmlText.size());
  ASSERT_EQ(line.Read(e.address, static_cast<uint16_t>(e.size), b), GENCP_SUCCESS);
  EXPECT_EQ(std::string(b.begin(), b.end()), xmlText);

  const Bytes file = Pattern(1960, 1);
  // The packet address is taken from the register, as a client would find it, and not from the map
  // constant.
  const uint64_t target = line.Read32(REG_UPGRADE_FIRST_ADDR);
  // The comparison includes the file size on purpose: 1960 is exactly two packets of 980, so
  // offsets 0, 980 and 1960 are sent, the last with no data, and the camera must accept that empty
  // packet too.
  for (uint32_t off = 0; off <= file.size(); off += 980) {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(980, file.size() - off));
    Bytes p(20 + n);
    Put16(&p[0], 1);
    Put16(&p[2], static_cast<uint16_t>(n));
    Put32(&p[4], brindle::camsim::UpgradeChecksum(file.data() + off, n));
    Put32(&p[12], static_cast<uint32_t>(file.size()));
    Put32(&p[16], off);
    // With no data the packet is exactly 20 bytes long, and indexing element 20 would be out of
    // range.
    if (n) std::memcpy(&p[20], file.data() + off, n);
    ASSERT_EQ(line.Write(target, p), GENCP_SUCCESS) << off;
  }
  EXPECT_EQ(line.Read32(REG_UPGRADE_PROGRESS), 100u);
  std::ifstream in(probe.Dir() + "/received.bin", std::ios::binary);
  EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), file);
}
