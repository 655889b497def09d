// The node families, their properties, the register cache and the feature interface, each over a
// small description and a register space in memory.
#include "GenICam/GenApi/FeatureMap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "GenApi/FeatureFixture.h"

using namespace feature_test;
using GenApi::EAccessMode;
using GenApi::EFeatureType;

namespace {

// Runs f and passes only if it throws E, or a type derived from E, whose description contains
// text. E must be spelled out because only F can be deduced from the call. The failure in the try
// block covers the case where f returns normally.
template <typename E, typename F>
void ExpectThrowContaining(F f, const std::string& text) {
  try {
    f();
    ADD_FAILURE() << "no exception, expected one containing \"" << text << "\"";
  } catch (const E& e) {
    // A fragment is searched for rather than the full message, so wording around it may change
    // without breaking a test. On a mismatch the real description is printed.
    EXPECT_NE(std::string(e.GetDescription()).find(text), std::string::npos) << e.GetDescription();
  } catch (const GenICam::GenericException& e) {
    // The E handler stands first, so this one sees only GenICam exceptions of other types and
    // turns them into a test failure. An exception from outside GenICam passes through both
    // handlers to the caller.
    ADD_FAILURE() << "wrong exception: " << e.what();
  }
}

// Couples one map with the memory that plays the camera. The map gets only a pointer to the port,
// so port is declared first: members are destroyed in reverse order, and the memory is still there
// while the map member goes away. The bodies use the port name Device without declaring it, so
// that node has to come from FromBody.
struct Fixture {
  explicit Fixture(const std::string& body) : map(FromBody(body)) { EXPECT_TRUE(map->Connect(&port, "Device")); }
  CMemoryPort port;
  MapPtr map;
};

}  // namespace

// Covers plain values, values forwarded through pValue, register length, sign and byte order,
// indexed values and text representations. The steps build on each other: the 1024 written to
// Width is still expected later through Gain.
TEST(FeatureMap, IntegerFamily) {
  Fixture f(R"(
    <Integer Name="Const"><Value>5</Value><Min>0</Min><Max>100</Max><Inc>5</Inc></Integer>
    <Integer Name="Width"><pValue>WidthReg</pValue><pMax>WidthMax</pMax><Min>16</Min><Inc>4</Inc>
      <pValueCopy>WidthCopy</pValueCopy></Integer>
    <Integer Name="WidthMax"><Value>4096</Value></Integer>
    <IntReg Name="WidthReg"><Address>0x100</Address><Length>4</Length><AccessMode>RW</AccessMode>
      <pPort>Device</pPort><Endianess>BigEndian</Endianess><Sign>Unsigned</Sign></IntReg>
    <IntReg Name="WidthCopy"><Address>0x104</Address><Length>2</Length><AccessMode>RW</AccessMode>
      <pPort>Device</pPort><Endianess>LittleEndian</Endianess></IntReg>
    <IntReg Name="Signed16"><Address>0x108</Address><Length>2</Length><AccessMode>RW</AccessMode>
      <pPort>Device</pPort><Sign>Signed</Sign><Endianess>BigEndian</Endianess></IntReg>
    <IntReg Name="Big8"><Address>0x110</Address><Length>8</Length><AccessMode>RW</AccessMode>
      <pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>
    <Integer Name="Gain"><pIndex>Sel</pIndex>
      <ValueIndexed Index="0">10</ValueIndexed><pValueIndexed Index="1">WidthReg</pValueIndexed>
      <ValueDefault>99</ValueDefault></Integer>
    <Integer Name="Sel"><Value>0</Value></Integer>
    <Integer Name="Hex"><Value>255</Value><Representation>HexNumber</Representation></Integer>
    <Integer Name="Ip"><Value>3232235777</Value><Representation>IPV4Address</Representation></Integer>
  )");
  auto& m = *f.map;
  EXPECT_EQ(m.GetInteger("Const"), 5);
  m.SetInteger("Const", 95);
  EXPECT_EQ(m.GetInteger("Const"), 95);
  // Each refusal is isolated. 105 is a multiple of 5 and so breaks only the range, while 7 lies
  // inside 0 to 100 and so breaks only the increment.
  ExpectThrowContaining<GenICam::OutOfRangeException>([&] { m.SetInteger("Const", 105); }, "[0, 100]");
  ExpectThrowContaining<GenICam::OutOfRangeException>([&] { m.SetInteger("Const", 7); }, "increment 5");

  // The bytes are placed straight into memory, behind the map's back. That needs no invalidation
  // here because WidthReg has not been read through the map yet.
  f.port.Put32(0x100, 640);
  EXPECT_EQ(m.GetInteger("Width"), 640);
  // One set reaches two registers: WidthReg through pValue, and WidthCopy through pValueCopy with
  // its own length and byte order.
  m.SetInteger("Width", 1024);
  EXPECT_EQ(f.port.Get32(0x100), 1024u);
  EXPECT_EQ(f.port.bytes[0x104], 0x00);  // the copy, little-endian: 1024 = 0x0400
  EXPECT_EQ(f.port.bytes[0x105], 0x04);
  // The upper bound 4096 is the value of the WidthMax node and the lower bound is the literal 16.
  // Steps count from the minimum: 8192 is 2044 steps of 4 above 16, so only the range refuses it,
  // while 18 is half a step above 16 and only the increment refuses it.
  ExpectThrowContaining<GenICam::OutOfRangeException>([&] { m.SetInteger("Width", 8192); }, "[16, 4096]");
  ExpectThrowContaining<GenICam::OutOfRangeException>([&] { m.SetInteger("Width", 18); }, "increment 4");
  EXPECT_EQ(f.port.Get32(0x100), 1024u) << "a refused value is never written";
  const GenApi::SFeatureInfo info = m.Describe("Width");
  EXPECT_TRUE(info.HasRange);
  EXPECT_EQ(info.IntMin, 16);
  EXPECT_EQ(info.IntMax, 4096);
  EXPECT_EQ(info.IntInc, 4);
  EXPECT_EQ(info.AccessMode, EAccessMode::RW);

  // In 16 bits -2 is 0xFFFE, and big-endian order puts 0xFF at the lower address. Reading it back
  // as -2 rather than 65534 shows that the sign is extended from the register's own width.
  m.SetInteger("Signed16", -2);
  EXPECT_EQ(f.port.bytes[0x108], 0xFF);
  EXPECT_EQ(f.port.bytes[0x109], 0xFE);
  EXPECT_EQ(m.GetInteger("Signed16"), -2);
  // Without explicit bounds the range follows from length and sign: two signed bytes start at
  // -32768, and two bytes with no Sign element end at 65535.
  EXPECT_EQ(m.Describe("Signed16").IntMin, -32768);
  EXPECT_EQ(m.Describe("WidthCopy").IntMax, 65535);
  m.SetInteger("Big8", INT64_MAX);
  EXPECT_EQ(f.port.bytes[0x110], 0x7F);
  EXPECT_EQ(f.port.bytes[0x117], 0xFF);

  // pIndex chooses among ValueIndexed, pValueIndexed and the default.
  EXPECT_EQ(m.GetInteger("Gain"), 10);
  // Gain has no storage of its own. With Sel at 1 it reads WidthReg, which still holds 1024
  // because the refused writes left it alone. Index 7 matches no entry, so ValueDefault supplies
  // 99.
  m.SetInteger("Sel", 1);
  EXPECT_EQ(m.GetInteger("Gain"), 1024);
  m.SetInteger("Sel", 7);
  EXPECT_EQ(m.GetInteger("Gain"), 99);

  EXPECT_EQ(m.GetAsText("Hex"), "0xFF");
  m.SetFromText("Hex", "0x10");
  EXPECT_EQ(m.GetInteger("Hex"), 16);
  // The address is the 32-bit number split into bytes, highest first: 3232235777 is 0xC0A80101,
  // which gives 192, 168, 1 and 1.
  EXPECT_EQ(m.GetAsText("Ip"), "192.168.1.1");
  m.SetFromText("Ip", "10.0.0.2");
  EXPECT_EQ(m.GetInteger("Ip"), 0x0A000002);
  // The whole text must be a number; a leading 12 is not enough. The exception type matters as
  // well, since a parsed 12 would have been refused with OutOfRangeException for missing the
  // increment of 5.
  ExpectThrowContaining<GenICam::InvalidArgumentException>([&] { m.SetFromText("Const", "12abc"); }, "12abc");
}

