// The camera-control block of the virtual camera: the registers behind its image format,
// acquisition, trigger, user-set and analog features, with the behaviour a real camera shows
// (checked ranges, self-clearing commands, registers indexed by a selector, values the camera
// computes or rounds, settings locked while acquiring). Offsets are from map::kControl.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

namespace brindle::camsim {

namespace ctl {
constexpr uint32_t kWidth = 0x00;           // 16..kSensorWidth, multiple of 16; locked while acquiring
constexpr uint32_t kHeight = 0x04;          // 1..kSensorHeight; locked while acquiring
constexpr uint32_t kPixelFormat = 0x08;     // camera code 0 Mono8, 1 Mono10, 2 Mono12; locked while acquiring
constexpr uint32_t kPayloadSize = 0x0C;     // read-only: width * height * bytes per pixel
constexpr uint32_t kExposureTicks = 0x10;   // kMinTicks..kMaxTicks, rounded to a multiple of 5
constexpr uint32_t kClockFrequency = 0x14;  // read-only, little-endian: ticks per second
constexpr uint32_t kFrameRate = 0x18;       // IEEE 754 single, 1..100 Hz
constexpr uint32_t kAcquisitionMode = 0x1C;   // 0 Continuous, 1 SingleFrame, 2 MultiFrame
constexpr uint32_t kFrameCount = 0x20;        // 1..255
constexpr uint32_t kAcquisitionCommand = 0x24;  // write 1 start, 2 stop; reads 0
constexpr uint32_t kDeviceStatus = 0x28;    // read-only bits: 0 acquiring, 1 user set busy, 4..7 user set loaded
constexpr uint32_t kControlBase = 0x2C;     // read-only: the address of this block
constexpr uint32_t kImageControl = 0x30;    // bits 0 reverse x, 1 reverse y, 8..11 digital shift (0..4)
constexpr uint32_t kBlackLevelTap1 = 0x34;  // signed, -64..63
constexpr uint32_t kBlackLevelTap2 = 0x38;  // signed, -64..63
constexpr uint32_t kUserSetSelector = 0x3C;  // 0 Default, 1 UserSet1
constexpr uint32_t kUserSetLoad = 0x40;     // write 1: load the selected set; reads 1 while busy (kUserSetBusy)
constexpr uint32_t kUserSetSave = 0x44;     // write 1: save into the selected set (not Default); reads 0
constexpr uint32_t kUserSetDefault = 0x48;  // 0..1, the set loaded at power-up
constexpr uint32_t kTriggerSelector = 0x4C;  // 0 FrameStart, 1 AcquisitionStart
constexpr uint32_t kTriggerMode = 0x50;      // [selector], stride 4: 0 Off, 1 On
constexpr uint32_t kTriggerSource = 0x58;    // [selector], stride 4: 0 Software, 1 CC1, 2 CC2
constexpr uint32_t kTriggerSoftware = 0x60;  // [selector], stride 4: write 1 triggers; reads 0
constexpr uint32_t kExposureMode = 0x68;     // 0 Timed, 1 TriggerWidth (needs a FrameStart trigger on a line)
constexpr uint32_t kFramesTriggered = 0x6C;  // read-only: software FrameStart triggers taken while acquiring
constexpr uint32_t kLutEnable = 0x70;        // 0..1
constexpr uint32_t kBalanceWhiteAuto = 0x74;  // plain (the description marks it not implemented)
constexpr uint32_t kTemperatureSelector = 0x78;  // 0 Sensor, 1 Mainboard
constexpr uint32_t kTemperature = 0x80;      // [sensor, mainboard], read-only, signed little-endian, 0.1 degC
constexpr uint32_t kLut = 0xC0;              // 64 plain bytes
constexpr uint32_t kSize = 0x100;

constexpr uint32_t kSensorWidth = 2048;
constexpr uint32_t kSensorHeight = 1536;
constexpr uint32_t kClockHz = 25000000;
constexpr uint32_t kMinTicks = 250;        // 10 us
constexpr uint32_t kMaxTicks = 25000000;   // 1 s
constexpr std::chrono::milliseconds kUserSetBusy{50};
}  // namespace ctl

class CameraControl {
 public:
  explicit CameraControl(uint64_t base);

  // GenCP statuses. Reads may span any registers; writes are whole 32-bit words (the LUT takes any
  // bytes) and are refused as a whole when one word is refused.
  uint16_t Read(uint32_t offset, uint32_t length, uint8_t* out);
  uint16_t Write(uint32_t offset, const uint8_t* data, uint32_t length);

  bool Acquiring() const { return m_acquiring; }

 private:
  uint32_t Word(uint32_t offset) const;
  void SetWord(uint32_t offset, uint32_t value);
  uint16_t Check(uint32_t offset, uint32_t value) const;
  void Apply(uint32_t offset, uint32_t value);
  void Refresh();

  uint64_t m_base;
  std::vector<uint8_t> m_bytes;
  bool m_acquiring = false;
  uint32_t m_loadedSet = 0;
  std::chrono::steady_clock::time_point m_busyUntil{};
  std::vector<uint8_t> m_sets[2];  // saved settings per user set (0: the factory defaults)
};

}  // namespace brindle::camsim
