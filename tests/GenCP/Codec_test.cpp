/*
 * Checks the GenCP wire format from the bottom up: checksum, single packets, the byte stream, then
 * status texts and manifest entries. Packets come from the Make functions, pass through Encode,
 * and return either through Decode, which takes one whole packet, or through StreamDecoder, which
 * finds packets in a stream fed in pieces. Expected bytes worked out by hand pin the format
 * itself, since a round trip alone would miss an error made alike in both directions. Damaged
 * input is made by encoding a good packet and then changing its bytes.
 */
#include "GenICam/GenCP/Codec.h"
#include "GenICam/GenCP/Registers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace brindle::gencp;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Loops because one Feed can complete several packets; it stops at the first false from Next,
// leaving an unfinished tail in the decoder for the next Feed.
void Drain(StreamDecoder& d, std::vector<Packet>& got) {
  Packet p;
  while (d.Next(p)) got.push_back(p);
}

// Uses EXPECT rather than ASSERT so that one run reports every field that differs.
void ExpectSamePacket(const Packet& a, const Packet& b) {
  EXPECT_EQ(a.channelId, b.channelId);
  EXPECT_EQ(a.flagsOrStatus, b.flagsOrStatus);
  EXPECT_EQ(a.commandId, b.commandId);
  EXPECT_EQ(a.requestId, b.requestId);
  EXPECT_EQ(a.scd, b.scd);
}

}  // namespace

TEST(GenCPChecksum, Vectors) {
  struct Case {
    Bytes data;
    uint16_t expect;
  };
  // The expected value is the complement of the folded sum of big-endian 16-bit words. Third row:
  // 0001 + F203 + F4F5 + F6F7 = 2DDF0, folded to DDF0 + 2 = DDF2, complemented to 220D.
  const Case cases[] = {
      {{}, 0xFFFF},
      {{0x12}, 0xEDFF},                                          // odd byte is the high byte
      {{0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7}, 0x220D},  // carries folded back in
      {{0xFF, 0xFF}, 0x0000},
      {{0xFF, 0xFF, 0xFF, 0xFF}, 0x0000},                        // 0x1FFFE folds to 0xFFFF
      {{0x00, 0x00, 0x40, 0x00, 0x08, 0x00, 0x00, 0x0C, 0x00, 0x01}, 0xB7F2},
  };
  // For the empty row data() may be null, so Checksum must cope with a null pointer when the size
  // is 0.
  for (const Case& c : cases) EXPECT_EQ(Checksum(c.data.data(), c.data.size()), c.expect) << c.data.size() << " bytes";
}

TEST(GenCPCodec, ReadMemCommandBytesAreExact) {
  // Worked by hand: CCD checksum over 0000 4000 0800 000C 0001, SCD checksum adds 0004.
  const Bytes expect = {0x01, 0x00, 0xB7, 0xF2, 0xB7, 0xEE, 0x00, 0x00, 0x40, 0x00, 0x08, 0x00, 0x00, 0x0C,
                        0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04};
  EXPECT_EQ(Encode(MakeReadMem(1, 0, 4)), expect);

  Packet p;
  ASSERT_TRUE(Decode(expect.data(), expect.size(), p));
  // Starts at 99 because the expected address is 0; a parser that left the output untouched would
  // otherwise pass.
  uint64_t address = 99;
  uint16_t length = 0;
  ASSERT_TRUE(ParseReadMemCmd(p, address, length));
  EXPECT_EQ(address, 0u);
  EXPECT_EQ(length, 4u);
  EXPECT_FALSE(p.IsAcknowledge());
  EXPECT_EQ(p.Flags(), kFlagRequestAck);
}

