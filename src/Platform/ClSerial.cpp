// Camera Link serial libraries as a serial port provider. The functions are declared here from the
// public list of the Camera Link serial API; every library is loaded once and stays loaded (a
// frame grabber's library may own threads and hardware state that an unload would cut off).
#include "Platform/ClSerial.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "Platform/ClSerialLoader.h"

namespace brindle::platform {

namespace {

using FnGetNumSerialPorts = int (*)(unsigned int* count);
using FnGetSerialPortIdentifier = int (*)(unsigned long index, char* id, unsigned long* size);
using FnGetManufacturerInfo = int (*)(char* name, unsigned int* size, unsigned int* version);
using FnSerialInit = int (*)(unsigned long index, void** ref);
using FnSerialRead = int (*)(void* ref, char* buffer, unsigned long* size, unsigned long timeoutMs);
using FnSerialWrite = int (*)(void* ref, char* buffer, unsigned long* size, unsigned long timeoutMs);
using FnSerialClose = int (*)(void* ref);  // void in some libraries; the result is never used
using FnGetNumBytesAvail = int (*)(void* ref, unsigned int* count);
using FnFlushPort = int (*)(void* ref);
using FnGetSupportedBaudRates = int (*)(void* ref, unsigned int* mask);
using FnSetBaudRate = int (*)(void* ref, unsigned int rate);
using FnGetErrorText = int (*)(int code, char* text, unsigned int* size);

constexpr size_t kMaxIdLength = 64;
// A library that reports more ports than this is taken to be broken.
constexpr unsigned int kMaxPortsPerLibrary = 256;
// How long a read of bytes the library says have arrived may take.
constexpr unsigned long kArrivedReadMs = 10;
// Without clGetNumBytesAvail, bytes that have arrived are read one at a time with this time-out.
constexpr unsigned long kPollReadMs = 1;

template <class F>
bool Resolve(void* handle, const char* name, F& fn) {
  fn = reinterpret_cast<F>(clser::FindFunction(handle, name));
  return fn != nullptr;
}

struct Library {
  std::string path;
  std::string stem;
  bool usable = false;
  std::string problem;

  FnGetNumSerialPorts getNumSerialPorts = nullptr;
  FnSerialInit serialInit = nullptr;
  FnSerialRead serialRead = nullptr;
  FnSerialWrite serialWrite = nullptr;
  FnSerialClose serialClose = nullptr;
  // Optional: older libraries lack them.
  FnGetSerialPortIdentifier getSerialPortIdentifier = nullptr;
  FnGetManufacturerInfo getManufacturerInfo = nullptr;
  FnGetNumBytesAvail getNumBytesAvail = nullptr;
  FnFlushPort flushPort = nullptr;
  FnGetSupportedBaudRates getSupportedBaudRates = nullptr;
  FnSetBaudRate setBaudRate = nullptr;
  FnGetErrorText getErrorText = nullptr;

  void Load() {
    std::string error;
    void* handle = clser::LoadLibraryFile(path, error);
    if (!handle) {
      problem = "cannot load it: " + error + " (-10098)";
      return;
    }
    struct Required {
      const char* name;
      bool found;
    } required[] = {
        {"clGetNumSerialPorts", Resolve(handle, "clGetNumSerialPorts", getNumSerialPorts)},
        {"clSerialInit", Resolve(handle, "clSerialInit", serialInit)},
        {"clSerialRead", Resolve(handle, "clSerialRead", serialRead)},
        {"clSerialWrite", Resolve(handle, "clSerialWrite", serialWrite)},
        {"clSerialClose", Resolve(handle, "clSerialClose", serialClose)},
    };
    for (const Required& r : required) {
      if (!r.found) problem += std::string(problem.empty() ? "" : ", ") + r.name;
    }
    if (!problem.empty()) {
      problem = "it lacks " + problem + " (-10099)";
      return;
    }
    Resolve(handle, "clGetSerialPortIdentifier", getSerialPortIdentifier);
    Resolve(handle, "clGetManufacturerInfo", getManufacturerInfo);
    Resolve(handle, "clGetNumBytesAvail", getNumBytesAvail);
    Resolve(handle, "clFlushPort", flushPort);
    Resolve(handle, "clGetSupportedBaudRates", getSupportedBaudRates);
    Resolve(handle, "clSetBaudRate", setBaudRate);
    Resolve(handle, "clGetErrorText", getErrorText);
    usable = true;
  }