// Big-endian descriptions count bits from the most significant end and little-endian ones from the
// least significant end, so the same bit number lands in different places. The StructReg part also
// checks that its entries share one register.
TEST(FeatureMap, MaskedRegistersAndStructEntriesNumberBitsByEndianness) {
  Fixture f(R"(
    <MaskedIntReg Name="BigField"><Address>0x200</Address><Length>4</Length><AccessMode>RW</AccessMode>
      <pPort>Device</pPort><LSB>31</LSB><MSB>24</MSB><Endianess>BigEndian</Endianess></MaskedIntReg>
    <MaskedIntReg Name="LittleField"><Address>0x204</Address><Length>4</Length><AccessMode>RW</AccessMode>
      <pPort>Device</pPort><LSB>4</LSB><MSB>7</MSB><Sign>Signed</Sign><Endianess>LittleEndian</Endianess></MaskedIntReg>
    <MaskedIntReg Name="BigBit0"><Address>0x208</Address><Length>4</Length><AccessMode>RW</AccessMode>
      <pPort>Device</pPort><Bit>0</Bit><Endianess>BigEndian</Endianess></MaskedIntReg>
    <StructReg Comment="status">
      <Address>0x300</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
      <Endianess>BigEndian</Endianess>
      <StructEntry Name="Ready"><Bit>31</Bit></StructEntry>
      <StructEntry Name="Mode"><LSB>7</LSB><MSB>4</MSB></StructEntry>
      <StructEntry Name="Locked"><Bit>0</Bit><AccessMode>RO</AccessMode></StructEntry>
    </StructReg>
  )");
  auto& m = *f.map;
  f.port.Put32(0x200, 0x12345678);
  EXPECT_EQ(m.GetInteger("BigField"), 0x78) << "big-endian LSB 31 is the register's least significant bit";
  // A field write has to merge with the rest of the register: only the low byte 0x78 becomes 0xAB,
  // and 0x123456 above it is kept. The 8-bit unsigned field therefore ranges up to 255.
  m.SetInteger("BigField", 0xAB);
  EXPECT_EQ(f.port.Get32(0x200), 0x123456ABu) << "the other bits stay";
  EXPECT_EQ(m.Describe("BigField").IntMax, 255);

  f.port.bytes[0x204] = 0xF0;  // little-endian: bits 4..7 of the first byte
  // The four bits are all ones, and as a signed 4-bit number 0xF is -1. The same width gives the
  // minimum of -8. Writing 3 puts 0x3 into the upper half of the byte, hence 0x30.
  EXPECT_EQ(m.GetInteger("LittleField"), -1);
  m.SetInteger("LittleField", 3);
  EXPECT_EQ(f.port.bytes[0x204], 0x30);
  EXPECT_EQ(m.Describe("LittleField").IntMin, -8);

  f.port.Put32(0x208, 0x80000000u);
  EXPECT_EQ(m.GetInteger("BigBit0"), 1) << "big-endian bit 0 is the most significant";

  // The top byte 0x85 is 1000 0101 in binary. Bit 0 is its leading 1 and gives Locked, bits 4 to 7
  // are 0101 and give Mode 5, and bit 31 is the final 1 of the register and gives Ready.
  f.port.Put32(0x300, 0x85000001u);
  // The counter is sampled before the first get, so the later comparison covers the reads made by
  // the three entries together.
  const int reads = f.port.reads;
  EXPECT_EQ(m.GetInteger("Ready"), 1);
  EXPECT_EQ(m.GetInteger("Mode"), 5);
  EXPECT_EQ(m.GetInteger("Locked"), 1);
  EXPECT_EQ(f.port.reads, reads + 1) << "entries of one StructReg read the register once";
  // Mode 9 replaces 0101 with 1001, turning the top byte 0x85 into 0x89. Locked and Ready lie
  // outside the field and keep their 1.
  m.SetInteger("Mode", 9);
  EXPECT_EQ(f.port.Get32(0x300), 0x89000001u);
  EXPECT_EQ(m.GetInteger("Mode"), 9);
  EXPECT_EQ(m.GetInteger("Ready"), 1) << "the write reached the sibling entries' view";
  // The entry's own AccessMode takes precedence over the RW that the surrounding StructReg states
  // for the others.
  EXPECT_EQ(m.GetAccessMode("Locked"), EAccessMode::RO);
  ExpectThrowContaining<GenICam::AccessException>([&] { m.SetInteger("Locked", 0); }, "not writable");
  // A struct entry lives in the map as a MaskedIntReg that carries the Address of its StructReg,
  // while Describe still reports the element type from the description.
  EXPECT_EQ(m.GetNode("Mode")->Type, "MaskedIntReg");
  EXPECT_EQ(*m.GetNode("Mode")->GetValue("Address"), "0x300");
  EXPECT_EQ(m.Describe("Mode").NodeType, "StructEntry");
}

