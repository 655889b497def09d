// The pull reader over libxml2's SAX2 push parser: the bytes go in a chunk at a time and the
// parser's callbacks queue events, which Read() hands out. No tree is built (libxml2's
// xmlTextReader builds and frees one node per event, which costs as much again as parsing).
#include "Platform/XmlReader.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>

#include <cstring>
#include <mutex>
#include <utility>

namespace brindle::platform {

namespace {

constexpr size_t kChunk = 16 * 1024;

class LibXmlReader final : public XmlReader {
 public:
  explicit LibXmlReader(std::string bytes, const char* name) : XmlReader(name), m_bytes(std::move(bytes)) {}
  ~LibXmlReader() override {
    if (m_parser) xmlFreeParserCtxt(m_parser);
  }

  bool Open(std::string* error) {
    xmlSAXHandler sax;
    std::memset(&sax, 0, sizeof sax);
    sax.initialized = XML_SAX2_MAGIC;
    sax.startElementNs = &LibXmlReader::OnStart;
    sax.endElementNs = &LibXmlReader::OnEnd;
    sax.characters = &LibXmlReader::OnText;
    sax.cdataBlock = &LibXmlReader::OnText;
    sax.internalSubset = &LibXmlReader::OnDoctype;
    sax.externalSubset = &LibXmlReader::OnDoctype;
    sax.reference = &LibXmlReader::OnReference;
    // Every message of this parser comes here, none goes through libxml2's process-wide channel.
    sax.serror = &LibXmlReader::OnError;
    m_parser = xmlCreatePushParserCtxt(&sax, this, nullptr, 0, nullptr);
    if (!m_parser) {
      *error = m_source + ": the XML parser could not be set up";
      return false;
    }
    // No entity substitution, no DTD loading or defaulting, no network; CDATA arrives as text. The
    // input is UTF-8 whatever it declares: no converter ever runs.
    // XML_PARSE_HUGE lifts libxml2's 10 MB limit on one text node: the bound is ours, the 16 MiB
    // a whole description may have, checked before any byte reaches the parser.
    xmlCtxtUseOptions(m_parser, XML_PARSE_NONET | XML_PARSE_NOCDATA | XML_PARSE_BIG_LINES | XML_PARSE_NOERROR |
                                    XML_PARSE_NOWARNING | XML_PARSE_IGNORE_ENC | XML_PARSE_HUGE);
    xmlSwitchEncoding(m_parser, XML_CHAR_ENCODING_UTF8);
    // With the encoding set, the parser takes a byte-order mark for content.
    if (m_bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) m_pos = 3;
    return true;
  }

  Event Read() override {
    for (;;) {
      // A run of text may go on in the next chunk: hand it out once something follows it.
      while (m_head == m_tail || (m_head + 1 == m_tail && m_queue[m_head].type == kText && !m_finished)) {
        if (m_finished) break;
        if (!ParseMore()) return FailParser();
      }
      if (m_head == m_tail) {
        if (!m_failure.empty()) return FailParser();
        return kEndOfDocument;
      }
      Pending& p = m_queue[m_head++];
      if (p.type == kText && p.text.find_first_not_of(" \t\r\n") == std::string::npos) continue;
      // Swapped, not copied: the queue keeps the old strings' storage for the next events.
      m_name.swap(p.name);
      m_text.swap(p.text);
      m_attributes.swap(p.attributes);
      m_line = p.line;
      return p.type;
    }
  }

 private:
  struct Pending {
    Event type = kText;
    std::string name, text;
    std::vector<XmlAttribute> attributes;
    int line = 0;
  };

  // Feeds the next chunk (or the end). False when the parser failed or was stopped.
  bool ParseMore() {
    // Events not handed out yet (a run of text that may go on) move to the front.
    size_t kept = 0;
    for (size_t i = m_head; i < m_tail; ++i, ++kept) std::swap(m_queue[kept], m_queue[i]);
    m_head = 0;
    m_tail = kept;
    const size_t n = std::min(kChunk, m_bytes.size() - m_pos);
    const bool last = m_pos + n == m_bytes.size();
    const int rc = xmlParseChunk(m_parser, m_bytes.data() + m_pos, static_cast<int>(n), last ? 1 : 0);
    m_pos += n;
    if (last) m_finished = true;
    if (rc != 0 || !m_failure.empty()) {
      m_finished = true;
      if (m_failure.empty()) m_failure = "malformed XML";
      return false;
    }
    return true;
  }

