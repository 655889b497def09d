// Camera features by name through the loaded library, against the virtual camera: typed access,
// range refusals, selectors, availability, invalidation, commands, lists and descriptions, and a
// configuration saved from one camera and loaded into a replacement.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <atomic>
#include <functional>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include "CameraControl.h"
#include "support/HostSession.h"

using namespace brindle::test;
namespace ctl = brindle::camsim::ctl;

namespace {

// Drives one camera's features by name through the C interface and checks each result from two
// sides: the value the feature layer returns, and the register the camera really holds. The first
// side may come from a cache, so many checks hinge on which reads must be fresh and which may be
// stale. Helpers open a camera, read a feature or its access mode, and match a refused call's
// status and text. State builds up within a test, so a step often relies on the settings, selector
// or cached value left by the ones before it.
class Features : public HostSession {
 protected:
  // The handle can come back null, so each test asserts on it before the first feature call.
  CAML_HANDLE Camera(const std::string& serial) {
    StartCameras({serial});
    return Open(serial);
  }

  // A failed read is recorded without stopping the test, and the -1 it starts from then normally
  // goes back to the caller. The value comes through the feature layer, so it can be a cached one;
  // use Raw or Reg32 to see what the camera holds.
  static int64_t Int(CAML_HANDLE h, const char* name) {
    int64_t v = -1;
    EXPECT_EQ(Api().Brindle_GetInteger(h, name, &v), CAML_STATUS_OK) << name << ": " << LastErrorText();
    return v;
  }

  static uint32_t Access(CAML_HANDLE h, const char* name) {
    BRINDLE_FEATURE_INFO info{};
    EXPECT_EQ(Api().Brindle_DescribeFeature(h, name, &info), CAML_STATUS_OK) << name << ": " << LastErrorText();
    return info.nAccessMode;
  }

  // The ctl offsets count from map::kControl, so they go through here. Addresses such as
  // map::kGainRegister are passed to Reg32 as they are; adding the base to them would read another
  // register.
  uint32_t Raw(CAML_HANDLE h, uint32_t offset) { return Reg32(h, map::kControl + offset); }

  // The failing call's status, with the feature and the words expected in its last-error text.
  static void ExpectFailure(CAML_STATUS got, CAML_STATUS want, const std::vector<std::string>& words) {
    EXPECT_EQ(got, want);
    // The call under test ran while the arguments were evaluated, so the text read here belongs to
    // it. A further library call placed before this line could replace it.
    const std::string text = LastErrorText();
    for (const std::string& w : words) EXPECT_NE(text.find(w), std::string::npos) << "'" << w << "' in: " << text;
  }
};

}  // namespace