// Covers float nodes and registers, converters in both directions and formula nodes. ExposureTicks
// is shared by ExposureTime, PixelCode and Limited, so the order of the writes decides which
// values are expected.
TEST(FeatureMap, FloatFamilyAndConverters) {
  Fixture f(R"(
    <Float Name="Ratio"><Value>1.5</Value><Min>0.5</Min><Max>4</Max><Inc>0.25</Inc><Unit>x</Unit>
      <DisplayNotation>Fixed</DisplayNotation><DisplayPrecision>2</DisplayPrecision></Float>
    <FloatReg Name="Temp"><Address>0x400</Address><Length>4</Length><AccessMode>RO</AccessMode>
      <pPort>Device</pPort><Endianess>BigEndian</Endianess></FloatReg>
    <FloatReg Name="Dbl"><Address>0x408</Address><Length>8</Length><AccessMode>RW</AccessMode>
      <pPort>Device</pPort><Endianess>LittleEndian</Endianess></FloatReg>
    <Converter Name="ExposureTime"><pVariable Name="CLK">ClockMHz</pVariable>
      <FormulaTo>FROM * CLK</FormulaTo><FormulaFrom>TO / CLK</FormulaFrom>
      <pValue>ExposureTicks</pValue><Slope>Increasing</Slope><Unit>us</Unit></Converter>
    <Integer Name="ClockMHz"><Value>50</Value></Integer>
    <IntReg Name="ExposureTicks"><Address>0x410</Address><Length>4</Length><AccessMode>RW</AccessMode>
      <pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>
    <Integer Name="ExposureTicksLimited"><pValue>ExposureTicks</pValue><Min>50</Min><Max>5000000</Max></Integer>
    <Converter Name="Limited"><FormulaTo>FROM * 50</FormulaTo><FormulaFrom>TO / 50</FormulaFrom>
      <pValue>ExposureTicksLimited</pValue></Converter>
    <IntConverter Name="PixelCode"><pVariable Name="OFF">ClockMHz</pVariable>
      <FormulaTo>FROM - OFF</FormulaTo><FormulaFrom>TO + OFF</FormulaFrom><pValue>ExposureTicks</pValue></IntConverter>
    <SwissKnife Name="Half"><pVariable Name="R">Ratio</pVariable><Constant Name="K">0.5</Constant>
      <Expression Name="RK">R * K</Expression><Formula>RK + 0</Formula></SwissKnife>
    <IntSwissKnife Name="Payload"><pVariable Name="W">W</pVariable><pVariable Name="H">H</pVariable>
      <Formula>W * H</Formula></IntSwissKnife>
    <Integer Name="W"><Value>640</Value><Max>1000</Max></Integer>
    <Integer Name="H"><Value>480</Value></Integer>
    <Integer Name="OverFloat"><pValue>Dbl</pValue></Integer>
  )");
  auto& m = *f.map;
  EXPECT_DOUBLE_EQ(m.GetFloat("Ratio"), 1.5);
  EXPECT_EQ(m.GetAsText("Ratio"), "1.50");
  // Steps count from the minimum 0.5. 2.25 is exactly 7 steps of 0.25, while 2.3 is 7.2 steps and
  // is refused. 5 is 18 whole steps, so only the maximum of 4 can refuse it.
  m.SetFloat("Ratio", 2.25);
  ExpectThrowContaining<GenICam::OutOfRangeException>([&] { m.SetFloat("Ratio", 2.3); }, "increment");
  ExpectThrowContaining<GenICam::OutOfRangeException>([&] { m.SetFloat("Ratio", 5); }, "outside its range");
  EXPECT_EQ(m.Describe("Ratio").Unit, "x");
  EXPECT_TRUE(m.Describe("Ratio").FloatHasInc);

  f.port.Put32(0x400, 0x41200000);  // 10.0f
  EXPECT_DOUBLE_EQ(m.GetFloat("Temp"), 10.0);
  ExpectThrowContaining<GenICam::AccessException>([&] { m.SetFloat("Temp", 1); }, "not writable");
  m.SetFloat("Dbl", -0.125);
  EXPECT_EQ(f.port.bytes[0x40F], 0xBF) << "little-endian double: sign byte last";
  EXPECT_DOUBLE_EQ(m.GetFloat("Dbl"), -0.125);
  // The integer goes through pValue and is converted to the register's floating-point type. 7 is
  // exact in a double, so both views agree.
  m.SetInteger("OverFloat", 7);  // an Integer over a float register
  EXPECT_DOUBLE_EQ(m.GetFloat("Dbl"), 7);
  EXPECT_EQ(m.GetInteger("OverFloat"), 7);

  // An exposure in microseconds over a register in clock ticks.
  m.SetFloat("ExposureTime", 1000);
  // Setting runs FormulaTo with the new value as FROM: 1000 * 50 = 50000 ticks. Getting runs
  // FormulaFrom with the register as TO: 50000 / 50 = 1000.
  EXPECT_EQ(f.port.Get32(0x410), 50000u);
  EXPECT_DOUBLE_EQ(m.GetFloat("ExposureTime"), 1000);
  // PixelCode looks at the same register with an offset of 50, so 50000 ticks read as 50050, and
  // writing 150 stores 100.
  EXPECT_EQ(m.GetInteger("PixelCode"), 50050);
  m.SetInteger("PixelCode", 150);
  EXPECT_EQ(f.port.Get32(0x410), 100u);
  // Its range is the register's range through FormulaFrom.
  EXPECT_DOUBLE_EQ(m.Describe("Limited").FloatMin, 1);
  // The limits 50 and 5000000 divided by 50 give 1 and 100000. Setting 0.5 would mean 25 ticks,
  // below the minimum of 50, and the message gives the range in the converter's units rather than
  // in ticks.
  EXPECT_DOUBLE_EQ(m.Describe("Limited").FloatMax, 100000);
  ExpectThrowContaining<GenICam::OutOfRangeException>([&] { m.SetFloat("Limited", 0.5); }, "[1, 100000]");

  // Ratio is still 2.25 because both refused sets left it unchanged. The named expression RK gives
  // 2.25 * 0.5 = 1.125, and the formula then uses it like a variable.
  EXPECT_DOUBLE_EQ(m.GetFloat("Half"), 1.125);
  EXPECT_EQ(m.GetInteger("Payload"), 640 * 480);
  EXPECT_EQ(m.GetAccessMode("Payload"), EAccessMode::RO);
  // A formula node has nothing to write to, which is reported as LogicalErrorException, unlike the
  // AccessException for the read-only register Temp. Likewise GetFloat does not convert an Integer
  // feature on its own.
  ExpectThrowContaining<GenICam::LogicalErrorException>([&] { m.SetInteger("Payload", 1); }, "Payload");
  ExpectThrowContaining<GenICam::LogicalErrorException>([&] { m.GetFloat("W"); }, "not a Float");
}

