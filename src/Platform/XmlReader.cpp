#include "Platform/XmlReader.h"

#include <cstdio>
#include <cstring>

#include "Platform/FileSystem.h"

namespace brindle::platform {

namespace {

bool StartsWith(const std::string& s, size_t pos, const char* prefix) {
  return s.compare(pos, std::strlen(prefix), prefix) == 0;
}

// Looks at the prolog before any parser does: a DOCTYPE is refused here, so that neither parser ever
// reads a declaration (entity expansion bombs live in the internal subset). Only UTF-8 is accepted,
// because this scan reads bytes. Anything else malformed is left to the parser to report.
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
    for (size_t i = pos; i < close; ++i)
      if (bytes[i] == '\n') ++line;
    pos = close + std::strlen(end);
  }
}

}  // namespace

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
