// The virtual camera's camera-control registers (the behaviour behind its description's features)
// and the open memory served behind a foreign description.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "CamSimMap.h"
#include "CameraControl.h"
#include "DeviceModel.h"
#include "GenICam/GenCP/Codec.h"
#include "GenICam/GenCP/Registers.h"
#include "Options.h"

using namespace brindle::camsim;
using namespace brindle::gencp;

namespace {

// Offsets in ctl are relative to the control block, while DeviceModel takes absolute addresses.
uint64_t At(uint32_t offset) { return map::kControl + offset; }

// A failed read is recorded but does not stop the test. The buffer starts at zero, so the value is
// defined even when the model stores nothing.
uint32_t Read32(DeviceModel& m, uint64_t address) {
  uint8_t b[4] = {};
  EXPECT_EQ(m.Read(address, 4, b), GENCP_SUCCESS) << std::hex << address;
  return Get32(b);
}

// Returns the status instead of checking it, because many callers expect a refusal.
uint16_t Write32(DeviceModel& m, uint64_t address, uint32_t value) {
  uint8_t b[4];
  Put32(b, value);
  return m.Write(address, b, 4);
}

uint32_t FloatBits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

}  // namespace

TEST(CamSimControl, RangesLocksAndComputedRegisters) {
  DeviceModel m{DeviceConfig{}};
  // Default image of 1024 x 768 at one byte per pixel, 786432 bytes.
  EXPECT_EQ(Read32(m, At(ctl::kPayloadSize)), 1024u * 768u);
  struct Case {
    const char* what;
    uint32_t offset;
    uint32_t value;
    uint16_t status;
  };
  // The rows run in order on one device, and accepted values stay in force for later rows and for
  // the checks after the loop. Reordering or adding a row that succeeds can change those results.
  const Case cases[] = {
      {"width in range", ctl::kWidth, 640, GENCP_SUCCESS},
      {"width off its step", ctl::kWidth, 650, GENCP_INVALID_PARAMETER},
      {"width past the sensor", ctl::kWidth, 2064, GENCP_INVALID_PARAMETER},
      {"height 0", ctl::kHeight, 0, GENCP_INVALID_PARAMETER},
      {"pixel format Mono12", ctl::kPixelFormat, 2, GENCP_SUCCESS},
      {"pixel format RGB8 on a mono sensor", ctl::kPixelFormat, 3, GENCP_INVALID_PARAMETER},
      {"payload size is computed", ctl::kPayloadSize, 1, GENCP_WRITE_PROTECT},
      {"clock is constant", ctl::kClockFrequency, 1, GENCP_WRITE_PROTECT},
      {"exposure below 10 us", ctl::kExposureTicks, 249, GENCP_INVALID_PARAMETER},
      {"frame rate NaN", ctl::kFrameRate, 0x7FC00000u, GENCP_INVALID_PARAMETER},
      {"frame rate 100", ctl::kFrameRate, FloatBits(100.0f), GENCP_SUCCESS},
      {"black level -64", ctl::kBlackLevelTap1, static_cast<uint32_t>(-64), GENCP_SUCCESS},
      {"black level -65", ctl::kBlackLevelTap1, static_cast<uint32_t>(-65), GENCP_INVALID_PARAMETER},
      {"digital shift 5", ctl::kImageControl, 0x503, GENCP_INVALID_PARAMETER},
      {"stray image-control bit", ctl::kImageControl, 0x4, GENCP_INVALID_PARAMETER},
      {"trigger width without a line trigger", ctl::kExposureMode, 1, GENCP_INVALID_PARAMETER},
      {"saving into the factory set", ctl::kUserSetSave, 1, GENCP_WRITE_PROTECT},
      {"acquisition command 3", ctl::kAcquisitionCommand, 3, GENCP_INVALID_PARAMETER},
  };
  for (const Case& c : cases) EXPECT_EQ(Write32(m, At(c.offset), c.value), c.status) << c.what;
  // 640 * 768 * 2 = 983040. This also shows that the refused widths 650 and 2064 left the accepted
  // 640 in place.
  EXPECT_EQ(Read32(m, At(ctl::kPayloadSize)), 640u * 768u * 2u) << "Mono12 takes two bytes";
  // The refused -65 came after -64 and must not have replaced it.
  EXPECT_EQ(static_cast<int32_t>(Read32(m, At(ctl::kBlackLevelTap1))), -64);

  // The clock frequency is little-endian; the block reports its own address.
  uint8_t le[4];
  ASSERT_EQ(m.Read(At(ctl::kClockFrequency), 4, le), GENCP_SUCCESS);
  // Assembled by hand with the lowest byte first, since Get32 would use the other order. The cast
  // on the top byte keeps its shift by 24 out of signed int.
  EXPECT_EQ(le[0] | le[1] << 8 | le[2] << 16 | static_cast<uint32_t>(le[3]) << 24, ctl::kClockHz);
  EXPECT_EQ(Read32(m, At(ctl::kControlBase)), map::kControl);

  // Exposure ticks are rounded to a multiple of 5.
  EXPECT_EQ(Write32(m, At(ctl::kExposureTicks), 309), GENCP_SUCCESS);
  // The write succeeds although the stored value differs from the one sent, so a client has to
  // read back to learn the real exposure.
  EXPECT_EQ(Read32(m, At(ctl::kExposureTicks)), 310u);

  // Acquiring: the command register clears itself, the status shows it, the format is locked.
  EXPECT_EQ(Write32(m, At(ctl::kAcquisitionCommand), 1), GENCP_SUCCESS);
  EXPECT_EQ(Read32(m, At(ctl::kAcquisitionCommand)), 0u);
  EXPECT_EQ(Read32(m, At(ctl::kDeviceStatus)) & 1u, 1u);
  // 1024 is a legal width, as the same write after the stop proves, so this refusal comes from the
  // running acquisition alone.
  EXPECT_EQ(Write32(m, At(ctl::kWidth), 1024), GENCP_ACCESS_DENIED);
  EXPECT_EQ(Write32(m, At(ctl::kAcquisitionCommand), 2), GENCP_SUCCESS);
  EXPECT_EQ(Read32(m, At(ctl::kDeviceStatus)) & 1u, 0u);
  EXPECT_EQ(Write32(m, At(ctl::kWidth), 1024), GENCP_SUCCESS);

  // A refused word refuses the whole write.
  uint8_t two[8];
  // Eight bytes starting at the width register cover width and then height. The bad second word
  // must be found before the first is applied, or the width would read 32 afterwards.
  Put32(two, 32);
  Put32(two + 4, 0);  // height 0
  EXPECT_EQ(m.Write(At(ctl::kWidth), two, 8), GENCP_INVALID_PARAMETER);
  EXPECT_EQ(Read32(m, At(ctl::kWidth)), 1024u);
}

