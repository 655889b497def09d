#include "Platform/ClSerial.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <mutex>

namespace brindle::platform {

namespace {

// The Camera Link serial API, declared from its published function list.
using FnGetNumSerialPorts = int (*)(unsigned int* count);
using FnGetSerialPortIdentifier = int (*)(unsigned long index, char* id, unsigned long* size);
using FnGetManufacturerInfo = int (*)(char* name, unsigned int* size, unsigned int* version);
using FnSerialInit = int (*)(unsigned long index, void** ref);
using FnSerialRead = int (*)(void* ref, char* buffer, unsigned long* size, unsigned long timeoutMs);
using FnSerialWrite = int (*)(void* ref, char* buffer, unsigned long* size, unsigned long timeoutMs);
using FnSerialClose = int (*)(void* ref);  // void in some libraries; its result is never used
using FnGetNumBytesAvail = int (*)(void* ref, unsigned int* count);
using FnFlushPort = int (*)(void* ref);
using FnGetSupportedBaudRates = int (*)(void* ref, unsigned int* mask);
using FnSetBaudRate = int (*)(void* ref, unsigned int rate);
using FnGetErrorText = int (*)(int code, char* text, unsigned int* size);

constexpr size_t kMaxIdLength = 64;

struct Library {
  std::string path, file;
  FnGetNumSerialPorts getNumSerialPorts = nullptr;
  FnGetSerialPortIdentifier getSerialPortIdentifier = nullptr;
  FnGetManufacturerInfo getManufacturerInfo = nullptr;
  FnSerialInit serialInit = nullptr;
  FnSerialRead serialRead = nullptr;
  FnSerialWrite serialWrite = nullptr;
  FnSerialClose serialClose = nullptr;
  FnGetNumBytesAvail getNumBytesAvail = nullptr;
  FnFlushPort flushPort = nullptr;
  FnGetSupportedBaudRates getSupportedBaudRates = nullptr;
  FnSetBaudRate setBaudRate = nullptr;
  FnGetErrorText getErrorText = nullptr;

  std::string ErrorText(int code) const {
    std::string text = SerialErrorText(code);
    if (getErrorText) {
      char buffer[256] = {};
      unsigned int size = sizeof buffer;
      if (getErrorText(code, buffer, &size) == 0) {
        buffer[sizeof buffer - 1] = '\0';
        if (buffer[0]) text = buffer;
      }
    }
    return text;
  }
};

template <class F>
F Resolve(void* handle, const char* name) {
  return reinterpret_cast<F>(clser::FindSymbol(handle, name));
}

// Libraries stay loaded for the life of the process: ports may still refer to them, and a
// library's own state (its open ports) must survive a new listing.
class Registry {
 public:
  std::mutex lock;

  // Loads what the directories hold now; returns the usable libraries in listing order.
  std::vector<Library*> Scan() {
    std::vector<Library*> found;
    for (const std::string& dir : clser::ClSerialDirectories()) {
      for (const std::string& path : clser::FindLibraries(dir)) {
        if (Library* lib = Load(path)) {
          const bool dup = std::any_of(found.begin(), found.end(), [&](Library* l) { return l->file == lib->file; });
          if (!dup) found.push_back(lib);
        }
      }
    }
    return found;
  }

  Library* ByFile(const std::string& file) {
    for (auto& [path, lib] : m_loaded)
      if (lib && lib->file == file) return lib.get();
    for (Library* lib : Scan())
      if (lib->file == file) return lib;
    return nullptr;
  }

 private:
  Library* Load(const std::string& path) {
    const auto it = m_loaded.find(path);
    if (it != m_loaded.end()) return it->second.get();
    std::unique_ptr<Library>& slot = m_loaded[path];  // a failure is remembered as null
    std::string error;
    void* h = clser::LoadLibraryFile(path, error);
    if (!h) return nullptr;
    auto lib = std::make_unique<Library>();
    lib->path = path;
    lib->file = clser::FileName(path);
    lib->getNumSerialPorts = Resolve<FnGetNumSerialPorts>(h, "clGetNumSerialPorts");
    lib->getSerialPortIdentifier = Resolve<FnGetSerialPortIdentifier>(h, "clGetSerialPortIdentifier");
    lib->getManufacturerInfo = Resolve<FnGetManufacturerInfo>(h, "clGetManufacturerInfo");
    lib->serialInit = Resolve<FnSerialInit>(h, "clSerialInit");
    lib->serialRead = Resolve<FnSerialRead>(h, "clSerialRead");
    lib->serialWrite = Resolve<FnSerialWrite>(h, "clSerialWrite");
    lib->serialClose = Resolve<FnSerialClose>(h, "clSerialClose");
    lib->getNumBytesAvail = Resolve<FnGetNumBytesAvail>(h, "clGetNumBytesAvail");
    lib->flushPort = Resolve<FnFlushPort>(h, "clFlushPort");
    lib->getSupportedBaudRates = Resolve<FnGetSupportedBaudRates>(h, "clGetSupportedBaudRates");
    lib->setBaudRate = Resolve<FnSetBaudRate>(h, "clSetBaudRate");
    lib->getErrorText = Resolve<FnGetErrorText>(h, "clGetErrorText");
    // Without these four a port cannot be used at all; such a library is passed over.
    if (!lib->serialInit || !lib->serialRead || !lib->serialWrite || !lib->serialClose) return nullptr;
    if (lib->file.find('#') != std::string::npos) return nullptr;  // would not survive in an identifier
    slot = std::move(lib);
    return slot.get();
  }