// Covers the feature types whose value is not a plain number. Several steps change memory directly
// after a value has been cached, and those need InvalidateAll before the map can see the change.
TEST(FeatureMap, EnumerationBooleanCommandStringRegister) {
  Fixture f(R"(
    <Enumeration Name="PixelFormat">
      <EnumEntry Name="Mono8"><Value>1</Value></EnumEntry>
      <EnumEntry Name="Mono12"><Value>2</Value><pIsAvailable>Has12</pIsAvailable></EnumEntry>
      <EnumEntry Name="RGB8"><Value>3</Value><pIsImplemented>Zero</pIsImplemented></EnumEntry>
      <pValue>PixReg</pValue>
    </Enumeration>
    <IntReg Name="PixReg"><Address>0x500</Address><Length>4</Length><AccessMode>RW</AccessMode>
      <pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>
    <Integer Name="Has12"><Value>0</Value></Integer>
    <Integer Name="Zero"><Value>0</Value></Integer>
    <Boolean Name="Reverse"><pValue>RevReg</pValue><OnValue>7</OnValue><OffValue>3</OffValue></Boolean>
    <IntReg Name="RevReg"><Address>0x504</Address><Length>4</Length><AccessMode>RW</AccessMode>
      <pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>
    <Command Name="Start"><pValue>CmdReg</pValue><CommandValue>1</CommandValue></Command>
    <IntReg Name="CmdReg"><Address>0x508</Address><Length>4</Length><AccessMode>RW</AccessMode>
      <pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>
    <Command Name="Reset"><pValue>ResetReg</pValue><CommandValue>1</CommandValue></Command>
    <IntReg Name="ResetReg"><Address>0x50C</Address><Length>4</Length><AccessMode>WO</AccessMode>
      <pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>
    <StringReg Name="UserID"><Address>0x600</Address><Length>8</Length><AccessMode>RW</AccessMode>
      <pPort>Device</pPort></StringReg>
    <String Name="Vendor"><Value>Brindle</Value><ImposedAccessMode>RO</ImposedAccessMode></String>
    <Register Name="Raw"><Address>0x700</Address><Length>3</Length><AccessMode>RW</AccessMode>
      <pPort>Device</pPort></Register>
  )");
  auto& m = *f.map;
  f.port.Put32(0x500, 1);
  EXPECT_EQ(m.GetEnumeration("PixelFormat"), "Mono8");
  ExpectThrowContaining<GenICam::InvalidArgumentException>([&] { m.SetEnumeration("PixelFormat", "Mono12"); },
                                                           "not available");
  // An unknown name is answered with the full list of entries, including those that cannot be
  // chosen at present.
  ExpectThrowContaining<GenICam::InvalidArgumentException>([&] { m.SetEnumeration("PixelFormat", "Bayer"); },
                                                           "entries: Mono8, Mono12, RGB8");
  // Choosing by number passes the same check as choosing by name: value 3 belongs to RGB8, whose
  // pIsImplemented node is 0.
  ExpectThrowContaining<GenICam::InvalidArgumentException>([&] { m.SetEnumerationValue("PixelFormat", 3); },
                                                           "RGB8 is not available");
  // Availability is evaluated from the current value of Has12, so Mono12 becomes selectable as
  // soon as the node changes.
  m.SetInteger("Has12", 1);
  m.SetEnumeration("PixelFormat", "Mono12");
  EXPECT_EQ(f.port.Get32(0x500), 2u);
  EXPECT_EQ(m.GetEnumerationValue("PixelFormat"), 2);
  m.SetFromText("PixelFormat", "Mono8");
  EXPECT_EQ(m.GetAsText("PixelFormat"), "Mono8");
  // The earlier set and get may have left a cached value, so the raw 9 counts only after the
  // invalidation. No entry has the value 9, and the get throws instead of returning a made-up
  // name.
  f.port.Put32(0x500, 9);
  m.InvalidateAll();
  ExpectThrowContaining<GenICam::LogicalErrorException>([&] { m.GetEnumeration("PixelFormat"); }, "value 9");
  // Describe still works while the register holds a value without an entry. Entries keep the order
  // of the description, and Name holds the full node name with the enumeration in it, not the
  // short RGB8.
  const GenApi::SFeatureInfo info = m.Describe("PixelFormat");
  ASSERT_EQ(info.Entries.size(), 3u);
  EXPECT_TRUE(info.Entries[1].IsAvailable);
  EXPECT_FALSE(info.Entries[2].IsImplemented);
  EXPECT_EQ(info.Entries[2].Name, "EnumEntry_PixelFormat_RGB8");
  EXPECT_EQ(info.Entries[2].Value, 3);

  f.port.Put32(0x504, 3);
  EXPECT_FALSE(m.GetBoolean("Reverse"));
  // On and off are the configured numbers 7 and 3, not 1 and 0. Reading therefore has a third
  // outcome: 5 equals neither and is an error rather than true. As text the value is still 0 or 1,
  // and the word false is accepted as input.
  m.SetBoolean("Reverse", true);
  EXPECT_EQ(f.port.Get32(0x504), 7u);
  m.SetFromText("Reverse", "false");
  EXPECT_EQ(m.GetAsText("Reverse"), "0");
  f.port.Put32(0x504, 5);
  m.InvalidateAll();
  ExpectThrowContaining<GenICam::LogicalErrorException>([&] { m.GetBoolean("Reverse"); }, "neither");

  // Execute writes CommandValue, and the command counts as pending while the register still reads
  // 1. The memory port does not clear it by itself, so the test plays the camera.
  m.Execute("Start");
  EXPECT_EQ(f.port.Get32(0x508), 1u);
  EXPECT_FALSE(m.IsDone("Start"));
  f.port.Put32(0x508, 0);  // the camera clears it
  EXPECT_TRUE(m.IsDone("Start")) << "IsDone asks the camera, not the cache";
  // ResetReg is write-only, so it cannot be polled for completion.
  m.Execute("Reset");
  EXPECT_TRUE(m.IsDone("Reset")) << "a write-only command is done once written";

  // Five characters occupy 0x600 to 0x604, which leaves room for the terminating zero at 0x605.
  // Eight characters use the register up completely, so reading must stop at the register length,
  // and a ninth has no place.
  m.SetString("UserID", "cam-1");
  EXPECT_EQ(m.GetString("UserID"), "cam-1");
  EXPECT_EQ(f.port.bytes[0x605], 0);
  m.SetString("UserID", "12345678");
  EXPECT_EQ(m.GetString("UserID"), "12345678") << "a string that fills the register has no NUL";
  ExpectThrowContaining<GenICam::OutOfRangeException>([&] { m.SetString("UserID", "123456789"); }, "8-byte");
  EXPECT_EQ(m.GetString("Vendor"), "Brindle");
  EXPECT_EQ(m.GetAccessMode("Vendor"), EAccessMode::RO);

  m.SetRegister("Raw", {1, 2, 0xAB});
  EXPECT_EQ(m.GetRegister("Raw"), (std::vector<uint8_t>{1, 2, 0xAB}));
  // As text a raw register is two hexadecimal digits per byte, in address order and without
  // separators; SetFromText takes the same form back.
  EXPECT_EQ(m.GetAsText("Raw"), "0102AB");
  m.SetFromText("Raw", "0A0B0C");
  EXPECT_EQ(f.port.bytes[0x702], 0x0C);
  // Unlike a string, raw data must match the register length exactly, so too few bytes are refused
  // as well.
  ExpectThrowContaining<GenICam::OutOfRangeException>([&] { m.SetRegister("Raw", {1}); }, "3 bytes");
}

