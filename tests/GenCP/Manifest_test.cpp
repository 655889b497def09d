// The manifest entry's schema-version word as GenCP (and USB3 Vision) lay it out: file type in bits
// 15..10, bits 9..0 reserved.
#include <gtest/gtest.h>

#include "GenICam/GenCP/Registers.h"

using namespace brindle::gencp;

TEST(GenCPManifest, FileTypeSitsInBits15To10) {
  struct Case {
    uint32_t word;
    uint8_t major, minor;
    uint16_t fileType;
  };
  const Case cases[] = {
      {0x01010000, 1, 1, manifest::kFileTypeXml},
      {0x01010400, 1, 1, manifest::kFileTypeZip},  // a real camera's zip entry
      {0x010003FF, 1, 0, manifest::kFileTypeXml},  // reserved bits are no file type
      {0x0101FC00, 1, 1, 0x3F},                    // an unknown type stays unknown
  };
  for (const Case& c : cases) {
    uint8_t raw[manifest::kEntrySize] = {};
    Put32(raw + 4, c.word);
    const manifest::Entry e = manifest::DecodeEntry(raw);
    EXPECT_EQ(e.schemaMajor, c.major) << std::hex << c.word;
    EXPECT_EQ(e.schemaMinor, c.minor) << std::hex << c.word;
    EXPECT_EQ(e.fileType, c.fileType) << std::hex << c.word;
    if ((c.word & 0x3FF) == 0) {
      uint8_t back[manifest::kEntrySize];
      manifest::EncodeEntry(e, back);
      EXPECT_EQ(Get32(back + 4), c.word);
    }
  }
}
