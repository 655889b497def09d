// Every refusal says why: which feature makes a node unavailable, locked, not writable or not
// implemented over this link, and that feature's value; and what real files add (aliases, a
// command's error node, linear converters, display formats, polling times).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "GenApi/FeatureFixture.h"
#include "GenICam/GenApi/FeatureStream.h"

using namespace feature_test;
using GenApi::EAccessMode;

namespace {

// port is declared before map, so it is built first and destroyed last: the map is given its
// address and must not outlive it. Tests reach the camera's memory directly through port, past the
// map and its cache.
struct Fixture {
  explicit Fixture(const std::string& body) : map(FromBody(body)) { EXPECT_TRUE(map->Connect(&port, "Device")); }
  CMemoryPort port;
  MapPtr map;
};

// Turns a refusal into text that can be compared. When nothing is thrown, the result "no
// exception" matches none of the expected reasons, so the check fails with a readable message.
// Exceptions of other types pass through and fail the test.
template <typename F>
std::string FailureOf(F f) {
  try {
    f();
  } catch (const GenICam::GenericException& e) {
    return e.GetDescription();
  }
  return "no exception";
}

// Builds a four-byte big-endian register. The address is written in decimal, so 0x100 becomes 256
// in the XML. extra goes in as the last child elements, for caching, polling or invalidators.
std::string Reg(const std::string& name, int address, const char* mode, const char* port = "Device",
                const std::string& extra = "") {
  return "<IntReg Name=\"" + name + "\"><Address>" + std::to_string(address) + "</Address><Length>4</Length>" +
         "<AccessMode>" + mode + "</AccessMode><pPort>" + port + "</pPort><Endianess>BigEndian</Endianess>" + extra +
         "</IntReg>";
}

// One description with a node for each kind of refusal. At the start TLParamsLocked is 1, so Width
// is locked; TriggerMode is 0, so SoftwareAvail computes 0 and TriggerSoftware is not available;
// Zero is 0, which removes Missing, blocks the entry Fast and makes Div divide by zero. The
// registers of ChunkPort, EventPort and ExtImagePort have no connected port, as the fixture
// connects only "Device".
const std::string kConditions = R"(
  <Integer Name="TLParamsLocked"><Value>1</Value></Integer>
  <Integer Name="Width"><pValue>WidthReg</pValue><pIsLocked>TLParamsLocked</pIsLocked><Streamable>Yes</Streamable></Integer>
  <Enumeration Name="TriggerMode"><EnumEntry Name="Off"><Value>0</Value></EnumEntry>
    <EnumEntry Name="On"><Value>1</Value></EnumEntry><Value>0</Value></Enumeration>
  <IntSwissKnife Name="SoftwareAvail"><pVariable Name="M">TriggerMode</pVariable><Formula>M = 1</Formula></IntSwissKnife>
  <Command Name="TriggerSoftware"><pValue>TrigReg</pValue><CommandValue>1</CommandValue>
    <pIsAvailable>SoftwareAvail</pIsAvailable></Command>
  <Integer Name="Imposed"><Value>1</Value><ImposedAccessMode>RO</ImposedAccessMode></Integer>
  <Integer Name="Zero"><Value>0</Value></Integer>
  <Integer Name="Missing"><Value>1</Value><pIsImplemented>Zero</pIsImplemented></Integer>
  <Integer Name="Gain"><pValue>GainReg</pValue></Integer>
  <Enumeration Name="Mode"><EnumEntry Name="Fast"><Value>1</Value><pIsAvailable>Zero</pIsAvailable></EnumEntry>
    <EnumEntry Name="Slow"><Value>0</Value></EnumEntry><Value>0</Value></Enumeration>
  <Port Name="ChunkPort"><ChunkID>1A</ChunkID></Port>
  <Port Name="EventPort"><EventID>9001</EventID></Port>
  <Port Name="ExtImagePort"/>
  <Integer Name="ChunkWidth"><pValue>ChunkWidthReg</pValue><Streamable>Yes</Streamable></Integer>
  <IntSwissKnife Name="Div"><pVariable Name="Z">Zero</pVariable><Formula>10 / Z</Formula></IntSwissKnife>
  <Integer Name="Ratio"><pValue>Div</pValue></Integer>
)" + Reg("WidthReg", 0x100, "RW") + Reg("TrigReg", 0x104, "RW") + Reg("GainReg", 0x108, "RO") +
                                 Reg("ChunkWidthReg", 0x10, "RO", "ChunkPort") +
                                 Reg("EventTimestamp", 0x20, "RO", "EventPort") +
                                 Reg("ExtReg", 0x30, "RW", "ExtImagePort");

}  // namespace