TEST_F(Features, TypedAccessRangesAndComputedValues) {
  CAML_HANDLE h = Camera("FEAT1");
  ASSERT_NE(h, nullptr);
  const auto& api = Api();

  EXPECT_EQ(Int(h, "Gain"), 0);
  ASSERT_EQ(api.Brindle_SetInteger(h, "Gain", 12), CAML_STATUS_OK);
  EXPECT_EQ(Reg32(h, map::kGainRegister), 12u);

  // Refusals name the feature and why; nothing reaches the camera.
  struct Refusal {
    const char* what;
    // Held as a function so that it runs inside the loop, right before its last-error text is
    // read. Calls made while the table is built would leave only the latest text to check.
    std::function<CAML_STATUS()> call;
    CAML_STATUS want;
    std::vector<std::string> words;
  };
  // Both outputs are captured by reference in the table below, so they must be declared before it
  // and outlive the loop.
  int64_t i64 = 0;
  double d = 0;
  // The limits are the camera's own: Gain stops at 48, and Width goes from 16 in steps of 16, so
  // 650 falls between 640 and 656. An exposure of 40000 is over the 33333.3 allowed at the
  // starting frame rate.
  const Refusal refusals[] = {
      {"above Max", [&] { return api.Brindle_SetInteger(h, "Gain", 60); }, CAML_STATUS_BAD_PARAMETER, {"Gain", "48"}},
      {"off Inc", [&] { return api.Brindle_SetInteger(h, "Width", 650); }, CAML_STATUS_BAD_PARAMETER, {"Width", "16"}},
      {"read-only", [&] { return api.Brindle_SetInteger(h, "SensorWidth", 1); }, CAML_STATUS_UNSUPPORTED, {"SensorWidth"}},
      {"no such feature", [&] { return api.Brindle_GetInteger(h, "NoSuchFeature", &i64); }, CAML_STATUS_BAD_PARAMETER,
       {"NoSuchFeature", "no such feature"}},
      {"wrong type", [&] { return api.Brindle_GetFloat(h, "Width", &d); }, CAML_STATUS_BAD_PARAMETER, {"Width", "Integer"}},
      {"no entry", [&] { return api.Brindle_SetEnumeration(h, "PixelFormat", "Mono16"); }, CAML_STATUS_BAD_PARAMETER,
       {"PixelFormat", "Mono16"}},
      {"entry not implemented", [&] { return api.Brindle_SetEnumeration(h, "PixelFormat", "RGB8"); },
       CAML_STATUS_BAD_PARAMETER, {"PixelFormat", "RGB8"}},
      {"float above pMax", [&] { return api.Brindle_SetFloat(h, "ExposureTime", 40000.0); }, CAML_STATUS_BAD_PARAMETER,
       {"ExposureTime"}},
      {"value of a command", [&] { return api.Brindle_GetFeatureValue(h, "AcquisitionStart", nullptr, 0, nullptr); },
       CAML_STATUS_BAD_PARAMETER, {"AcquisitionStart", "Command"}},
      {"null output", [&] { return api.Brindle_GetInteger(h, "Gain", nullptr); }, CAML_STATUS_BAD_PARAMETER, {"Gain", "null"}},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    ExpectFailure(r.call(), r.want, r.words);
  }
  // Gain still holds the 12 written before the table and the width its starting 1024, both read
  // from registers, so a refused value was stopped before it was written.
  EXPECT_EQ(Reg32(h, map::kGainRegister), 12u);
  EXPECT_EQ(Raw(h, ctl::kWidth), 1024u);

  // The payload size the camera computes goes stale with width and pixel format: pInvalidator.
  EXPECT_EQ(Int(h, "PayloadSize"), 1024 * 768);
  ASSERT_EQ(api.Brindle_SetInteger(h, "Width", 640), CAML_STATUS_OK);
  // The read before the width change left 1024 * 768 = 786432 behind. Unless writing Width drops
  // that value, this returns it in place of 640 * 768 = 491520.
  EXPECT_EQ(Int(h, "PayloadSize"), 640 * 768);
  ASSERT_EQ(api.Brindle_SetEnumeration(h, "PixelFormat", "Mono12"), CAML_STATUS_OK);
  EXPECT_EQ(Raw(h, ctl::kPixelFormat), 2u) << "IntConverter to the camera's own code";
  // Mono12 takes two bytes a pixel here, so the payload doubles to 983040 and a line of 640 pixels
  // becomes 1280 bytes.
  EXPECT_EQ(Int(h, "PayloadSize"), 640 * 768 * 2);
  EXPECT_EQ(Int(h, "LinePitch"), 640 * 2);
  int64_t pf = 0;
  ASSERT_EQ(api.Brindle_GetEnumerationValue(h, "PixelFormat", &pf), CAML_STATUS_OK);
  // The enumeration value and the register differ: the feature reports 0x01100005 while the camera
  // holds 2. Setting by value below takes the first kind of number, not the register code.
  EXPECT_EQ(pf, 0x01100005);
  ASSERT_EQ(api.Brindle_SetEnumerationValue(h, "PixelFormat", 0x01080001), CAML_STATUS_OK);
  EXPECT_EQ(Value(h, "PixelFormat"), "Mono8");

  // Microseconds over clock ticks: the camera rounds the ticks, the read comes back from it.
  ASSERT_EQ(api.Brindle_SetFloat(h, "ExposureTime", 12.345), CAML_STATUS_OK);
  // At 25 ticks a microsecond, 12.345 asks for 308.625 ticks and the camera settles on 310.
  // Reading back gives 310 / 25 = 12.4, so a cache that kept the written 12.345 would fail the
  // next check.
  EXPECT_EQ(Raw(h, ctl::kExposureTicks), 310u);
  ASSERT_EQ(api.Brindle_GetFloat(h, "ExposureTime", &d), CAML_STATUS_OK);
  EXPECT_NEAR(d, 12.4, 1e-9);
  Set(h, "AcquisitionFrameRate", "10");  // a slower rate allows longer exposures (pMax)
  ASSERT_EQ(api.Brindle_SetFloat(h, "ExposureTime", 40000.0), CAML_STATUS_OK);
  // 40000 microseconds times 25 ticks is 1000000. The same value was refused in the table above,
  // so the limit has to be worked out again after the frame rate changes.
  EXPECT_EQ(Raw(h, ctl::kExposureTicks), 1000000u);

  // A little-endian register, a signed one behind a formula, a selector picking the word.
  EXPECT_EQ(Int(h, "DeviceClockFrequency"), 25000000);
  ASSERT_EQ(api.Brindle_GetFloat(h, "DeviceTemperature", &d), CAML_STATUS_OK);
  EXPECT_NEAR(d, 38.5, 1e-9);
  // Changing the selector must also drop the cached temperature, or the next read would still give
  // 38.5.
  Set(h, "DeviceTemperatureSelector", "Mainboard");
  ASSERT_EQ(api.Brindle_GetFloat(h, "DeviceTemperature", &d), CAML_STATUS_OK);
  EXPECT_NEAR(d, 31.0, 1e-9);

  // Bit fields of one register, a signed value copied to a second tap.
  ASSERT_EQ(api.Brindle_SetBoolean(h, "ReverseX", 1), CAML_STATUS_OK);
  ASSERT_EQ(api.Brindle_SetInteger(h, "DigitalShift", 3), CAML_STATUS_OK);
  // ReverseX is bit 0 and DigitalShift starts at bit 8, so 1 and 3 << 8 make 0x301. The second
  // write has to keep the bit set by the first, which calls for reading the register and merging
  // the field into it.
  EXPECT_EQ(Raw(h, ctl::kImageControl), 0x301u);
  // Starts at a value no boolean has, so the 0 below must have been written by the call.
  uint8_t b = 9;
  ASSERT_EQ(api.Brindle_GetBoolean(h, "ReverseY", &b), CAML_STATUS_OK);
  EXPECT_EQ(b, 0);
  ASSERT_EQ(api.Brindle_SetInteger(h, "BlackLevel", -5), CAML_STATUS_OK);
  // Raw returns the bits unsigned, where -5 is 0xFFFFFFFB; the cast gives the sign back. One write
  // to BlackLevel must reach both tap registers.
  EXPECT_EQ(static_cast<int32_t>(Raw(h, ctl::kBlackLevelTap1)), -5);
  EXPECT_EQ(static_cast<int32_t>(Raw(h, ctl::kBlackLevelTap2)), -5);

  // Strings, and a caller buffer that is too small: the size needed, the buffer untouched.
  ASSERT_EQ(api.Brindle_SetString(h, "DeviceUserLabel", "line one"), CAML_STATUS_OK);
  char small[4] = {'x', 'x', 'x', 'x'};
  uint32_t needed = 0;
  EXPECT_EQ(api.Brindle_GetString(h, "DeviceUserLabel", small, sizeof small, &needed), CAML_STATUS_BUFFER_TOO_SMALL);
  // Eight characters and the terminating zero. The size needed counts the terminator, so a buffer
  // of exactly this size is enough.
  EXPECT_EQ(needed, 9u);
  EXPECT_EQ(std::string(small, 4), "xxxx");
  char text[16] = {};
  ASSERT_EQ(api.Brindle_GetString(h, "DeviceUserLabel", text, sizeof text, &needed), CAML_STATUS_OK);
  EXPECT_STREQ(text, "line one");
  EXPECT_EQ(Value(h, "DeviceTLType"), "CameraLink");

  // Disconnected: not ready.
  ASSERT_EQ(api.OX_CamL_DisConnectDevice(h), CAML_STATUS_OK);
  // The handle outlives the connection: a feature call on it fails as not ready, and it still has
  // to be destroyed.
  ExpectFailure(api.Brindle_GetInteger(h, "Gain", &i64), CAML_STATUS_NOT_READY, {"not connected"});
  EXPECT_EQ(api.OX_CamL_DestroyHandle(h), CAML_STATUS_OK);
}