  // The library's own text for code when it has one, else ours; always with the number.
  std::string Describe(int code) const {
    std::string text;
    if (getErrorText) {
      char buffer[256] = {};
      unsigned int size = sizeof buffer - 1;
      if (getErrorText(code, buffer, &size) == 0) {
        buffer[sizeof buffer - 1] = '\0';
        text = buffer;
      }
    }
    if (text.empty()) text = SerialErrorText(code);
    return std::to_string(code) + " " + text;
  }

  // Ports the library reports now, or a problem.
  bool CountPorts(unsigned int& count, std::string& why) const {
    count = 0;
    const int rc = getNumSerialPorts(&count);
    if (rc != 0) {
      why = "clGetNumSerialPorts failed: " + Describe(rc);
      return false;
    }
    if (count > kMaxPortsPerLibrary) {
      why = "clGetNumSerialPorts reports " + std::to_string(count) + " ports";
      return false;
    }
    return true;
  }

  std::string Manufacturer() const {
    if (!getManufacturerInfo) return "";
    char name[256] = {};
    unsigned int size = sizeof name - 1;
    unsigned int version = 0;
    if (getManufacturerInfo(name, &size, &version) != 0) return "";
    name[sizeof name - 1] = '\0';
    return name;
  }
};

std::mutex& LibrariesLock() {
  static std::mutex m;
  return m;
}

// Every library file looked at in this process, by path.
std::shared_ptr<Library> GetLibrary(const std::string& path, const std::string& stem) {
  static std::map<std::string, std::shared_ptr<Library>> libraries;
  std::lock_guard<std::mutex> lock(LibrariesLock());
  std::shared_ptr<Library>& lib = libraries[path];
  if (!lib) {
    lib = std::make_shared<Library>();
    lib->path = path;
    lib->stem = stem;
    lib->Load();
  } else if (!lib->usable) {
    // A file that failed may have been replaced by a good one since.
    auto again = std::make_shared<Library>();
    again->path = path;
    again->stem = stem;
    again->Load();
    lib = again;
  }
  return lib;
}

std::string PortId(const std::string& stem, unsigned int index) { return stem + ":" + std::to_string(index); }

// "<stem>:<index>" with a stem that starts with "clser" (any case); false for anything else.
bool ParsePortId(const std::string& id, std::string& stem, unsigned long& index) {
  const size_t colon = id.rfind(':');
  if (colon == std::string::npos || colon < 5 || colon + 1 >= id.size() || id.size() - colon - 1 > 9) return false;
  for (size_t i = 0; i < 5; ++i)
    if (std::tolower(static_cast<unsigned char>(id[i])) != "clser"[i]) return false;
  unsigned long n = 0;
  for (size_t i = colon + 1; i < id.size(); ++i) {
    if (id[i] < '0' || id[i] > '9') return false;
    n = n * 10 + static_cast<unsigned long>(id[i] - '0');
  }
  stem = id.substr(0, colon);
  index = n;
  return true;
}

class CClSerialPort final : public ISerialPort {
 public:
  CClSerialPort(std::shared_ptr<Library> lib, void* ref, std::string id, std::string key)
      : m_lib(std::move(lib)), m_ref(ref), m_id(std::move(id)), m_key(std::move(key)) {}
  ~CClSerialPort() override {
    m_lib->serialClose(m_ref);
    ReleaseOpenPort(m_key);
  }

  int32_t Read(void* buffer, uint32_t* size, uint32_t timeoutMs) override {
    if (!size || !buffer) return kSerialInvalidReference;
    const uint32_t room = *size;
    *size = 0;
    if (room == 0) return kSerialOk;
    char* out = static_cast<char*>(buffer);
    uint32_t got = ReadArrived(out, room);
    if (got == 0) {
      // clSerialRead waits for all it is asked for, so ask for one byte to wait for the first.
      unsigned long one = 1;
      const int rc = m_lib->serialRead(m_ref, out, &one, timeoutMs);
      if (rc != 0 && rc != kSerialTimeout) return rc;
      if (one == 0) return kSerialTimeout;
      got = 1;
    }
    got += ReadArrived(out + got, room - got);
    *size = got;
    return kSerialOk;
  }

