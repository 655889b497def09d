// Brindle_GetLinkStats as a host sees it: counters of a handle's serial link that grow with what
// happened on the line (reads, faults of the camera, rate changes, losses) and survive reconnects.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "support/HostSession.h"

using namespace brindle::test;
using LinkStats = HostSession;

namespace {

BRINDLE_LINK_STATS Stats(CAML_HANDLE h) {
  BRINDLE_LINK_STATS s;
  std::memset(&s, 0xEE, sizeof s);  // every field must be written
  s.nSize = sizeof s;
  EXPECT_EQ(Api().Brindle_GetLinkStats(h, &s), CAML_STATUS_OK);
  return s;
}

void ReadScratch(CAML_HANDLE h, int times, bool mustSucceed = true) {
  uint8_t word[4] = {};
  for (int i = 0; i < times; ++i) {
    const CAML_STATUS s = Api().OX_CamL_ReadMem(h, word, map::kScratch, 4);
    if (mustSucceed) {
      EXPECT_EQ(s, CAML_STATUS_OK) << LastErrorText();
    }
  }
}

}  // namespace

TEST_F(LinkStats, CountsReadsRateChangesLossesAndReconnectsAcrossConnections) {
  StartCameras({"LS-1"});
  CAML_HANDLE h = Open("LS-1", false);
  ASSERT_NE(h, nullptr);
  // A handle that never connected has counted nothing; the reserved bytes are zero.
  BRINDLE_LINK_STATS s = Stats(h);
  EXPECT_EQ(s.nSize, sizeof s);
  EXPECT_EQ(s.nExchanges, 0u);
  EXPECT_EQ(s.nReconnects, 0u);
  for (uint8_t b : s.nReserved) {
    EXPECT_EQ(b, 0);
  }
  EXPECT_EQ(s.nReserved0, 0u);

  // A rate change through the temporary connection of an unconnected handle: its port object is
  // gone afterwards, its counts are not.
  ASSERT_EQ(Api().OX_CamL_SetDeviceBaudrate(h, CAML_BAUDRATE_115200), CAML_STATUS_OK) << LastErrorText();
  s = Stats(h);
  EXPECT_EQ(s.nRateChanges, 1u);
  EXPECT_GT(s.nExchanges, 0u);

  ASSERT_EQ(Api().OX_CamL_ConnectDevice(h), CAML_STATUS_OK) << LastErrorText();
  ASSERT_EQ(Api().OX_CamL_SetSerialTimeOut(h, 300), CAML_STATUS_OK);
  const BRINDLE_LINK_STATS connected = Stats(h);
  ReadScratch(h, 20);
  s = Stats(h);
  EXPECT_GE(s.nExchanges, connected.nExchanges + 20);
  EXPECT_EQ(s.nTimeouts, 0u);
  EXPECT_EQ(s.nDamaged, 0u);
  EXPECT_EQ(s.nLosses, 0u);

  // The cable pulled: reads time out and the heartbeat declares the loss; after the replug a
  // reconnect counts, and nothing counted before is lost.
  ASSERT_TRUE(m_cams[0]->Unplug());
  uint8_t word[4];
  EXPECT_NE(Api().OX_CamL_ReadMem(h, word, map::kScratch, 4), CAML_STATUS_OK);
  ASSERT_TRUE(Within(std::chrono::seconds(20), [&] { return Stats(h).nLosses == 1; }));
  const BRINDLE_LINK_STATS lost = Stats(h);
  EXPECT_GE(lost.nTimeouts, 1u);
  EXPECT_GE(lost.nResends, 1u) << "a silent line gets the command again";
  ASSERT_TRUE(m_cams[0]->Replug());
  ASSERT_EQ(Api().Brindle_Reconnect(h, 0), CAML_STATUS_OK) << LastErrorText();
  ReadScratch(h, 5);
  s = Stats(h);
  EXPECT_EQ(s.nReconnects, 1u);
  EXPECT_EQ(s.nLosses, 1u);
  EXPECT_GE(s.nTimeouts, lost.nTimeouts);
  EXPECT_GE(s.nExchanges, lost.nExchanges + 5);
  EXPECT_EQ(s.nRateChanges, 1u);

  // A reconnect that fails does not count.
  ASSERT_TRUE(m_cams[0]->Unplug());
  EXPECT_EQ(Api().Brindle_Reconnect(h, 0), CAML_STATUS_CONNECT_FAILED);
  EXPECT_EQ(Stats(h).nReconnects, 1u);
  EXPECT_EQ(Api().OX_CamL_DestroyHandle(h), CAML_STATUS_OK);
}

