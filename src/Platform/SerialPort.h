// Serial ports behind one interface: native ports (tty devices, COM ports), ports named in the
// environment (BRINDLE_SERIAL_PORTS) and, through further providers, the serial channels of
// Camera Link serial libraries. Results are Camera Link serial error codes (0 = success, -10003
// port in use, -10004 time-out, ...), so that a library's own results pass through unchanged.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace brindle::platform {

// The Camera Link serial error numbers (the same values as CLProtocol's CL_ERR_*).
enum SerialResult : int32_t {
  kSerialOk = 0,
  kSerialBufferTooSmall = -10001,
  kSerialManufacturerDoesNotExist = -10002,
  kSerialPortInUse = -10003,
  kSerialTimeout = -10004,
  kSerialInvalidIndex = -10005,
  kSerialInvalidReference = -10006,
  kSerialErrorNotFound = -10007,
  kSerialBaudRateNotSupported = -10008,
  kSerialOutOfMemory = -10009,
  kSerialUnableToLoadLibrary = -10098,
  kSerialFunctionNotFound = -10099,
};

// Baud-rate bits, as the Camera Link serial API numbers them.
enum : uint32_t {
  kBaud9600 = 0x01,
  kBaud19200 = 0x02,
  kBaud38400 = 0x04,
  kBaud57600 = 0x08,
  kBaud115200 = 0x10,
  kBaud230400 = 0x20,
  kBaud460800 = 0x40,
  kBaud921600 = 0x80,
  kBaudAll = 0xFF,
};

// Bits per second of one rate bit; 0 unless exactly one known bit is set.
uint32_t BaudBitToRate(uint32_t bit);
// Short text of a serial error number, e.g. "port in use".
const char* SerialErrorText(int32_t code);

// One open port, used by one thread at a time. Destroying it closes the port.
class ISerialPort {
 public:
  virtual ~ISerialPort() = default;
  // Waits up to timeoutMs for the first byte, then returns what has arrived, at most *size bytes,
  // without waiting further. *size: in, room; out, bytes read. kSerialTimeout with *size 0 when
  // nothing arrived.
  virtual int32_t Read(void* buffer, uint32_t* size, uint32_t timeoutMs) = 0;
  // Writes all *size bytes unless timeoutMs passes first. *size: out, bytes written.
  virtual int32_t Write(const void* buffer, uint32_t* size, uint32_t timeoutMs) = 0;
  // Drops whatever has arrived and not been read.
  virtual int32_t Flush() = 0;
  // One rate bit of the table above.
  virtual int32_t SetBaudRate(uint32_t baudBit) = 0;
  virtual int32_t GetSupportedBaudRates(uint32_t* mask) = 0;
  virtual const std::string& Identifier() const = 0;
};

// A family of ports: lists them and opens them by identifier.
class ISerialProvider {
 public:
  virtual ~ISerialProvider() = default;
  // Appends the identifiers of the ports this provider reaches, in a stable order.
  virtual void ListPorts(std::vector<std::string>& ids) = 0;
  // True when identifier names a port of this provider (listed or not).
  virtual bool Claims(const std::string& id) = 0;
  // Opens the port exclusively. On failure port stays empty and detail says what failed.
  virtual int32_t Open(const std::string& id, std::unique_ptr<ISerialPort>& port, std::string& detail) = 0;
  // Ports of one group must not be used from two threads at once; ports of different groups may.
  // By default every identifier is its own group.
  virtual std::string ConcurrencyGroup(const std::string& id) { return id; }
  // One text per port, whatever name leads to it (a symlink and its target, COM names in any case).
  // By default the identifier itself.
  virtual std::string PortKey(const std::string& id) { return id; }
};

// The native provider of this OS (tty devices / COM ports), including the ports named in
// BRINDLE_SERIAL_PORTS (a ';'-separated list of device paths or COM names).
ISerialProvider& NativeSerialProvider();

// Every provider, in listing order. Adding one (e.g. Camera Link serial libraries) is a matter of
// registering it here; callers see only identifiers.
void ListSerialPorts(std::vector<std::string>& ids);
int32_t OpenSerialPort(const std::string& id, std::unique_ptr<ISerialPort>& port, std::string& detail);
void RegisterSerialProvider(ISerialProvider* provider);  // listed after the native and clser ones
// The group of the provider that claims id (see ISerialProvider::ConcurrencyGroup): one native
// device, whatever name leads to it, or every port of one Camera Link serial library.
std::string SerialPortConcurrencyGroup(const std::string& id);
// The port id leads to, as its provider names it (see ISerialProvider::PortKey): two names of one
// port give the same key.
std::string SerialPortKey(const std::string& id);

// The extra ports named in BRINDLE_SERIAL_PORTS, blanks trimmed, empty items skipped, in order.
std::vector<std::string> EnvironmentSerialPorts();
// BRINDLE_SERIAL_PORTS_ONLY=1: the machine's own serial ports stay out of the list, so a discovery
// touches only the ports named (a station whose other ports drive other equipment, a test rig).
bool OnlyEnvironmentSerialPorts();

// Process-wide table of open ports, keyed by a name the OS layer makes canonical, so that a second
// open inside the process fails as "port in use" on every OS (Wine does not refuse it itself).
bool ClaimOpenPort(const std::string& key);
void ReleaseOpenPort(const std::string& key);

}  // namespace brindle::platform
