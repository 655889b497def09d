// The pull reader over XmlLite. mingw ships xmllite.h but no import library, so CreateXmlReader is
// taken from xmllite.dll at run time.
#include "Platform/XmlReader.h"

#include <windows.h>
#include <objidl.h>
#include <xmllite.h>

#include <cstdio>
#include <cstring>
#include <cwchar>

namespace brindle::platform {

namespace {

using CreateXmlReaderFn = HRESULT(WINAPI*)(REFIID, void**, IMalloc*);

// Loaded once and kept for the life of the process: readers may exist until exit.
CreateXmlReaderFn LoadCreateXmlReader() {
  static CreateXmlReaderFn fn = [] {
    HMODULE module = LoadLibraryA("xmllite.dll");
    return module ? reinterpret_cast<CreateXmlReaderFn>(reinterpret_cast<void*>(GetProcAddress(module, "CreateXmlReader")))
                  : nullptr;
  }();
  return fn;
}

// The bytes as the stream XmlLite reads from.
class MemoryStream final : public ISequentialStream {
 public:
  explicit MemoryStream(const std::string& bytes) : m_bytes(bytes) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, __uuidof(IUnknown)) || IsEqualIID(riid, __uuidof(ISequentialStream))) {
      *ppv = static_cast<ISequentialStream*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_refs)); }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG refs = InterlockedDecrement(&m_refs);
    if (refs == 0) delete this;
    return static_cast<ULONG>(refs);
  }
  HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) override {
    const size_t left = m_bytes.size() - m_pos;
    const ULONG n = static_cast<ULONG>(left < cb ? left : cb);
    if (n) std::memcpy(pv, m_bytes.data() + m_pos, n);
    m_pos += n;
    if (pcbRead) *pcbRead = n;
    return n < cb ? S_FALSE : S_OK;
  }
  HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override { return STG_E_ACCESSDENIED; }
  bool AtEnd() const { return m_pos == m_bytes.size(); }

 private:
  ~MemoryStream() = default;
  const std::string& m_bytes;  // owned by the reader, which outlives every use
  size_t m_pos = 0;
  LONG m_refs = 1;
};

std::string Utf8(const WCHAR* s, UINT length) {
  if (!s || length == 0) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, s, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, s, static_cast<int>(length), &out[0], n, nullptr, nullptr);
  return out;
}

bool IsWhitespace(const WCHAR* s, UINT length) {
  for (UINT i = 0; i < length; ++i)
    if (s[i] != L' ' && s[i] != L'\t' && s[i] != L'\r' && s[i] != L'\n') return false;
  return true;
}

// XmlLite's failures as text; the common ones by name.
std::string DescribeHresult(HRESULT hr) {
  char code[32];
  std::snprintf(code, sizeof code, "XML error 0x%08lX", static_cast<unsigned long>(hr));
  switch (static_cast<unsigned long>(hr)) {
    case 0xC00CEE3DUL: return std::string(code) + " (DTD prohibited)";
    case 0xC00CEE2DUL: return std::string(code) + " (undeclared entity)";
    case 0xC00CEE25UL: return std::string(code) + " (end tag does not match the start tag)";
    case 0xC00CEE35UL: return std::string(code) + " (data after the root element)";
    case 0xC00CEE36UL: return std::string(code) + " (no root element)";
    case 0xC00CEE0FUL: return std::string(code) + " (unexpected end of input)";
    default: return std::string(code) + " (malformed XML)";
  }
}

constexpr size_t kTrailingBlanks = 16;

class XmlLiteReader final : public XmlReader {
 public:
  XmlLiteReader(std::string bytes, const char* name) : XmlReader(name), m_bytes(std::move(bytes)) {
    // Wine's XmlLite asserts (and aborts the process) when the input ends while it compares a
    // token ("<?xm", "<!-"): blanks after the end, legal after a root element and mere text or a
    // parse error anywhere else, keep every comparison inside the input.
    m_bytes.append(kTrailingBlanks, ' ');
  }
  ~XmlLiteReader() override {
    if (m_reader) m_reader->Release();
    if (m_stream) m_stream->Release();
  }

