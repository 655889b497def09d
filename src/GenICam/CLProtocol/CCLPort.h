// A Camera Link port as the protocol module sees it: discovery (static), the connection to one
// camera, its register space (IPort), its XML files and its serial link. Every call may throw
// GenICam::GenericException; a port held by another user carries "-10003" in its description.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "GenICam/CLProtocol/ISerial.h"
#include "GenICam/GenCP/Transaction.h"
#include "GenICam/GCBase.h"
#include "GenICam/GenApi/IPort.h"

namespace CLProtocol {

class CCLPortImpl;

// What one probe saw on the line: why nothing was found, or at which rate the camera answered.
struct ProbeReport {
  enum class Outcome { kNoAnswer, kCamera, kDamaged, kPendingOnly, kIdentityUnreadable };
  Outcome outcome = Outcome::kNoAnswer;
  uint32_t baudBit = 0;      // the rate the camera answered at
  uint32_t ratesProbed = 0;  // rate bits listened at
  uint32_t damaged = 0;      // damaged packets, and garbled bursts that formed none
  uint32_t pendings = 0;     // pending acknowledges
  std::string detail;        // kIdentityUnreadable: the camera's refusal
  std::string userName;      // kCamera: the bootstrap's user-defined name, "" when it has none
};

// Watches the long operations of a port (the rate search of Connect, the description download of
// GetXML) on the thread that runs them, and may stop them between packets.
class ITransferObserver {
 public:
  virtual ~ITransferObserver() = default;
  // False stops the operation before its next packet: it throws a RuntimeException whose
  // description ends in "cancelled".
  virtual bool KeepGoing() = 0;
  // A file of size bytes is about to be read; then the bytes of each packet, as they arrive.
  virtual void FileStarts(uint64_t size) = 0;
  virtual void FileBytes(uint64_t bytes) = 0;
};

class CCLPort : public GenApi::IPort, public ISerial {
 public:
  CCLPort();
  // Closes the link when it is open.
  ~CCLPort() override;
  CCLPort(const CCLPort&) = delete;
  CCLPort& operator=(const CCLPort&) = delete;

  // Identifiers of every port the module can reach, in a stable order.
  static void GetPortIDs(GenICam::gcstring_vector& portIDs);
  // Device-identifier templates of the protocol modules the module offers.
  static void GetDeviceIDTemplates(GenICam::gcstring_vector& templates);
  // Probes portID with the protocol module named in deviceIDTemplate. Returns the seven-field device
  // identifier of the camera that answered, or empty text when nothing answered within timeoutMs
  // (a transfer that is flowing is not cut by it). A port in use throws.
  static GenICam::gcstring ProbeDevice(const GenICam::gcstring& portID, const GenICam::gcstring& deviceIDTemplate,
                                       uint32_t timeoutMs);
  // The rates a probe listens at, each for timeoutMs, until a camera answers.
  struct ProbeRates {
    // Rate bits to try where the host port supports them: first the rate this process last set on
    // the port, then 9600, then the others from the fastest down. 0: 9600, then the last set rate.
    uint32_t mask = 0;
    // One rate bit tried before all others (0: none).
    uint32_t first = 0;
  };
  static GenICam::gcstring ProbeDevice(const GenICam::gcstring& portID, const GenICam::gcstring& deviceIDTemplate,
                                       uint32_t timeoutMs, const ProbeRates& rates);
  // The same, and what the line showed goes to *report (when not null), also when it throws.
  static GenICam::gcstring ProbeDevice(const GenICam::gcstring& portID, const GenICam::gcstring& deviceIDTemplate,
                                       uint32_t timeoutMs, const ProbeRates& rates, ProbeReport* report);
  // Ports of one group must not be probed or used from two threads at once: one native device
  // (whichever name leads to it) or all ports of one Camera Link serial library.
  static GenICam::gcstring GetPortConcurrencyGroup(const GenICam::gcstring& portID);
  // The port portID leads to: two names of one port (a symlink and its target, COM names in any
  // case) give the same key.
  static GenICam::gcstring GetPortKey(const GenICam::gcstring& portID);