  std::map<std::string, std::unique_ptr<Library>> m_loaded;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

class CClSerialPort final : public ISerialPort {
 public:
  CClSerialPort(std::string id, std::string key, const Library& lib, void* ref)
      : m_id(std::move(id)), m_key(std::move(key)), m_lib(lib), m_ref(ref) {}
  ~CClSerialPort() override {
    m_lib.serialClose(m_ref);
    ReleaseOpenPort(m_key);
  }

  int32_t Read(void* buffer, uint32_t* size, uint32_t timeoutMs) override {
    if (!size) return kSerialInvalidReference;
    const uint32_t room = *size;
    *size = 0;
    if (room == 0) return kSerialOk;
    char* out = static_cast<char*>(buffer);
    // The library's read waits for the whole count: ask for what is there, or for one byte.
    uint32_t got = 0;
    const int32_t first = ReadSome(out, room, timeoutMs, got);
    if (first != kSerialOk) return first;
    // More may have arrived meanwhile; take it without waiting.
    while (got < room) {
      uint32_t more = 0;
      if (ReadAvailable(out + got, room - got, more) != kSerialOk || more == 0) break;
      got += more;
    }
    *size = got;
    return kSerialOk;
  }

  int32_t Write(const void* buffer, uint32_t* size, uint32_t timeoutMs) override {
    if (!size) return kSerialInvalidReference;
    unsigned long n = *size;
    const int rc = m_lib.serialWrite(m_ref, const_cast<char*>(static_cast<const char*>(buffer)), &n, timeoutMs);
    *size = static_cast<uint32_t>(std::min<unsigned long>(n, *size));
    return rc;
  }

  int32_t Flush() override {
    if (m_lib.flushPort) return m_lib.flushPort(m_ref);
    char sink[256];
    for (int i = 0; i < 64; ++i) {
      uint32_t n = 0;
      if (ReadAvailable(sink, sizeof sink, n) != kSerialOk || n == 0) break;
    }
    return kSerialOk;
  }

  int32_t SetBaudRate(uint32_t baudBit) override {
    if (m_lib.setBaudRate) return m_lib.setBaudRate(m_ref, baudBit);
    return baudBit == kBaud9600 ? kSerialOk : kSerialBaudRateNotSupported;
  }

  int32_t GetSupportedBaudRates(uint32_t* mask) override {
    if (!mask) return kSerialInvalidReference;
    if (!m_lib.getSupportedBaudRates) {
      *mask = kBaud9600;  // the rate every Camera Link serial port has
      return kSerialOk;
    }
    unsigned int m = 0;
    const int rc = m_lib.getSupportedBaudRates(m_ref, &m);
    if (rc == kSerialOk) *mask = m;
    return rc;
  }

  const std::string& Identifier() const override { return m_id; }

 private:
  // What is there now, without waiting; n 0 when nothing (or the library cannot tell).
  int32_t ReadAvailable(char* out, uint32_t room, uint32_t& n) {
    n = 0;
    if (!m_lib.getNumBytesAvail) {
      unsigned long one = 1;
      const int rc = m_lib.serialRead(m_ref, out, &one, 1);
      if (rc == kSerialOk && one == 1) n = 1;
      return rc == kSerialOk || rc == kSerialTimeout ? kSerialOk : rc;
    }
    unsigned int avail = 0;
    const int rc = m_lib.getNumBytesAvail(m_ref, &avail);
    if (rc != kSerialOk) return rc;
    if (avail == 0) return kSerialOk;
    unsigned long want = std::min<unsigned long>(avail, room);
    const int r = m_lib.serialRead(m_ref, out, &want, 100);
    n = static_cast<uint32_t>(std::min<unsigned long>(want, room));
    return r == kSerialOk || (r == kSerialTimeout && n > 0) ? kSerialOk : r;
  }