  bool Open(std::string* error) {
    CreateXmlReaderFn create = LoadCreateXmlReader();
    if (!create) {
      *error = m_source + ": xmllite.dll or its CreateXmlReader is not available";
      return false;
    }
    HRESULT hr = create(__uuidof(IXmlReader), reinterpret_cast<void**>(&m_reader), nullptr);
    if (SUCCEEDED(hr)) hr = m_reader->SetProperty(XmlReaderProperty_DtdProcessing, DtdProcessing_Prohibit);
    if (SUCCEEDED(hr)) hr = m_reader->SetProperty(XmlReaderProperty_XmlResolver, 0);
    if (SUCCEEDED(hr)) {
      m_stream = new MemoryStream(m_bytes);
      hr = m_reader->SetInput(m_stream);
    }
    if (FAILED(hr)) {
      *error = m_source + ": the XML parser could not be set up (" + DescribeHresult(hr) + ")";
      return false;
    }
    return true;
  }

  Event Read() override {
    if (m_pendingEnd) {
      m_pendingEnd = false;
      return kEndElement;
    }
    for (;;) {
      XmlNodeType type = XmlNodeType_None;
      const HRESULT hr = m_reader->Read(&type);
      UINT line = 0, column = 0;
      if (SUCCEEDED(m_reader->GetLineNumber(&line))) m_line = static_cast<int>(line);
      m_reader->GetLinePosition(&column);
      if (hr == S_FALSE) return kEndOfDocument;
      if (FAILED(hr)) return Fail(DescribeHresult(hr));
      // Some XmlLite builds (Wine's) repeat the last node for ever when the input ends inside an
      // element: a node at the very place of the one before means no progress. Each node takes at
      // least one byte, which bounds the reads in any case.
      if (type == m_lastType && line == m_lastLine && column == m_lastColumn && m_stream->AtEnd())
        return Fail("unexpected end of input (an element is not closed)");
      if (++m_reads > m_bytes.size() + 16) return Fail("the XML parser made no progress");
      m_lastType = type;
      m_lastLine = line;
      m_lastColumn = column;
      const WCHAR* s = nullptr;
      UINT length = 0;
      switch (type) {
        case XmlNodeType_Element: {
          if (FAILED(m_reader->GetLocalName(&s, &length))) return Fail("cannot read an element name");
          m_name = Utf8(s, length);
          m_pendingEnd = m_reader->IsEmptyElement() != FALSE;
          m_attributes.clear();
          for (HRESULT a = m_reader->MoveToFirstAttribute(); a == S_OK; a = m_reader->MoveToNextAttribute()) {
            if (m_reader->IsDefault()) continue;
            const WCHAR* prefix = nullptr;
            UINT prefixLength = 0;
            m_reader->GetPrefix(&prefix, &prefixLength);
            const WCHAR* local = nullptr;
            UINT localLength = 0;
            m_reader->GetLocalName(&local, &localLength);
            // Namespace declarations are no attributes of the document's own.
            if ((prefixLength == 5 && std::wcsncmp(prefix, L"xmlns", 5) == 0) ||
                (prefixLength == 0 && localLength == 5 && std::wcsncmp(local, L"xmlns", 5) == 0))
              continue;
            const WCHAR* value = nullptr;
            UINT valueLength = 0;
            m_reader->GetValue(&value, &valueLength);
            m_attributes.push_back({Utf8(local, localLength), Utf8(value, valueLength)});
          }
          m_reader->MoveToElement();
          return kStartElement;
        }
        case XmlNodeType_EndElement:
          if (FAILED(m_reader->GetLocalName(&s, &length))) return Fail("cannot read an element name");
          m_name = Utf8(s, length);
          return kEndElement;
        case XmlNodeType_Text:
        case XmlNodeType_CDATA:
          if (FAILED(m_reader->GetValue(&s, &length))) return Fail("cannot read text");
          if (IsWhitespace(s, length)) break;
          m_text = Utf8(s, length);
          return kText;
        case XmlNodeType_DocumentType:
          return Fail("a document type declaration (DTD) is not accepted");
        default:
          break;  // whitespace, comments, processing instructions, the XML declaration
      }
    }
  }

 private:
  std::string m_bytes;
  IXmlReader* m_reader = nullptr;
  MemoryStream* m_stream = nullptr;
  size_t m_reads = 0;
  XmlNodeType m_lastType = XmlNodeType_None;
  UINT m_lastLine = 0, m_lastColumn = 0;
  bool m_pendingEnd = false;
};

}  // namespace

namespace detail {

std::unique_ptr<XmlReader> CreatePlatformXmlReader(std::string bytes, const char* name, std::string* error) {
  auto reader = std::make_unique<XmlLiteReader>(std::move(bytes), name);
  if (!reader->Open(error)) return nullptr;
  return reader;
}

}  // namespace detail

}  // namespace brindle::platform
