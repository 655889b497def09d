/*
 * Keeps the camera-control registers in one block of bytes and gives them the behaviour of a
 * device. Read calls Refresh first, which works out payload size, status and temperatures from the
 * present state. Below ctl::kLut, Write passes every word through Check before Apply changes the
 * first one, so a refused write alters no setting. m_acquiring, m_busyUntil and m_loadedSet feed
 * the status word, and m_sets holds copies of the registers listed in kSettings.
 */
#include "CameraControl.h"

#include <cmath>
#include <cstring>

#include "GenICam/GenCP/Codec.h"

namespace brindle::camsim {

using namespace brindle::gencp;
using Clock = std::chrono::steady_clock;

namespace {

// The settings a user set holds, in the order they are restored.
constexpr uint32_t kSettings[] = {
    ctl::kWidth,           ctl::kHeight,          ctl::kPixelFormat,     ctl::kExposureTicks,
    ctl::kFrameRate,       ctl::kAcquisitionMode, ctl::kFrameCount,      ctl::kImageControl,
    ctl::kBlackLevelTap1,  ctl::kBlackLevelTap2,  ctl::kTriggerMode,     ctl::kTriggerMode + 4,
    ctl::kTriggerSource,   ctl::kTriggerSource + 4, ctl::kExposureMode,  ctl::kLutEnable,
};

// Format 0 takes one byte per pixel; 1 and 2, the other codes Check lets through, take two.
uint32_t BytesPerPixel(uint32_t code) { return code == 0 ? 1 : 2; }

// Copies the bit pattern, where a cast would convert the number: 0x41F00000 becomes 30.0.
float AsFloat(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

uint32_t FloatBits(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

// Reads the word as two's complement: 0xFFFFFFC0 is -64 and passes, 0x7F is 127 and does not.
bool Signed7(uint32_t v) {
  const int32_t s = static_cast<int32_t>(v);
  return s >= -64 && s <= 63;
}

// Lowest byte first: 0x01020304 is stored as 04 03 02 01. The clock frequency and the temperatures
// use this order.
void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

CameraControl::CameraControl(uint64_t base) : m_base(base), m_bytes(ctl::kSize) {
  SetWord(ctl::kWidth, 1024);
  SetWord(ctl::kHeight, 768);
  SetWord(ctl::kExposureTicks, 250000);  // 10 ms
  PutLe32(m_bytes.data() + ctl::kClockFrequency, ctl::kClockHz);
  SetWord(ctl::kFrameRate, FloatBits(30.0f));
  SetWord(ctl::kFrameCount, 1);
  SetWord(ctl::kControlBase, static_cast<uint32_t>(m_base));
  // A set is the 16 words of kSettings back to back, 64 bytes, with entry i at 4 * i; loading and
  // saving rely on that layout. The defaults above must be written before this copy is taken.
  std::vector<uint8_t> defaults;
  for (uint32_t off : kSettings) defaults.insert(defaults.end(), m_bytes.begin() + off, m_bytes.begin() + off + 4);
  m_sets[0] = defaults;
  m_sets[1] = defaults;
}

uint32_t CameraControl::Word(uint32_t offset) const { return Get32(m_bytes.data() + offset); }
void CameraControl::SetWord(uint32_t offset, uint32_t value) { Put32(m_bytes.data() + offset, value); }

void CameraControl::Refresh() {
  const bool busy = Clock::now() < m_busyUntil;
  // With the defaults this is 1024 * 768 * 1 = 786432 bytes.
  SetWord(ctl::kPayloadSize, Word(ctl::kWidth) * Word(ctl::kHeight) * BytesPerPixel(Word(ctl::kPixelFormat)));
  // Bit 0 is acquiring, bit 1 is busy, and the number of the loaded set starts at bit 4: acquiring
  // with set 1 loaded reads 0x11.
  SetWord(ctl::kDeviceStatus, (m_acquiring ? 1u : 0u) | (busy ? 2u : 0u) | (m_loadedSet << 4));
  // The load command reads 1 until the busy time is over, so a host can poll it for completion.
  SetWord(ctl::kUserSetLoad, busy ? 1u : 0u);
  PutLe32(m_bytes.data() + ctl::kTemperature, static_cast<uint32_t>(m_acquiring ? 420 : 385));
  PutLe32(m_bytes.data() + ctl::kTemperature + 4, static_cast<uint32_t>(310));
}

uint16_t CameraControl::Read(uint32_t offset, uint32_t length, uint8_t* out) {
  // The offset is tested first, so the subtraction cannot wrap; adding offset and length instead
  // could overflow.
  if (offset > ctl::kSize || length > ctl::kSize - offset) return GENCP_INVALID_ADDRESS;
  Refresh();
  std::memcpy(out, m_bytes.data() + offset, length);
  return GENCP_SUCCESS;
}

// Judges one word against the present registers and changes nothing. Image size and pixel format
// are locked while acquiring, and that answer comes before the one for a bad value.
uint16_t CameraControl::Check(uint32_t offset, uint32_t v) const {
  const bool locked = m_acquiring;
  switch (offset) {
    case ctl::kWidth:
      if (locked) return GENCP_ACCESS_DENIED;
      return v >= 16 && v <= ctl::kSensorWidth && v % 16 == 0 ? GENCP_SUCCESS : GENCP_INVALID_PARAMETER;
    case ctl::kHeight:
      if (locked) return GENCP_ACCESS_DENIED;
      return v >= 1 && v <= ctl::kSensorHeight ? GENCP_SUCCESS : GENCP_INVALID_PARAMETER;
    case ctl::kPixelFormat:
      if (locked) return GENCP_ACCESS_DENIED;
      return v <= 2 ? GENCP_SUCCESS : GENCP_INVALID_PARAMETER;
    case ctl::kExposureTicks:
      return v >= ctl::kMinTicks && v <= ctl::kMaxTicks ? GENCP_SUCCESS : GENCP_INVALID_PARAMETER;
    case ctl::kFrameRate: {
      const float f = AsFloat(v);
      return std::isfinite(f) && f >= 1.0f && f <= 100.0f ? GENCP_SUCCESS : GENCP_INVALID_PARAMETER;
    }
    case ctl::kAcquisitionMode: return v <= 2 ? GENCP_SUCCESS : GENCP_INVALID_PARAMETER;
    case ctl::kFrameCount: return v >= 1 && v <= 255 ? GENCP_SUCCESS : GENCP_INVALID_PARAMETER;
    case ctl::kAcquisitionCommand: return v == 1 || v == 2 ? GENCP_SUCCESS : GENCP_INVALID_PARAMETER;
    case ctl::kImageControl:
      // Bits 0, 1 and 8 to 11 may be set, and the upper field goes up to 4: 0x403 passes, 0x500
      // and 0x004 do not.
      return (v & ~0xF03u) == 0 && ((v >> 8) & 0xF) <= 4 ? GENCP_SUCCESS : GENCP_INVALID_PARAMETER;
    case ctl::kBlackLevelTap1:
    case ctl::kBlackLevelTap2: return Signed7(v) ? GENCP_SUCCESS : GENCP_INVALID_PARAMETER;
    case ctl::kUserSetSelector:
    case ctl::kUserSetDefault:
    case ctl::kTemperatureSelector:
    case ctl::kTriggerSelector:
    case ctl::kTriggerMode:
    case ctl::kTriggerMode + 4:
    case ctl::kLutEnable: return v <= 1 ? GENCP_SUCCESS : GENCP_INVALID_PARAMETER;
    case ctl::kUserSetLoad:
      if (v != 1) return GENCP_INVALID_PARAMETER;
      return locked ? GENCP_ACCESS_DENIED : GENCP_SUCCESS;
    case ctl::kUserSetSave:
      if (v != 1) return GENCP_INVALID_PARAMETER;
      // Set 0 cannot be saved over, so it keeps the defaults from the constructor.
      return Word(ctl::kUserSetSelector) == 0 ? GENCP_WRITE_PROTECT : GENCP_SUCCESS;
    case ctl::kTriggerSource:
    case ctl::kTriggerSource + 4: return v <= 2 ? GENCP_SUCCESS : GENCP_INVALID_PARAMETER;
    case ctl::kTriggerSoftware:
    case ctl::kTriggerSoftware + 4: return v == 1 ? GENCP_SUCCESS : GENCP_INVALID_PARAMETER;
    case ctl::kExposureMode:
      if (v > 1) return GENCP_INVALID_PARAMETER;
      // A trigger width is measured on a line: the FrameStart trigger must be on and not software.
      return v == 0 || (Word(ctl::kTriggerMode) == 1 && Word(ctl::kTriggerSource) != 0) ? GENCP_SUCCESS
                                                                                        : GENCP_INVALID_PARAMETER;
    case ctl::kBalanceWhiteAuto: return GENCP_SUCCESS;
    default: return GENCP_WRITE_PROTECT;  // computed and constant registers
  }
}

// Expects a value that Check has accepted. Commands act and return without storing the word, while
// plain settings fall through to the default case.
void CameraControl::Apply(uint32_t offset, uint32_t v) {
  switch (offset) {
    case ctl::kExposureTicks:
      // Rounds to the nearest multiple of 5: 12 becomes 10, 13 becomes 15. The limit catches
      // rounding past the maximum.
      SetWord(offset, std::min<uint32_t>((v + 2) / 5 * 5, ctl::kMaxTicks));
      return;
    case ctl::kAcquisitionCommand:
      m_acquiring = v == 1;
      return;  // self-clearing: reads 0
    case ctl::kUserSetLoad: {
      // The settings apply at once; the command reads busy for a while, as a camera copying flash.
      const uint32_t set = Word(ctl::kUserSetSelector);
      // A set is saved whole from the live registers, so its words go back directly, without Check
      // or Apply.
      for (size_t i = 0; i < sizeof kSettings / sizeof kSettings[0]; ++i)
        std::memcpy(m_bytes.data() + kSettings[i], m_sets[set].data() + 4 * i, 4);
      m_loadedSet = set;
      m_busyUntil = Clock::now() + ctl::kUserSetBusy;
      return;
    }
    case ctl::kUserSetSave: {
      // Check has already refused selector 0, so this is set 1.
      std::vector<uint8_t>& saved = m_sets[Word(ctl::kUserSetSelector)];
      for (size_t i = 0; i < sizeof kSettings / sizeof kSettings[0]; ++i)
        std::memcpy(saved.data() + 4 * i, m_bytes.data() + kSettings[i], 4);
      return;
    }
    case ctl::kTriggerSoftware:
    case ctl::kTriggerSoftware + 4: {
      // The second trigger gives sel 1 and its command has no effect. The first counts a frame
      // only while acquiring, with the trigger on and its source set to software; otherwise the
      // write succeeds and is ignored.
      const uint32_t sel = (offset - ctl::kTriggerSoftware) / 4;
      if (sel == 0 && m_acquiring && Word(ctl::kTriggerMode) == 1 && Word(ctl::kTriggerSource) == 0)
        SetWord(ctl::kFramesTriggered, Word(ctl::kFramesTriggered) + 1);
      return;
    }
    case ctl::kTriggerMode:
    case ctl::kTriggerSource:
      // Stored first, because the test below must see the new value. The second trigger's
      // registers take the default case, as exposure mode depends on the first trigger alone.
      SetWord(offset, v);
      // Leaving the line trigger ends a trigger-width exposure.
      if (!(Word(ctl::kTriggerMode) == 1 && Word(ctl::kTriggerSource) != 0)) SetWord(ctl::kExposureMode, 0);
      return;
    default:
      SetWord(offset, v);
  }
}

uint16_t CameraControl::Write(uint32_t offset, const uint8_t* data, uint32_t length) {
  if (offset > ctl::kSize || length > ctl::kSize - offset) return GENCP_INVALID_ADDRESS;
  // From ctl::kLut on, any offset and length within the block is accepted, even while acquiring.
  if (offset >= ctl::kLut) {
    std::memcpy(m_bytes.data() + offset, data, length);
    return GENCP_SUCCESS;
  }
  // Below that point only whole, aligned words are taken, and one write may not run across the
  // border.
  if (offset % 4 != 0 || length % 4 != 0 || offset + length > ctl::kLut) return GENCP_INVALID_PARAMETER;
  Refresh();
  // Every word is checked against the registers as they were before this write, so stopping
  // acquisition and changing the width takes two writes.
  for (uint32_t i = 0; i < length; i += 4)
    if (const uint16_t status = Check(offset + i, Get32(data + i)); status != GENCP_SUCCESS) return status;
  for (uint32_t i = 0; i < length; i += 4) Apply(offset + i, Get32(data + i));
  return GENCP_SUCCESS;
}

}  // namespace brindle::camsim
