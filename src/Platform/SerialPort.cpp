/*
 * Routes each serial port identifier to the provider that claims it, and keeps the process-wide
 * table of open ports. Listing asks the native provider, the Camera Link provider and then the
 * registered extras; opening, grouping and keying search that list from the back and fall back to
 * the native provider. The Camera Link provider claims a port's key here before it initialises the
 * port, and releases it when that fails or the port object is destroyed. The provider list and the
 * open table each have their own mutex.
 */
#include "Platform/SerialPort.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "Platform/ClSerial.h"
#include "Platform/Environment.h"

namespace brindle::platform {

// Returns 0 for a value that is none of the listed constants; the Camera Link port relies on this
// to refuse a rate before calling its library.
uint32_t BaudBitToRate(uint32_t bit) {
  switch (bit) {
    case kBaud9600: return 9600;
    case kBaud19200: return 19200;
    case kBaud38400: return 38400;
    case kBaud57600: return 57600;
    case kBaud115200: return 115200;
    case kBaud230400: return 230400;
    case kBaud460800: return 460800;
    case kBaud921600: return 921600;
    default: return 0;
  }
}

const char* SerialErrorText(int32_t code) {
  switch (code) {
    case kSerialOk: return "no error";
    case kSerialBufferTooSmall: return "buffer too small";
    case kSerialManufacturerDoesNotExist: return "manufacturer does not exist";
    case kSerialPortInUse: return "port in use";
    case kSerialTimeout: return "time-out";
    case kSerialInvalidIndex: return "invalid index";
    case kSerialInvalidReference: return "invalid reference";
    case kSerialErrorNotFound: return "error not found";
    case kSerialBaudRateNotSupported: return "baud rate not supported";
    case kSerialOutOfMemory: return "out of memory";
    case kSerialUnableToLoadLibrary: return "unable to load library";
    case kSerialFunctionNotFound: return "function not found";
    default: return "unknown error";
  }
}

namespace {

std::mutex& RegistryMutex() {
  static std::mutex m;
  return m;
}

// Callers hold RegistryMutex while they use the returned reference.
std::vector<ISerialProvider*>& ExtraProviders() {
  static std::vector<ISerialProvider*> providers;
  return providers;
}

// Hands out a copy, so the registry lock is already free while providers list or open ports, and a
// registration meanwhile does not disturb the caller's loop.
std::vector<ISerialProvider*> Providers() {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  std::vector<ISerialProvider*> all{&NativeSerialProvider(), &ClSerialProvider()};
  all.insert(all.end(), ExtraProviders().begin(), ExtraProviders().end());
  return all;
}

std::mutex& TableMutex() {
  static std::mutex m;
  return m;
}

std::set<std::string>& OpenTable() {
  static std::set<std::string> table;
  return table;
}

}  // namespace

// Null and repeated pointers are ignored. Only the pointer is kept and nothing here removes it, so
// the provider must outlive all later use of these functions.
void RegisterSerialProvider(ISerialProvider* provider) {
  if (!provider) return;
  std::lock_guard<std::mutex> lock(RegistryMutex());
  auto& providers = ExtraProviders();
  if (std::find(providers.begin(), providers.end(), provider) == providers.end()) providers.push_back(provider);
}

void ListSerialPorts(std::vector<std::string>& ids) {
  for (ISerialProvider* provider : Providers()) provider->ListPorts(ids);
}

int32_t OpenSerialPort(const std::string& id, std::unique_ptr<ISerialPort>& port, std::string& detail) {
  port.reset();
  const auto providers = Providers();
  // Extra providers recognise their own identifiers; the native provider takes the rest.
  for (auto it = providers.rbegin(); it != providers.rend(); ++it) {
    // The first provider to claim the identifier decides the result: if its Open fails, no other
    // is tried. Searching from the back lets the latest registered extra override the built-in
    // providers.
    if ((*it)->Claims(id)) return (*it)->Open(id, port, detail);
  }
  return NativeSerialProvider().Open(id, port, detail);
}

// Searches in the same order as OpenSerialPort, so the group comes from the provider that would
// open the port.
std::string SerialPortConcurrencyGroup(const std::string& id) {
  const auto providers = Providers();
  for (auto it = providers.rbegin(); it != providers.rend(); ++it) {
    if ((*it)->Claims(id)) return (*it)->ConcurrencyGroup(id);
  }
  return NativeSerialProvider().ConcurrencyGroup(id);
}

std::string SerialPortKey(const std::string& id) {
  const auto providers = Providers();
  for (auto it = providers.rbegin(); it != providers.rend(); ++it) {
    if ((*it)->Claims(id)) return (*it)->PortKey(id);
  }
  return NativeSerialProvider().PortKey(id);
}

// Only the exact value "1" counts; "10" or "1 " gives false.
bool OnlyEnvironmentSerialPorts() {
  char buffer[8] = {};
  return GetEnv("BRINDLE_SERIAL_PORTS_ONLY", buffer, sizeof buffer) && std::string(buffer) == "1";
}

// Splits the variable at semicolons, trims each item and drops empty and repeated ones, keeping
// first-seen order: " a ;;b;a" gives "a", "b".
std::vector<std::string> EnvironmentSerialPorts() {
  char buffer[4096] = {};
  std::vector<std::string> ports;
  if (!GetEnv("BRINDLE_SERIAL_PORTS", buffer, sizeof buffer)) return ports;
  std::string text = buffer;
  size_t start = 0;
  // After the last item start becomes size + 1, which ends the loop. For "a;b" start goes 0, 2, 4
  // against a size of 3.
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    std::string item = text.substr(start, end - start);
    const auto b = item.find_first_not_of(" \t\r\n");
    if (b != std::string::npos) {
      const auto e = item.find_last_not_of(" \t\r\n");
      item = item.substr(b, e - b + 1);
      if (std::find(ports.begin(), ports.end(), item) == ports.end()) ports.push_back(item);
    }
    start = end + 1;
  }
  return ports;
}

// Test and insert happen under one lock, so of two threads claiming the same key just one gets
// true.
bool ClaimOpenPort(const std::string& key) {
  std::lock_guard<std::mutex> lock(TableMutex());
  return OpenTable().insert(key).second;
}

void ReleaseOpenPort(const std::string& key) {
  std::lock_guard<std::mutex> lock(TableMutex());
  OpenTable().erase(key);
}

}  // namespace brindle::platform