// One Flag node drives availability, implementation and locking at once, so flipping it shows that
// the access modes are worked out from current values.
TEST(FeatureMap, AccessModesFollowImplementedAvailableLockedImposed) {
  Fixture f(R"(
    <Integer Name="Flag"><Value>1</Value></Integer>
    <Integer Name="Gated"><Value>1</Value><pIsAvailable>Flag</pIsAvailable></Integer>
    <Integer Name="Present"><Value>1</Value><pIsImplemented>Flag</pIsImplemented></Integer>
    <Integer Name="Lockable"><Value>1</Value><pIsLocked>Flag</pIsLocked></Integer>
    <Integer Name="Imposed"><pValue>WoReg</pValue><ImposedAccessMode>RO</ImposedAccessMode></Integer>
    <IntReg Name="WoReg"><Address>0</Address><Length>4</Length><AccessMode>WO</AccessMode><pPort>Device</pPort></IntReg>
    <Integer Name="ViaWo"><pValue>WoReg</pValue></Integer>
  )");
  auto& m = *f.map;
  EXPECT_EQ(m.GetAccessMode("Gated"), EAccessMode::RW);
  EXPECT_EQ(m.GetAccessMode("Lockable"), EAccessMode::RO);
  // The imposed mode can only narrow what the register offers. RO and WO have nothing in common,
  // so neither reading nor writing remains. Without an imposed mode, ViaWo simply takes over WO.
  EXPECT_EQ(m.GetAccessMode("Imposed"), EAccessMode::NA) << "RO imposed on a write-only register";
  EXPECT_EQ(m.GetAccessMode("ViaWo"), EAccessMode::WO);
  ExpectThrowContaining<GenICam::AccessException>([&] { m.GetInteger("ViaWo"); }, "not readable (access mode WO)");
  m.SetInteger("ViaWo", 3);
  ExpectThrowContaining<GenICam::AccessException>([&] { m.SetInteger("Lockable", 2); }, "not writable");
  // With Flag at 0, Gated becomes NA, Present becomes NI because it does not exist on this device,
  // and Lockable is unlocked and returns to RW.
  m.SetInteger("Flag", 0);
  EXPECT_EQ(m.GetAccessMode("Gated"), EAccessMode::NA);
  EXPECT_EQ(m.GetAccessMode("Present"), EAccessMode::NI);
  EXPECT_EQ(m.GetAccessMode("Lockable"), EAccessMode::RW);
  ExpectThrowContaining<GenICam::AccessException>([&] { m.GetInteger("Gated"); }, "access mode NA");
  ExpectThrowContaining<GenICam::AccessException>([&] { m.GetInteger("Nothing"); }, "Nothing");
}

