// A camera's manifest and description as the port reads them: whatever the camera's memory holds
// (bootstrap strings, manifest table, file entries), probing, connecting and listing the XML
// identifiers never crash, and every identifier is a plain file name ([A-Za-z0-9_.-] only, not
// "." or "..") that the cache can use as it is.
//
// The input is the camera's memory from address 0; the rest of the first 16 MiB reads as zeros and
// anything beyond it is refused as an invalid address. The camera answers in-process, at once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "GenICam/CLProtocol/CCLPort.h"
#include "GenICam/GenCP/Codec.h"
#include "Platform/SerialPort.h"

namespace gencp = brindle::gencp;
namespace platform = brindle::platform;

namespace {

constexpr const char* kPortId = "fuzzcamera:0";
constexpr uint64_t kMemorySize = 16u << 20;

std::vector<uint8_t> g_memory;

class MemoryCamera : public platform::ISerialPort {
 public:
  int32_t Read(void* buffer, uint32_t* size, uint32_t) override {
    const size_t n = m_out.size() < *size ? m_out.size() : *size;
    for (size_t i = 0; i < n; ++i) {
      static_cast<uint8_t*>(buffer)[i] = m_out.front();
      m_out.pop_front();
    }
    *size = static_cast<uint32_t>(n);
    return n > 0 ? platform::kSerialOk : platform::kSerialTimeout;
  }
  int32_t Write(const void* buffer, uint32_t* size, uint32_t) override {
    m_in.Feed(static_cast<const uint8_t*>(buffer), *size);
    gencp::Packet command;
    while (m_in.Next(command)) Answer(command);
    return platform::kSerialOk;
  }
  int32_t Flush() override {
    m_out.clear();
    return platform::kSerialOk;
  }
  int32_t SetBaudRate(uint32_t) override { return platform::kSerialOk; }
  int32_t GetSupportedBaudRates(uint32_t* mask) override {
    *mask = platform::kBaud9600 | platform::kBaud115200;
    return platform::kSerialOk;
  }
  const std::string& Identifier() const override { return m_id; }

 private:
  void Answer(const gencp::Packet& command) {
    uint64_t address = 0;
    uint16_t length = 0;
    gencp::Packet ack;
    if (gencp::ParseReadMemCmd(command, address, length)) {
      if (address > kMemorySize || length > kMemorySize - address) {
        ack = gencp::MakeAck(0x8003, command.commandId + 1, command.requestId);
      } else {
        std::vector<uint8_t> data(length, 0);
        for (size_t i = 0; i < length && address + i < g_memory.size(); ++i) data[i] = g_memory[address + i];
        ack = gencp::MakeAck(0, command.commandId + 1, command.requestId, std::move(data));
      }
    } else if (command.commandId == 0x0802) {
      ack = gencp::MakeWriteMemAck(0x8004, command.requestId, 0);  // write protect
    } else {
      ack = gencp::MakeAck(0x8001, static_cast<uint16_t>(command.commandId + 1), command.requestId);
    }
    const std::vector<uint8_t> bytes = gencp::Encode(ack);
    m_out.insert(m_out.end(), bytes.begin(), bytes.end());
  }

  std::string m_id = kPortId;
  gencp::StreamDecoder m_in;
  std::deque<uint8_t> m_out;
};

class MemoryCameraProvider : public platform::ISerialProvider {
 public:
  void ListPorts(std::vector<std::string>& ids) override { ids.push_back(kPortId); }
  bool Claims(const std::string& id) override { return id == kPortId; }
  int32_t Open(const std::string&, std::unique_ptr<platform::ISerialPort>& port, std::string&) override {
    port.reset(new MemoryCamera);
    return platform::kSerialOk;
  }
};

bool PlainFileName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (const char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '.' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static MemoryCameraProvider* provider = [] {
    auto* p = new MemoryCameraProvider;
    platform::RegisterSerialProvider(p);
    return p;
  }();
  (void)provider;
  g_memory.assign(data, data + size);

  GenICam::gcstring_vector templates;
  CLProtocol::CCLPort::GetDeviceIDTemplates(templates);
  if (templates.empty()) std::abort();
  try {
    const GenICam::gcstring id = CLProtocol::CCLPort::ProbeDevice(kPortId, templates[0], 50);
    if (id.empty()) return 0;
    CLProtocol::CCLPort port;
    port.Connect(kPortId, id);
    GenICam::gcstring_vector xmlIDs;
    port.GetXMLIDs(xmlIDs);
    for (size_t i = 0; i < xmlIDs.size(); ++i) {
      if (!PlainFileName(std::string(xmlIDs[i].c_str()))) std::abort();
    }
    if (!xmlIDs.empty()) (void)port.GetXML(false);
  } catch (const GenICam::GenericException&) {
  }
  return 0;
}