// Checks each reason twice, in Describe and in the exception of a refused operation, and then
// lifts the conditions to see the reasons go away.
TEST(AccessReasons, EveryRefusalNamesTheFeatureThatMakesItSo) {
  Fixture f(kConditions);
  auto& m = *f.map;
  struct Case {
    const char* feature;
    EAccessMode mode;
    const char* reason;  // Describe().AccessReason, also in the refusal's text
  };
  // Where the cause lies in another node, the reason names that node too: Gain has no mode of its
  // own and is read-only through GainReg, and TriggerSoftware is traced through SoftwareAvail back
  // to TriggerMode.
  const Case cases[] = {
      {"Width", EAccessMode::RO, "Width is locked: TLParamsLocked = 1"},
      {"TriggerSoftware", EAccessMode::NA, "TriggerSoftware is not available: TriggerMode = Off (SoftwareAvail = 0)"},
      {"Imposed", EAccessMode::RO, "Imposed is read-only: its ImposedAccessMode is RO"},
      {"Missing", EAccessMode::NI, "Missing is not implemented: Zero = 0"},
      {"Gain", EAccessMode::RO, "Gain: GainReg is read-only: its AccessMode is RO"},
      {"ChunkWidth", EAccessMode::NI,
       "ChunkWidth: ChunkWidthReg is not implemented over this link: its port ChunkPort carries chunk data "
       "(ChunkID 0x1A), which a serial link never delivers"},
      {"EventTimestamp", EAccessMode::NI,
       "EventTimestamp is not implemented over this link: its port EventPort carries event data (EventID 9001)"},
      {"ExtReg", EAccessMode::NI,
       "ExtReg is not implemented over this link: its port ExtImagePort is not the camera's Device port"},
      {"TLParamsLocked", EAccessMode::RW, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.feature);
    const GenApi::SFeatureInfo info = m.Describe(c.feature);
    EXPECT_EQ(info.AccessMode, c.mode);
    // An accessible feature has an empty reason, and there is no refusal to provoke.
    if (*c.reason == '\0') {
      EXPECT_EQ(info.AccessReason, "");
      continue;
    }
    // Compares only the beginning, since a reason may go on after the part given in the table.
    EXPECT_EQ(info.AccessReason.compare(0, std::string(c.reason).size(), c.reason), 0) << info.AccessReason;
    // Picks an operation that the mode must refuse: executing a command, writing to a read-only
    // feature, or reading one that is not implemented. The command is tested first because its
    // mode is NA and it has no integer to read.
    const std::string refusal = FailureOf([&] {
      if (info.Type == GenApi::EFeatureType::Command) m.Execute(c.feature);
      else if (c.mode == EAccessMode::RO) m.SetInteger(c.feature, 64);
      else m.GetInteger(c.feature);
    });
    EXPECT_NE(refusal.find(c.reason), std::string::npos) << refusal;
  }
  // Each refusal has to come before anything is sent, so not one write may have reached the port.
  EXPECT_EQ(f.port.writes, 0);
  // The reasons follow the conditions.
  m.SetInteger("TLParamsLocked", 0);
  // On has the value 1, so the formula M = 1 now yields 1 and TriggerSoftware becomes available.
  m.SetEnumeration("TriggerMode", "On");
  EXPECT_EQ(m.Describe("Width").AccessReason, "");
  m.SetInteger("Width", 64);
  m.Execute("TriggerSoftware");
  // Executing writes the CommandValue 1 to TrigReg at 0x104.
  EXPECT_EQ(f.port.Get32(0x104), 1u);
  // An enumeration names why an entry cannot be chosen.
  const std::string entry = FailureOf([&] { m.SetEnumeration("Mode", "Fast"); });
  EXPECT_NE(entry.find("its entry Fast is not available now: EnumEntry_Mode_Fast is not available: Zero = 0"),
            std::string::npos)
      << entry;
  // A formula failure names the node whose formula failed (the caller's message names the feature).
  EXPECT_EQ(FailureOf([&] { m.GetInteger("Ratio"); }), "Node Div: Formula \"10 / Z\": division by zero");
}

