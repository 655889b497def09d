// What a description may say and how the map takes what real files say outside the rules: each
// rule over small description fragments.
#include <gtest/gtest.h>

#include <string>

#include "GenApi/FeatureFixture.h"

using namespace feature_test;
using GenApi::EAccessMode;

namespace {

// The port is declared before the map, so it is built first and destroyed last: the map never
// outlives the port it was connected to. Swapping the two members would reverse that.
struct Fixture {
  explicit Fixture(const std::string& body) : map(FromBody(body)) { EXPECT_TRUE(map->Connect(&port, "Device")); }
  CMemoryPort port;
  MapPtr map;
};

// Builds a map and drops it at once, so it shows what loading alone refuses, with no port
// connected. RuntimeException has to be caught before its base GenericException, otherwise every
// refusal would come back marked as the wrong exception. A body that loads gives "loaded", which
// callers compare against or which fails their search for a message.
std::string Refusal(const std::string& body) {
  try {
    FromBody(body);
  } catch (const GenICam::RuntimeException& e) {
    return e.GetDescription();
  } catch (const GenICam::GenericException& e) {
    return std::string("wrong exception: ") + e.what();
  }
  return "loaded";
}

std::string IntReg(const std::string& name, const std::string& extra) {
  return "<IntReg Name=\"" + name + "\"><Address>0x10</Address><Length>4</Length><pPort>Device</pPort>" + extra +
         "</IntReg>";
}

// Unlike Refusal, this takes any GenICam exception and is meant for calls on a map already built.
// When nothing is thrown, the returned text matches no expected message, so the caller's search
// fails and prints it.
template <typename F>
std::string FailureOf(F f) {
  try {
    f();
  } catch (const GenICam::GenericException& e) {
    return e.GetDescription();
  }
  return "no exception";
}

}  // namespace

TEST(DescriptionRules, AccessModesNeverGrantMoreThanTheFileGives) {
  MapPtr map = FromBody(IntReg("R", "<AccessMode>R</AccessMode>") + IntReg("W", "<AccessMode>WO</AccessMode>") +
                        "<Integer Name=\"I\"><Value>1</Value><ImposedAccessMode>R</ImposedAccessMode></Integer>");
  CMemoryPort port;
  ASSERT_TRUE(map->Connect(&port, "Device"));
  EXPECT_EQ(map->GetAccessMode("R"), EAccessMode::RO);
  EXPECT_EQ(map->GetAccessMode("I"), EAccessMode::RO);
  EXPECT_EQ(map->GetAccessMode("W"), EAccessMode::WO);
  // The refusal has to come before any port traffic; the write count below would show a write sent
  // first and rejected afterwards.
  EXPECT_THROW(map->SetInteger("R", 1), GenICam::AccessException);
  EXPECT_EQ(port.writes, 0);
  const GenICam::gcstring_vector warnings = map->GetLoadWarnings();
  // Two warnings for three nodes: WO is a proper mode and loads silently, while each "R" is
  // reported, in file order.
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_NE(warnings[0].find("<AccessMode> of R is \"R\", read as RO"), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[0].find("test.xml: line 3"), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[1].find("<ImposedAccessMode> of I"), std::string::npos) << warnings[1];

  // Only the short form "R" is tolerated. "W", another letter case, a long form and an empty
  // element each refuse the whole file instead of falling back to some default mode.
  for (const char* mode : {"W", "rw", "ReadWrite", ""}) {
    const std::string why = Refusal(IntReg("X", std::string("<AccessMode>") + mode + "</AccessMode>"));
    EXPECT_NE(why.find("<AccessMode> of X is \"" + std::string(mode) + "\", none of RO, WO, RW"), std::string::npos)
        << mode << ": " << why;
  }
}