TEST(GenCPCodec, RoundTrips) {
  // A full-size payload of varying bytes, so that shifted or swapped data shows up in the
  // comparison.
  Bytes max(kMaxWriteMemData);
  for (size_t i = 0; i < max.size(); ++i) max[i] = static_cast<uint8_t>(i * 7 + 1);
  const Packet cases[] = {
      MakeReadMem(0xFFFF, 0x0123456789ABCDEFull, 1008, true),
      MakeWriteMem(7, 0x00031514, max.data(), max.size()),
      MakeWriteMem(8, 0x10000, max.data(), 3),  // odd SCD length
      MakeAck(GENCP_SUCCESS, READMEM_ACK, 9, Bytes(kMaxReadMemData, 0xA5)),
      MakeAck(GENCP_INVALID_ADDRESS, READMEM_ACK, 10),
      MakeWriteMemAck(GENCP_SUCCESS, 11, 1000),
      MakeAck(GENCP_SUCCESS, WRITEMEM_ACK, 12),  // length not reported
      MakePendingAck(13, 2500),
  };
  for (const Packet& in : cases) {
    const Bytes wire = Encode(in);
    ASSERT_EQ(wire.size(), kHeaderSize + in.scd.size());
    ASSERT_LE(wire.size(), kMaxPacketSize);
    Packet out;
    ASSERT_TRUE(Decode(wire.data(), wire.size(), out)) << CommandName(in.commandId);
    ExpectSamePacket(in, out);
  }

  Packet out;
  // Encode's temporary lives until the end of this full expression, long enough for Decode to read
  // it. The size is header plus command SCD, the whole packet.
  ASSERT_TRUE(Decode(Encode(cases[0]).data(), kHeaderSize + kReadMemCmdScdSize, out));
  EXPECT_EQ(out.Flags(), kFlagRequestAck | kFlagResend);

  // A write acknowledge may come with or without a byte count. Both forms must parse, and
  // hasLength tells them apart; written has a meaning only when it is true.
  bool hasLength = false;
  uint16_t written = 0;
  ASSERT_TRUE(ParseWriteMemAck(cases[5], hasLength, written));
  EXPECT_TRUE(hasLength);
  EXPECT_EQ(written, 1000u);
  ASSERT_TRUE(ParseWriteMemAck(cases[6], hasLength, written));
  EXPECT_FALSE(hasLength);
  uint16_t extra = 0;
  ASSERT_TRUE(ParsePendingAck(cases[7], extra));
  EXPECT_EQ(extra, 2500u);
  EXPECT_TRUE(cases[7].IsAcknowledge());

  uint64_t address = 0;
  const uint8_t* data = nullptr;
  size_t size = 0;
  ASSERT_TRUE(ParseWriteMemCmd(cases[1], address, data, size));
  EXPECT_EQ(address, 0x00031514u);
  EXPECT_EQ(Bytes(data, data + size), max);
}

TEST(GenCPCodec, RefusesOversizeAndDamagedPackets) {
  // Each builder signals refusal in its own way: Encode returns an empty vector, MakeWriteMem a
  // packet with command id 0, and EncodeInto a size of 0.
  EXPECT_TRUE(Encode(MakeAck(GENCP_SUCCESS, READMEM_ACK, 1, Bytes(kMaxScdSize + 1))).empty());
  Bytes big(kMaxWriteMemData + 1);
  EXPECT_EQ(MakeWriteMem(1, 0, big.data(), big.size()).commandId, 0u);
  uint8_t small[20];
  // The packet needs 16 header bytes plus 12 of SCD, 28 in all, so a 20-byte buffer is too small.
  EXPECT_EQ(EncodeInto(MakeReadMem(1, 0, 4), nullptr, 12, small, sizeof small), 0u);

  const Bytes good = Encode(MakeWriteMem(5, 0x200, big.data(), 10));
  struct Case {
    const char* what;
    size_t offset;  // byte to flip; SIZE_MAX: truncate by one
  };
  // Offsets 7, 11 and 13 lie in the header bytes 6 to 15 that the CCD checksum covers; 20 lies in
  // the SCD, which starts at 16. Flipping one bit changes a ones' complement sum, so such damage
  // cannot cancel out.
  const Case cases[] = {{"preamble", 0}, {"CCD checksum", 2}, {"SCD checksum", 4}, {"channel", 7},
                        {"command id", 11}, {"SCD length", 13}, {"SCD data", 20}, {"truncated", SIZE_MAX}};
  for (const Case& c : cases) {
    Bytes wire = good;
    if (c.offset == SIZE_MAX)
      wire.pop_back();
    else
      wire[c.offset] ^= 0x10;
    Packet p;
    EXPECT_FALSE(Decode(wire.data(), wire.size(), p)) << c.what;
  }
  uint64_t address = 0;
  uint16_t length = 0;
  // The packet is wrong twice over: an acknowledge instead of a command, with 5 SCD bytes instead
  // of 12.
  EXPECT_FALSE(ParseReadMemCmd(MakeAck(0, READMEM_ACK, 1, Bytes(5)), address, length));
  uint16_t extra = 0;
  EXPECT_FALSE(ParsePendingAck(MakeAck(0, PENDING_ACK, 1, Bytes(2)), extra));
}

