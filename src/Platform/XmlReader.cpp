#include "Platform/XmlReader.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "Platform/FileSystem.h"

namespace brindle::platform {

namespace {

bool StartsWith(const std::string& s, size_t pos, const char* prefix) {
  return s.compare(pos, std::strlen(prefix), prefix) == 0;
}

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool EqualsIgnoringCase(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const char x = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 'a' + 'A') : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

// The encoding an XML declaration names (the text between pos and its "?>"), or empty when it names
// none. Only the pseudo-attribute is looked at; the parser checks the declaration's syntax.
std::string DeclaredEncoding(const std::string& bytes, size_t pos, size_t close) {
  const std::string decl = bytes.substr(pos, close - pos);
  size_t at = decl.find("encoding");
  if (at == std::string::npos) return std::string();
  at += 8;
  while (at < decl.size() && IsXmlSpace(decl[at])) ++at;
  if (at >= decl.size() || decl[at] != '=') return std::string();
  ++at;
  while (at < decl.size() && IsXmlSpace(decl[at])) ++at;
  if (at >= decl.size() || (decl[at] != '"' && decl[at] != '\'')) return std::string();
  const size_t end = decl.find(decl[at], at + 1);
  if (end == std::string::npos) return std::string();
  return decl.substr(at + 1, end - at - 1);
}

// Looks at the prolog before any parser does: a DOCTYPE is refused here, so that neither parser ever
// reads a declaration (entity expansion bombs live in the internal subset). Only UTF-8 is accepted,
// because this scan reads bytes, and a declared encoding must say so (ASCII is a subset): a parser
// that honoured another name would decode the file in ways the checks here never saw. Anything
// else malformed is left to the parser to report.
bool CheckProlog(const std::string& bytes, const char* name, std::string* error) {
  const auto b = [&](size_t i) { return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0x100u; };
  if ((b(0) == 0xFE && b(1) == 0xFF) || (b(0) == 0xFF && b(1) == 0xFE) || b(0) == 0 || b(1) == 0) {
    *error = std::string(name) + ": not UTF-8 text (UTF-16 and UTF-32 descriptions are not read)";
    return false;
  }
  size_t pos = (b(0) == 0xEF && b(1) == 0xBB && b(2) == 0xBF) ? 3 : 0;
  int line = 1;
  for (;;) {
    while (pos < bytes.size() && (bytes[pos] == ' ' || bytes[pos] == '\t' || bytes[pos] == '\r' || bytes[pos] == '\n')) {
      if (bytes[pos] == '\n') ++line;
      ++pos;
    }
    const char* end = nullptr;
    if (StartsWith(bytes, pos, "<?")) {
      end = "?>";
    } else if (StartsWith(bytes, pos, "<!--")) {
      end = "-->";
    } else if (StartsWith(bytes, pos, "<!")) {
      *error = std::string(name) + ": line " + std::to_string(line) +
               ": a document type declaration (DTD) is not accepted";
      return false;
    } else {
      return true;  // the root element, or something the parser will reject
    }
    const size_t close = bytes.find(end, pos + 2);
    if (close == std::string::npos) return true;
    if (StartsWith(bytes, pos, "<?xml") && pos + 5 < bytes.size() && IsXmlSpace(bytes[pos + 5])) {
      const std::string encoding = DeclaredEncoding(bytes, pos, close);
      if (!encoding.empty() && !EqualsIgnoringCase(encoding, "UTF-8") && !EqualsIgnoringCase(encoding, "US-ASCII") &&
          !EqualsIgnoringCase(encoding, "ASCII")) {
        std::string shown;
        for (char c : encoding.substr(0, 40)) shown.push_back(c >= 0x20 && c < 0x7F ? c : '?');
        *error = std::string(name) + ": line " + std::to_string(line) + ": the file declares the encoding \"" +
                 shown + "\"; descriptions are read as UTF-8 (or ASCII) only";
        return false;
      }
    }
    for (size_t i = pos; i < close; ++i)
      if (bytes[i] == '\n') ++line;
    pos = close + std::strlen(end);
  }
}

// Offset of the first byte that is not part of well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF), or npos. Both parsers are held to it: some XmlLite builds
// replace what they cannot decode instead of failing.
size_t FirstInvalidUtf8(const std::string& bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    // ASCII runs, eight bytes at a time.
    while (i + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, p + i, 8);
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t length;
    unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return i;
    }
    if (i + length > n || p[i + 1] < low || p[i + 1] > high) return i;
    for (size_t k = 2; k < length; ++k)
      if ((p[i + k] & 0xC0) != 0x80) return i;
    i += length;
  }
  return std::string::npos;
}

}  // namespace