  int32_t ReadSome(char* out, uint32_t room, uint32_t timeoutMs, uint32_t& got) {
    got = 0;
    const int32_t rc = ReadAvailable(out, room, got);
    if (rc != kSerialOk || got > 0) return rc;
    unsigned long one = 1;
    const int r = m_lib.serialRead(m_ref, out, &one, timeoutMs);
    if (r == kSerialOk && one == 1) {
      got = 1;
      return kSerialOk;
    }
    if (r != kSerialOk && r != kSerialTimeout) return r;
    return kSerialTimeout;
  }

  std::string m_id;
  std::string m_key;
  const Library& m_lib;
  void* m_ref;
};

std::string PortText(const Library& lib, unsigned index) {
  if (!lib.getSerialPortIdentifier) return {};
  char buffer[256] = {};
  unsigned long size = sizeof buffer;
  if (lib.getSerialPortIdentifier(index, buffer, &size) != 0) return {};
  buffer[sizeof buffer - 1] = '\0';
  std::string text;
  for (const char* p = buffer; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    text.push_back(c < 0x20 || c == 0x7F ? '_' : static_cast<char>(c));
  }
  return text;
}

bool ParseId(const std::string& id, std::string& file, unsigned long& index) {
  const size_t hash = id.find('#');
  if (hash == std::string::npos || hash == 0) return false;
  file = id.substr(0, hash);
  size_t i = hash + 1;
  if (i >= id.size() || !std::isdigit(static_cast<unsigned char>(id[i]))) return false;
  index = 0;
  for (; i < id.size() && std::isdigit(static_cast<unsigned char>(id[i])); ++i) {
    index = index * 10 + static_cast<unsigned long>(id[i] - '0');
    if (index > 0xFFFF) return false;
  }
  return i == id.size() || id[i] == ' ';
}

bool LooksLikeLibrary(const std::string& file) {
  std::string lower = file;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.rfind("clser", 0) == 0 || lower.rfind("libclser", 0) == 0;
}

class CClSerialProvider final : public ISerialProvider {
 public:
  void ListPorts(std::vector<std::string>& ids) override {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.lock);
    for (Library* lib : r.Scan()) {
      unsigned int count = 1;  // a library without the count call serves one port
      if (lib->getNumSerialPorts && lib->getNumSerialPorts(&count) != 0) continue;
      for (unsigned int i = 0; i < count && i < 256; ++i) {
        std::string id = lib->file + "#" + std::to_string(i);
        const std::string text = PortText(*lib, i);
        if (!text.empty()) id += " " + text;
        if (id.size() > kMaxIdLength) id.resize(kMaxIdLength);
        while (!id.empty() && id.back() == ' ') id.pop_back();
        ids.push_back(id);
      }
    }
  }

  bool Claims(const std::string& id) override {
    std::string file;
    unsigned long index = 0;
    return ParseId(id, file, index) && LooksLikeLibrary(file);
  }

  int32_t Open(const std::string& id, std::unique_ptr<ISerialPort>& port, std::string& detail) override {
    port.reset();
    std::string file;
    unsigned long index = 0;
    if (!ParseId(id, file, index)) {
      detail = "not a Camera Link serial port identifier";
      return kSerialInvalidIndex;
    }
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.lock);
    Library* lib = r.ByFile(file);
    if (!lib) {
      detail = "no usable Camera Link serial library " + file + " in CLSERIALPATH";
      return kSerialUnableToLoadLibrary;
    }
    unsigned int count = 1;
    if (lib->getNumSerialPorts && lib->getNumSerialPorts(&count) == 0 && index >= count) {
      detail = file + " has " + std::to_string(count) + " port(s)";
      return kSerialInvalidIndex;
    }
    const std::string key = "clser:" + file + "#" + std::to_string(index);
    if (!ClaimOpenPort(key)) {
      detail = "already open in this process";
      return kSerialPortInUse;
    }
    void* ref = nullptr;
    const int rc = lib->serialInit(index, &ref);
    if (rc != kSerialOk || !ref) {
      ReleaseOpenPort(key);
      const int32_t code = rc != kSerialOk ? rc : kSerialInvalidReference;
      detail = "clSerialInit of " + file + " port " + std::to_string(index) + ": " + lib->ErrorText(code);
      return code;
    }
    port = std::make_unique<CClSerialPort>(id, key, *lib, ref);
    return kSerialOk;
  }
};

}  // namespace

ISerialProvider& ClSerialProvider() {
  static CClSerialProvider provider;
  return provider;
}

namespace clser {

std::string FileName(const std::string& path) {
  const size_t pos = path.find_last_of("/\\");
  return pos == std::string::npos ? path : path.substr(pos + 1);
}

}  // namespace clser

}  // namespace brindle::platform
