#include "Platform/XmlReader.h"

#include <gtest/gtest.h>

#include <string>

#include "GenApi/Scratch.h"
#include "support/Corpus.h"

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

// Every cut of a document before its root element closes is an error, whatever the parser makes of
// the end of its input.
TEST(XmlReader, EveryCutShortDocumentIsAnError) {
  const std::string xml =
      "<?xml version=\"1.0\"?>\n<!-- c -->\n<r a=\"1\">\n  <e x='y'/>\n  <t>text &amp; more<![CDATA[<z>]]></t>\n"
      "  <?pi data?>\n</r>";
  for (size_t cut = 0; cut < xml.size(); ++cut) {
    std::string error;
    auto reader = brindle::platform::detail::CreatePlatformXmlReader(xml.substr(0, cut), "mem", &error);
    ASSERT_TRUE(reader) << error;
    const std::string trace = Trace(*reader);
    EXPECT_EQ(trace.back(), '!') << "cut at " << cut << ": " << trace;
    EXPECT_EQ(reader->Error().rfind("mem: line ", 0), 0u) << reader->Error();
  }
  std::string error;
  auto whole = brindle::platform::detail::CreatePlatformXmlReader(xml, "mem", &error);
  ASSERT_TRUE(whole) << error;
  EXPECT_NE(Trace(*whole).back(), '!');
}

TEST(XmlReader, OnlyUtf8IsRead) {
  struct Case {
    const char* label;
    std::string xml;
    const char* expect;  // null: read, with the text given in the document's <t>
  };
  const Case cases[] = {
      {"UTF-8", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><t>\xC2\xB5\xE2\x82\xAC\xF0\x9D\x84\x9E</t>", nullptr},
      {"utf-8 single quotes", "<?xml version='1.0' encoding = 'utf-8'?><t>x</t>", nullptr},
      {"ASCII", "<?xml version=\"1.0\" encoding=\"US-ASCII\"?><t>x</t>", nullptr},
      {"no declaration", "\xEF\xBB\xBF<t>x</t>", nullptr},
      {"UTF-7", "<?xml version=\"1.0\" encoding=\"UTF-7\"?><t>+AGE-</t>", "the file declares the encoding \"UTF-7\""},
      {"Latin-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<t>\xE9</t>", "line 1: the file declares the encoding \"ISO-8859-1\""},
      {"windows-1252", "\n<?xml version=\"1.0\" encoding=\"windows-1252\"?><t>x</t>", "line 2: the file declares"},
      {"UTF-16 named", "<?xml version=\"1.0\" encoding=\"UTF-16\"?><t>x</t>", "\"UTF-16\""},
      {"UTF-16 bytes", std::string("\xFE\xFF\0<\0t\0/\0>", 10), "not UTF-8 text"},
      {"Latin-1 byte", "<t>\n\xE9</t>", "line 2: not UTF-8 text (byte 0xE9 at offset 4)"},
      {"overlong slash", "<t>\xC0\xAF</t>", "not UTF-8 text (byte 0xC0"},
      {"surrogate", "<t>\xED\xA0\x80</t>", "byte 0xED"},
      {"above U+10FFFF", "<t>\xF4\x90\x80\x80</t>", "byte 0xF4"},
      {"lone continuation", "<t>\x80</t>", "byte 0x80"},
      {"cut sequence", "<t>x</t>\xE2\x82", "byte 0xE2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string error;
    auto reader = brindle::platform::OpenXmlReader(c.xml, "mem", &error);
    if (c.expect) {
      EXPECT_FALSE(reader);
      EXPECT_NE(error.find(c.expect), std::string::npos) << error;
      EXPECT_EQ(error.rfind("mem: ", 0), 0u) << error;
      continue;
    }
    ASSERT_TRUE(reader) << error;
    const std::string trace = Trace(*reader);
    EXPECT_NE(trace.back(), '!') << trace << " " << reader->Error();
  }
}

// What the parser reports lands in the reader's error, never on the host's stderr: also for input
// that skips the checks in front of the parser (another declared encoding, damaged bytes).
TEST(XmlReader, ParserMessagesStayOffStderr) {
  const std::string inputs[] = {
      "<?xml version=\"1.0\" encoding=\"ISO-2022-JP\"?><r>\x1B$B\xFF\xFF</r>",
      "<?xml version=\"1.0\" encoding=\"UTF-16\"?><r>abc\x80\x81\xFE</r>",
      "<?xml version=\"1.0\" encoding=\"no-such-encoding\"?><r/>",
      "<r>\xFF\xFE</r>",
      "<r><a></r>",
      "<r>&#0;</r>",
      "<r a='1' a='2'/>",
      "<!DOCTYPE r [<!ENTITY a \"b\">]><r>&a;</r>",
      "",
  };
  brindle::test::StderrCapture capture;
  for (const std::string& xml : inputs) {
    std::string error;
    auto reader = brindle::platform::detail::CreatePlatformXmlReader(xml, "mem", &error);
    ASSERT_TRUE(reader) << error;
    // (An unknown declared name is no error to a parser that reads UTF-8 whatever is declared.)
    if (Trace(*reader).back() == '!') {
      EXPECT_EQ(reader->Error().rfind("mem: line ", 0), 0u) << reader->Error();
    }
    // (Wine's XmlLite lets "&#0;" and a repeated attribute pass; what counts here is the silence.)
    if (auto checked = brindle::platform::OpenXmlReader(xml, "mem", &error)) Trace(*checked);
  }
  EXPECT_EQ(capture.Take(), "");
}

// A parser may read its input in pieces; no text, name or attribute is cut where a piece ends.
TEST(XmlReader, LongDocumentsComeThroughWhole) {
  for (size_t pad = 0; pad < 40; pad += 7) {
    std::string xml = "<r>" + std::string(pad, ' ');
    for (int i = 0; i < 6000; ++i)
      xml += "<v n=\"attribute" + std::to_string(i) + "\">text &amp; " + std::to_string(i) + "</v>\n";
    xml += "</r>";
    std::string error;
    auto reader = brindle::platform::OpenXmlReader(xml, "mem", &error);
    ASSERT_TRUE(reader) << error;
    int texts = 0, starts = 0;
    for (XmlReader::Event e = reader->Next(); e != XmlReader::kEndOfDocument; e = reader->Next()) {
      ASSERT_NE(e, XmlReader::kError) << reader->Error();
      if (e == XmlReader::kText) {
        ASSERT_EQ(reader->Text(), "text & " + std::to_string(texts)) << "pad " << pad;
        ++texts;
      } else if (e == XmlReader::kStartElement && reader->Name() == "v") {
        ASSERT_EQ(reader->Name(), "v");
        ASSERT_EQ(*reader->Attribute("n"), "attribute" + std::to_string(starts)) << "pad " << pad;
        ++starts;
      }
    }
    EXPECT_EQ(texts, 6000);
    EXPECT_EQ(starts, 6000);
  }
}