TEST(FeatureMap, RegisterCacheFollowsCachableAndInvalidators) {
  Fixture f(R"(
    <IntReg Name="Through"><Address>0x10</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
      <Cachable>WriteThrough</Cachable><Endianess>BigEndian</Endianess></IntReg>
    <IntReg Name="Around"><Address>0x14</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
      <Cachable>WriteAround</Cachable><Endianess>BigEndian</Endianess></IntReg>
    <IntReg Name="Never"><Address>0x18</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
      <Cachable>NoCache</Cachable><Endianess>BigEndian</Endianess><PollingTime>100</PollingTime></IntReg>
    <Integer Name="Width"><pValue>Through</pValue></Integer>
    <IntReg Name="Payload"><Address>0x1C</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort>
      <pInvalidator>Width</pInvalidator><Endianess>BigEndian</Endianess></IntReg>
    <IntReg Name="Derived"><Address>0x20</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort>
      <pInvalidator>Payload</pInvalidator><Endianess>BigEndian</Endianess></IntReg>
  )");
  auto& m = *f.map;
  // One row per caching mode, with the number of port reads expected in each phase.
  struct Case {
    const char* name;
    int readsForTwoGets;   // after a fresh invalidate
    int readsAfterWrite;   // a get right after a set
  };
  // Through keeps the written value, so the get after the set costs no read. Around drops it, so
  // that get costs one read and the value is cached again afterwards. Never reads the port on both
  // gets, and once more after the set.
  const Case cases[] = {{"Through", 1, 0}, {"Around", 1, 1}, {"Never", 2, 1}};
  for (const Case& c : cases) {
    // Starting empty keeps the counts independent of what an earlier row or get left in the cache.
    m.InvalidateAll();
    int before = f.port.reads;
    m.GetInteger(c.name);
    m.GetInteger(c.name);
    EXPECT_EQ(f.port.reads - before, c.readsForTwoGets) << c.name;
    m.SetInteger(c.name, 42);
    // Sampled again after the set, so reads that the write itself may need are not charged to the
    // following get.
    before = f.port.reads;
    EXPECT_EQ(m.GetInteger(c.name), 42) << c.name;
    EXPECT_EQ(f.port.reads - before, c.readsAfterWrite) << c.name;
  }
  EXPECT_EQ(m.Describe("Never").PollingTime, 100);

  // Writing Width invalidates Payload and, through it, Derived; raw changes need an explicit invalidate.
  f.port.Put32(0x1C, 1);
  f.port.Put32(0x20, 2);
  EXPECT_EQ(m.GetInteger("Payload"), 1);
  EXPECT_EQ(m.GetInteger("Derived"), 2);
  // Raw changes do not reach the cache, so Payload still gives 1 until something invalidates it.
  f.port.Put32(0x1C, 11);
  f.port.Put32(0x20, 12);
  EXPECT_EQ(m.GetInteger("Payload"), 1) << "cached";
  // Derived names only Payload as its invalidator, so it returns 12 only if the invalidation
  // travels on from Payload after Width changes.
  m.SetInteger("Width", 8);
  EXPECT_EQ(m.GetInteger("Payload"), 11);
  EXPECT_EQ(m.GetInteger("Derived"), 12);
  // The earlier set left 8 in the write-through register. Invalidating Width, which merely
  // forwards to it, has to drop the cached bytes of Through as well.
  f.port.Put32(0x10, 99);
  EXPECT_EQ(m.GetInteger("Width"), 8);
  m.Invalidate("Width");
  EXPECT_EQ(m.GetInteger("Width"), 99);
}

// Invalidation works on register contents, not just on the node that names the invalidator. Low
// and High are two nodes over the same four bytes, and only High names Trigger.
TEST(FeatureMap, AnInvalidationReachesEveryViewOfTheSameBytes) {
  Fixture f(R"(
    <MaskedIntReg Name="Low"><Address>0x40</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort>
      <LSB>31</LSB><MSB>24</MSB><Endianess>BigEndian</Endianess></MaskedIntReg>
    <MaskedIntReg Name="High"><Address>0x40</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort>
      <LSB>7</LSB><MSB>0</MSB><Endianess>BigEndian</Endianess><pInvalidator>Trigger</pInvalidator></MaskedIntReg>
    <Integer Name="Trigger"><Value>0</Value></Integer>
    <Integer Name="Front"><pValue>Plain</pValue><pInvalidator>Trigger</pInvalidator></Integer>
    <IntReg Name="Plain"><Address>0x50</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort>
      <Endianess>BigEndian</Endianess></IntReg>
  )");
  auto& m = *f.map;
  // In big-endian bit numbering Low, bits 24 to 31, is the last byte, 0x02, and High, bits 0 to 7,
  // is the first byte, 0x01.
  f.port.Put32(0x40, 0x01000002);
  EXPECT_EQ(m.GetInteger("Low"), 2);
  EXPECT_EQ(m.GetInteger("High"), 1);
  f.port.Put32(0x40, 0x03000004);
  m.SetInteger("Trigger", 1);
  EXPECT_EQ(m.GetInteger("High"), 3) << "not the stale bytes its sibling still held";
  EXPECT_EQ(m.GetInteger("Low"), 4);
  // An invalidated value node drops the register its value comes from.
  EXPECT_EQ(m.GetInteger("Front"), 0);
  f.port.Put32(0x50, 5);
  // Plain names no invalidator itself. Its cached 0 goes only because Front, which does name
  // Trigger, passes the invalidation on to the register behind it.
  m.SetInteger("Trigger", 2);
  EXPECT_EQ(m.GetInteger("Front"), 5);
}

// These descriptions build without an error; their faults appear only when the node is used. That
// lets a map with broken nodes serve the intact ones.
TEST(FeatureMap, CyclesAndBrokenReferencesFailWithTheirNode) {
  Fixture f(R"(
    <Integer Name="A"><pValue>B</pValue></Integer>
    <Integer Name="B"><pValue>A</pValue></Integer>
    <IntSwissKnife Name="Self"><pVariable Name="S">Self</pVariable><Formula>S + 1</Formula></IntSwissKnife>
    <IntSwissKnife Name="Div"><pVariable Name="Z">Zero</pVariable><Formula>10 / Z</Formula></IntSwissKnife>
    <Integer Name="Zero"><Value>0</Value></Integer>
    <IntSwissKnife Name="Bad"><Formula>1 +</Formula></IntSwissKnife>
    <SwissKnife Name="Loop"><Expression Name="P">Q</Expression><Expression Name="Q">P</Expression><Formula>P</Formula></SwissKnife>
    <SwissKnife Name="BadPart"><Expression Name="P">2 *</Expression><Formula>P + 1</Formula></SwissKnife>
    <IntReg Name="NoPort"><Address>0</Address><Length>4</Length></IntReg>
    <IntReg Name="Long"><Address>0</Address><Length>9</Length><pPort>Device</pPort></IntReg>
  )");
  auto& m = *f.map;
  ExpectThrowContaining<GenICam::LogicalErrorException>([&] { m.GetInteger("A"); }, "cycle");
  // Writing follows the same pValue chain from A to B and back, so it needs the cycle check just
  // as reading does.
  ExpectThrowContaining<GenICam::LogicalErrorException>([&] { m.SetInteger("A", 1); }, "cycle");
  ExpectThrowContaining<GenICam::LogicalErrorException>([&] { m.GetInteger("Self"); }, "cycle");
  ExpectThrowContaining<GenICam::LogicalErrorException>([&] { m.GetInteger("Div"); }, "division by zero");
  ExpectThrowContaining<GenICam::LogicalErrorException>([&] { m.GetInteger("Bad"); }, "Bad");
  ExpectThrowContaining<GenICam::LogicalErrorException>([&] { m.GetFloat("Loop"); }, "cycle");
  // The message quotes the text of the faulty Expression, which tells it apart from the Formula
  // that uses it.
  ExpectThrowContaining<GenICam::LogicalErrorException>([&] { m.GetFloat("BadPart"); }, "2 *");
  ExpectThrowContaining<GenICam::LogicalErrorException>([&] { m.GetInteger("NoPort"); }, "no pPort");
  ExpectThrowContaining<GenICam::LogicalErrorException>([&] { m.GetInteger("Long"); }, "at most 8");
  // Describe does not throw for a broken node. It reports the mode as NA and puts the reason into
  // RangeError, so a listing of features can go on past it.
  EXPECT_EQ(m.Describe("A").AccessMode, EAccessMode::NA);
  EXPECT_NE(m.Describe("A").RangeError.find("cycle"), std::string::npos);
  // The map still works after all that.
  EXPECT_EQ(m.GetInteger("Zero"), 0);
}