TEST(AccessReasons, FeaturesOffTheLinkAreLeftOutOfASave) {
  Fixture f(kConditions);
  // Width starts out locked by TLParamsLocked = 1; unlocking it lets the save meet it as a
  // writable feature.
  f.map->SetInteger("TLParamsLocked", 0);
  const GenApi::SSaveResult result = GenApi::SaveFeatureStream(*f.map, {});
  const std::string& saved = result.Text;
  // front() is evaluated only when the check fails, and then the list has an element.
  EXPECT_TRUE(result.LeftOut.empty()) << result.LeftOut.front().Feature << ": " << result.LeftOut.front().Explanation;
  EXPECT_NE(saved.find("Width\t0\n"), std::string::npos) << saved;
  // ChunkWidth is marked Streamable like Width, but its port is not connected. It must be missing
  // from the text without being reported in LeftOut either.
  EXPECT_EQ(saved.find("ChunkWidth"), std::string::npos) << saved;
  EXPECT_EQ(f.port.reads, 1) << "only Width's register was read";
  // A port attached on purpose is one like any other.
  CMemoryPort chunk;
  chunk.Put32(0x10, 77);
  // Connecting a port under the name ChunkPort is enough to make ChunkWidth readable; its register
  // at 0x10 then gives the 77 stored above.
  ASSERT_TRUE(f.map->Connect(&chunk, "ChunkPort"));
  EXPECT_EQ(f.map->GetInteger("ChunkWidth"), 77);
}