XmlReader::Event XmlReader::Next() {
  if (m_failed) return kError;
  const Event event = Read();
  switch (event) {
    case kStartElement:
      if (m_depth++ == 0) {
        m_sawRoot = true;
        m_rootName = m_name;
        m_rootLine = Line();
      }
      break;
    case kEndElement:
      if (m_depth > 0) --m_depth;
      break;
    case kEndOfDocument:
      if (!m_sawRoot) return Fail("the document has no root element");
      if (m_depth > 0)
        return Fail("the input ends before the root element <" + m_rootName + "> (line " + std::to_string(m_rootLine) +
                    ") is closed: the file is cut short");
      break;
    case kError:
      m_failed = true;
      break;
    case kText:
      break;
  }
  return event;
}

XmlReader::Event XmlReader::Fail(const std::string& what) {
  m_failed = true;
  m_error = m_source + ": line " + std::to_string(Line()) + ": " + what;
  return kError;
}

const std::string* XmlReader::Attribute(const char* name) const {
  for (const XmlAttribute& a : m_attributes)
    if (a.name == name) return &a.value;
  return nullptr;
}

std::unique_ptr<XmlReader> OpenXmlReader(std::string bytes, const char* name, std::string* error) {
  if (bytes.size() > kMaxXmlFileSize) {
    *error = std::string(name) + ": " + std::to_string(bytes.size()) + " bytes, more than the " +
             std::to_string(kMaxXmlFileSize) + " accepted";
    return nullptr;
  }
  if (!CheckProlog(bytes, name, error)) return nullptr;
  const size_t bad = FirstInvalidUtf8(bytes);
  if (bad != std::string::npos) {
    const long line = 1 + std::count(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(bad), '\n');
    char byte[8];
    std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned char>(bytes[bad]));
    *error = std::string(name) + ": line " + std::to_string(line) + ": not UTF-8 text (byte " + byte +
             " at offset " + std::to_string(bad) + ")";
    return nullptr;
  }
  return detail::CreatePlatformXmlReader(std::move(bytes), name, error);
}

std::unique_ptr<XmlReader> OpenXmlReader(const char* path, std::string* error) {
  FILE* file = OpenFile(path, "rb");
  if (!file) {
    *error = std::string(path) + ": cannot open the file";
    return nullptr;
  }
  const int64_t size = FileSize(file);
  std::string bytes;
  bool ok = size >= 0;
  if (ok && static_cast<uint64_t>(size) > kMaxXmlFileSize) {
    std::fclose(file);
    *error = std::string(path) + ": " + std::to_string(size) + " bytes, more than the " +
             std::to_string(kMaxXmlFileSize) + " accepted";
    return nullptr;
  }
  if (ok) {
    bytes.resize(static_cast<size_t>(size));
    ok = bytes.empty() || std::fread(&bytes[0], 1, bytes.size(), file) == bytes.size();
  }
  std::fclose(file);
  if (!ok) {
    *error = std::string(path) + ": cannot read the file";
    return nullptr;
  }
  return OpenXmlReader(std::move(bytes), path, error);
}

}  // namespace brindle::platform
