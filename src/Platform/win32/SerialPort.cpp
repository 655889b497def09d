// COM ports: CreateFileA("\\.\COMn") without sharing, SetCommState for the line, SetCommTimeouts
// for each read's wait. Wine lets a second CreateFileA of the same port succeed, so the
// process-wide table is what refuses an in-process double open there.
#include "Platform/SerialPort.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace brindle::platform {

namespace {

// "COM3", "com3", "\\.\COM3" -> "\\.\COM3"; anything else is passed to CreateFileA unchanged.
std::string DevicePath(const std::string& id) {
  // An id that already has the device prefix is kept. The prefix is needed for COM10 and above,
  // which CreateFileA does not find by the bare name.
  if (id.rfind("\\\\.\\", 0) == 0) return id;
  return "\\\\.\\" + id;
}

// Gives one key for each spelling of a port: "com3" and "\\.\COM3" both become "\\.\COM3". The
// open-port table and the comparisons in ListPorts rely on this.
std::string TableKey(const std::string& id) {
  std::string key = DevicePath(id);
  for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return key;
}

// Yields text like "CreateFileA: error 2 (message)", or just the part before the bracket when the
// system has no message. The caller passes the code in, so it must be fetched before any cleanup
// call can change it.
std::string LastErrorText(const char* what, DWORD err) {
  char text[256] = {};
  // Inserts are ignored because no arguments are supplied for placeholders in the system's
  // message.
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, err, 0, text, sizeof text,
                 nullptr);
  std::string s = std::string(what) + ": error " + std::to_string(err);
  if (text[0]) {
    s += " (";
    s += text;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    s += ")";
  }
  return s;
}

// An open port. It owns both the handle and the claim on its key in the open-port table, from
// construction until destruction.
class CComPort final : public ISerialPort {
 public:
  CComPort(std::string id, std::string key, HANDLE h) : m_id(std::move(id)), m_key(std::move(key)), m_h(h) {}
  ~CComPort() override {
    // The handle closes before the claim is released, so another Open in this process cannot win
    // the claim while the device is still held.
    CloseHandle(m_h);
    ReleaseOpenPort(m_key);
  }

  // On entry *size is the room in buffer, on return the bytes read. It is zeroed early so that a
  // failure reports no data. Fewer bytes than asked for is still success; only an empty read is a
  // time-out.
  int32_t Read(void* buffer, uint32_t* size, uint32_t timeoutMs) override {
    if (!size) return kSerialInvalidReference;
    const uint32_t room = *size;
    *size = 0;
    if (room == 0) return kSerialOk;
    // Wait up to the constant for the first byte, then return once the line pauses for 1 ms. (The
    // documented MAXDWORD/MAXDWORD "return on the first byte" form waits the whole constant under
    // Wine.) A zero time-out returns at once with what is there.
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = timeoutMs ? 1 : MAXDWORD;
    t.ReadTotalTimeoutMultiplier = 0;
    t.ReadTotalTimeoutConstant = timeoutMs == MAXDWORD ? MAXDWORD - 1 : timeoutMs;
    // The timeouts are set as one record, so the write limit is carried along. Repeating the last
    // Write's value also lets SetTimeouts recognise an unchanged record.
    t.WriteTotalTimeoutConstant = m_writeTimeout;
    if (!SetTimeouts(t)) return kSerialInvalidReference;
    DWORD n = 0;
    if (!ReadFile(m_h, buffer, room, &n, nullptr)) return kSerialInvalidReference;
    *size = n;
    return n ? kSerialOk : kSerialTimeout;
  }

  int32_t Write(const void* buffer, uint32_t* size, uint32_t timeoutMs) override {
    if (!size) return kSerialInvalidReference;
    // Starts from the last applied record so that the read fields stay as they are.
    COMMTIMEOUTS t = m_timeouts;
    t.WriteTotalTimeoutMultiplier = 0;
    // Zero for both write fields would mean no time limit at all to Win32, so a zero time-out
    // becomes 1 ms.
    t.WriteTotalTimeoutConstant = timeoutMs ? timeoutMs : 1;
    m_writeTimeout = t.WriteTotalTimeoutConstant;
    if (!SetTimeouts(t)) return kSerialInvalidReference;
    DWORD n = 0;
    const BOOL ok = WriteFile(m_h, buffer, *size, &n, nullptr);
    const uint32_t wanted = *size;
    *size = n;
    if (!ok) return kSerialInvalidReference;
    // A write cut short by the time limit still succeeds in WriteFile; the smaller count is what
    // reveals it, and *size then tells how much went out.
    return n == wanted ? kSerialOk : kSerialTimeout;
  }