// The description sets each extra beside a counterpart without it: Curved is not marked linear,
// Plain has no display format, and Raw has no polling time.
TEST(AccessReasons, AliasesErrorNodesLinearConvertersDisplayAndPolling) {
  Fixture f(R"(
    <Integer Name="ExposureTimeRaw"><pValue>ExpReg</pValue><pAlias>ExposureTimeAbs</pAlias></Integer>
    <Float Name="ExposureTimeAbs"><Value>10</Value></Float>
    <Command Name="Start"><pValue>StartReg</pValue><CommandValue>1</CommandValue><pError>ErrReg</pError></Command>
    <Integer Name="Raw"><pValue>RawReg</pValue><Min>0</Min><Max>100</Max><Inc>4</Inc></Integer>
    <Converter Name="Linear"><pValue>Raw</pValue><FormulaTo>FROM / 0.5</FormulaTo><FormulaFrom>TO * 0.5</FormulaFrom>
      <IsLinear>Yes</IsLinear></Converter>
    <Converter Name="Curved"><pValue>Raw</pValue><FormulaTo>FROM</FormulaTo><FormulaFrom>TO</FormulaFrom></Converter>
    <IntConverter Name="Tripled"><pValue>Raw</pValue><FormulaTo>FROM / 3</FormulaTo><FormulaFrom>TO * 3</FormulaFrom>
      <IsLinear>Yes</IsLinear></IntConverter>
    <Float Name="Fixed3"><Value>22.742779167614284</Value><DisplayNotation>Fixed</DisplayNotation>
      <DisplayPrecision>3</DisplayPrecision></Float>
    <Float Name="Tiny"><Value>1.401298464324817e-45</Value><DisplayNotation>Scientific</DisplayNotation>
      <DisplayPrecision>2</DisplayPrecision></Float>
    <Float Name="Plain"><Value>22.742779167614284</Value></Float>
    <Boolean Name="Flag"><Value>1</Value></Boolean>
    <Integer Name="Temperature"><pValue>TempReg</pValue></Integer>
    <Integer Name="OwnPolling"><pValue>TempReg</pValue><PollingTime>250</PollingTime></Integer>
  )" + Reg("ExpReg", 0x200, "RW") + Reg("StartReg", 0x204, "RW") + Reg("ErrReg", 0x208, "RO", "Device",
                                                                        "<Cachable>NoCache</Cachable>") +
            Reg("RawReg", 0x20C, "RW") + Reg("TempReg", 0x210, "RO", "Device", "<PollingTime>1000</PollingTime>"));
  auto& m = *f.map;
  EXPECT_EQ(m.Describe("ExposureTimeRaw").Alias, "ExposureTimeAbs");
  EXPECT_EQ(m.Describe("ExposureTimeAbs").Alias, "");

  // ErrReg is still 0, so this first run must pass without an exception.
  m.Execute("Start");
  // ErrReg is declared NoCache, so a value put straight into the port's memory is seen by the next
  // read without an invalidation.
  f.port.Put32(0x208, 5);
  EXPECT_EQ(FailureOf([&] { m.Execute("Start"); }), "Command Start: the camera reports an error: ErrReg = 5");
  f.port.Put32(0x204, 0);  // the camera is done with it
  // With StartReg back at 0 the command counts as finished, so what IsDone throws here comes from
  // ErrReg alone. Once that is 0 as well, IsDone answers true.
  EXPECT_NE(FailureOf([&] { m.IsDone("Start"); }).find("ErrReg = 5"), std::string::npos);
  f.port.Put32(0x208, 0);
  EXPECT_TRUE(m.IsDone("Start"));

  GenApi::SFeatureInfo linear = m.Describe("Linear");
  EXPECT_TRUE(linear.FloatHasInc);
  // The increment of Raw is carried through FormulaFrom, where TO stands for Raw's value: 4 * 0.5
  // = 2.0.
  EXPECT_DOUBLE_EQ(linear.FloatInc, 2.0);
  EXPECT_FALSE(m.Describe("Curved").FloatHasInc) << "no increment without IsLinear";
  // The same rule for an integer converter: 4 * 3 = 12.
  EXPECT_EQ(m.Describe("Tripled").IntInc, 12);

  struct Shown {
    const char* feature;
    const char* display;
    const char* text;
  };
  // Fixed with precision 3 rounds 22.7427... to 22.743, and Scientific with precision 2 gives
  // 1.40e-45. Without a format six significant digits remain, 22.7428. Flag is the one row where
  // the two texts differ: "true" for display, "1" as its value.
  for (const Shown& s : {Shown{"Fixed3", "22.743", "22.743"}, Shown{"Tiny", "1.40e-45", "1.40e-45"},
                         Shown{"Plain", "22.7428", "22.7428"}, Shown{"Flag", "true", "1"}}) {
    EXPECT_EQ(m.GetDisplayText(s.feature), s.display) << s.feature;
    EXPECT_EQ(m.GetAsText(s.feature), s.text) << s.feature;
  }
  // Setting from text takes the word form as well as being able to show it.
  m.SetFromText("Flag", "false");
  EXPECT_EQ(m.GetDisplayText("Flag"), "false");

  EXPECT_EQ(m.Describe("Temperature").PollingTime, 1000) << "the register's polling time";
  // Both features read TempReg, whose polling time is 1000; a time of the feature's own takes
  // precedence over it.
  EXPECT_EQ(m.Describe("OwnPolling").PollingTime, 250);
  // -1 means that neither the feature nor its register states a polling time.
  EXPECT_EQ(m.Describe("Raw").PollingTime, -1);
}