TEST(DescriptionRules, ACategoryEntryNamingNoNodeIsLeftOut) {
  MapPtr map = FromBody(R"(<Category Name="Root"><pFeature>Image</pFeature></Category>
    <Category Name="Image"><pFeature>Width</pFeature><pFeature>SensorWidth</pFeature><pFeature>Height</pFeature></Category>
    <Integer Name="Width"><Value>8</Value></Integer><Integer Name="Height"><Value>6</Value></Integer>)");
  // The missing SensorWidth leaves no gap, and its neighbours keep the order of the file.
  EXPECT_EQ(map->Describe("Image").Children, (GenICam::gcstring_vector{"Width", "Height"}));
  EXPECT_EQ(map->GetFeatureNames(), (GenICam::gcstring_vector{"Root", "Image", "Width", "Height"}));
  ASSERT_EQ(map->GetCategoryTree("Image").Children.size(), 2u);
  const GenICam::gcstring_vector warnings = map->GetLoadWarnings();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("<pFeature> of Image names SensorWidth, which is no node of the description"),
            std::string::npos)
      << warnings[0];
  // A reference that carries a value or an address still refuses the file.
  for (const char* body : {"<Integer Name=\"X\"><pValue>Gone</pValue></Integer>",
                           "<IntReg Name=\"X\"><pAddress>Gone</pAddress><Length>4</Length><pPort>Device</pPort></IntReg>",
                           "<Integer Name=\"X\"><pIndex>Gone</pIndex><ValueIndexed Index=\"0\">1</ValueIndexed></Integer>",
                           "<Integer Name=\"X\"><Value>1</Value><pIsAvailable>Gone</pIsAvailable></Integer>"})
    EXPECT_NE(Refusal(body).find("Gone, which is no node"), std::string::npos) << body;
}

TEST(DescriptionRules, NodeNamesAreLettersDigitsAndUnderscores) {
  // Character references keep tabs and line breaks that plain attribute text would turn into blanks.
  for (const char* name : {"Gain&#9;0", "Gain&#10;Width&#9;1", "Gain 2", "Gain-2", "Gain.2", "G&#228;in", "#Gain"}) {
    const std::string why = Refusal(std::string("<Integer Name=\"") + name + "\"><Value>1</Value></Integer>");
    EXPECT_NE(why.find("holds characters other than letters, digits and '_'"), std::string::npos)
        << name << ": " << why;
    // The first name decodes to one holding a real tab, so a message quoting it unescaped would be
    // caught here.
    EXPECT_EQ(why.find('\t'), std::string::npos) << "the message shows the name, not its raw bytes";
  }
  // Entries that real files name with a leading digit load.
  MapPtr map = FromBody(R"(<Enumeration Name="Depth_2"><EnumEntry Name="12bit"><Value>12</Value></EnumEntry>
    <Value>12</Value></Enumeration>)");
  // The value 12 selects the entry, and its name comes back as written, leading digit included.
  EXPECT_EQ(map->GetEnumeration("Depth_2"), "12bit");
  // Entry names are held to the same character rule as node names; here the reference decodes to a
  // line break.
  const std::string entry = Refusal(R"(<Enumeration Name="E"><EnumEntry Name="On&#10;Gain"><Value>1</Value></EnumEntry>
    <Value>1</Value></Enumeration>)");
  EXPECT_NE(entry.find("holds characters other than"), std::string::npos) << entry;
}

TEST(DescriptionRules, MaskedBitsOutsideTheRegisterAreRefused) {
  struct Case {
    const char* bits;
    const char* error;  // null: loads
  };
  // A 4-byte register has bits 0 to 31, so 31 loads and 32 is the first refused. Negative numbers
  // and 64 are refused as bit numbers in themselves, with a message of their own. Where both ends
  // are bad, as in 40 and 36, the LSB is the one reported. LSB 7 with MSB 0 loads because the
  // register is big-endian, where the LSB may carry the higher number.
  const Case cases[] = {
      {"<Bit>-1</Bit>", "<Bit> of M is -1, no bit of a register"},
      {"<LSB>-1</LSB><MSB>-5</MSB>", "<LSB> of M is -1"},
      {"<LSB>0</LSB><MSB>64</MSB>", "<MSB> of M is 64"},
      {"<Bit>32</Bit>", "bit 32 of M lies outside its 4-byte register"},
      {"<LSB>40</LSB><MSB>36</MSB>", "bit 40 of M lies outside"},
      {"<Bit>31</Bit>", nullptr},
      {"<LSB>7</LSB><MSB>0</MSB>", nullptr},
  };
  for (const Case& c : cases) {
    const std::string why =
        Refusal(std::string("<MaskedIntReg Name=\"M\"><Address>0</Address><Length>4</Length><pPort>Device</pPort>"
                            "<Endianess>BigEndian</Endianess>") +
                c.bits + "</MaskedIntReg>");
    // A null error demands exactly "loaded", so a refusal with any wording fails the case.
    if (c.error) EXPECT_NE(why.find(c.error), std::string::npos) << c.bits << ": " << why;
    else EXPECT_EQ(why, "loaded") << c.bits;
  }
  // A StructEntry is held to its StructReg's length.
  const std::string entry = Refusal(R"(<StructReg Comment="s"><Address>0</Address><Length>2</Length>
    <pPort>Device</pPort><StructEntry Name="S"><Bit>16</Bit></StructEntry></StructReg>)");
  EXPECT_NE(entry.find("bit 16 of S lies outside its 2-byte register"), std::string::npos) << entry;
}

