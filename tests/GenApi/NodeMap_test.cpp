/*
 * Loads XML camera descriptions from scratch files and checks the node map built from them: its
 * nodes and values, the register locations it resolves, and how a port is attached. The usual path
 * is WriteFile, LoadXMLFromFile on an empty CNodeMapRef, then GetNodeMap or Connect; Connect
 * before a load throws, and so does a second load without a Release between them. Refused
 * descriptions must throw with a text that names the reason and leave the reference empty. Further
 * tests count live maps to pin down shared ownership, and build maps straight from the factory,
 * where the caller destroys them. The helpers at the top produce descriptions of an exact byte
 * size for the tests around the 16 MiB limit.
 */
#include "GenICam/GenApi/NodeMap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GenApi/Scratch.h"
#include "GenICam/GenApi/FeatureMap.h"
#include "GenICam/GenApi/NodeMapImpl.h"
#include "Options.h"

using namespace nodemap_test;
using GenApi::CNodeMapRef;
using GenICam::GenericException;

namespace {

// Only its address matters: attaching never moves bytes.
class CIdlePort : public GenApi::IPort {
 public:
  // Both overrides report a failure but return normally, so the test runs on and shows its other
  // results as well.
  void Read(void*, int64_t, int64_t) override { ADD_FAILURE() << "attach read the port"; }
  void Write(const void*, int64_t, int64_t) override { ADD_FAILURE() << "attach wrote the port"; }
};

// The nodes cover the ways to state a location: a plain Address, Address plus pAddress, pLength,
// and pIndex with an Offset. Floating and NoLength are there to fail. Base and Len are constants
// inside a Group, while Live leads through pValue to a register.
const char kSmallXml[] = R"(<?xml version="1.0" encoding="utf-8"?>
<!-- a small camera -->
<RegisterDescription ModelName="Tiny" VendorName="Brindle" xmlns="http://www.genicam.org/GenApi/Version_1_1">
  <Category Name="Root" NameSpace="Standard">
    <pFeature>Width</pFeature>
    <pFeature>Gain</pFeature>
  </Category>
  <Integer Name="Width">
    <ToolTip>Image width &amp; more</ToolTip>
    <pValue>WidthReg</pValue>
  </Integer>
  <IntReg Name="WidthReg">
    <Address>0x10000</Address>
    <Length>4</Length>
    <AccessMode>RW</AccessMode>
    <pPort>Device</pPort>
    <Endianess>BigEndian</Endianess>
  </IntReg>
  <Group Comment="offsets">
    <Integer Name="Base"><Value>0x200</Value></Integer>
    <Integer Name="Len"><Value>64</Value></Integer>
    <Integer Name="Live"><pValue>WidthReg</pValue></Integer>
  </Group>
  <StringReg Name="Label">
    <Address>0x10</Address>
    <pAddress>Base</pAddress>
    <pLength>Len</pLength>
    <AccessMode>RO</AccessMode>
    <pPort>Device</pPort>
  </StringReg>
  <IntReg Name="Indexed"><Address>0x0</Address><pIndex Offset="4">Base</pIndex><Length>4</Length><pPort>Device</pPort></IntReg>
  <IntReg Name="Floating"><pAddress>Live</pAddress><Length>4</Length><pPort>Device</pPort></IntReg>
  <IntReg Name="NoLength"><Address>0x0</Address><pPort>Device</pPort></IntReg>
  <Enumeration Name="Gain">
    <EnumEntry Name="Low"><Value>0</Value></EnumEntry>
    <EnumEntry Name="High"><Value>1</Value></EnumEntry>
    <pValue>WidthReg</pValue>
  </Enumeration>
  <Port Name="Device"><![CDATA[ ]]></Port>
</RegisterDescription>
)";

// A description with a Port named Device and a few nodes, padded with blank lines to exactly size
// bytes (in runs between elements: a parser may limit a single text run).
std::string PaddedDescription(size_t size) {
  std::string xml = "<RegisterDescription><Port Name=\"Device\"/><Integer Name=\"A\"><Value>1</Value></Integer>\n";
  const std::string end = "</RegisterDescription>\n";
  const std::string separator = "<!---->";
  for (;;) {
    // The size asked for must hold at least the opening text and the end tag, because this
    // unsigned subtraction would otherwise wrap to a huge count.
    const size_t left = size - xml.size() - end.size();
    // The separator is part of the bound so that a further round always fits: with more than 65543
    // bytes left, a full run of 65536 and the 7 byte separator still leave a positive remainder.
    // The last run fills what is left, so the total comes out exact.
    if (left <= 65536 + separator.size()) {
      xml.append(left, '\n');
      break;
    }
    xml.append(65536, '\n');
    xml += separator;
  }
  return xml + end;
}