// Access modes are cached, so each mode has to be dropped when something it depends on changes: a
// lock, a selector, a condition's register or the port itself.
TEST(AccessReasons, CachedAccessModesFollowEveryChangeTheyDependOn) {
  Fixture f(R"(
    <Integer Name="Lock"><Value>0</Value></Integer>
    <Integer Name="Width"><pValue>WidthReg</pValue><pIsLocked>Lock</pIsLocked></Integer>
    <IntSwissKnife Name="HasGain"><pVariable Name="C">CapReg</pVariable><Formula>C &amp; 1</Formula></IntSwissKnife>
    <Integer Name="Gain"><pValue>WidthReg</pValue><pIsAvailable>HasGain</pIsAvailable></Integer>
    <Integer Name="Sel"><Value>0</Value></Integer>
    <Integer Name="Picked"><pIndex>Sel</pIndex><pValueIndexed Index="0">WidthReg</pValueIndexed>
      <pValueIndexed Index="1">RoReg</pValueIndexed></Integer>
    <Integer Name="Trigger"><Value>0</Value></Integer>
    <Integer Name="Polled"><pValue>WidthReg</pValue><pIsAvailable>Status</pIsAvailable></Integer>
  )" + Reg("WidthReg", 0x100, "RW") + Reg("RoReg", 0x104, "RO") +
            Reg("CapReg", 0x108, "RO", "Device", "<pInvalidator>Trigger</pInvalidator>") +
            Reg("Status", 0x10C, "RO", "Device", "<Cachable>NoCache</Cachable>"));
  auto& m = *f.map;
  // These bytes must be in place before the first mode is read, because CapReg is cached from then
  // on. With 1 in it, C & 1 gives 1 and Gain is available.
  f.port.Put32(0x108, 1);
  f.port.Put32(0x10C, 1);
  EXPECT_EQ(m.GetAccessMode("Width"), EAccessMode::RW);
  EXPECT_EQ(m.GetAccessMode("Gain"), EAccessMode::RW);
  EXPECT_EQ(m.GetAccessMode("Picked"), EAccessMode::RW);
  EXPECT_EQ(m.GetAccessMode("Polled"), EAccessMode::RW);
  // Each step reads the mode first, so that the change meets a cached one.
  struct Step {
    const char* what;
    const char* feature;
    EAccessMode before;
    std::function<void()> change;
    EAccessMode after;
  };
  // The order counts, as each row starts from what the rows before it left. For Gain, writing 0 to
  // the port's memory leaves the cached RW; setting Trigger then drops CapReg, the 0 is read and
  // the mode becomes NA. Putting 1 back with InvalidateAll gives RW, and 0 with an invalidation of
  // CapReg gives NA again.
  const Step steps[] = {
      {"the lock's own value", "Width", EAccessMode::RW, [&] { m.SetInteger("Lock", 1); }, EAccessMode::RO},
      {"the lock again", "Width", EAccessMode::RO, [&] { m.SetInteger("Lock", 0); }, EAccessMode::RW},
      {"camera bytes alone change nothing cached", "Gain", EAccessMode::RW, [&] { f.port.Put32(0x108, 0); },
       EAccessMode::RW},
      {"an invalidator of the condition's register", "Gain", EAccessMode::RW, [&] { m.SetInteger("Trigger", 1); },
       EAccessMode::NA},
      {"every register forgotten", "Gain", EAccessMode::NA, [&] { f.port.Put32(0x108, 1), m.InvalidateAll(); },
       EAccessMode::RW},
      {"an invalidation by name", "Gain", EAccessMode::RW, [&] { f.port.Put32(0x108, 0), m.Invalidate("CapReg"); },
       EAccessMode::NA},
      {"the selector picks a read-only register", "Picked", EAccessMode::RW, [&] { m.SetInteger("Sel", 1); },
       EAccessMode::RO},
      {"an uncached condition is read each time", "Polled", EAccessMode::RW, [&] { f.port.Put32(0x10C, 0); },
       EAccessMode::NA},
  };
  for (const Step& s : steps) {
    // This check also fills the cache, so the change below has a stored mode to overturn.
    EXPECT_EQ(m.GetAccessMode(s.feature), s.before) << s.what;
    s.change();
    EXPECT_EQ(m.GetAccessMode(s.feature), s.after) << s.what;
  }
  // A port attached again brings another camera: nothing cached holds.
  CMemoryPort other;
  // The first port still holds 0 at this address and Gain was last NA, so RW below can only come
  // from reading the newly connected port.
  other.Put32(0x108, 1);
  ASSERT_TRUE(m.Connect(&other, "Device"));
  EXPECT_EQ(m.GetAccessMode("Gain"), EAccessMode::RW);
}