  // Drops only bytes received and not yet read; output is left alone.
  int32_t Flush() override { return PurgeComm(m_h, PURGE_RXCLEAR) ? kSerialOk : kSerialInvalidReference; }

  int32_t SetBaudRate(uint32_t baudBit) override {
    const uint32_t rate = BaudBitToRate(baudBit);
    if (rate == 0) return kSerialBaudRateNotSupported;
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    // The current state is read first so that only the rate changes and the framing and flow
    // control set by Open survive.
    if (!GetCommState(m_h, &dcb)) return kSerialInvalidReference;
    dcb.BaudRate = rate;
    return SetCommState(m_h, &dcb) ? kSerialOk : kSerialBaudRateNotSupported;
  }

  int32_t GetSupportedBaudRates(uint32_t* mask) override {
    if (!mask) return kSerialInvalidReference;
    COMMPROP prop{};
    uint32_t m = kBaudAll;  // SetCommState takes any rate value
    // The driver's list is used only when it does not offer freely programmable rates. If the
    // query fails, or none of the five listed rates is reported, the full mask stands.
    if (GetCommProperties(m_h, &prop) && !(prop.dwSettableBaud & BAUD_USER)) {
      m = 0;
      if (prop.dwSettableBaud & BAUD_9600) m |= kBaud9600;
      if (prop.dwSettableBaud & BAUD_19200) m |= kBaud19200;
      if (prop.dwSettableBaud & BAUD_38400) m |= kBaud38400;
      if (prop.dwSettableBaud & BAUD_57600) m |= kBaud57600;
      if (prop.dwSettableBaud & BAUD_115200) m |= kBaud115200;
      if (m == 0) m = kBaudAll;
    }
    *mask = m;
    return kSerialOk;
  }

  const std::string& Identifier() const override { return m_id; }

 private:
  // Skips the driver call when nothing changed, as in a run of reads with the same time-out. The
  // record is five DWORDs without padding, so memcmp is exact. It is stored only after success and
  // thus mirrors what the port really uses.
  bool SetTimeouts(const COMMTIMEOUTS& t) {
    if (m_haveTimeouts && std::memcmp(&t, &m_timeouts, sizeof t) == 0) return true;
    if (!SetCommTimeouts(m_h, const_cast<COMMTIMEOUTS*>(&t))) return false;
    m_timeouts = t;
    m_haveTimeouts = true;
    return true;
  }

  std::string m_id;
  std::string m_key;
  HANDLE m_h;
  COMMTIMEOUTS m_timeouts{};
  // Needed because the zero-filled record above has not been applied to the port and must not
  // count as a match.
  bool m_haveTimeouts = false;
  DWORD m_writeTimeout = 1000;
};

// Accepts COM in any case followed by digits only. The tests run left to right and stop at the
// first mismatch, so a shorter name such as "CO" is never read past its zero.
bool IsComName(const char* name) {
  if ((name[0] != 'C' && name[0] != 'c') || (name[1] != 'O' && name[1] != 'o') || (name[2] != 'M' && name[2] != 'm'))
    return false;
  if (!name[3]) return false;
  for (const char* p = name + 3; *p; ++p)
    if (*p < '0' || *p > '9') return false;
  return true;
}