// A description with a Port named Device and many small nodes, padded to exactly size bytes.
// size bytes, nearly all of them one ToolTip's text (as a CDATA section) or one attribute's value.
std::string OneLargeText(size_t size, bool attribute) {
  const std::string head = attribute ? "<RegisterDescription><Port Name=\"Device\"/><Integer Name=\"A\" Comment=\""
                                     : "<RegisterDescription><Port Name=\"Device\"/><Integer Name=\"A\"><ToolTip><![CDATA[";
  const std::string end = attribute ? "\"><Value>1</Value></Integer></RegisterDescription>\n"
                                    : "]]></ToolTip><Value>1</Value></Integer></RegisterDescription>\n";
  // The filler takes what head and end leave over, so size must be at least their sum.
  return head + std::string(size - head.size() - end.size(), 'x') + end;
}

std::string DescriptionOfSize(size_t size) {
  std::string xml = "<RegisterDescription><Port Name=\"Device\"/>\n";
  const std::string end = "</RegisterDescription>\n";
  // The spare 100 bytes keep the padding below from going negative. An element with a five-digit i
  // and a five-digit address takes 97 bytes, so one more still fits whenever the loop goes on.
  // Longer numbers, or more text in the element, need a larger margin.
  for (int i = 0; xml.size() + end.size() + 100 < size; ++i)
    xml += "<IntReg Name=\"R" + std::to_string(i) + "\"><Address>0x" + std::to_string(1000 + i) +
           "</Address><Length>4</Length><pPort>Device</pPort></IntReg>\n";
  xml += std::string(size - xml.size() - end.size(), ' ');
  return xml + end;
}

}  // namespace

TEST(NodeMap, SmallDescriptionLoadsAndAttachesUnderDevice) {
  // Cache paths are written the Windows way, with backslashes.
  std::string path = WriteFile(ScratchDir(), "small.xml", kSmallXml);
  for (char& ch : path)
    if (ch == '/') ch = '\\';
  CNodeMapRef ref;
  ref.LoadXMLFromFile(path);
  ASSERT_TRUE(ref.IsValid());
  GenApi::INodeMap* map = ref.GetNodeMap();
  // This is the name the reference was constructed with, by default "Device"; it is not taken from
  // the Port node in the file.
  EXPECT_EQ(map->GetDeviceName(), "Device");
  // The twelve are Root, Width, WidthReg, Base, Len, Live, Label, Indexed, Floating, NoLength,
  // Gain and Device. Nodes inside the Group count like those outside it.
  EXPECT_EQ(map->GetNumNodes(), 12u);  // Group is no node; EnumEntry belongs to its Enumeration

  CIdlePort port;
  // The refused calls come before the accepted one, so the null from GetPort below proves that
  // none of them left a port behind.
  EXPECT_FALSE(ref.Connect(&port, "Width")) << "only a Port node takes a port";
  EXPECT_FALSE(ref.Connect(&port, "device")) << "names are case-sensitive";
  EXPECT_FALSE(ref.Connect(nullptr, "Device"));
  EXPECT_EQ(map->GetPort("Device"), nullptr);
  EXPECT_TRUE(ref.Connect(&port, "Device"));
  EXPECT_EQ(map->GetPort("Device"), &port);

  const GenApi::SNode* width = map->GetNode("Width");
  ASSERT_NE(width, nullptr);
  EXPECT_EQ(width->Type, "Integer");
  // GetValue returns null for a key the node lacks, hence the check before the pointer is
  // followed.
  ASSERT_NE(width->GetValue("ToolTip"), nullptr);
  EXPECT_EQ(*width->GetValue("ToolTip"), "Image width & more");
  EXPECT_EQ(*width->GetValue("pValue"), "WidthReg");
  const GenApi::SNode* reg = map->GetNode("WidthReg");
  ASSERT_NE(reg, nullptr);
  EXPECT_EQ(*reg->GetValue("AccessMode"), "RW");
  // WidthReg has no Value child, and that must show as null rather than as an empty text.
  EXPECT_EQ(reg->GetValue("Value"), nullptr);
  const GenApi::SNode* gain = map->GetNode("Gain");
  ASSERT_NE(gain, nullptr);
  // Two EnumEntry values and the pValue, in document order. An entry is kept as its Name alone:
  // the Value elements inside the entries would otherwise raise the count to 5.
  ASSERT_EQ(gain->Values.size(), 3u);
  EXPECT_EQ(gain->Values[0].first, "EnumEntry");
  EXPECT_EQ(gain->Values[0].second, "Low");
  EXPECT_EQ(gain->Values[1].second, "High");
  const GenApi::SNode* root = map->GetNode("Root");
  ASSERT_NE(root, nullptr);
  // Just the two pFeature children count; the NameSpace attribute of the Category is not a value.
  ASSERT_EQ(root->Values.size(), 2u);
  EXPECT_EQ(root->Values[1].second, "Gain");
  EXPECT_EQ(map->GetNode("Low"), nullptr);
  EXPECT_EQ(map->GetNode("Nothing"), nullptr);
}