TEST(DescriptionRules, CyclesAreToldApartFromDeepChainsAndEveryWalkEnds) {
  // C0 to C199 each point to the next and C200 holds 7. Reading C100 takes 100 steps to reach the
  // value; reading C0 would take 200, past the limit of 128.
  std::string chain;
  for (int i = 0; i < 200; ++i)
    chain += "<Integer Name=\"C" + std::to_string(i) + "\"><pValue>C" + std::to_string(i + 1) + "</pValue></Integer>";
  chain += "<Integer Name=\"C200\"><Value>7</Value></Integer>";
  Fixture f(chain + R"(
    <Integer Name="A"><pValue>B</pValue></Integer>
    <Integer Name="B"><pValue>A</pValue></Integer>
    <Converter Name="Conv"><pValue>Conv</pValue><FormulaTo>FROM</FormulaTo><FormulaFrom>TO</FormulaFrom></Converter>
    <Float Name="FA"><pValue>FB</pValue></Float>
    <Float Name="FB"><pValue>FA</pValue></Float>
    <Command Name="Go"><pValue>A</pValue><CommandValue>1</CommandValue></Command>
    <Integer Name="Free"><Value>3</Value><pInvalidator>A</pInvalidator><pInvalidator>Conv</pInvalidator></Integer>
    <Integer Name="Back"><Value>4</Value><pInvalidator>Free</pInvalidator></Integer>
    <Integer Name="Forth"><Value>5</Value><pInvalidator>Back</pInvalidator></Integer>
  )");
  auto& m = *f.map;
  EXPECT_EQ(m.GetInteger("C100"), 7) << "100 levels are fine";
  const std::string deep = FailureOf([&] { m.GetInteger("C0"); });
  EXPECT_NE(deep.find("nested deeper than 128 levels"), std::string::npos) << deep;
  EXPECT_NE(deep.find("not a cycle"), std::string::npos) << deep;
  // Either starting point is accepted, since both texts describe the same loop.
  const std::string cycle = FailureOf([&] { m.GetInteger("A"); });
  EXPECT_TRUE(cycle.find("cycle: A -> B -> A") != std::string::npos ||
              cycle.find("cycle: B -> A -> B") != std::string::npos)
      << cycle;
  EXPECT_NE(FailureOf([&] { m.GetFloat("Conv"); }).find("cycle: Conv -> Conv"), std::string::npos);
  // Go has no loop of its own; it fails because its pValue leads into the one between A and B.
  EXPECT_NE(FailureOf([&] { m.IsDone("Go"); }).find("cycle"), std::string::npos);
  // Invalidation, ranges and descriptions over the loops end.
  for (const char* name : {"A", "B", "Conv", "FA", "Free", "Back", "Forth", "C0"}) {
    SCOPED_TRACE(name);
    // Invalidating A also concerns Free, which names A as an invalidator, then Back through Free
    // and Forth through Back, so this walk crosses both the value loop and the invalidator links.
    EXPECT_NO_THROW(m.Invalidate(name));
    const GenApi::SFeatureInfo info = m.Describe(name);
    EXPECT_EQ(info.Name, name);
  }
  m.InvalidateAll();
  // Describe does not throw on a loop: the failure to work out the range is handed back as text in
  // RangeError, so one broken node does not stop a listing of the others.
  EXPECT_NE(m.Describe("FA").RangeError.find("cycle"), std::string::npos);
  // Invalidators naming each other are normal: writes go through.
  m.SetInteger("Free", 8);
  m.SetInteger("Back", 9);
  // 8 + 9 + 5: the two writes are kept, and Forth, invalidated by the write to Back, still has its
  // own value of 5.
  EXPECT_EQ(m.GetInteger("Free") + m.GetInteger("Back") + m.GetInteger("Forth"), 22);
}