  int32_t Write(const void* buffer, uint32_t* size, uint32_t timeoutMs) override {
    if (!size || (!buffer && *size)) return kSerialInvalidReference;
    const uint32_t total = *size;
    *size = 0;
    // The API takes a writable buffer.
    std::vector<char> copy(static_cast<const char*>(buffer), static_cast<const char*>(buffer) + total);
    uint32_t done = 0;
    while (done < total) {
      unsigned long n = total - done;
      const int rc = m_lib->serialWrite(m_ref, copy.data() + done, &n, timeoutMs);
      done += static_cast<uint32_t>(std::min<unsigned long>(n, total - done));
      if (rc != 0) {
        *size = done;
        return rc;
      }
      if (n == 0) break;  // success without progress: do not spin
    }
    *size = done;
    return done == total ? kSerialOk : kSerialTimeout;
  }

  int32_t Flush() override {
    if (m_lib->flushPort) return m_lib->flushPort(m_ref);
    char scratch[256];
    while (ReadArrived(scratch, sizeof scratch) > 0) {
    }
    return kSerialOk;
  }

  int32_t SetBaudRate(uint32_t baudBit) override {
    if (BaudBitToRate(baudBit) == 0) return kSerialBaudRateNotSupported;
    // A library without the call runs its ports at the Camera Link start rate.
    if (!m_lib->setBaudRate) return baudBit == kBaud9600 ? kSerialOk : kSerialBaudRateNotSupported;
    return m_lib->setBaudRate(m_ref, baudBit);
  }

  int32_t GetSupportedBaudRates(uint32_t* mask) override {
    if (!mask) return kSerialInvalidReference;
    if (!m_lib->getSupportedBaudRates) {
      *mask = kBaud9600;
      return kSerialOk;
    }
    unsigned int m = 0;
    const int rc = m_lib->getSupportedBaudRates(m_ref, &m);
    if (rc == 0) *mask = m & kBaudAll;
    return rc;
  }

  const std::string& Identifier() const override { return m_id; }

 private:
  // Bytes that have already arrived, at most room, without waiting for more.
  uint32_t ReadArrived(char* out, uint32_t room) {
    if (room == 0) return 0;
    if (m_lib->getNumBytesAvail) {
      unsigned int avail = 0;
      if (m_lib->getNumBytesAvail(m_ref, &avail) != 0 || avail == 0) return 0;
      unsigned long n = std::min<unsigned long>(avail, room);
      const unsigned long asked = n;
      const int rc = m_lib->serialRead(m_ref, out, &n, kArrivedReadMs);
      if (rc != 0 && rc != kSerialTimeout) return 0;
      return static_cast<uint32_t>(std::min(n, asked));
    }
    uint32_t got = 0;
    while (got < room) {
      unsigned long n = 1;
      if (m_lib->serialRead(m_ref, out + got, &n, kPollReadMs) != 0 || n == 0) break;
      ++got;
    }
    return got;
  }

  std::shared_ptr<Library> m_lib;
  void* m_ref;
  std::string m_id;
  std::string m_key;
};

class CClSerialProvider final : public ISerialProvider {
 public:
  void ListPorts(std::vector<std::string>& ids) override {
    const std::string dir = clser::SearchDirectory();
    for (const std::string& file : clser::LibraryFiles(dir)) {
      const std::string stem = clser::LibraryStem(file);
      const auto lib = GetLibrary(clser::LibraryPath(dir, stem), stem);
      unsigned int count = 0;
      std::string why;
      if (!lib->usable || !lib->CountPorts(count, why)) continue;
      if (count && PortId(stem, count - 1).size() > kMaxIdLength) continue;
      for (unsigned int i = 0; i < count; ++i) ids.push_back(PortId(stem, i));
    }
  }

  bool Claims(const std::string& id) override {
    std::string stem;
    unsigned long index = 0;
    return ParsePortId(id, stem, index);
  }