TEST_F(Features, SelectorsAvailabilityCommandsAndInvalidation) {
  CAML_HANDLE h = Camera("FEAT2");
  ASSERT_NE(h, nullptr);
  const auto& api = Api();

  // One register per selector value (pIndex), or one node picked per value (pValueIndexed).
  Set(h, "TriggerSelector", "FrameStart");
  Set(h, "TriggerMode", "On");
  Set(h, "TriggerSource", "CC1");
  Set(h, "TriggerSelector", "AcquisitionStart");
  // FrameStart was just switched On, so this read shows that the value belongs to the selected
  // trigger and is not carried over from the other one.
  EXPECT_EQ(Value(h, "TriggerMode"), "Off");
  Set(h, "TriggerSource", "CC2");
  Set(h, "TriggerSelector", "FrameStart");
  EXPECT_EQ(Value(h, "TriggerMode"), "On");
  EXPECT_EQ(Value(h, "TriggerSource"), "CC1");
  EXPECT_EQ(Raw(h, ctl::kTriggerMode), 1u);
  // The two triggers keep their registers four bytes apart, FrameStart first. AcquisitionStart
  // stayed Off, so its mode is 0, while its source holds 2 for CC2.
  EXPECT_EQ(Raw(h, ctl::kTriggerMode + 4), 0u);
  EXPECT_EQ(Raw(h, ctl::kTriggerSource + 4), 2u);

  // A trigger width needs a line trigger; while it is chosen there is no exposure time to set.
  char entries[256] = {};
  uint32_t needed = 0;
  ASSERT_EQ(api.Brindle_GetFeatureText(h, "ExposureMode", BRINDLE_TEXT_ENTRIES, entries, sizeof entries, &needed),
            CAML_STATUS_OK);
  // Each line is an entry's name, its value and whether it can be chosen now. TriggerWidth ends in
  // 1 because the selected trigger uses CC1; once the source is Software the same line ends in 0.
  EXPECT_STREQ(entries, "Timed\t0\t1\nTriggerWidth\t1\t1\n");
  Set(h, "ExposureMode", "TriggerWidth");
  EXPECT_EQ(Access(h, "ExposureTime"), BRINDLE_ACCESS_NA);
  double d = 0;
  ExpectFailure(api.Brindle_GetFloat(h, "ExposureTime", &d), CAML_STATUS_UNSUPPORTED, {"ExposureTime"});
  // Only the source is written here, yet ExposureMode and the access to ExposureTime change with
  // it. Both have to be read again from the camera, not answered from what was cached before.
  Set(h, "TriggerSource", "Software");  // the camera falls back to a timed exposure
  EXPECT_EQ(Value(h, "ExposureMode"), "Timed");
  EXPECT_EQ(Access(h, "ExposureTime"), BRINDLE_ACCESS_RW);
  ASSERT_EQ(api.Brindle_GetFeatureText(h, "ExposureMode", BRINDLE_TEXT_ENTRIES, entries, sizeof entries, &needed),
            CAML_STATUS_OK);
  EXPECT_STREQ(entries, "Timed\t0\t1\nTriggerWidth\t1\t0\n");
  // An entry that exists but is unavailable is a bad parameter, because the feature itself can
  // still be written. A feature that is locked or unavailable as a whole gives unsupported
  // instead.
  ExpectFailure(api.Brindle_SetEnumeration(h, "ExposureMode", "TriggerWidth"), CAML_STATUS_BAD_PARAMETER,
                {"ExposureMode", "TriggerWidth"});

  EXPECT_EQ(Access(h, "AcquisitionFrameCount"), BRINDLE_ACCESS_NA);
  Set(h, "AcquisitionMode", "MultiFrame");
  EXPECT_EQ(Access(h, "AcquisitionFrameCount"), BRINDLE_ACCESS_RW);

  // Commands: a self-clearing start, a lock while acquiring, a software trigger, a slow load.
  uint8_t done = 0;
  ASSERT_EQ(api.Brindle_ExecuteCommand(h, "AcquisitionStart"), CAML_STATUS_OK);
  ASSERT_EQ(api.Brindle_IsCommandDone(h, "AcquisitionStart", &done), CAML_STATUS_OK);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(Value(h, "AcquisitionActive"), "1");
  EXPECT_EQ(Access(h, "Width"), BRINDLE_ACCESS_RO) << "locked while acquiring";
  ExpectFailure(api.Brindle_SetInteger(h, "Width", 512), CAML_STATUS_UNSUPPORTED, {"Width"});
  // The software trigger can run because FrameStart is still selected, with its mode On and its
  // source Software from the steps above.
  ASSERT_EQ(api.Brindle_ExecuteCommand(h, "TriggerSoftware"), CAML_STATUS_OK);
  ASSERT_EQ(api.Brindle_ExecuteCommand(h, "TriggerSoftware"), CAML_STATUS_OK);
  EXPECT_EQ(Int(h, "FramesTriggered"), 2);
  // Acquisition has to stop before the width is set further down, since Width is read-only while
  // it runs.
  ASSERT_EQ(api.Brindle_ExecuteCommand(h, "AcquisitionStop"), CAML_STATUS_OK);
  EXPECT_EQ(Value(h, "AcquisitionActive"), "0");
  Set(h, "TriggerMode", "Off");
  ExpectFailure(api.Brindle_ExecuteCommand(h, "TriggerSoftware"), CAML_STATUS_UNSUPPORTED, {"TriggerSoftware"});

  Set(h, "Width", "512");
  Set(h, "UserSetSelector", "UserSet1");
  ASSERT_EQ(api.Brindle_ExecuteCommand(h, "UserSetSave"), CAML_STATUS_OK);
  Set(h, "Width", "256");
  // This read caches the payload for width 256, so the checks after the load can tell whether it
  // was dropped.
  EXPECT_EQ(Int(h, "PayloadSize"), 256 * 768);
  Set(h, "UserSetSelector", "Default");
  EXPECT_EQ(Access(h, "UserSetSave"), BRINDLE_ACCESS_NA) << "the factory set is not overwritten";
  // The selector must go back before the load, or the Default set would be loaded and not the one
  // saved with width 512.
  Set(h, "UserSetSelector", "UserSet1");
  ASSERT_EQ(api.Brindle_ExecuteCommand(h, "UserSetLoad"), CAML_STATUS_OK);
  ASSERT_EQ(api.Brindle_IsCommandDone(h, "UserSetLoad", &done), CAML_STATUS_OK);
  // Must follow the execute call at once: it relies on the load still running, and a slow step in
  // between could let it finish.
  EXPECT_EQ(done, 0) << "the camera stays busy for a while";
  // The load runs on after the execute call returns, so the width is read only once the command
  // reports done. A failed poll counts as not done, and the wait gives up after five seconds.
  ASSERT_TRUE(Within(std::chrono::seconds(5), [&] {
    return api.Brindle_IsCommandDone(h, "UserSetLoad", &done) == CAML_STATUS_OK && done != 0;
  }));
  EXPECT_EQ(Int(h, "Width"), 512) << "the load invalidated the cached width";
  EXPECT_EQ(Int(h, "PayloadSize"), 512 * 768);

  // Raw writes behind the features' back are seen after an invalidation.
  EXPECT_EQ(Int(h, "Gain"), 0);
  // The register is big-endian, so the value sits in the last byte.
  const uint8_t seven[4] = {0, 0, 0, 7};
  ASSERT_EQ(api.OX_CamL_WriteMem(h, seven, map::kGainRegister, 4), CAML_STATUS_OK);
  EXPECT_EQ(Int(h, "Gain"), 0) << "still cached";
  ASSERT_EQ(api.Brindle_InvalidateFeatures(h, "Gain"), CAML_STATUS_OK);
  EXPECT_EQ(Int(h, "Gain"), 7);
  ASSERT_EQ(api.OX_CamL_WriteMem(h, seven, map::kScratch, 4), CAML_STATUS_OK);
  EXPECT_EQ(Int(h, "ScratchInteger"), 7);
  const uint8_t nine[4] = {0, 0, 0, 9};
  ASSERT_EQ(api.OX_CamL_WriteMem(h, nine, map::kScratch, 4), CAML_STATUS_OK);
  // A null name drops the cached values without naming a feature, where the call above dropped
  // Gain by name.
  ASSERT_EQ(api.Brindle_InvalidateFeatures(h, nullptr), CAML_STATUS_OK);
  EXPECT_EQ(Int(h, "ScratchInteger"), 9);
  EXPECT_EQ(api.OX_CamL_DestroyHandle(h), CAML_STATUS_OK);
}

