// The ZIP reader against archives made here, each broken in one way: every refusal names its
// reason, nothing inflates past its bounds, and a sweep of one-byte damage never gets through.
#include "GenICam/Zip/ZipReader.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "GenICam/Zip/Crc32.h"
#include "ZipWriter.h"

using brindle::camsim::MakeZip;
using Bytes = std::vector<uint8_t>;

namespace {

// The text has to deflate to a length other than its own: the "stored sizes differ" case relabels
// the deflated entry as stored and expects the mismatch to be noticed.
const std::string kXml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<RegisterDescription>\n"
    "  <Port Name=\"Device\"/>\n  <Integer Name=\"Width\"><Value>2048</Value></Integer>\n"
    "</RegisterDescription>\n";

Bytes Of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Overwrites two bytes in place, low byte first as ZIP stores its numbers: 0x0102 becomes 02 01.
// There is no bounds check, so at + 1 must lie inside the vector.
void Put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(Bytes& b, size_t at, uint32_t v) {
  Put16(b, at, static_cast<uint16_t>(v));
  Put16(b, at + 2, static_cast<uint16_t>(v >> 16));
}
// The top byte is widened before its shift because a value of 0x80 or more, shifted by 24 as an
// int, would reach the sign bit. The lower three bytes fit in an int.
uint32_t Get32(const Bytes& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// Where the parts of a one-entry archive made by MakeZip are.
size_t EndRecord(const Bytes& z) { return z.size() - 22; }
// Reads the directory offset kept 16 bytes into the end record. That record is found by its fixed
// 22 bytes from the back, so this holds only while nothing has been appended to the archive.
size_t Central(const Bytes& z) { return Get32(z, EndRecord(z) + 16); }

// Clears the error first, so a reason left by an earlier call cannot pass for this one's. A
// refusal must also leave the output empty, so no partly inflated text reaches the caller.
std::string Extract(const Bytes& zip, std::string* error, std::string* name = nullptr) {
  std::string out;
  error->clear();
  if (!brindle::zip::ExtractSingleFile(zip.data(), zip.size(), &out, error, name)) {
    EXPECT_TRUE(out.empty());
  }
  return out;
}

}  // namespace

TEST(ZipReader, StoredAndDeflatedFilesComeOutWhole) {
  for (bool deflate : {true, false}) {
    std::string error, name;
    Bytes zip = MakeZip("Camera_1_0.xml", Of(kXml), deflate);
    EXPECT_TRUE(brindle::zip::LooksLikeZip(zip.data(), zip.size()));
    EXPECT_EQ(Extract(zip, &error, &name), kXml) << error;
    EXPECT_EQ(name, "Camera_1_0.xml");
    // A camera's file region padded after the archive, and a data descriptor (sizes after the
    // data, the local header's zero) are read the same.
    zip.resize(zip.size() + 300, 0);
    EXPECT_EQ(Extract(zip, &error), kXml) << error;
    Bytes described = MakeZip("c.xml", Of(kXml), deflate);
    // The local header starts at byte 0, with its flags at 6, CRC at 14 and the two sizes at 18
    // and 22. Bit 3 announces a descriptor, but none is added behind the data, so the right sizes
    // can come only from the central directory.
    Put16(described, 6, 1u << 3);
    Put16(described, Central(described) + 8, 1u << 3);
    Put32(described, 14, 0);
    Put32(described, 18, 0);
    Put32(described, 22, 0);
    EXPECT_EQ(Extract(described, &error), kXml) << error;
  }
  std::string big(3 * 1024 * 1024, 'x');
  // A plain run of x would deflate at close to 1032 to 1, the most the format can reach. A letter
  // every 61 bytes breaks the run and lowers that ratio.
  for (size_t i = 0; i < big.size(); i += 61) big[i] = static_cast<char>('a' + (i * 7919) % 26);
  std::string error;
  EXPECT_EQ(Extract(MakeZip("big.xml", Of(big)), &error), big) << error;
}

TEST(ZipReader, BrokenAndHostileArchivesAreRefusedWithTheirReason) {
  const Bytes good = MakeZip("camera.xml", Of(kXml));
  const size_t cd = Central(good), end = EndRecord(good);
  // Each case changes its own copy, so cd and end stay valid offsets unless the change erases
  // bytes.
  const auto with = [&](const std::function<void(Bytes&)>& change) {
    Bytes z = good;
    change(z);
    return z;
  };
  // Sizes that only a bomb reaches: 16 MiB + 1 of zeros (about 16 KB deflated), 10 MiB of zeros.
  const Bytes overLimit = MakeZip("camera.xml", Bytes(16 * 1024 * 1024 + 1, 0));
  // At 10 MiB this stays under the 16 MiB limit, so the ratio check has to refuse it, not the size
  // check.
  const Bytes bomb = MakeZip("camera.xml", Bytes(10 * 1024 * 1024, ' '));
  struct Case {
    const char* label;
    Bytes zip;
    const char* expect;
  };
  // Flags and method are patched in both headers so that the two still agree and the refusal comes
  // from the value itself. "No file" erases everything before the end record, which then starts at
  // 0, hence its small offsets. "Deflate data" flips byte 43: 30 of local header, 10 of name, then
  // the fourth data byte.
  const Case cases[] = {
      {"not a zip", Of(kXml), "no end-of-central-directory record"},
      {"too short", Bytes(good.begin(), good.begin() + 10), "too few"},
      {"cut short", Bytes(good.begin(), good.begin() + static_cast<long>(good.size() / 2)), "no end-of-central-directory"},
      {"no file", with([&](Bytes& z) { z.erase(z.begin(), z.begin() + static_cast<long>(end)); Put32(z, 12, 0); Put32(z, 16, 0); Put16(z, 8, 0); Put16(z, 10, 0); }), "holds no file"},
      {"two files", with([&](Bytes& z) { Put16(z, end + 8, 2); Put16(z, end + 10, 2); }), "holds 2 files"},
      {"split archive", with([&](Bytes& z) { Put16(z, end + 4, 1); }), "split"},
      {"ZIP64", with([&](Bytes& z) { Put32(z, cd + 24, 0xFFFFFFFFu); }), "ZIP64"},
      {"encrypted", with([&](Bytes& z) { Put16(z, 6, 1); Put16(z, cd + 8, 1); }), "\"camera.xml\" is encrypted"},
      {"bzip2", with([&](Bytes& z) { Put16(z, 8, 12); Put16(z, cd + 10, 12); }), "method 12 (bzip2); only stored and deflated"},
      {"folder in the name", MakeZip("xml/camera.xml", Of(kXml)), "\"xml/camera.xml\" is not a plain file name"},
      {"parent in the name", MakeZip("..\\camera.xml", Of(kXml)), "not a plain file name"},
      {"drive in the name", MakeZip("C:camera.xml", Of(kXml)), "not a plain file name"},
      {"empty name", MakeZip("", Of(kXml)), "not a plain file name"},
      {"over 16 MiB", overLimit, "inflates to 16777217 bytes, more than the 16777216 accepted"},
      {"bomb ratio", bomb, "only a zip bomb has"},
      {"header says less", with([&](Bytes& z) { Put32(z, cd + 24, static_cast<uint32_t>(kXml.size() - 1)); }), "inflates to more than"},
      {"header says more", with([&](Bytes& z) { Put32(z, cd + 24, static_cast<uint32_t>(kXml.size() + 1)); }), "not the"},
      {"stored sizes differ", with([&](Bytes& z) { Put16(z, 8, 0); Put16(z, cd + 10, 0); }), "stored, but its two sizes differ"},
      {"CRC", with([&](Bytes& z) { Put32(z, cd + 16, Get32(z, cd + 16) ^ 1); }), "CRC-32"},
      {"deflate data", with([&](Bytes& z) { z[30 + 10 + 3] ^= 0xFF; }), "camera.xml\""},
      {"local header elsewhere", with([&](Bytes& z) { Put32(z, cd + 42, 5); }), "no local header"},
      {"local name differs", with([&](Bytes& z) { z[30] = 'K'; }), "does not match the central directory"},
      {"directory outside", with([&](Bytes& z) { Put32(z, end + 16, static_cast<uint32_t>(end)); }), "outside the archive"},
      {"data past the directory", with([&](Bytes& z) { Put32(z, cd + 20, Get32(z, cd + 20) + 50); }), "runs past"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string error;
    Extract(c.zip, &error);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(error.rfind("ZIP archive: ", 0), 0u) << error;
    // A refusal for some other reason fails here too.
    EXPECT_NE(error.find(c.expect), std::string::npos) << error;
  }
}

// Damage at any one byte: refused with a reason, or (a byte no check covers, such as a time stamp)
// the very file.
TEST(ZipReader, AnyOneDamagedByteIsCaughtOrHarmless) {
  for (bool deflate : {true, false}) {
    const Bytes good = MakeZip("camera.xml", Of(kXml), deflate);
    for (size_t i = 0; i < good.size(); ++i) {
      // The masks flip the lowest bit, the highest bit and all eight, so 0x50 becomes 0x51, 0xD0
      // and 0xAF. No mask is zero, so the byte really changes.
      for (uint8_t mask : {0x01, 0x80, 0xFF}) {
        Bytes z = good;
        z[i] ^= mask;
        std::string error;
        const std::string out = Extract(z, &error);
        // A refusal that gave no reason would land here as well, and fail because its output is
        // empty.
        if (error.empty()) {
          EXPECT_EQ(out, kXml) << "byte " << i << " ^ " << int(mask);
        } else {
          EXPECT_EQ(error.rfind("ZIP archive: ", 0), 0u) << error;
        }
      }
    }
  }
}

// The folded CRC-32 agrees with zlib's at every length and alignment, continued or not.
TEST(ZipReader, Crc32AgreesWithZlib) {
  Bytes data(5000);
  uint32_t x = 12345;
  for (auto& b : data) {
    // The fixed seed makes a failure repeatable. The product wraps modulo 2^32, and the top byte
    // is taken because the low bits of such a generator repeat after short periods.
    x = x * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(x >> 24);
  }
  for (size_t offset : {0, 1, 7}) {
    // Lengths go up by one to 300, then by 97: 397, 494 and so on, as far as the data behind the
    // offset reaches.
    for (size_t size = 0; size + offset <= data.size(); size += size < 300 ? 1 : 97) {
      const uint8_t* p = data.data() + offset;
      const uint32_t expected = static_cast<uint32_t>(crc32(0L, p, static_cast<uInt>(size)));
      ASSERT_EQ(brindle::zip::Crc32(p, size), expected) << "size " << size << " offset " << offset;
      const size_t half = size / 2;
      // Feeds the CRC of the first half into the second: 7 bytes are split into 3 and 4. At size 1
      // the first half is empty, so continuing from an empty run is covered too.
      ASSERT_EQ(brindle::zip::Crc32(p + half, size - half, brindle::zip::Crc32(p, half)), expected) << "size " << size;
    }
  }
}