  // The Camera Link serial API does not promise that a library may be called from two threads,
  // even for different ports: all ports of one library are one group.
  std::string ConcurrencyGroup(const std::string& id) override {
    std::string stem;
    unsigned long index = 0;
    if (!ParsePortId(id, stem, index)) return id;
    const std::string dir = clser::SearchDirectory();
    for (const std::string& file : clser::LibraryFiles(dir)) {
      const std::string fileStem = clser::LibraryStem(file);
      if (clser::SameStem(fileStem, stem)) return "clser:" + clser::LibraryPath(dir, fileStem);
    }
    return "clser:" + stem;
  }

  // The library the stem names (as the OS compares file names) and the index.
  std::string PortKey(const std::string& id) override {
    std::string stem;
    unsigned long index = 0;
    if (!ParsePortId(id, stem, index)) return id;
    return ConcurrencyGroup(id) + ":" + std::to_string(index);
  }

  int32_t Open(const std::string& id, std::unique_ptr<ISerialPort>& port, std::string& detail) override {
    port.reset();
    std::string stem;
    unsigned long index = 0;
    if (!ParsePortId(id, stem, index)) {
      detail = "not a Camera Link serial port identifier";
      return kSerialInvalidIndex;
    }
    const std::string dir = clser::SearchDirectory();
    if (dir.empty()) {
      detail = "CLSERIALPATH is not set";
      return kSerialUnableToLoadLibrary;
    }
    std::shared_ptr<Library> lib;
    for (const std::string& file : clser::LibraryFiles(dir)) {
      const std::string fileStem = clser::LibraryStem(file);
      if (clser::SameStem(fileStem, stem)) lib = GetLibrary(clser::LibraryPath(dir, fileStem), fileStem);
    }
    if (!lib) {
      detail = "no Camera Link serial library " + stem + " in " + dir;
      return kSerialUnableToLoadLibrary;
    }
    if (!lib->usable) {
      detail = lib->path + ": " + lib->problem;
      return lib->problem.find("(-10099)") != std::string::npos ? kSerialFunctionNotFound : kSerialUnableToLoadLibrary;
    }
    unsigned int count = 0;
    std::string why;
    if (!lib->CountPorts(count, why)) {
      detail = lib->path + ": " + why;
      return kSerialInvalidIndex;
    }
    if (index >= count) {
      detail = lib->path + " has " + std::to_string(count) + " port(s)";
      return kSerialInvalidIndex;
    }
    const std::string key = "clser:" + lib->path + ":" + std::to_string(index);
    if (!ClaimOpenPort(key)) {
      detail = "already open in this process";
      return kSerialPortInUse;
    }
    void* ref = nullptr;
    const int rc = lib->serialInit(index, &ref);
    if (rc != 0) {
      ReleaseOpenPort(key);
      detail = "clSerialInit of port " + std::to_string(index) + " of " + lib->path + ": " + lib->Describe(rc);
      return rc;
    }
    try {
      port = std::make_unique<CClSerialPort>(lib, ref, id, key);
    } catch (...) {  // out of memory: the library's port and the claim must not stay behind
      if (lib->serialClose != nullptr) lib->serialClose(ref);
      ReleaseOpenPort(key);
      throw;
    }
    return kSerialOk;
  }
};

}  // namespace

ISerialProvider& ClSerialProvider() {
  static CClSerialProvider provider;
  return provider;
}

std::vector<ClSerialLibraryState> ClSerialLibraries() {
  std::vector<ClSerialLibraryState> states;
  const std::string dir = clser::SearchDirectory();
  for (const std::string& file : clser::LibraryFiles(dir)) {
    const std::string stem = clser::LibraryStem(file);
    const auto lib = GetLibrary(clser::LibraryPath(dir, stem), stem);
    ClSerialLibraryState s;
    s.file = lib->path;
    s.stem = stem;
    s.usable = lib->usable;
    s.problem = lib->problem;
    if (lib->usable) {
      unsigned int count = 0;
      if (lib->CountPorts(count, s.problem)) {
        s.ports = count;
        if (count && PortId(stem, count - 1).size() > kMaxIdLength)
          s.problem = "its port identifiers would be longer than 64 characters";
      }
      s.manufacturer = lib->Manufacturer();
    }
    states.push_back(std::move(s));
  }
  return states;
}

}  // namespace brindle::platform