TEST(GenCPStream, ResynchronisesOverGarbageAndBadPackets) {
  const Bytes a = Encode(MakeWriteMemAck(GENCP_SUCCESS, 1, 4));
  // The payload repeats the preamble bytes 01 00, so the decoder must not start a new packet
  // inside a valid one.
  const Bytes b = Encode(MakeAck(GENCP_SUCCESS, READMEM_ACK, 2, Bytes{0x01, 0x00, 0x01, 0x00, 0x55}));
  const Bytes c = Encode(MakeReadMem(3, 0x144, 64));
  Bytes badScd = Encode(MakeAck(GENCP_SUCCESS, READMEM_ACK, 77, Bytes(40, 0x11)));
  badScd.back() ^= 1;
  Bytes badCcd = Encode(MakeAck(GENCP_SUCCESS, READMEM_ACK, 78, Bytes(8, 0x22)));
  badCcd[9] ^= 1;
  // A header with a valid CCD checksum that claims more than a packet may hold.
  Bytes oversize = Encode(MakeAck(GENCP_SUCCESS, READMEM_ACK, 79));
  // The length goes in first, because the new checksum over bytes 6 to 15 has to include it. With
  // a matching checksum, only the length limit can reject this header.
  Put16(oversize.data() + 12, static_cast<uint16_t>(kMaxScdSize + 1));
  Put16(oversize.data() + 2, Checksum(oversize.data() + 6, 10));
  // The first packet lost 5 bytes of its SCD: its header promises bytes that belong to the next one.
  Bytes truncated = Encode(MakeAck(GENCP_SUCCESS, READMEM_ACK, 80, Bytes(20, 0x33)));
  // The header still promises 20 SCD bytes but 15 remain, so the first 5 bytes of the next packet
  // are counted in. To deliver that packet, the decoder must search again within bytes it had
  // already assigned to the broken one.
  truncated.erase(truncated.begin() + 20, truncated.begin() + 25);
  // Holds a false preamble (01 00) and ends in 01, which could be mistaken for the first half of
  // the preamble that follows.
  const Bytes garbage = {0x00, 0x01, 0x00, 0x01, 0xFF, 0x01};

  struct Case {
    const char* what;
    Bytes stream;
    std::vector<uint16_t> expectIds;
  };
  const Case cases[] = {
      {"clean", Concat({a, b, c}), {1, 2, 3}},
      {"garbage around", Concat({garbage, a, garbage, b, garbage, c, garbage}), {1, 2, 3}},
      {"bad SCD checksum", Concat({a, badScd, b}), {1, 2}},
      {"bad CCD checksum", Concat({badCcd, a, badCcd, c}), {1, 3}},
      {"oversize SCD length", Concat({oversize, b}), {2}},
      {"lost bytes", Concat({truncated, a, c}), {1, 3}},
  };
  for (const Case& tc : cases) {
    // The result must not depend on how the bytes arrive: all at once, singly, or in sevens that
    // split headers at varying places.
    for (size_t chunk : {tc.stream.size(), size_t{1}, size_t{7}}) {
      StreamDecoder d;
      std::vector<Packet> got;
      for (size_t i = 0; i < tc.stream.size(); i += chunk) {
        d.Feed(tc.stream.data() + i, std::min(chunk, tc.stream.size() - i));
        Drain(d, got);
      }
      std::vector<uint16_t> ids;
      for (const Packet& p : got) ids.push_back(p.requestId);
      EXPECT_EQ(ids, tc.expectIds) << tc.what << ", chunk " << chunk;
      // Matching ids alone could hide a damaged body, so where the read command comes last, its
      // whole content is compared too.
      if (!got.empty() && got.back().requestId == 3) {
        Packet want;
        ASSERT_TRUE(Decode(c.data(), c.size(), want));
        ExpectSamePacket(got.back(), want);
      }
    }
  }
}