// Each fault of the camera shows in its own counter while the reads still get through.
TEST_F(LinkStats, FaultsOfTheCameraShowInTheirCounters) {
  using Counter = uint64_t BRINDLE_LINK_STATS::*;
  struct Case {
    const char* name;
    std::vector<std::string> faults;
    std::vector<Counter> grow;
    bool readsSucceed;
  };
  const Case cases[] = {
      {"damaged answers, asked for again",
       {"--corrupt-every", "2"},
       {&BRINDLE_LINK_STATS::nDamaged, &BRINDLE_LINK_STATS::nResends},
       true},
      {"pending acknowledges", {"--pending-ms", "40"}, {&BRINDLE_LINK_STATS::nPending}, true},
      {"dropped bytes", {"--drop-every", "40"}, {&BRINDLE_LINK_STATS::nResends}, false},
      {"answers later than the time-out",
       {"--delay-ms", "700", "--max-response-ms", "100"},
       {&BRINDLE_LINK_STATS::nTimeouts, &BRINDLE_LINK_STATS::nResends},
       false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CamSim cam;
    std::vector<std::string> args = c.faults;
    const std::string serial = "LS-F" + std::to_string(++n);
    args.insert(args.end(), {"--serial", serial, "--hold-faults"});
    ASSERT_TRUE(cam.Start(args)) << cam.Error();
    brindle::platform::SetEnv("BRINDLE_SERIAL_PORTS", cam.Port().c_str());
    CAML_HANDLE h = nullptr;
    ASSERT_EQ(Api().Brindle_CreateHandleFor(&h, BRINDLE_OPEN_BY_PORT, cam.Port().c_str(), 0, 0, 0, nullptr),
              CAML_STATUS_OK)
        << LastErrorText();
    ASSERT_EQ(Api().OX_CamL_ConnectDevice(h), CAML_STATUS_OK) << LastErrorText();
    ASSERT_EQ(Api().OX_CamL_SetSerialTimeOut(h, 250), CAML_STATUS_OK);
    const BRINDLE_LINK_STATS before = Stats(h);
    for (Counter counter : c.grow) {
      EXPECT_EQ(before.*counter, 0u) << "the faults are held back until armed";
    }
    ASSERT_TRUE(cam.ArmFaults());
    ReadScratch(h, 6, c.readsSucceed);
    const BRINDLE_LINK_STATS after = Stats(h);
    for (size_t k = 0; k < c.grow.size(); ++k) {
      EXPECT_GT(after.*c.grow[k], 0u) << "counter " << k;
    }
    if (c.readsSucceed) {
      EXPECT_GE(after.nExchanges, before.nExchanges + 6);
    }
    EXPECT_EQ(Api().OX_CamL_DestroyHandle(h), CAML_STATUS_OK);
  }
}

TEST_F(LinkStats, RefusesABadRecordOrHandle) {
  StartCameras({"LS-2"});
  CAML_HANDLE h = Open("LS-2", false);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(Api().Brindle_GetLinkStats(h, nullptr), CAML_STATUS_BAD_PARAMETER);
  BRINDLE_LINK_STATS s;
  std::memset(&s, 0xEE, sizeof s);
  for (uint32_t size : {0u, 8u, static_cast<uint32_t>(sizeof s) - 1}) {
    s.nSize = size;
    EXPECT_EQ(Api().Brindle_GetLinkStats(h, &s), CAML_STATUS_BAD_PARAMETER) << size;
    EXPECT_NE(LastErrorText().find("nSize"), std::string::npos) << LastErrorText();
    EXPECT_EQ(s.nExchanges, 0xEEEEEEEEEEEEEEEEull) << "nothing written";
  }
  // A larger record (a later version's) is fine; the known part is written.
  struct Larger {
    BRINDLE_LINK_STATS stats;
    uint8_t more[64];
  } larger;
  std::memset(&larger, 0xEE, sizeof larger);
  larger.stats.nSize = sizeof larger;
  EXPECT_EQ(Api().Brindle_GetLinkStats(h, &larger.stats), CAML_STATUS_OK);
  EXPECT_EQ(larger.stats.nExchanges, 0u);
  EXPECT_EQ(larger.more[0], 0xEE);

  s.nSize = sizeof s;
  EXPECT_EQ(Api().OX_CamL_DestroyHandle(h), CAML_STATUS_OK);
  EXPECT_EQ(Api().Brindle_GetLinkStats(h, &s), CAML_STATUS_BAD_HANDLE) << "destroyed";
  EXPECT_EQ(Api().Brindle_GetLinkStats(nullptr, &s), CAML_STATUS_BAD_HANDLE);
  EXPECT_EQ(Api().Brindle_GetLinkStats(reinterpret_cast<CAML_HANDLE>(0x1235), &s), CAML_STATUS_BAD_HANDLE);
}
