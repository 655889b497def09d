#include "Platform/XmlReader.h"

#include <gtest/gtest.h>

#include <string>

#include "GenApi/Scratch.h"

using brindle::platform::XmlReader;

namespace {

// The events as one line of text: <a x=1> for a start, </a> for an end, "t" for text (pieces of one
// run of text joined), ! for an error.
std::string Trace(XmlReader& reader) {
  std::string out;
  for (int guard = 0; guard < 1000; ++guard) {
    switch (reader.Next()) {
      case XmlReader::kStartElement:
        out += "<" + reader.Name();
        for (const auto& a : reader.Attributes()) out += " " + a.name + "=" + a.value;
        out += ">";
        break;
      case XmlReader::kEndElement: out += "</" + reader.Name() + ">"; break;
      case XmlReader::kText:
        if (!out.empty() && out.back() == '"') out.pop_back();
        else out += "\"";
        out += reader.Text() + "\"";
        break;
      case XmlReader::kEndOfDocument: return out;
      case XmlReader::kError:
        EXPECT_EQ(reader.Next(), XmlReader::kError) << "an error stays";
        return out + "!";
    }
  }
  return out + "(no end)";
}

}  // namespace

TEST(XmlReader, EventsOfAWellFormedDocument) {
  const std::string xml =
      "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- c -->\n"
      "<r xmlns=\"urn:x\" xmlns:p=\"urn:p\" a=\"1 &lt; 2\" p:b='q'>\n"
      "  <e/>\n  <t>x &amp; y<![CDATA[<z>]]></t>\n  <?pi data?>\n  <u> \n </u>\n"
      "</r>\n";
  std::string error;
  auto reader = brindle::platform::OpenXmlReader(xml, "mem", &error);
  ASSERT_TRUE(reader) << error;
  EXPECT_EQ(Trace(*reader), "<r a=1 < 2 b=q><e></e><t>\"x & y<z>\"</t><u></u></r>");

  // Line numbers follow the document.
  reader = brindle::platform::OpenXmlReader("<r>\n\n<e/>\n</r>", "mem", &error);
  ASSERT_TRUE(reader);
  ASSERT_EQ(reader->Next(), XmlReader::kStartElement);
  ASSERT_EQ(reader->Next(), XmlReader::kStartElement);
  EXPECT_EQ(reader->Name(), "e");
  EXPECT_EQ(reader->Line(), 3);
}

// The parser itself refuses what the prolog check stops first: a DTD and every entity it declares.
TEST(XmlReader, PlatformParserRefusesDeclarations) {
  const std::string dir = nodemap_test::ScratchDir();
  const std::string secret = nodemap_test::WriteFile(dir, "secret.txt", "SECRET");
  const std::string cases[] = {
      "<!DOCTYPE r [<!ENTITY x SYSTEM \"file://" + secret + "\">]><r>&x;</r>",
      "<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
      "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
      "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">]><r>&e;&e;&e;&e;&e;&e;&e;&e;</r>",
      "<!DOCTYPE r SYSTEM \"file://" + secret + "\"><r/>",
  };
  for (const std::string& xml : cases) {
    std::string error;
    auto reader = brindle::platform::detail::CreatePlatformXmlReader(xml, "mem", &error);
    ASSERT_TRUE(reader) << error;
    const std::string trace = Trace(*reader);
    EXPECT_EQ(trace.back(), '!') << xml << " -> " << trace;
    EXPECT_EQ(trace.find("aaaa"), std::string::npos) << xml;
    EXPECT_EQ(trace.find("SECRET"), std::string::npos) << xml;
    EXPECT_NE(reader->Error().find("mem: line 1"), std::string::npos) << reader->Error();
  }
  // An undeclared entity: an error, or (Wine's XmlLite) the reference kept as literal text.
  std::string error;
  auto reader = brindle::platform::detail::CreatePlatformXmlReader("<r>&x;</r>", "mem", &error);
  ASSERT_TRUE(reader) << error;
  const std::string trace = Trace(*reader);
  EXPECT_TRUE(trace.back() == '!' || trace == "<r>\"&x;\"</r>") << trace;
}
