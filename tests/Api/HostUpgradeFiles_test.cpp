// The edge-case file lengths of an upgrade, sent through the loaded library to virtual cameras that
// check every packet: two full packets and an empty last one, one short packet, one data byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/HostSession.h"

using namespace brindle::test;
using HostUpgradeFiles = HostSession;

TEST_F(HostUpgradeFiles, ShortAndExactFileLengths) {
  struct Case {
    const char* serial;
    size_t length;
    uint32_t packets;
  } cases[] = {{"LEN-1960", 1960, 3}, {"LEN-500", 500, 1}, {"LEN-1", 1, 1}};
  StartCameras({"LEN-1960", "LEN-500", "LEN-1"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    CAML_HANDLE h = Open(c.serial);
    ASSERT_NE(h, nullptr);
    const std::vector<uint8_t> file = Pattern(c.length, static_cast<uint32_t>(c.length));
    ASSERT_EQ(Api().OX_CamL_LocalUpgrade(h, WriteFile(std::string(c.serial) + ".bin", file).c_str()),
              CAML_STATUS_OK);
    uint32_t progress = 0;
    EXPECT_EQ(AwaitUpgrade(h, &progress), 0u);
    EXPECT_EQ(progress, 100u);
    EXPECT_EQ(Reg32(h, map::kDiagPacketsAccepted), c.packets);
    EXPECT_EQ(Reg32(h, map::kDiagPacketsRejected), 0u);
    EXPECT_EQ(Reg32(h, map::kDiagBytesReceived), c.length);
    EXPECT_EQ(Reg32(h, map::kDiagFileChecksum),
              brindle::upgrade::Checksum(file.data(), static_cast<uint32_t>(file.size())));
    EXPECT_EQ(Api().OX_CamL_DestroyHandle(h), CAML_STATUS_OK);
  }
}