  Pending& Push(Event type) {
    if (m_tail == m_queue.size()) m_queue.emplace_back();
    Pending& p = m_queue[m_tail++];
    p.type = type;
    p.line = xmlSAX2GetLineNumber(m_parser);
    return p;
  }

  void Stop(const char* why, int line) {
    if (m_failure.empty()) {
      m_failure = why;
      m_failureLine = line;
    }
    xmlStopParser(m_parser);
  }

  static LibXmlReader* Self(void* ctx) { return static_cast<LibXmlReader*>(ctx); }

  static void OnStart(void* ctx, const xmlChar* localname, const xmlChar*, const xmlChar*, int, const xmlChar**,
                      int nbAttributes, int, const xmlChar** attributes) {
    LibXmlReader* self = Self(ctx);
    Pending& p = self->Push(kStartElement);
    p.name.assign(reinterpret_cast<const char*>(localname));
    // Five pointers per attribute: local name, prefix, URI, value start, value end.
    p.attributes.resize(static_cast<size_t>(nbAttributes));
    for (int i = 0; i < nbAttributes; ++i) {
      const xmlChar** a = attributes + 5 * i;
      p.attributes[static_cast<size_t>(i)].name.assign(reinterpret_cast<const char*>(a[0]));
      p.attributes[static_cast<size_t>(i)].value.assign(reinterpret_cast<const char*>(a[3]),
                                                        static_cast<size_t>(a[4] - a[3]));
    }
  }

  static void OnEnd(void* ctx, const xmlChar* localname, const xmlChar*, const xmlChar*) {
    Self(ctx)->Push(kEndElement).name.assign(reinterpret_cast<const char*>(localname));
  }

  // Pieces of one run of text join into one event.
  static void OnText(void* ctx, const xmlChar* text, int length) {
    LibXmlReader* self = Self(ctx);
    if (self->m_tail > 0 && self->m_queue[self->m_tail - 1].type == kText) {
      self->m_queue[self->m_tail - 1].text.append(reinterpret_cast<const char*>(text), static_cast<size_t>(length));
      return;
    }
    Self(ctx)->Push(kText).text.assign(reinterpret_cast<const char*>(text), static_cast<size_t>(length));
  }

  static void OnDoctype(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
    LibXmlReader* self = Self(ctx);
    self->Stop("a document type declaration (DTD) is not accepted", xmlSAX2GetLineNumber(self->m_parser));
  }

  static void OnReference(void* ctx, const xmlChar*) {
    LibXmlReader* self = Self(ctx);
    self->Stop("entity references are not accepted", xmlSAX2GetLineNumber(self->m_parser));
  }

  static void OnError(void* ctx, xmlErrorPtr err) {
    LibXmlReader* self = Self(ctx);
    if (!err || err->level < XML_ERR_ERROR || !self->m_failure.empty()) return;
    std::string message = err->message ? err->message : "malformed XML";
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    for (char& c : message)
      if (c == '\n') c = ' ';  // "Input is not proper UTF-8 ...\nBytes: ..." becomes one line
    self->m_failure = message;
    self->m_failureLine = err->line;
  }

  Event FailParser() {
    m_head = m_tail = 0;
    m_line = m_failureLine > 0 ? m_failureLine : xmlSAX2GetLineNumber(m_parser);
    return Fail(m_failure.empty() ? "malformed XML" : m_failure);
  }

  std::string m_bytes;  // the parser reads from here
  size_t m_pos = 0;
  xmlParserCtxtPtr m_parser = nullptr;
  std::vector<Pending> m_queue;
  size_t m_head = 0, m_tail = 0;
  bool m_finished = false;
  std::string m_failure;
  int m_failureLine = 0;
};

}  // namespace

namespace detail {

std::unique_ptr<XmlReader> CreatePlatformXmlReader(std::string bytes, const char* name, std::string* error) {
  // libxml2 sets up its global state once before any thread parses. No handler of ours is
  // installed process-wide: the host may use libxml2 too, and our messages come per parser.
  static std::once_flag initialised;
  std::call_once(initialised, [] { xmlInitParser(); });
  auto reader = std::make_unique<LibXmlReader>(std::move(bytes), name);
  if (!reader->Open(error)) return nullptr;
  return reader;
}

}  // namespace detail

}  // namespace brindle::platform