// Collects names from the DOS device list and then from the registry, in upper case and without
// duplicates. If either source fails, the other still counts.
std::vector<std::string> SystemComPorts() {
  std::vector<char> buffer(64 * 1024);
  DWORD n = 0;
  // The needed size is not reported, so the buffer grows fourfold per try: 64 KB, 256 KB, 1 MB, 4
  // MB. If the last is too small, n stays 0 and the loop below finds nothing.
  for (int attempt = 0; attempt < 4; ++attempt) {
    n = QueryDosDeviceA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n != 0 || GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
    buffer.resize(buffer.size() * 4);
  }
  std::vector<std::string> ports;
  // The list is a run of zero-terminated names closed by an empty one; each step skips a name and
  // its zero.
  for (DWORD i = 0; i < n && buffer[i];) {
    const char* name = &buffer[i];
    const size_t len = std::strlen(name);
    if (IsComName(name)) {
      std::string upper = name;
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (std::find(ports.begin(), ports.end(), upper) == ports.end()) ports.push_back(upper);
    }
    i += static_cast<DWORD>(len + 1);
  }
  // Ports whose drivers register them only in the device map.
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) == ERROR_SUCCESS) {
    for (DWORD i = 0; i < 256; ++i) {
      char value[256];
      // Both sizes are overwritten by each call and must be reset for every entry.
      DWORD valueSize = sizeof value;
      char data[64] = {};
      // One byte is held back so that data ends in a zero even if the registry value has none.
      DWORD dataSize = sizeof data - 1;
      DWORD type = 0;
      const LONG rc =
          RegEnumValueA(key, i, value, &valueSize, nullptr, &type, reinterpret_cast<BYTE*>(data), &dataSize);
      if (rc == ERROR_NO_MORE_ITEMS) break;
      if (rc != ERROR_SUCCESS || type != REG_SZ || !IsComName(data)) continue;
      std::string upper = data;
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (std::find(ports.begin(), ports.end(), upper) == ports.end()) ports.push_back(upper);
    }
    RegCloseKey(key);
  }
  // Sorted by number, since as text COM10 would come before COM2.
  std::sort(ports.begin(), ports.end(), [](const std::string& a, const std::string& b) {
    return std::atoi(a.c_str() + 3) < std::atoi(b.c_str() + 3);
  });
  return ports;
}

// Lists and opens COM ports. It has no state of its own; what is open is recorded in the table
// behind ClaimOpenPort and ReleaseOpenPort.
class CComProvider final : public ISerialProvider {
 public:
  void ListPorts(std::vector<std::string>& ids) override {
    std::vector<std::string> all;
    if (!OnlyEnvironmentSerialPorts()) all = SystemComPorts();
    for (const std::string& extra : EnvironmentSerialPorts()) {
      // Compared by key, so an extra port "com3" is not listed again beside COM3. Extras keep the
      // spelling they were given.
      const bool present = std::any_of(all.begin(), all.end(), [&](const std::string& p) {
        return TableKey(p) == TableKey(extra);
      });
      if (!present) all.push_back(extra);
    }
    ids.insert(ids.end(), all.begin(), all.end());
  }

  bool Claims(const std::string& id) override { return !id.empty(); }

  std::string ConcurrencyGroup(const std::string& id) override { return "com:" + TableKey(id); }
  std::string PortKey(const std::string& id) override { return "com:" + TableKey(id); }

  // The claim comes first, and each failure after it gives the claim back; otherwise the port
  // would look in use until the process ends. On failure port is empty and detail says which call
  // failed.
  int32_t Open(const std::string& id, std::unique_ptr<ISerialPort>& port, std::string& detail) override {
    port.reset();
    const std::string key = TableKey(id);
    if (!ClaimOpenPort(key)) {
      detail = "already open in this process";
      return kSerialPortInUse;
    }
    HANDLE h = CreateFileA(DevicePath(id).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD err = GetLastError();
      ReleaseOpenPort(key);
      detail = LastErrorText("CreateFileA", err);
      // Sharing is off, so a port held elsewhere shows up as one of these two errors. A missing
      // device becomes an invalid index instead.
      if (err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION) return kSerialPortInUse;
      return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND ? kSerialInvalidIndex
                                                                         : kSerialInvalidReference;
    }
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    // Fields not set below keep the driver's current values.
    if (!GetCommState(h, &dcb)) {
      detail = LastErrorText("GetCommState", GetLastError());
      CloseHandle(h);
      ReleaseOpenPort(key);
      return kSerialInvalidReference;
    }
    dcb.BaudRate = 9600;  // Camera Link GenCP cameras start at 9600 baud
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fNull = FALSE;
    // Otherwise a line error would stop further reads and writes until ClearCommError is called.
    dcb.fAbortOnError = FALSE;
    if (!SetCommState(h, &dcb)) {
      detail = LastErrorText("SetCommState", GetLastError());
      CloseHandle(h);
      ReleaseOpenPort(key);
      return kSerialInvalidReference;
    }
    // Bytes left from before the open would otherwise be taken for the answer to the first
    // command.
    PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR);
    try {
      port = std::make_unique<CComPort>(id, key, h);
    } catch (...) {  // out of memory: the handle and the claim must not stay behind
      CloseHandle(h);
      ReleaseOpenPort(key);
      throw;
    }
    return kSerialOk;
  }
};

}  // namespace

ISerialProvider& NativeSerialProvider() {
  // Built on the first call and kept until the process exits, so the reference may be stored.
  static CComProvider provider;
  return provider;
}

}  // namespace brindle::platform