  // Opens portID and checks that the camera on it is the one deviceID names.
  void Connect(const GenICam::gcstring& portID, const GenICam::gcstring& deviceID);
  // The port is open (a Connect succeeded and the object was not reset since).
  bool IsOpen() const;
  // The host side's rate bit now; 0 when the port is not open.
  uint32_t HostBaudBit() const;
  // The connected camera's user-defined name ("" when it has none or nothing is connected).
  GenICam::gcstring GetUserDefinedName() const;
  // The observer of this object's long operations (null: none); the caller keeps it alive while set.
  void SetTransferObserver(ITransferObserver* observer);
  // The link's counters, summed over every connection of this object, and its rate changes.
  brindle::gencp::TransactionStats GetLinkStats();
  uint64_t GetRateChanges() const;
  // Identifiers of the camera's XML files: stable across connects, unique per file version and safe
  // as file names.
  void GetXMLIDs(GenICam::gcstring_vector& xmlIDs);
  // The camera's description. zipped=false: as XML text, from the manifest entry of the highest
  // file version (uncompressed on a tie), inflated when that entry is a ZIP archive (at most
  // 16 MiB either way; a damaged or hostile archive throws and says why). zipped=true: the newest
  // ZIP entry as it is.
  GenICam::gcstring GetXML(bool zipped);
  // The SHA-1 the manifest gives for the file GetXML(false) delivers; false when it gives none (all
  // zero) or gives the digest of a ZIP archive (GetXML inflates it), so that the caller cannot
  // check a copy of the file.
  bool GetXMLSha1(uint8_t digest[20]);

  // GenApi::IPort: register access, split into GenCP packets as needed.
  void Read(void* pBuffer, int64_t Address, int64_t Length) override;
  void Write(const void* pBuffer, int64_t Address, int64_t Length) override;

  // Baud-rate bits (1 = 9600 ... 0x80 = 921600).
  uint32_t GetDeviceBauderate();
  // Device register first (the device answers at the old rate), then the host port, then read back.
  // Given several rate bits, the fastest that both ends support is set.
  void SetDeviceBauderate(uint32_t baudRate);
  // Rates both the device and the host port support.
  uint32_t SupportedBaudrates();
  // Time-out of one GenCP transaction, in ms.
  void SetSerialTimeOut(uint32_t timeoutMs);
  // The rate the host side of the link runs at (no transaction); 0 when not connected.
  uint32_t LinkBaudrate() const;
  // Confirms the rate the link runs at: reads the bootstrap strings `reads` times, each with one
  // short time-out and no resend after silence; true when every answer came whole.
  bool CheckLink(uint32_t reads);
  // Looks for the camera at each rate in turn (a read of its current-rate register with a short
  // time-out) and leaves the host side at the first rate where it answers with that rate; 0 when it
  // answers at none (the host side is then back where it was).
  uint32_t FindDeviceRate(const uint32_t* rates, size_t count);
  // For a camera that hears at rate `at` but whose answers arrive damaged there: tells it, at `at`,
  // to switch to `to` whatever its answer looks like, then checks at `to`. True when it answers
  // there (the host side then stays at `to`); else the host side is back where it was.
  bool CommandRateBlind(uint32_t at, uint32_t to);

  // ISerial: raw access to the host side of the open port.
  int32_t clSerialRead(char* buffer, uint32_t* size, uint32_t timeoutMs) override;
  int32_t clSerialWrite(const char* buffer, uint32_t* size, uint32_t timeoutMs) override;
  int32_t clGetSupportedBaudRates(uint32_t* mask) override;
  int32_t clSetBaudRate(uint32_t baudRate) override;

 private:
  std::unique_ptr<CCLPortImpl> m_pImpl;
};

// A CLProtocol device identifier: directory#module#manufacturer#family#model#version#serial.
class CDeviceID {
 public:
  CDeviceID() = default;
  // False when the text does not have seven fields (all fields cleared), or when the module name
  // or a camera field is empty or a field is longer than kMaxFieldLength (the fields are kept, so
  // that the caller can report them). Never throws for malformed text.
  bool FromString(const GenICam::gcstring& deviceID);
  static constexpr size_t kMaxFieldLength = 255;
  GenICam::gcstring ToString() const;

  const GenICam::gcstring& GetDirectory() const { return m_directory; }
  const GenICam::gcstring& GetModuleName() const { return m_module; }
  GenICam::gcstring GetCameraManufacturer() const { return m_manufacturer; }
  GenICam::gcstring GetCameraFamily() const { return m_family; }
  GenICam::gcstring GetCameraModel() const { return m_model; }
  GenICam::gcstring GetCameraVersion() const { return m_version; }
  GenICam::gcstring GetCameraSerialNumber() const { return m_serial; }

 private:
  GenICam::gcstring m_directory, m_module, m_manufacturer, m_family, m_model, m_version, m_serial;
};

}  // namespace CLProtocol