// The counterpart to errors on use: duplicate or missing names, dangling references and malformed
// numbers already stop FromBody with a RuntimeException.
TEST(FeatureMap, DescriptionsThatCannotBuild) {
  // body is the faulty description, and error is a part of the message that identifies the
  // culprit.
  struct Case {
    const char* body;
    const char* error;
  };
  const Case cases[] = {
      {"<Integer><Value>1</Value></Integer>", "without a Name"},
      {"<Integer Name=\"X\"><Value>1</Value></Integer><Float Name=\"X\"><Value>1</Value></Float>", "defined twice"},
      {"<Integer Name=\"X\"><pValue>Missing</pValue></Integer>", "Missing, which is no node"},
      {"<Enumeration Name=\"E\"><EnumEntry Name=\"A\"><Value>1</Value><pIsAvailable>Gone</pIsAvailable></EnumEntry>"
       "<Value>1</Value></Enumeration>", "Gone"},
      {"<StructReg Comment=\"s\"><Address>0</Address><Length>4</Length><pPort>Device</pPort>"
       "<StructEntry Name=\"A\"><Bit>0</Bit><pInvalidator>Nowhere</pInvalidator></StructEntry></StructReg>", "of A names Nowhere"},
      {"<IntReg Name=\"R\"><Address>zero</Address><Length>4</Length></IntReg>", "not an integer"},
      {"<Integer Name=\"I\"><pIndex>I</pIndex><ValueIndexed>1</ValueIndexed></Integer>", "Index"},
  };
  for (const Case& c : cases) {
    ExpectThrowContaining<GenICam::RuntimeException>([&] { FromBody(c.body); }, c.error);
  }
  // References inside vendor extensions are the vendor's.
  EXPECT_NO_THROW(FromBody("<Integer Name=\"X\"><Value>1</Value><Extension><pThing>Nobody</pThing></Extension></Integer>"));
}

// Built without Fixture because the first step needs a map that has no port yet.
TEST(FeatureMap, PortsMustBeAttachedAgainAfterAReset) {
  MapPtr map = FromBody(R"(<IntReg Name="R"><Address>0x10</Address><Length>4</Length><AccessMode>RW</AccessMode>
      <pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>)");
  ExpectThrowContaining<GenICam::AccessException>([&] { map->GetInteger("R"); }, "not attached");
  CMemoryPort first, second;
  first.Put32(0x10, 1);
  second.Put32(0x10, 2);
  // Connect reports a wrong node or a null port through its return value instead of throwing, so
  // callers have to check it.
  EXPECT_FALSE(map->Connect(&first, "R")) << "only a Port node takes a port";
  EXPECT_FALSE(map->Connect(nullptr, "Device"));
  ASSERT_TRUE(map->Connect(&first, "Device"));
  EXPECT_EQ(map->GetInteger("R"), 1);
  map->DisconnectPorts();
  EXPECT_EQ(map->GetPort("Device"), nullptr);
  // R was read successfully before, yet the get must fail now instead of answering from the cache.
  // The message differs from the one for a port that was never attached.
  ExpectThrowContaining<GenICam::AccessException>([&] { map->GetInteger("R"); }, "again after a port reset");
  // The two ports hold different values at the same address, so a result of 1 would reveal a value
  // left over from the first.
  ASSERT_TRUE(map->Connect(&second, "Device"));
  EXPECT_EQ(map->GetInteger("R"), 2) << "nothing cached from the first port";
}