TEST(NodeMap, RegisterLocations) {
  const std::string path = WriteFile(ScratchDir(), "small.xml", kSmallXml);
  CNodeMapRef ref;
  ref.LoadXMLFromFile(path);
  GenApi::INodeMap* map = ref.GetNodeMap();
  struct Case {
    const char* node;
    int64_t address, length;  // length 0: expect an AccessException naming the node
  };
  // Label adds its Address 0x10 to the constant 0x200 of Base, giving 0x210, and takes its length
  // 64 from Len. Indexed is 0x0 + 0x200 * 4 = 0x800. Floating cannot be resolved because its
  // address depends on a register, and resolving must not need a port: none is attached here.
  const Case cases[] = {
      {"WidthReg", 0x10000, 4}, {"Label", 0x210, 64},  // Address + pAddress, pLength
      {"Width", 0, 0},                                 // not a register
      {"Nothing", 0, 0},      {"Indexed", 0x800, 4},   // pIndex on a constant: 0x200 * Offset 4
      {"Floating", 0, 0},                              // pAddress to a camera value
      {"NoLength", 0, 0},
  };
  for (const Case& c : cases) {
    // No case expects -1, so a call that returns without setting its outputs is caught.
    int64_t address = -1, length = -1;
    if (c.length == 0) {
      try {
        map->GetRegisterLocation(c.node, &address, &length);
        ADD_FAILURE() << c.node << " resolved";
      } catch (const GenICam::AccessException& e) {
        // The exception has to name the node that was asked for, since a caller may resolve many
        // in a row.
        EXPECT_NE(std::string(e.GetDescription()).find(c.node), std::string::npos) << e.GetDescription();
      }
      continue;
    }
    map->GetRegisterLocation(c.node, &address, &length);
    EXPECT_EQ(address, c.address) << c.node;
    EXPECT_EQ(length, c.length) << c.node;
  }
}