TEST(GenCPStream, ReportsAPacketOnItsWay) {
  const Bytes b = Encode(MakeAck(GENCP_SUCCESS, READMEM_ACK, 2, Bytes(100, 0x42)));
  StreamDecoder d;
  Packet p;
  // Ten bytes are less than the 16-byte header, so nothing yet proves that a packet has begun.
  d.Feed(b.data(), 10);
  EXPECT_FALSE(d.PacketInProgress());
  // Now 60 of 116 bytes are in: the header is complete and 44 of the 100 SCD bytes have arrived,
  // so Next has nothing to deliver but a packet is under way.
  d.Feed(b.data() + 10, 50);
  EXPECT_FALSE(d.Next(p));
  EXPECT_TRUE(d.PacketInProgress());
  d.Feed(b.data() + 60, b.size() - 60);
  ASSERT_TRUE(d.Next(p));
  EXPECT_EQ(p.scd, Bytes(100, 0x42));
  EXPECT_EQ(d.Buffered(), 0u);
  EXPECT_FALSE(d.PacketInProgress());
}

TEST(GenCPStatus, Texts) {
  struct Case {
    uint16_t status;
    const char* text;
    bool error;
  };
  // The last three rows have no name of their own and fall back to a text for their range, still
  // showing the number. Every row but success has the top bit set, and those are the errors.
  const Case cases[] = {
      {GENCP_SUCCESS, "GENCP_SUCCESS (0x0000)", false},
      {GENCP_INVALID_ADDRESS, "GENCP_INVALID_ADDRESS (0x8003)", true},
      {GENCP_BUSY, "GENCP_BUSY (0x8007)", true},
      {GENCP_MSG_TIMEOUT, "GENCP_MSG_TIMEOUT (0x800B)", true},
      {GENCP_ERROR, "GENCP_ERROR (0x8FFF)", true},
      {0x8123, "GENCP_UNKNOWN_STATUS (0x8123)", true},
      {0xA001, "TECHNOLOGY_SPECIFIC_STATUS (0xA001)", true},
      {0xC005, "DEVICE_SPECIFIC_STATUS (0xC005)", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StatusText(c.status), c.text);
    EXPECT_EQ(IsError(c.status), c.error) << c.text;
  }
}

TEST(GenCPRegisters, ManifestEntryLayout) {
  manifest::Entry e;
  e.fileMajor = 1;
  e.fileMinor = 2;
  e.fileSubminor = 0x0304;
  e.fileType = manifest::kFileTypeXml;
  e.address = 0x0000000000100000ull;
  e.size = 0x1234;
  for (int i = 0; i < 20; ++i) e.sha1[i] = static_cast<uint8_t>(0xA0 + i);
  // Left uninitialised on purpose of the check on raw[63]: EncodeEntry must itself write zero
  // after the hash, which ends at byte 43.
  uint8_t raw[manifest::kEntrySize];
  manifest::EncodeEntry(e, raw);
  // Major and minor take one byte each and subminor the low 16 bits: 01, 02, 0304.
  EXPECT_EQ(Get32(raw), 0x01020304u);
  EXPECT_EQ(Get64(raw + 8), 0x100000u);
  EXPECT_EQ(Get64(raw + 16), 0x1234u);
  EXPECT_EQ(raw[24], 0xA0);
  EXPECT_EQ(raw[63], 0);
  const manifest::Entry back = manifest::DecodeEntry(raw);
  EXPECT_EQ(back.fileSubminor, 0x0304u);
  // The test never sets schemaMajor, so this 1 comes from Entry's default and has to survive the
  // round trip.
  EXPECT_EQ(back.schemaMajor, 1u);
  EXPECT_EQ(back.address, e.address);
  EXPECT_EQ(back.size, e.size);
  EXPECT_EQ(0, std::memcmp(back.sha1, e.sha1, 20));
}