TEST(CamSimControl, SelectorIndexedTriggersAndSoftwareTrigger) {
  DeviceModel m{DeviceConfig{}};
  // One word per selector value: FrameStart at +0, AcquisitionStart at +4.
  EXPECT_EQ(Write32(m, At(ctl::kTriggerMode), 1), GENCP_SUCCESS);
  // The source is written only at +4 and the mode only at +0. The two reads that follow check the
  // opposite slots, so a write that spilled into its neighbour would show.
  EXPECT_EQ(Write32(m, At(ctl::kTriggerSource + 4), 2), GENCP_SUCCESS);
  EXPECT_EQ(Read32(m, At(ctl::kTriggerMode + 4)), 0u);
  EXPECT_EQ(Read32(m, At(ctl::kTriggerSource)), 0u);

  // Software FrameStart triggers count only while acquiring.
  EXPECT_EQ(Write32(m, At(ctl::kTriggerSoftware), 1), GENCP_SUCCESS);
  // Triggering while idle is accepted with a success status but leaves the counter alone.
  EXPECT_EQ(Read32(m, At(ctl::kFramesTriggered)), 0u);
  EXPECT_EQ(Write32(m, At(ctl::kAcquisitionCommand), 1), GENCP_SUCCESS);
  EXPECT_EQ(Write32(m, At(ctl::kTriggerSoftware), 1), GENCP_SUCCESS);
  EXPECT_EQ(Write32(m, At(ctl::kTriggerSoftware + 4), 1), GENCP_SUCCESS);
  // Three software triggers were written: one before acquisition, one FrameStart and one
  // AcquisitionStart while acquiring. Only the middle one counts.
  EXPECT_EQ(Read32(m, At(ctl::kFramesTriggered)), 1u);
  EXPECT_EQ(Read32(m, At(ctl::kTriggerSoftware)), 0u);

  // Trigger width needs a line trigger, and leaving it falls back to a timed exposure.
  EXPECT_EQ(Write32(m, At(ctl::kExposureMode), 1), GENCP_INVALID_PARAMETER);
  // FrameStart mode is still 1 from the top of the test, so changing its source to 1 is enough to
  // make trigger width legal. Acquisition is also still running, so these registers are not locked
  // the way the width is.
  EXPECT_EQ(Write32(m, At(ctl::kTriggerSource), 1), GENCP_SUCCESS);
  EXPECT_EQ(Write32(m, At(ctl::kExposureMode), 1), GENCP_SUCCESS);
  EXPECT_EQ(Write32(m, At(ctl::kTriggerMode), 0), GENCP_SUCCESS);
  EXPECT_EQ(Read32(m, At(ctl::kExposureMode)), 0u);
}