TEST_F(Features, ListsAndDescriptions) {
  CAML_HANDLE h = Camera("FEAT3");
  ASSERT_NE(h, nullptr);
  const auto& api = Api();

  uint32_t needed = 0;
  // With no buffer the call fails on purpose and reports the size to allocate. That size includes
  // the terminator, as the text is then read as a C string.
  EXPECT_EQ(api.Brindle_ListFeatures(h, nullptr, BRINDLE_LIST_TREE, nullptr, 0, &needed), CAML_STATUS_BUFFER_TOO_SMALL);
  std::vector<char> tree(needed);
  ASSERT_EQ(api.Brindle_ListFeatures(h, nullptr, BRINDLE_LIST_TREE, tree.data(), needed, &needed), CAML_STATUS_OK);
  const std::string treeText = tree.data();
  // rfind from position 0 can match only at the start, so this tests a prefix. Depth in the tree
  // is shown by leading tabs.
  EXPECT_EQ(treeText.rfind("Root\n\tDeviceControl\n\t\tDeviceVendorName\n", 0), 0u) << treeText;
  EXPECT_NE(treeText.find("\n\tAcquisitionControl\n"), std::string::npos);
  EXPECT_NE(treeText.find("\n\t\tTriggerSelector\n"), std::string::npos);

  std::vector<char> flat(8192);
  ASSERT_EQ(api.Brindle_ListFeatures(h, "ImageFormatControl", BRINDLE_LIST_FLAT, flat.data(), 8192, &needed), CAML_STATUS_OK);
  EXPECT_STREQ(flat.data(), "SensorWidth\nSensorHeight\nSensorPixelSize\nWidth\nHeight\nPixelFormat\nReverseX\nReverseY\nTestPattern\n");
  std::vector<char> nodes(65536);
  ASSERT_EQ(api.Brindle_ListFeatures(h, nullptr, BRINDLE_LIST_NODES, nodes.data(), 65536, &needed), CAML_STATUS_OK);
  // The node list also holds helper nodes such as converters. The newlines on both sides make the
  // match a whole line, not part of a longer name.
  EXPECT_NE(std::string(nodes.data()).find("\nPixelFormatConverter\n"), std::string::npos);
  // Width is a feature, not a category, so there is nothing below it to list.
  EXPECT_EQ(api.Brindle_ListFeatures(h, "Width", BRINDLE_LIST_FLAT, flat.data(), 8192, &needed), CAML_STATUS_BAD_PARAMETER);

  BRINDLE_FEATURE_INFO info{};
  ASSERT_EQ(api.Brindle_DescribeFeature(h, "Width", &info), CAML_STATUS_OK);
  EXPECT_EQ(info.nType, BRINDLE_FEATURE_INTEGER);
  EXPECT_EQ(info.nAccessMode, BRINDLE_ACCESS_RW);
  EXPECT_EQ(info.nVisibility, 0u);
  EXPECT_EQ(info.nFlags & (BRINDLE_FEATURE_STREAMABLE | BRINDLE_FEATURE_HAS_RANGE),
            BRINDLE_FEATURE_STREAMABLE | BRINDLE_FEATURE_HAS_RANGE);
  EXPECT_EQ(info.nMin, 16);
  EXPECT_EQ(info.nMax, 2048);
  EXPECT_EQ(info.nInc, 16);
  ASSERT_EQ(api.Brindle_DescribeFeature(h, "ExposureTime", &info), CAML_STATUS_OK);
  EXPECT_EQ(info.nType, BRINDLE_FEATURE_FLOAT);
  // One frame period in microseconds at 30 frames a second, about 33333.3.
  EXPECT_NEAR(info.dMax, 1000000.0 / 30.0, 1e-6);
  EXPECT_EQ(info.nRepresentation, 1u);  // Logarithmic
  EXPECT_EQ(info.nDisplayPrecision, 1);
  ASSERT_EQ(api.Brindle_DescribeFeature(h, "TriggerSelector", &info), CAML_STATUS_OK);
  EXPECT_NE(info.nFlags & BRINDLE_FEATURE_SELECTOR, 0u);
  EXPECT_EQ(info.nEntryCount, 2u);
  ASSERT_EQ(api.Brindle_DescribeFeature(h, "BalanceWhiteAuto", &info), CAML_STATUS_OK);
  // A feature the camera does not implement can still be described; only its access mode says so.
  EXPECT_EQ(info.nAccessMode, BRINDLE_ACCESS_NI);

  struct TextCase {
    const char* feature;
    uint32_t which;
    const char* text;
  };
  // PixelFormat leaves out RGB8, which is not implemented, while an entry that is merely
  // unavailable would stay listed with a 0. A text that does not apply, such as the access reason
  // of a writable feature, is an empty string and still a success.
  const TextCase texts[] = {
      {"Width", BRINDLE_TEXT_UNIT, "px"},
      {"Width", BRINDLE_TEXT_TOOLTIP, "Width of the image, in pixels."},
      {"DeviceControl", BRINDLE_TEXT_DISPLAY_NAME, "Device Control"},
      {"ExposureTimeConverter", BRINDLE_TEXT_NODE_TYPE, "Converter"},
      {"PixelFormat", BRINDLE_TEXT_ENTRIES, "Mono8\t17301505\t1\nMono10\t17825795\t1\nMono12\t17825797\t1\n"},
      {"TriggerSelector", BRINDLE_TEXT_SELECTED, "TriggerMode\nTriggerSource\nTriggerSoftware\n"},
      {"TriggerMode", BRINDLE_TEXT_SELECTING, "TriggerSelector\n"},
      {"LUTControl", BRINDLE_TEXT_CHILDREN, "LUTEnable\nLUTValueAll\n"},
      {"SensorHeight", BRINDLE_TEXT_ACCESS_REASON, "SensorHeight is read-only: its ImposedAccessMode is RO"},
      {"Width", BRINDLE_TEXT_ACCESS_REASON, ""},
      {"SensorPixelSize", BRINDLE_TEXT_DISPLAY_VALUE, "5.50"},
      {"ReverseX", BRINDLE_TEXT_DISPLAY_VALUE, "false"},
      {"Width", BRINDLE_TEXT_ALIAS, ""},
  };
  for (const TextCase& c : texts) {
    // Cleared for each case, so text left by the case before cannot satisfy the comparison.
    char text[512] = {};
    EXPECT_EQ(api.Brindle_GetFeatureText(h, c.feature, c.which, text, sizeof text, &needed), CAML_STATUS_OK)
        << LastErrorText();
    EXPECT_STREQ(text, c.text) << c.feature << " " << c.which;
  }
  // A refusal's last-error text says why.
  EXPECT_EQ(api.Brindle_SetInteger(h, "SensorHeight", 1000), CAML_STATUS_UNSUPPORTED);
  EXPECT_NE(LastErrorText().find("SensorHeight is read-only: its ImposedAccessMode is RO"), std::string::npos)
      << LastErrorText();
  EXPECT_EQ(api.OX_CamL_DestroyHandle(h), CAML_STATUS_OK);
}

