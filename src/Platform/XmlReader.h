// A small pull reader over the platform's XML parser (libxml2 on POSIX, XmlLite on Windows). The
// files it reads come from cameras, so it refuses a DTD (and with it every entity but the five
// predefined ones), never touches the network, refuses a file over kMaxXmlFileSize bytes, reads
// UTF-8 only and refuses a document that ends before its root element is closed. What the parser
// reports goes into Error(), never to the process's stderr.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace brindle::platform {

constexpr size_t kMaxXmlFileSize = 16 * 1024 * 1024;

struct XmlAttribute {
  std::string name;  // local name
  std::string value;
};

class XmlReader {
 public:
  enum Event {
    kStartElement,  // Name(), Attributes()
    kEndElement,    // Name(); also sent right after the start of an empty element
    kText,          // Text(): character data or CDATA, never whitespace only; one run of text
                    // may come in several pieces
    kEndOfDocument,
    kError,  // Error() tells what and where; every later call answers kError again
  };

  virtual ~XmlReader() = default;
  // The next event. Both parsers are held to one shape: an end of input with no root element, or
  // before the root element is closed, is an error (some XmlLite builds report it as a plain end).
  Event Next();

  const std::string& Name() const { return m_name; }
  const std::string& Text() const { return m_text; }
  const std::vector<XmlAttribute>& Attributes() const { return m_attributes; }
  // The value of the attribute with that local name, or null.
  const std::string* Attribute(const char* name) const;
  // Line of the current event (1-based; 0 when unknown). Found when asked: most events never are.
  int Line() const {
    if (m_lineUnknown) {
      m_line = FindLine();
      m_lineUnknown = false;
    }
    return m_line;
  }
  const std::string& Error() const { return m_error; }

 protected:
  explicit XmlReader(std::string source) : m_source(std::move(source)) {}
  // The parser's next event.
  virtual Event Read() = 0;
  // Records "source: line N: what" as the error; every later Next() answers kError.
  Event Fail(const std::string& what);
  // The line of the current event, for a parser that sets m_lineUnknown instead of m_line.
  virtual int FindLine() const { return m_line; }

  std::string m_source;
  std::string m_name;
  std::string m_text;
  std::vector<XmlAttribute> m_attributes;
  mutable int m_line = 0;
  mutable bool m_lineUnknown = false;
  std::string m_error;

 private:
  bool m_failed = false;
  bool m_sawRoot = false;
  size_t m_depth = 0;
  std::string m_rootName;
  int m_rootLine = 0;
};

// Reads the whole file and opens a reader over it. Null with *error set when the file cannot be read,
// is larger than kMaxXmlFileSize, is not UTF-8 (or declares another encoding than UTF-8 or ASCII)
// or declares a DTD.
std::unique_ptr<XmlReader> OpenXmlReader(const char* path, std::string* error);

// The same over bytes already in memory; name appears in messages.
std::unique_ptr<XmlReader> OpenXmlReader(std::string bytes, const char* name, std::string* error);

namespace detail {
// Per OS: a reader over bytes that passed the checks above. Null with *error when the parser cannot
// be set up.
std::unique_ptr<XmlReader> CreatePlatformXmlReader(std::string bytes, const char* name, std::string* error);
}  // namespace detail

}  // namespace brindle::platform