TEST(NodeMap, IntegerTexts) {
  struct Case {
    const char* text;
    bool ok;
    int64_t value;
  };
  // Blanks and line ends around the number are ignored, but not between digits. Hex texts fill all
  // 64 bits, so sixteen F digits are -1, and a seventeenth digit is refused. Decimal texts must
  // fit the signed range: 9223372036854775808 is refused although it would fit 64 unsigned bits,
  // while the same number with a minus is INT64_MIN.
  const Case cases[] = {
      {"0", true, 0},
      {" 42\n", true, 42},
      {"-7", true, -7},
      {"0x1F", true, 31},
      {"0XfFfF", true, 0xFFFF},
      {"0xFFFFFFFFFFFFFFFF", true, -1},
      {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN},
      {"9223372036854775808", false, 0},
      {"0x10000000000000000", false, 0},
      {"", false, 0},
      {"0x", false, 0},
      {"12abc", false, 0},
      {"1 2", false, 0},
  };
  for (const Case& c : cases) {
    // No accepted case has this value, so a success that leaves the output unset is noticed. After
    // a refusal the output is not looked at, and callers should not count on it.
    int64_t v = 12345;
    EXPECT_EQ(GenApi::ParseInteger(c.text, &v), c.ok) << '"' << c.text << '"';
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

TEST(NodeMap, CameraDescriptionLoadsAndAttachesUnderDevice) {
  const std::string path = std::string(BRINDLE_SOURCE_DIR) + "/tools/camsim/camsim.xml";
  FILE* f = std::fopen(path.c_str(), "rb");
  // The file is opened just to learn whether it exists; without it the test is skipped, so a tree
  // that lacks the simulator does not fail.
  if (!f) GTEST_SKIP() << "no virtual camera description at " << path;
  std::fclose(f);
  CNodeMapRef ref;
  ref.LoadXMLFromFile(path);
  ASSERT_TRUE(ref.IsValid());
  EXPECT_GT(ref.GetNodeMap()->GetNumNodes(), 1u);
  CIdlePort port;
  EXPECT_TRUE(ref.Connect(&port, "Device"));
  // The serial number sits where the bootstrap registers put it.
  int64_t address = 0, length = 0;
  // The location must come from the description alone: the attached CIdlePort reports a failure if
  // anything is read through it.
  ref.GetNodeMap()->GetRegisterLocation("DeviceSerialNumber", &address, &length);
  EXPECT_EQ(address, 0x0144);
  EXPECT_EQ(length, 64);
}

// Cut anywhere before its root element closes, the camera's description is refused.
TEST(NodeMap, TheCameraDescriptionCutShortIsRefused) {
  const std::vector<uint8_t>& builtin = brindle::camsim::BuiltinXml();
  const std::string xml(builtin.begin(), builtin.end());
  // The search runs from the end to find the tag that closes the root. A cut at this very position
  // still lacks the whole tag, which is why the loop below includes it.
  const size_t close = xml.rfind("</RegisterDescription>");
  ASSERT_NE(close, std::string::npos);
  const std::string dir = ScratchDir();
  // The first 200 bytes are cut one by one, since the XML declaration and the root tag are likely
  // to fall there. After that a step of 37 keeps the number of files down while the cuts still
  // land at varying places within elements.
  for (size_t cut = 0; cut <= close; cut += cut < 200 ? 1 : 37) {
    const std::string path = WriteFile(dir, "cut.xml", xml.substr(0, cut));
    // A new reference for each cut, so that IsValid below speaks of this load alone.
    CNodeMapRef ref;
    EXPECT_THROW(ref.LoadXMLFromFile(path), GenericException) << "cut at " << cut;
    EXPECT_FALSE(ref.IsValid());
  }
}

TEST(NodeMap, AttachWithoutThePortNodeIsRefused) {
  const std::string dir = ScratchDir();
  // A node named Device that is not a Port, and a Port of another name.
  const std::string path = WriteFile(dir, "noport.xml",
                                     "<RegisterDescription><Integer Name=\"Device\"><Value>1</Value></Integer>"
                                     "<Port Name=\"Other\"/></RegisterDescription>");
  CNodeMapRef ref;
  ref.LoadXMLFromFile(path);
  CIdlePort port;
  // Connect needs both a matching name and the type Port. The Integer called Device has the name
  // but not the type, so the answer is false and not an exception.
  EXPECT_FALSE(ref.Connect(&port, "Device"));
  EXPECT_TRUE(ref.Connect(&port, "Other"));
}

TEST(NodeMap, ReferenceRulesAndTexts) {
  const std::string path = WriteFile(ScratchDir(), "small.xml", kSmallXml);
  CIdlePort port;
  CNodeMapRef ref;
  try {
    // A reference without a map throws, whereas a loaded one answers false when the name or the
    // port does not fit. Callers therefore have to tell these two outcomes apart.
    ref.Connect(&port, "Device");
    ADD_FAILURE() << "attach to an empty reference";
  } catch (const GenICam::AccessException& e) {
    EXPECT_STREQ(e.GetDescription(), "Feature not present (reference not valid)");
  }
  ref.LoadXMLFromFile(path);
  GenApi::INodeMap* first = ref.GetNodeMap();
  // The second load must fail before it touches the existing map, or pointers already handed out
  // by GetNodeMap would dangle. The pointer comparison below checks this.
  try {
    ref.LoadXMLFromFile(path);
    ADD_FAILURE() << "second load";
  } catch (const GenICam::RuntimeException& e) {
    EXPECT_STREQ(e.GetDescription(), "Node map already created");
  }
  EXPECT_EQ(ref.GetNodeMap(), first) << "the failed load kept the map";
  EXPECT_TRUE(ref.Connect(&port, "Device"));
}

TEST(NodeMap, ReleaseFreesTheMapOnceWhenTheLastReferenceGoes) {
  const std::string path = WriteFile(ScratchDir(), "small.xml", kSmallXml);
  // The tests compare against this starting count rather than zero, so maps that are alive
  // elsewhere in the process do not matter.
  const size_t before = GenApi::CFeatureMap::LiveCount();
  {
    CNodeMapRef a("Cam");
    a.LoadXMLFromFile(path);
    EXPECT_EQ(a.GetNodeMap()->GetDeviceName(), "Cam");
    EXPECT_EQ(GenApi::CFeatureMap::LiveCount(), before + 1);
    CNodeMapRef b(a);
    CNodeMapRef c;
    c = b;
    // Self-assignment must not drop the map before taking it again. Here a and b still hold it, so
    // a count that comes out too low shows up in the checks further down, when the last holder
    // releases.
    c = c;
    EXPECT_EQ(c.GetNodeMap(), a.GetNodeMap());

    a.Release();
    EXPECT_FALSE(a.IsValid());
    // Release also gives up the name "Cam" and puts the default back, so a later load through this
    // reference makes a map called "Device".
    EXPECT_EQ(a.GetDeviceName(), "Device");
    EXPECT_THROW(a.Connect(nullptr, "Device"), GenICam::AccessException);
    a.Release();  // twice: nothing more
    EXPECT_EQ(GenApi::CFeatureMap::LiveCount(), before + 1);
    CIdlePort port;
    EXPECT_TRUE(b.Connect(&port, "Device")) << "the copies still use the map";

    b.Release();
    EXPECT_EQ(GenApi::CFeatureMap::LiveCount(), before + 1);
    a.LoadXMLFromFile(path);  // a released reference may load again
    // Two maps are alive now: the first, held by c alone, and the new one held by a. Releasing c
    // frees the first and brings the count down to one above the start.
    EXPECT_EQ(GenApi::CFeatureMap::LiveCount(), before + 2);
    c.Release();
    EXPECT_EQ(GenApi::CFeatureMap::LiveCount(), before + 1);
  }  // a goes out of scope
  // The destructor of a gives up the second map without a Release call.
  EXPECT_EQ(GenApi::CFeatureMap::LiveCount(), before);
}

TEST(NodeMap, FactoryBuildsOneMapWhenItReleasesTheDescription) {
  const std::string path = WriteFile(ScratchDir(), "small.xml", kSmallXml);
  GenApi::CNodeMapFactory keep(GenApi::ContentType_Xml, path, GenApi::CacheUsage_None, true);
  // The second argument says whether the factory gives up its description afterwards. With false
  // it can build another map; with true, as in the next call, a further CreateNodeMap throws.
  GenApi::INodeMap* m1 = keep.CreateNodeMap("Device", false);
  GenApi::INodeMap* m2 = keep.CreateNodeMap("Device", true);
  ASSERT_NE(m1, nullptr);
  ASSERT_NE(m2, nullptr);
  // The two maps are separate objects built from one description, so each needs a Destroy of its
  // own below.
  EXPECT_NE(m1, m2);
  EXPECT_EQ(m2->GetNumNodes(), m1->GetNumNodes());
  // Suppression drops the ToolTip but has to keep the values that link nodes, such as pValue, or
  // the map could not be used.
  EXPECT_EQ(m1->GetNode("Width")->GetValue("ToolTip"), nullptr) << "display texts suppressed";
  EXPECT_NE(m1->GetNode("Width")->GetValue("pValue"), nullptr);
  EXPECT_THROW(keep.CreateNodeMap("Device", true), GenICam::RuntimeException);
  // The factory returns bare pointers with no reference counting behind them here. The caller owns
  // them and frees them through IDestroy, which is reached by a cast across from INodeMap.
  dynamic_cast<GenApi::IDestroy*>(m1)->Destroy();
  dynamic_cast<GenApi::IDestroy*>(m2)->Destroy();
}

// Each file is refused with a GenericException whose description says why, and the reference stays
// empty so the attach that follows fails too.
TEST(NodeMap, MalformedAndHostileFilesAreRefused) {
  const std::string dir = ScratchDir();
  // The external_entity case points at this file. If the parser ever followed the reference, the
  // word could turn up in an error text, and that is checked for each case.
  const std::string secret = WriteFile(dir, "secret.txt", "SECRET");
  const std::string bomb =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE RegisterDescription [\n <!ENTITY a \"aaaaaaaaaa\">\n"
      " <!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">\n <!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">\n"
      " <!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">\n <!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">\n"
      " <!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">\n <!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">\n]>\n"
      "<RegisterDescription><Integer Name=\"X\"><ToolTip>&g;</ToolTip></Integer></RegisterDescription>\n";
  // Well formed apart from being one byte over the limit, so size is the one reason left to refuse
  // it.
  const std::string justOver = PaddedDescription(16 * 1024 * 1024 + 1);

  struct Case {
    const char* label;
    std::string content;  // empty: the file does not exist
    const char* expect;   // part of the description
  };
  const Case cases[] = {
      {"missing", "", "cannot open"},
      {"empty", " ", "line 1"},
      {"unclosed", "<RegisterDescription>\n<Integer Name=\"A\">\n<Value>1</Value>\n</RegisterDescription>\n", "line 4"},
      {"mismatched", "<RegisterDescription>\n\n<Port Name=\"Device\"></Pork>\n</RegisterDescription>", "line 3"},
      // Cut short: between elements, inside a tag, inside text, inside a comment, before the root.
      // (The parsers differ on the line they name for a cut inside an element.)
      {"truncated", "<RegisterDescription>\n<Port Name=\"Device\"/>\n", "line 2"},
      {"truncated_in_node", "<RegisterDescription>\n<Port Name=\"Device\"/>\n<Integer Name=\"A\">", "line "},
      {"truncated_in_tag", "<RegisterDescription>\n<Port Name=\"Device\"/>\n<Integer Na", "line "},
      {"truncated_in_text", "<RegisterDescription>\n<Port Name=\"Device\"/>\n<Integer Name=\"A\"><Value>12", "line "},
      {"truncated_in_comment", "<RegisterDescription>\n<Port Name=\"Device\"/>\n<!-- a comm", "line "},
      {"declaration_only", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", "line "},
      {"two_roots", "<RegisterDescription/>\n<RegisterDescription/>\n", "line 2"},
      {"wrong_root", "<?xml version=\"1.0\"?>\n<RegisterDescriptionX><Port Name=\"Device\"/></RegisterDescriptionX>",
       "<RegisterDescriptionX>, not <RegisterDescription>"},
      {"no_name", "<RegisterDescription>\n<Integer><Value>1</Value></Integer></RegisterDescription>", "without a Name"},
      {"twice", "<RegisterDescription><Port Name=\"Device\"/>\n<Port Name=\"Device\"/></RegisterDescription>",
       "Device is defined twice"},
      {"external_entity",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE RegisterDescription [<!ENTITY x SYSTEM \"file://" + secret +
           "\">]>\n<RegisterDescription><Integer Name=\"X\"><ToolTip>&x;</ToolTip></Integer></RegisterDescription>",
       "line 2: a document type declaration (DTD) is not accepted"},
      {"external_dtd_after_comment",
       "<!-- c -->\n<?pi x?>\n<!DOCTYPE RegisterDescription SYSTEM \"http://127.0.0.1:9/x.dtd\">\n<RegisterDescription/>",
       "line 3: a document type declaration"},
      {"entity_bomb", bomb, "line 2: a document type declaration"},
          {"UTF-16", std::string("\xFF\xFE<\0R\0/\0>\0", 10), "not UTF-8"},
      {"UTF-7", "<?xml version=\"1.0\" encoding=\"UTF-7\"?>\n<RegisterDescription>+ADw-/RegisterDescription+AD4-", "line 1: the file declares the encoding \"UTF-7\""},
      {"Latin-1", "<?xml version='1.0' encoding = 'ISO-8859-1' ?>\n<RegisterDescription/>", "\"ISO-8859-1\"; descriptions are read as UTF-8"},
      {"bad_UTF-8", "<RegisterDescription>\n<Port Name=\"D\xE9vice\"/></RegisterDescription>", "line 2"},
      {"16MiB_plus_1", justOver, "16777217 bytes, more than the 16777216 accepted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path =
        c.content.empty() ? dir + "/absent.xml" : WriteFile(dir, std::string("case-") + c.label + ".xml", c.content);
    CNodeMapRef ref;
    try {
      ref.LoadXMLFromFile(path);
      ADD_FAILURE() << "loaded";
    } catch (const GenericException& e) {
      const std::string description = e.GetDescription();
      EXPECT_NE(description.find(c.expect), std::string::npos) << description;
      EXPECT_EQ(description.find("SECRET"), std::string::npos) << description;
      // The path has to be in the message as well, because the reason alone does not tell which of
      // several files was refused.
      EXPECT_NE(description.find(path), std::string::npos) << "names the file: " << description;
    }
    EXPECT_FALSE(ref.IsValid());
    // The port is null, yet an exception is expected: the check for an empty reference comes
    // before the check of the port, which on a loaded map just returns false.
    EXPECT_THROW(ref.Connect(nullptr, "Device"), GenICam::AccessException);
  }
}

// An undeclared entity is refused; Wine's XmlLite keeps it as literal text instead, which is as safe.
TEST(NodeMap, UndeclaredEntityIsNeverExpanded) {
  const std::string path = WriteFile(ScratchDir(), "entity.xml",
                                     "<RegisterDescription>\n<Integer Name=\"X\"><ToolTip>&x;</ToolTip></Integer>"
                                     "</RegisterDescription>");
  CNodeMapRef ref;
  try {
    ref.LoadXMLFromFile(path);
    // Where the parser lets the entity pass, the text must still be the four characters as
    // written, neither dropped nor replaced.
    EXPECT_EQ(*ref.GetNodeMap()->GetNode("X")->GetValue("ToolTip"), "&x;");
  } catch (const GenericException& e) {
    EXPECT_NE(std::string(e.GetDescription()).find(path + ": line 2"), std::string::npos) << e.GetDescription();
  }
}

TEST(NodeMap, DescriptionsUpTo16MiBLoad) {
  struct Case {
    const char* label;
    std::string xml;
    size_t minNodes;
  };
  // Exactly 16 MiB is still accepted, so the limit is inclusive; together with the 16MiB_plus_1
  // case above this fixes both sides of it. The two single-text cases make sure that no smaller
  // limit applies to one text or one attribute. ASCII is accepted as a declared encoding because
  // it is a subset of UTF-8, and a UTF-8 byte order mark before the declaration is allowed.
  const Case cases[] = {
      {"1MiB_plus_1", DescriptionOfSize(1024 * 1024 + 1), 10000},  // the old limit, passed
      {"16MiB", PaddedDescription(16 * 1024 * 1024), 2},
      {"16MiB_in_one_text", OneLargeText(16 * 1024 * 1024, false), 2},
      {"16MiB_in_one_attribute", OneLargeText(16 * 1024 * 1024, true), 2},
      {"ASCII", "<?xml version=\"1.0\" encoding=\"us-ascii\"?><RegisterDescription><Port Name=\"Device\"/></RegisterDescription>", 1},
      {"utf-8", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n<RegisterDescription><Port Name=\"Device\"/></RegisterDescription>", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = WriteFile(ScratchDir(), "limit.xml", c.xml);
    CNodeMapRef ref;
    ref.LoadXMLFromFile(path);
    CIdlePort port;
    EXPECT_TRUE(ref.Connect(&port, "Device"));
    // A lower bound, because the number of elements in DescriptionOfSize depends on how many
    // digits their names take; at this size it is about eleven thousand. A reader that stopped
    // early without an error would fall below it.
    EXPECT_GE(ref.GetNodeMap()->GetNumNodes(), c.minNodes) << "read to the end";
  }
}

namespace {

// Two StructRegs (one inside a Group, one with its values after its entries) and the nodes that use
// their entries.
const char kStructXml[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<RegisterDescription xmlns="http://www.genicam.org/GenApi/Version_1_1">
  <Port Name="Device"/>
  <Port Name="ChunkPort"/>
  <Integer Name="Enable"><pValue>CapEnable</pValue><pIsAvailable>CapPresent</pIsAvailable></Integer>
  <Group Comment="bootstrap">
    <StructReg Comment="Capabilities">
      <ToolTip>shared text</ToolTip>
      <Address>0x0900</Address>
      <pAddress>Base</pAddress>
      <Length>4</Length>
      <AccessMode>RO</AccessMode>
      <pPort>Device</pPort>
      <pInvalidator>Enable</pInvalidator>
      <Endianess>BigEndian</Endianess>
      <StructEntry Name="CapPresent"><Bit>0</Bit></StructEntry>
      <StructEntry Name="CapEnable">
        <ToolTip>own text</ToolTip>
        <AccessMode>RW</AccessMode>
        <pInvalidator>CapPresent</pInvalidator>
        <LSB>15</LSB><MSB>8</MSB><Sign>Unsigned</Sign>
      </StructEntry>
    </StructReg>
  </Group>
  <StructReg Comment="Chunk">
    <StructEntry Name="ChunkBit"><Bit>3</Bit></StructEntry>
    <Address>0x10</Address><Length>4</Length><pPort>ChunkPort</pPort>
  </StructReg>
  <Integer Name="Base"><Value>0x100</Value></Integer>
  <IntReg Name="ChunkValue"><Address>0x20</Address><Length>4</Length><pPort>ChunkPort</pPort></IntReg>
  <IntReg Name="Portless"><Address>0x20</Address><Length>4</Length></IntReg>
  <Enumeration Name="Mode">
    <EnumEntry Name="Off"><pIsAvailable>CapPresent</pIsAvailable><Value>0</Value></EnumEntry>
    <pValue>CapEnable</pValue>
  </Enumeration>
  <Integer Name="Vendor"><Extension><pAnything>NotANode</pAnything></Extension><Value>1</Value></Integer>
</RegisterDescription>
)";

// Collects the values under one key in their stored order. GetValue gives a single value, so it
// cannot show whether a shared value was replaced or merely joined by a second one.
std::vector<std::string> ValuesOf(const GenApi::SNode& node, const char* key) {
  std::vector<std::string> out;
  for (const auto& kv : node.Values)
    if (kv.first == key) out.push_back(kv.second);
  return out;
}

}  // namespace

TEST(NodeMap, StructEntriesAreMaskedRegistersSharingTheirStructReg) {
  const std::string path = WriteFile(ScratchDir(), "struct.xml", kStructXml);
  CNodeMapRef ref;
  ref.LoadXMLFromFile(path);
  GenApi::INodeMap* map = ref.GetNodeMap();
  // The ports are Device and ChunkPort, the entries CapPresent, CapEnable and ChunkBit, the others
  // Enable, Base, ChunkValue, Portless, Mode and Vendor. That Vendor loads at all shows that
  // references inside an Extension are not resolved, as NotANode does not exist.
  EXPECT_EQ(map->GetNumNodes(), 11u) << "2 ports, 3 entries, 6 other nodes; no StructReg node";
  // The Comment of a StructReg does not serve as a name.
  EXPECT_EQ(map->GetNode("Capabilities"), nullptr);

  const GenApi::SNode* present = map->GetNode("CapPresent");
  const GenApi::SNode* enable = map->GetNode("CapEnable");
  ASSERT_NE(present, nullptr);
  ASSERT_NE(enable, nullptr);
  // The entry becomes a node of its own with a type that does not occur in the XML, and carries
  // copies of the shared values, so readers of the map need no knowledge of StructReg.
  EXPECT_EQ(present->Type, "MaskedIntReg");
  EXPECT_EQ(*present->GetValue("AccessMode"), "RO");
  EXPECT_EQ(*present->GetValue("Endianess"), "BigEndian");
  EXPECT_EQ(*present->GetValue("Bit"), "0");
  EXPECT_EQ(*present->GetValue("ToolTip"), "shared text");
  // The entry's own values replace the shared ones; its invalidators add to them.
  EXPECT_EQ(ValuesOf(*enable, "AccessMode"), std::vector<std::string>{"RW"});
  EXPECT_EQ(ValuesOf(*enable, "ToolTip"), std::vector<std::string>{"own text"});
  // The shared invalidator comes first and the entry's own after it. Replacing instead of adding
  // would lose Enable, and a change to it would no longer be tied to this entry.
  EXPECT_EQ(ValuesOf(*enable, "pInvalidator"), (std::vector<std::string>{"Enable", "CapPresent"}));
  EXPECT_EQ(*enable->GetValue("LSB"), "15");
  EXPECT_EQ(*enable->GetValue("MSB"), "8");
  EXPECT_EQ(*enable->GetValue("pPort"), "Device");

  struct Case {
    const char* node;
    int64_t address, length;  // length 0: an AccessException naming the node (and port)
    const char* expect;
  };
  // Both entries lie at 0x900 + 0x100 = 0xA00 with the full length of 4; their bits are told apart
  // by Bit, LSB and MSB, not by the address. A register on ChunkPort is refused even though its
  // Address is a plain number, because that number is no location on Device.
  const Case cases[] = {
      {"CapPresent", 0xA00, 4, nullptr},  // Address + pAddress of the StructReg
      {"CapEnable", 0xA00, 4, nullptr},
      {"ChunkBit", 0, 0, "on the port ChunkPort"},  // values after the entries count too
      {"ChunkValue", 0, 0, "on the port ChunkPort, not Device"},
      {"Portless", 0, 0, "names no port"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.node);
    int64_t address = -1, length = -1;
    if (c.length == 0) {
      try {
        map->GetRegisterLocation(c.node, &address, &length);
        ADD_FAILURE() << "resolved to " << address;
      } catch (const GenICam::AccessException& e) {
        EXPECT_NE(std::string(e.GetDescription()).find(c.node), std::string::npos) << e.GetDescription();
        // The reason is checked apart from the node name, so a refusal for some other cause does
        // not pass.
        EXPECT_NE(std::string(e.GetDescription()).find(c.expect), std::string::npos) << e.GetDescription();
      }
      continue;
    }
    map->GetRegisterLocation(c.node, &address, &length);
    EXPECT_EQ(address, c.address);
    EXPECT_EQ(length, c.length);
  }
}

// Every name a description references must be a node of it; the description says which is not.
TEST(NodeMap, StructRegRulesAndUnresolvedReferences) {
  const std::string dir = ScratchDir();
  const std::string head = "<RegisterDescription>\n<Port Name=\"Device\"/>\n";
  const std::string tail = "\n</RegisterDescription>";
  struct Case {
    const char* label;
    std::string body;
    const char* expect;  // null: loads
  };
  // A fault in the shared part is reported as being "of a StructReg", since no single entry owns
  // it, while one inside an entry names that entry. An EnumEntry is no node, so its fault is
  // reported under the Enumeration, M. In named_structreg the reference to S is accepted because
  // the StructReg has a Name. The variable case has a good reference in K first, so the message
  // must pick out L.
  const Case cases[] = {
      {"entry_without_name", "<StructReg Comment=\"c\"><Address>0</Address><Length>4</Length><pPort>Device</pPort>\n"
                             "<StructEntry><Bit>0</Bit></StructEntry></StructReg>",
       "line 4: a <StructEntry> without a Name"},
      {"entry_twice", "<Integer Name=\"A\"><Value>1</Value></Integer><StructReg Comment=\"c\"><pPort>Device</pPort>\n"
                      "<StructEntry Name=\"A\"><Bit>0</Bit></StructEntry></StructReg>",
       "line 4: the node A is defined twice"},
      {"named_structreg", "<StructReg Name=\"S\" Comment=\"c\"><Address>4</Address><Length>4</Length><pPort>Device</pPort>"
                          "<StructEntry Name=\"E\"><Bit>1</Bit></StructEntry></StructReg><Integer Name=\"I\"><pValue>S</pValue></Integer>",
       nullptr},
      {"dangling_value", "<Integer Name=\"Width\">\n<pValue>WidthReg</pValue></Integer>",
       "line 4: <pValue> of Width names WidthReg, which is no node"},
      {"dangling_port", "<StructReg Comment=\"c\"><Address>0</Address><Length>4</Length>\n<pPort>Chunk</pPort>"
                        "<StructEntry Name=\"E\"><Bit>0</Bit></StructEntry></StructReg>",
       "line 4: <pPort> of a StructReg names Chunk"},
      {"dangling_in_entry", "<StructReg Comment=\"c\"><pPort>Device</pPort><StructEntry Name=\"E\">\n"
                            "<pIsAvailable>Nope</pIsAvailable></StructEntry></StructReg>",
       "line 4: <pIsAvailable> of E names Nope"},
      {"dangling_in_enum_entry", "<Enumeration Name=\"M\"><EnumEntry Name=\"On\">\n<pIsAvailable>Gone</pIsAvailable>"
                                 "<Value>1</Value></EnumEntry></Enumeration>",
       "line 4: <pIsAvailable> of M names Gone"},
      {"vendor_extension", "<Integer Name=\"V\"><Extension><pOwn>Whatever</pOwn></Extension><Value>1</Value></Integer>",
       nullptr},
      {"variable", "<Integer Name=\"B\"><Value>1</Value></Integer><IntSwissKnife Name=\"K\"><pVariable Name=\"X\">B</pVariable>"
                   "<Formula>X+1</Formula></IntSwissKnife><IntSwissKnife Name=\"L\">\n<pVariable Name=\"Y\">C</pVariable>"
                   "<Formula>Y</Formula></IntSwissKnife>",
       "line 4: <pVariable> of L names C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = WriteFile(dir, std::string(c.label) + ".xml", head + c.body + tail);
    CNodeMapRef ref;
    try {
      ref.LoadXMLFromFile(path);
      // Reaching this line means the description loaded, which is right just for the cases without
      // an expected text.
      EXPECT_EQ(c.expect, nullptr) << "loaded";
    } catch (const GenericException& e) {
      // Has to stop the test on null, because the pointer is joined to a string on the next line.
      ASSERT_NE(c.expect, nullptr) << e.GetDescription();
      // Path, line and reason are matched as one piece, which also fixes the form of the message:
      // the file, a colon, then the line.
      EXPECT_NE(std::string(e.GetDescription()).find(path + ": " + c.expect), std::string::npos) << e.GetDescription();
    }
  }
}