TEST_F(Features, ConfigurationSavedFromOneCameraLoadsIntoAReplacement) {
  StartCameras({"OLD1", "NEW1"});
  CAML_HANDLE old = Open("OLD1");
  ASSERT_NE(old, nullptr);
  const auto& api = Api();
  // The order matters, and a name may occur twice, so this is a list and not a map. Each trigger
  // setting goes to the selector value set before it. ExposureTime comes before TriggerWidth makes
  // it unavailable, TriggerWidth after CC1 is chosen for FrameStart, and the frame count after
  // MultiFrame.
  const std::vector<std::pair<const char*, const char*>> settings = {
      {"Width", "512"},          {"Height", "600"},          {"PixelFormat", "Mono10"},
      {"ExposureTime", "2000"},  {"Gain", "7"},              {"BlackLevel", "-3"},
      {"ReverseX", "1"},         {"DigitalShift", "2"},      {"AcquisitionMode", "MultiFrame"},
      {"AcquisitionFrameCount", "5"}, {"TriggerSelector", "AcquisitionStart"}, {"TriggerMode", "On"},
      {"TriggerSource", "CC2"},  {"TriggerSelector", "FrameStart"}, {"TriggerMode", "On"},
      {"TriggerSource", "CC1"},  {"ExposureMode", "TriggerWidth"},  {"DeviceUserLabel", "bench 3"},
      {"AcquisitionFrameRate", "12.5"}, {"LUTEnable", "1"},
  };
  for (const auto& [name, value] : settings) Set(old, name, value);

  // A save reads each register behind its features once.
  const uint8_t zero[4] = {};
  // Clears the counts left by the settings above, so what is read after the save covers the save
  // alone. No other feature access may come between the two.
  ASSERT_EQ(api.OX_CamL_WriteMem(old, zero, map::kReadCounter, 4), CAML_STATUS_OK);
  const std::string path = (m_dir / "camera.txt").string();
  ASSERT_EQ(api.Brindle_SaveFeatures(old, path.c_str()), CAML_STATUS_OK) << LastErrorText();
  uint8_t counts[16] = {};
  ASSERT_EQ(api.OX_CamL_ReadMem(old, counts, map::kReadCounter, 16), CAML_STATUS_OK);
  const uint64_t reads = brindle::upgrade::LoadBigEndian32(counts + 4);
  const uint64_t distinct = brindle::upgrade::LoadBigEndian32(counts + 12);
  // Keeps the equality below from passing on an empty count. Equal totals mean that no register
  // was read twice.
  EXPECT_GT(distinct, 15u);
  EXPECT_EQ(reads, distinct);

  std::ifstream in(path);
  std::stringstream file;
  file << in.rdbuf();
  const std::string text = file.str();
  EXPECT_EQ(text.rfind("# {05D8C294-F295-4dfb-9D01-096BD04049F4}\n", 0), 0u) << text;
  EXPECT_NE(text.find("Device = Brindle::CamSim-CL -- serial number OLD1"), std::string::npos) << text;
  // Each selector value, then what it selects; then the selector as it was.
  EXPECT_NE(text.find("TriggerSelector\tFrameStart\nTriggerMode\tOn\nTriggerSource\tCC1\n"
                      "TriggerSelector\tAcquisitionStart\nTriggerMode\tOn\nTriggerSource\tCC2\n"
                      "TriggerSelector\tFrameStart\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\nExposureMode\tTriggerWidth\n"), std::string::npos) << text;
  // The tab makes this look for a saved line of that name, not for the name inside other text.
  EXPECT_EQ(text.find("ExposureTime\t"), std::string::npos) << "not available in TriggerWidth mode";
  EXPECT_NE(text.find("\nAcquisitionFrameRate\t12.5\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("SensorWidth"), std::string::npos) << "read-only";

  CAML_HANDLE fresh = Open("NEW1");
  ASSERT_NE(fresh, nullptr);
  // Preset to a count the load would not give, so the 0 below has to come from the call.
  uint32_t failed = 99;
  char report[1024] = {};
  uint32_t needed = 0;
  ASSERT_EQ(api.Brindle_LoadFeatures(fresh, path.c_str(), &failed, report, sizeof report, &needed), CAML_STATUS_OK)
      << report << LastErrorText();
  EXPECT_EQ(failed, 0u);
  EXPECT_STREQ(report, "");
  for (const auto& [name, value] : settings) {
    // Trigger settings depend on the selector, so they are compared per selector value below.
    // Features the old camera cannot read and write now, such as ExposureTime in TriggerWidth
    // mode, were not saved and are skipped.
    const std::string n = name;
    if (n == "TriggerSelector" || n == "TriggerMode" || n == "TriggerSource" || Access(old, name) != BRINDLE_ACCESS_RW)
      continue;
    EXPECT_EQ(Value(fresh, name), Value(old, name)) << name;
  }
  Set(fresh, "TriggerSelector", "AcquisitionStart");
  EXPECT_EQ(Value(fresh, "TriggerSource"), "CC2");
  Set(fresh, "TriggerSelector", "FrameStart");
  EXPECT_EQ(Value(fresh, "TriggerSource"), "CC1");

  // A file with lines that cannot be set: each is reported, the others are applied.
  const std::string bad =
      "# hand-edited\nGain\t60\nNoSuchFeature\t1\nHeight\t100\nWidth 640\nPixelFormat\tMono16\nSensorWidth\t64\n";
  ASSERT_EQ(api.Brindle_LoadFeaturesFromText(fresh, bad.c_str(), &failed, report, sizeof report, &needed),
            CAML_STATUS_DEVICE_ERROR);
  EXPECT_EQ(failed, 5u) << report;
  const std::string r = report;
  for (const char* line : {"Gain\t", "NoSuchFeature\tthe camera has no such feature\n", "Width 640\tline 5 has no tab",
                           "PixelFormat\t", "SensorWidth\t"})
    EXPECT_NE(r.find(line), std::string::npos) << line << " in " << r;
  // Height stands after two failing lines, so its new value shows that loading goes on past a
  // failure.
  EXPECT_EQ(Int(fresh, "Height"), 100);
  EXPECT_NE(LastErrorText().find("NoSuchFeature"), std::string::npos) << LastErrorText();
  // A report buffer too small for it all: whole lines, and the size it needs.
  const size_t firstLine = r.find('\n') + 1;
  // Room for the first line, its terminator and one byte more. That spare byte must not be used
  // for the start of the second line, and the x filling means the terminator has to come from the
  // call.
  std::vector<char> tiny(firstLine + 2, 'x');
  ASSERT_EQ(api.Brindle_LoadFeaturesFromText(fresh, bad.c_str(), &failed, tiny.data(), static_cast<uint32_t>(tiny.size()), &needed),
            CAML_STATUS_DEVICE_ERROR);
  EXPECT_EQ(needed, r.size() + 1);
  EXPECT_EQ(std::string(tiny.data()), r.substr(0, firstLine));

  EXPECT_EQ(api.Brindle_LoadFeatures(fresh, (m_dir / "missing.txt").string().c_str(), &failed, nullptr, 0, nullptr),
            CAML_STATUS_FILE_ERROR);
  EXPECT_EQ(api.OX_CamL_DestroyHandle(old), CAML_STATUS_OK);
  EXPECT_EQ(api.OX_CamL_DestroyHandle(fresh), CAML_STATUS_OK);
}

TEST_F(Features, ThreadsShareOneHandleWithTheHeartbeat) {
  CAML_HANDLE h = Camera("FEAT4");
  ASSERT_NE(h, nullptr);
  // Each thread owns one feature: what it reads back is what it wrote, whoever ran in between.
  const char* const owned[] = {"Gain", "BlackLevel", "DigitalShift", "Height"};
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0}, failures{0};
  for (const char* name : owned) {
    // The name is captured by value because the loop variable changes while the threads run. The
    // counters are captured by reference, which holds because every thread is joined before they
    // go out of scope.
    threads.emplace_back([&, name] {
      for (int64_t i = 1; i <= 40; ++i) {
        // Runs through 2, 3, 4, 1, so each write differs from the one before and a stale read
        // shows as a mismatch.
        const int64_t v = i % 4 + 1;
        int64_t got = 0;
        if (Api().Brindle_SetInteger(h, name, v) != CAML_STATUS_OK || Api().Brindle_GetInteger(h, name, &got) != CAML_STATUS_OK)
          ++failures;
        else if (got != v)
          ++mismatches;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0) << LastErrorText();
  EXPECT_EQ(mismatches.load(), 0);
  // The last round gives 40 % 4 + 1 = 1, so the register must end at 1.
  EXPECT_EQ(Raw(h, ctl::kHeight), 1u);
  EXPECT_EQ(Api().OX_CamL_IsDeviceConnected(h), 1) << "the heartbeat kept its reads apart";
  EXPECT_EQ(Api().OX_CamL_DestroyHandle(h), CAML_STATUS_OK);
}