TEST(CamSimControl, UserSetsSaveLoadAndStayBusyForAWhile) {
  DeviceModel m{DeviceConfig{}};
  ASSERT_EQ(Write32(m, At(ctl::kWidth), 512), GENCP_SUCCESS);
  ASSERT_EQ(Write32(m, At(ctl::kUserSetSelector), 1), GENCP_SUCCESS);
  ASSERT_EQ(Write32(m, At(ctl::kUserSetSave), 1), GENCP_SUCCESS);
  // Moves the live width away from the saved 512, so the load has a visible effect.
  ASSERT_EQ(Write32(m, At(ctl::kWidth), 256), GENCP_SUCCESS);

  // Taken before the load command, so the measured time cannot come out shorter than the busy
  // period.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Write32(m, At(ctl::kUserSetLoad), 1), GENCP_SUCCESS);
  EXPECT_EQ(Read32(m, At(ctl::kWidth)), 512u) << "settings apply at once";
  // 0x12 is 0x10 for the loaded set plus 0x02 for busy; only 0x10 remains once the wait ends.
  EXPECT_EQ(Read32(m, At(ctl::kDeviceStatus)), 0x12u) << "busy, user set 1 loaded";
  // The load register reads nonzero while the camera is busy. The five-second limit keeps a stuck
  // flag from hanging the test.
  while (Read32(m, At(ctl::kUserSetLoad)) != 0) {
    ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_GE(std::chrono::steady_clock::now() - start, ctl::kUserSetBusy);
  EXPECT_EQ(Read32(m, At(ctl::kDeviceStatus)), 0x10u);

  ASSERT_EQ(Write32(m, At(ctl::kUserSetSelector), 0), GENCP_SUCCESS);
  // The factory set can be loaded even though saving into it is refused.
  ASSERT_EQ(Write32(m, At(ctl::kUserSetLoad), 1), GENCP_SUCCESS);
  EXPECT_EQ(Read32(m, At(ctl::kWidth)), 1024u) << "factory default";
}

TEST(CamSimControl, OpenMemoryOnlyBehindAForeignDescription) {
  DeviceModel own{DeviceConfig{}};
  uint8_t b[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(own.Write(0x00700000, b, 4), GENCP_INVALID_ADDRESS);

  Options o;
  std::string error;
  const std::string xml = std::string(BRINDLE_SOURCE_DIR) + "/tools/camsim/camsim.xml";
  ASSERT_TRUE(ParseOptions({"--xml", xml}, o, error)) << error;
  // Giving --xml is what turns open memory on; the default configuration above refused the same
  // address range.
  ASSERT_TRUE(o.device.openMemory);
  DeviceModel m(o.device);
  uint8_t out[8];
  // Eight bytes from 0x00700FFC reach four bytes past the boundary at 0x00701000, so the read also
  // crosses pages.
  ASSERT_EQ(m.Read(0x00700FFC, 8, out), GENCP_SUCCESS);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 8), std::vector<uint8_t>(8, 0)) << "unwritten memory reads zero";
  ASSERT_EQ(m.Write(0x00700FFE, b, 4), GENCP_SUCCESS);  // across a page boundary
  ASSERT_EQ(m.Read(0x00700FFC, 8, out), GENCP_SUCCESS);
  // The write began two bytes after the read address, so 1 and 2 end the first page, 3 and 4 begin
  // the next, and the neighbours stay zero.
  EXPECT_EQ(std::vector<uint8_t>(out, out + 8), (std::vector<uint8_t>{0, 0, 1, 2, 3, 4, 0, 0}));
  EXPECT_EQ(m.Write(brm::kSerialNumber.address, b, 4), GENCP_WRITE_PROTECT) << "the camera's own registers keep their rules";
  // Two bytes fit in the scratch region and two fall outside; open memory does not take over the
  // remainder.
  EXPECT_EQ(m.Write(map::kScratch + map::kScratchSize - 2, b, 4), GENCP_INVALID_ADDRESS) << "across a region edge";

  // Any earlier reads are cleared by this write. The data bytes are not stored as a count, since
  // the total below starts from zero.
  ASSERT_EQ(m.Write(map::kReadCounter, b, 4), GENCP_SUCCESS);
  Read32(m, map::kScratch);
  Read32(m, map::kScratch);
  Read32(m, 0x00700000);
  uint8_t counts[16];
  ASSERT_EQ(m.Read(map::kReadCounter, 16, counts), GENCP_SUCCESS);
  // Two reads of the scratch address and one of open memory make 3 reads at 2 addresses.
  EXPECT_EQ(Get64(counts), 3u) << "counts reads, not its own";
  EXPECT_EQ(Get64(counts + 8), 2u) << "distinct addresses";
}
