// The pull reader over libxml2's xmlTextReader.
#include "Platform/XmlReader.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlreader.h>

#include <cstring>

namespace brindle::platform {

namespace {

class LibXmlReader final : public XmlReader {
 public:
  explicit LibXmlReader(std::string bytes, const char* name) : XmlReader(name), m_bytes(std::move(bytes)) {}
  ~LibXmlReader() override {
    if (m_reader) xmlFreeTextReader(m_reader);
  }

  bool Open(std::string* error) {
    // No entity substitution, no DTD loading or defaulting, no network; CDATA arrives as text. The
    // input is UTF-8 whatever it declares: no converter ever runs, and converters are what report
    // through libxml2's process-wide channel (stderr) instead of this reader's handler.
    const int options = XML_PARSE_NONET | XML_PARSE_NOCDATA | XML_PARSE_BIG_LINES | XML_PARSE_NOERROR |
                        XML_PARSE_NOWARNING | XML_PARSE_IGNORE_ENC;
    m_reader = xmlReaderForMemory(m_bytes.data(), static_cast<int>(m_bytes.size()), nullptr, "UTF-8", options);
    if (!m_reader) {
      *error = m_source + ": the XML parser could not be set up";
      return false;
    }
    xmlTextReaderSetStructuredErrorHandler(m_reader, &LibXmlReader::OnError, this);
    return true;
  }

  Event Read() override {
    if (m_pendingEnd) {
      m_pendingEnd = false;
      return kEndElement;
    }
    for (;;) {
      const int r = xmlTextReaderRead(m_reader);
      if (r == 0) return kEndOfDocument;
      if (r < 0) {
        m_line = xmlTextReaderGetParserLineNumber(m_reader);
        return FailParser();
      }
      // The line of the node itself; the parser has usually read ahead.
      const xmlNodePtr node = xmlTextReaderCurrentNode(m_reader);
      const long line = node ? xmlGetLineNo(node) : -1;
      m_line = line > 0 ? static_cast<int>(line) : xmlTextReaderGetParserLineNumber(m_reader);
      switch (xmlTextReaderNodeType(m_reader)) {
        case XML_READER_TYPE_ELEMENT: {
          m_name = Str(xmlTextReaderConstLocalName(m_reader));
          m_attributes.clear();
          if (xmlTextReaderHasAttributes(m_reader) == 1) {
            while (xmlTextReaderMoveToNextAttribute(m_reader) == 1) {
              if (xmlTextReaderIsNamespaceDecl(m_reader) == 1) continue;
              m_attributes.push_back({Str(xmlTextReaderConstLocalName(m_reader)), Str(xmlTextReaderConstValue(m_reader))});
            }
            xmlTextReaderMoveToElement(m_reader);
          }
          m_pendingEnd = xmlTextReaderIsEmptyElement(m_reader) == 1;
          return kStartElement;
        }
        case XML_READER_TYPE_END_ELEMENT:
          m_name = Str(xmlTextReaderConstLocalName(m_reader));
          return kEndElement;
        case XML_READER_TYPE_TEXT:
        case XML_READER_TYPE_CDATA:
          m_text = Str(xmlTextReaderConstValue(m_reader));
          if (m_text.find_first_not_of(" \t\r\n") == std::string::npos) break;
          return kText;
        case XML_READER_TYPE_DOCUMENT_TYPE:
          return Fail("a document type declaration (DTD) is not accepted");
        case XML_READER_TYPE_ENTITY_REFERENCE:
        case XML_READER_TYPE_ENTITY:
          return Fail("entity references are not accepted");
        default:
          break;  // whitespace, comments, processing instructions
      }
    }
  }

 private:
  static std::string Str(const xmlChar* s) { return s ? reinterpret_cast<const char*>(s) : std::string(); }

  static void OnError(void* self, xmlErrorPtr err) {
    auto* reader = static_cast<LibXmlReader*>(self);
    if (!err || err->level < XML_ERR_ERROR || !reader->m_parserError.empty()) return;
    std::string message = err->message ? err->message : "malformed XML";
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    for (char& c : message)
      if (c == '\n') c = ' ';  // "Input is not proper UTF-8 ...\nBytes: ..." becomes one line
    reader->m_parserError = message;
    reader->m_parserErrorLine = err->line;
  }

  // The parser's own message, at its line.
  Event FailParser() {
    if (m_parserError.empty()) return Fail("malformed XML");
    if (m_parserErrorLine > 0) m_line = m_parserErrorLine;
    return Fail(m_parserError);
  }

  std::string m_bytes;  // the parser reads from here
  xmlTextReaderPtr m_reader = nullptr;
  bool m_pendingEnd = false;
  std::string m_parserError;
  int m_parserErrorLine = 0;
};

}  // namespace

namespace detail {

std::unique_ptr<XmlReader> CreatePlatformXmlReader(std::string bytes, const char* name, std::string* error) {
  auto reader = std::make_unique<LibXmlReader>(std::move(bytes), name);
  if (!reader->Open(error)) return nullptr;
  return reader;
}

}  // namespace detail

}  // namespace brindle::platform
