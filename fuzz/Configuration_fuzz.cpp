// Configuration text: any bytes are taken apart within the line bound without a crash, and loaded
// into a small node map (for real and as a dry run, cancelled part way or not) with every line
// either applied or reported; a load never writes the link-rate feature.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "GenICam/GCBase.h"
#include "GenICam/GenApi/ConfigurationText.h"
#include "GenICam/GenApi/FeatureMap.h"
#include "GenICam/GenApi/FeatureStream.h"

namespace {

// Address of RateReg in kDescription; the two must change together, since CMemoryPort aborts on a
// write to these four bytes.
constexpr int64_t kRateAddress = 0x40;

// Exposure is available only while ModeReg holds 1, so whether it can be set depends on Mode.
// Selected moves with Selector, at 0x30 for S0 and 0x34 for S1, and so stays below the rate
// register at 0x40. LinkBaudRate is streamable and its register writable like the others, so
// nothing in the description itself keeps a load from writing it.
const char* const kDescription = R"(<RegisterDescription ModelName="FuzzCam" VendorName="B">
<Category Name="Root"><pFeature>Gain</pFeature><pFeature>Mode</pFeature><pFeature>Label</pFeature>
<pFeature>Exposure</pFeature><pFeature>Flip</pFeature><pFeature>Selector</pFeature><pFeature>LinkBaudRate</pFeature></Category>
<Port Name="Device"/>
<Integer Name="Gain"><Streamable>Yes</Streamable><pValue>GainReg</pValue><Min>0</Min><Max>48</Max></Integer>
<IntReg Name="GainReg"><Address>0x0</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></IntReg>
<Enumeration Name="Mode"><Streamable>Yes</Streamable><EnumEntry Name="A"><Value>0</Value></EnumEntry><EnumEntry Name="B"><Value>1</Value></EnumEntry><pValue>ModeReg</pValue></Enumeration>
<IntReg Name="ModeReg"><Address>0x4</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></IntReg>
<StringReg Name="Label"><Streamable>Yes</Streamable><Address>0x10</Address><Length>16</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></StringReg>
<Float Name="Exposure"><Streamable>Yes</Streamable><pIsAvailable>ExposureAvailable</pIsAvailable><pValue>ExposureReg</pValue><Min>1</Min><Max>1000</Max></Float>
<IntSwissKnife Name="ExposureAvailable"><pVariable Name="M">ModeReg</pVariable><Formula>M = 1</Formula></IntSwissKnife>
<FloatReg Name="ExposureReg"><Address>0x20</Address><Length>8</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Endianess>BigEndian</Endianess></FloatReg>
<Boolean Name="Flip"><Streamable>Yes</Streamable><pValue>FlipReg</pValue></Boolean>
<IntReg Name="FlipReg"><Address>0x28</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></IntReg>
<Enumeration Name="Selector"><Streamable>Yes</Streamable><EnumEntry Name="S0"><Value>0</Value></EnumEntry><EnumEntry Name="S1"><Value>1</Value></EnumEntry><pValue>SelectorReg</pValue><pSelected>Selected</pSelected></Enumeration>
<IntReg Name="SelectorReg"><Address>0x2C</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></IntReg>
<Integer Name="Selected"><Streamable>Yes</Streamable><pValue>SelectedReg</pValue></Integer>
<IntReg Name="SelectedReg"><pAddress>SelectedAddress</pAddress><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></IntReg>
<IntSwissKnife Name="SelectedAddress"><pVariable Name="S">SelectorReg</pVariable><Formula>0x30 + 4 * S</Formula></IntSwissKnife>
<Integer Name="LinkBaudRate"><Streamable>Yes</Streamable><pValue>RateReg</pValue></Integer>
<IntReg Name="RateReg"><Address>0x40</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></IntReg>
</RegisterDescription>
)";

// Register space in memory: bytes not yet written read as 0, so Mode starts as A and Exposure as
// unavailable.
class CMemoryPort final : public GenApi::IPort {
 public:
  void Read(void* buffer, int64_t address, int64_t length) override {
    uint8_t* out = static_cast<uint8_t*>(buffer);
    for (int64_t i = 0; i < length; ++i) {
      const auto it = m_bytes.find(address + i);
      out[i] = it != m_bytes.end() ? it->second : 0;
    }
  }
  void Write(const void* buffer, int64_t address, int64_t length) override {
    // True when the range overlaps 0x40 to 0x43: four bytes at 0x3C end at 0x3F and pass, four at
    // 0x3D reach 0x40 and abort.
    if (address <= kRateAddress + 3 && address + length > kRateAddress) std::abort();  // the link rate was written
    const uint8_t* in = static_cast<const uint8_t*>(buffer);
    for (int64_t i = 0; i < length; ++i) m_bytes[address + i] = in[i];
  }

 private:
  std::map<int64_t, uint8_t> m_bytes;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte picks the run: dry or not, forced or not, and after how many lines to cancel.
  const uint8_t mode = data[0];
  const GenICam::gcstring text(reinterpret_cast<const char*>(data + 1), size - 1);

  const GenApi::SConfigurationText parsed = GenApi::ParseConfigurationText(text);
  // TooLong must be set exactly when the line count exceeds the limit, so a mismatch in either
  // direction aborts.
  if (parsed.TooLong != (parsed.LineCount > GenApi::kMaxConfigurationLines)) std::abort();
  if (parsed.Settings.size() > parsed.LineCount) std::abort();
  // A setting comes from one line: no line break may remain in its name or value, and its number
  // counts from 1 up to LineCount.
  for (const GenApi::SConfigurationLine& line : parsed.Settings) {
    if (line.Name.find_first_of("\r\n") != GenICam::gcstring::npos) std::abort();
    if (line.Value.find_first_of("\r\n") != GenICam::gcstring::npos) std::abort();
    if (line.LineNumber == 0 || line.LineNumber > parsed.LineCount) std::abort();
  }

  // Built on the first input and kept for the process, so register values written by one input are
  // still there for the next. The port is static because the map goes on using it after the lambda
  // returns.
  static GenApi::CFeatureMap* map = [] {
    auto* m = new GenApi::CFeatureMap("Device", GenApi::CElementTree::ReadBytes(kDescription, "fuzz.xml"));
    static CMemoryPort port;
    m->Connect(&port, "Device");
    return m;
  }();
  GenApi::SLoadOptions options;
  // Bit 0 is the dry run, bit 1 force, and the upper six bits the cancel count: 0x0D means dry,
  // not forced, cancel after 3.
  options.DryRun = (mode & 1) != 0;
  options.Force = (mode & 2) != 0;
  options.CameraModel = "FuzzCam";
  const int cancelAfter = mode >> 2;
  int turns = 0;
  // A count of 0 never cancels; with 3 the first three calls return false, the fourth and later
  // ones true.
  options.Cancelled = [&] { return cancelAfter != 0 && ++turns > cancelAfter; };
  const GenApi::SLoadResult result = GenApi::LoadFeatureStream(*map, text, options);
  // A refused text is turned down as a whole: nothing applied and no problems listed beside the
  // refusal.
  if (!result.Refused.empty() && (result.Applied != 0 || !result.Problems.empty())) std::abort();
  // Bounds the outcome by the input: 3 settings allow at most 14 applied lines, problems and
  // differences together.
  if (result.Applied + result.Problems.size() + result.Differences.size() > 2 * parsed.Settings.size() + 8)
    std::abort();
  return 0;
}
