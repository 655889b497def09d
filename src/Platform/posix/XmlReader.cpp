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
  explicit LibXmlReader(std::string bytes, const char* name) : m_bytes(std::move(bytes)), m_source(name) {}
  ~LibXmlReader() override {
    if (m_reader) xmlFreeTextReader(m_reader);
  }

  bool Open(std::string* error) {
    // No entity substitution, no DTD loading or defaulting, no network; CDATA arrives as text.
    const int options = XML_PARSE_NONET | XML_PARSE_NOCDATA | XML_PARSE_BIG_LINES | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    m_reader = xmlReaderForMemory(m_bytes.data(), static_cast<int>(m_bytes.size()), nullptr, nullptr, options);
    if (!m_reader) {
      *error = m_source + ": the XML parser could not be set up";
      return false;
    }
    xmlTextReaderSetStructuredErrorHandler(m_reader, &LibXmlReader::OnError, this);
    return true;
  }

  Event Next() override {
    if (m_pendingEnd) {
      m_pendingEnd = false;
      return kEndElement;
    }
    if (m_failed) return kError;
    for (;;) {
      const int r = xmlTextReaderRead(m_reader);
      if (r == 0) return kEndOfDocument;
      if (r < 0) {
        m_line = xmlTextReaderGetParserLineNumber(m_reader);
        return Fail(nullptr);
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
    reader->m_parserError = message;
    reader->m_parserErrorLine = err->line;
  }

  Event Fail(const char* what) {
    m_failed = true;
    int line = m_line;
    std::string message;
    if (what) {
      message = what;
    } else if (!m_parserError.empty()) {
      message = m_parserError;
      if (m_parserErrorLine > 0) line = m_parserErrorLine;
    } else {
      message = "malformed XML";
    }
    m_line = line;
    m_error = m_source + ": line " + std::to_string(line) + ": " + message;
    return kError;
  }

  std::string m_bytes;  // the parser reads from here
  std::string m_source;
  xmlTextReaderPtr m_reader = nullptr;
  bool m_pendingEnd = false;
  bool m_failed = false;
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