// Image lists Root again, which makes the category graph a loop, and TriggerMode is listed before
// its selector. Both are deliberate traps for walking the tree and for ordering the streamable
// features.
TEST(FeatureMap, CategoriesSelectorsAndStreamableOrder) {
  Fixture f(R"(
    <Category Name="Root"><pFeature>Image</pFeature><pFeature>Trigger</pFeature></Category>
    <Category Name="Image"><pFeature>Width</pFeature><pFeature>Root</pFeature></Category>
    <Category Name="Trigger"><pFeature>TriggerMode</pFeature><pFeature>TriggerSelector</pFeature></Category>
    <Integer Name="Width"><Value>8</Value><Streamable>Yes</Streamable></Integer>
    <Enumeration Name="TriggerSelector"><EnumEntry Name="FrameStart"><Value>0</Value></EnumEntry>
      <EnumEntry Name="LineStart"><Value>1</Value></EnumEntry><Value>0</Value>
      <pSelected>TriggerMode</pSelected><Streamable>Yes</Streamable></Enumeration>
    <Enumeration Name="TriggerMode"><EnumEntry Name="Off"><Value>0</Value></EnumEntry>
      <EnumEntry Name="On"><Value>1</Value></EnumEntry>
      <pValue>ModeValue</pValue><Streamable>Yes</Streamable></Enumeration>
    <Integer Name="ModeValue"><pIndex>TriggerSelector</pIndex><pValueIndexed Index="0">M0</pValueIndexed>
      <pValueIndexed Index="1">M1</pValueIndexed></Integer>
    <Integer Name="M0"><Value>0</Value></Integer>
    <Integer Name="M1"><Value>1</Value></Integer>
    <Integer Name="Hidden"><Value>1</Value><Streamable>Yes</Streamable></Integer>
  )");
  auto& m = *f.map;
  EXPECT_EQ(m.GetRootCategory(), "Root");
  // The names come depth first in the order of the pFeature elements. Root appears once despite
  // the loop, and nodes that no category lists, such as Hidden and M0, are absent.
  EXPECT_EQ(m.GetFeatureNames(), (GenICam::gcstring_vector{"Root", "Image", "Width", "Trigger", "TriggerMode", "TriggerSelector"}));
  const GenApi::SCategoryNode tree = m.GetCategoryTree();
  // The sizes are asserted, not just expected, because the next lines index into the vectors.
  ASSERT_EQ(tree.Children.size(), 2u);
  ASSERT_EQ(tree.Children[0].Children.size(), 2u);
  EXPECT_EQ(tree.Children[0].Children[1].Name, "Root");
  EXPECT_TRUE(tree.Children[0].Children[1].Children.empty()) << "the loop back to Root is cut";
  EXPECT_EQ(m.Describe("Trigger").Children, (GenICam::gcstring_vector{"TriggerMode", "TriggerSelector"}));

  // The selector picks the register behind TriggerMode.
  EXPECT_EQ(m.GetEnumeration("TriggerMode"), "Off");
  // TriggerMode itself is never written. Changing the selector makes ModeValue read M1 instead of
  // M0, so the value goes from 0 to 1 and the entry from Off to On.
  m.SetEnumeration("TriggerSelector", "LineStart");
  EXPECT_EQ(m.GetEnumeration("TriggerMode"), "On");
  EXPECT_EQ(m.Describe("TriggerSelector").Selected, (GenICam::gcstring_vector{"TriggerMode"}));
  // The description states the relation only on the selector, through pSelected; the opposite
  // direction is derived from it.
  EXPECT_EQ(m.Describe("TriggerMode").Selecting, (GenICam::gcstring_vector{"TriggerSelector"}));

  const std::vector<GenApi::SStreamableFeature> streamable = m.GetStreamableFeatures();
  // The count covers the four nodes marked Streamable. ModeValue, M0 and M1 take part in the value
  // of TriggerMode but carry no mark of their own.
  ASSERT_EQ(streamable.size(), 4u);
  EXPECT_EQ(streamable[0].Name, "Width");
  EXPECT_EQ(streamable[1].Name, "TriggerSelector") << "a selector comes before what it selects";
  EXPECT_EQ(streamable[2].Name, "TriggerMode");
  EXPECT_EQ(streamable[2].Selectors, (GenICam::gcstring_vector{"TriggerSelector"}));
  EXPECT_EQ(streamable[3].Name, "Hidden") << "features outside the tree come last";
}

// GetRegisterLocation may use constants and formulas to find an address, but must not read a
// register for it.
TEST(FeatureMap, RegisterLocationsResolveWithoutTheCamera) {
  MapPtr map = FromBody(R"(
    <Port Name="Chunk"/>
    <Integer Name="Base"><Value>0x200</Value></Integer>
    <IntReg Name="Plain"><Address>0x10</Address><pAddress>Base</pAddress><Length>4</Length><pPort>Device</pPort></IntReg>
    <IntReg Name="Indexed"><Address>0x0</Address><pIndex Offset="4">Base</pIndex><Length>4</Length><pPort>Device</pPort></IntReg>
    <IntReg Name="Live"><Address>0x0</Address><Length>4</Length><pPort>Device</pPort></IntReg>
    <IntReg Name="Floating"><pAddress>Live</pAddress><Length>4</Length><pPort>Device</pPort></IntReg>
    <IntReg Name="Formula"><IntSwissKnife><pVariable Name="B">Base</pVariable><Formula>B * 2</Formula></IntSwissKnife>
      <Length>2</Length><pPort>Device</pPort></IntReg>
    <IntReg Name="OnChunk"><Address>0x10</Address><Length>4</Length><pPort>Chunk</pPort></IntReg>
  )");
  CMemoryPort port;
  ASSERT_TRUE(map->Connect(&port, "Device"));
  // A row gives the node and its expected location; a zero length marks the rows that must fail.
  struct Case {
    const char* node;
    int64_t address, length;  // length 0: an AccessException naming the node
  };
  // Address parts add up: Plain is 0x10 + 0x200 = 0x210. Indexed multiplies the index by its
  // offset, 0x200 * 4 = 0x800, and Formula gives 0x200 * 2 = 0x400. Floating takes its address
  // from the register Live, OnChunk sits on a port left unattached, Base is no register, and
  // Nothing does not exist.
  const Case cases[] = {{"Plain", 0x210, 4},  {"Indexed", 0x800, 4}, {"Formula", 0x400, 2},
                        {"Floating", 0, 0},   {"OnChunk", 0, 0},     {"Base", 0, 0}, {"Nothing", 0, 0}};
  for (const Case& c : cases) {
    // Starting at -1, which no row expects, exposes an output that was not filled in.
    int64_t address = -1, length = -1;
    if (c.length == 0) {
      ExpectThrowContaining<GenICam::AccessException>([&] { map->GetRegisterLocation(c.node, &address, &length); }, c.node);
      continue;
    }
    map->GetRegisterLocation(c.node, &address, &length);
    EXPECT_EQ(address, c.address) << c.node;
    EXPECT_EQ(length, c.length) << c.node;
  }
  EXPECT_EQ(port.reads, 0) << "resolving never reads the camera";
}

// Two threads write Width while two read and clear the cache. Payload names Width as its
// invalidator, so the writers also disturb a register that only the readers use.
TEST(FeatureMap, ThreadsShareOneMap) {
  Fixture f(R"(
    <Integer Name="Width"><pValue>WidthReg</pValue></Integer>
    <IntReg Name="WidthReg"><Address>0x100</Address><Length>4</Length><AccessMode>RW</AccessMode>
      <pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>
    <IntReg Name="Payload"><Address>0x104</Address><Length>4</Length><AccessMode>RO</AccessMode>
      <pPort>Device</pPort><pInvalidator>Width</pInvalidator></IntReg>
  )");
  // Atomic because several threads may set it at the same time.
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value since the loop goes on changing it while the threads run; the rest is
    // shared by reference and outlives them because of the join below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        try {
          if (t % 2) f.map->SetInteger("Width", i);
          else {
            f.map->GetInteger("Width");
            f.map->GetInteger("Payload");
            f.map->InvalidateAll();
          }
        } catch (...) {
          // An exception that leaves a thread function ends the whole process, so it is caught
          // here and reported after the join.
          failed = true;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(failed);
  // Both writers finish with 499, so whichever set comes last overall, the register holds 499.
  EXPECT_EQ(f.map->GetInteger("Width"), 499);
}
