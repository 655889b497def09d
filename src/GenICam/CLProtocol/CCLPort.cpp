#include "GenICam/CLProtocol/CCLPort.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "GenICam/GenCP/Client.h"
#include "GenICam/GenCP/Registers.h"
#include "GenICam/Sha1.h"
#include "GenICam/Zip/ZipReader.h"
#include "Platform/SerialPort.h"

namespace CLProtocol {

namespace {

namespace gencp = brindle::gencp;
namespace platform = brindle::platform;
using GenICam::gcstring;

constexpr const char* kModuleName = "GenCP_MD_VC120_v3_0_OX.dll";
// The protocol module is built in; its directory field only has to name the runtime it belongs to.
constexpr const char* kModuleDirectory = "Runtime/Win64_x64";
constexpr uint32_t kDefaultTimeoutMs = 1000;
constexpr uint32_t kMaxTimeoutMs = 60000;
constexpr uint32_t kRateSearchTimeoutMs = 200;
// Descriptions of real cameras pass 1 MiB; the zip of one is a tenth of that.
constexpr uint64_t kMaxXmlSize = 16u << 20;

// The camera strings of the bootstrap map, the user-defined name included, read in one transaction.
constexpr uint64_t kIdentityStart = gencp::brm::kManufacturerName.address;
constexpr uint32_t kIdentitySize = static_cast<uint32_t>(gencp::brm::kUserDefinedName.address +
                                                         gencp::brm::kUserDefinedName.size -
                                                         gencp::brm::kManufacturerName.address);

struct Identity {
  gcstring manufacturer, model, family, version, serial, userName;
};

// A register string as a device-identifier field: up to the first zero, without '#' (the field
// separator) or control characters, trailing blanks dropped.
gcstring FieldFromRegister(const uint8_t* p, size_t size) {
  gcstring s;
  for (size_t i = 0; i < size && p[i]; ++i) {
    const unsigned char c = p[i];
    s.push_back(c == '#' || c < 0x20 || c == 0x7F ? '_' : static_cast<char>(c));
  }
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

Identity ReadIdentity(gencp::CClient& client) {
  uint8_t raw[kIdentitySize];
  client.Read(kIdentityStart, raw, sizeof raw);
  auto field = [&](const gencp::RegisterSpan& span) {
    return FieldFromRegister(raw + (span.address - kIdentityStart), span.size);
  };
  Identity id;
  id.manufacturer = field(gencp::brm::kManufacturerName);
  id.model = field(gencp::brm::kModelName);
  id.family = field(gencp::brm::kFamilyName);
  id.version = field(gencp::brm::kDeviceVersion);
  id.serial = field(gencp::brm::kSerialNumber);
  id.userName = field(gencp::brm::kUserDefinedName);
  return id;
}

// The rate this process last set on each port: a camera keeps it until it is power-cycled, so
// the next connection starts there.
std::mutex g_ratesLock;
std::map<std::string, uint32_t> g_rates;

uint32_t RememberedRate(const std::string& portId) {
  std::lock_guard<std::mutex> lock(g_ratesLock);
  const auto it = g_rates.find(portId);
  return it == g_rates.end() ? 0 : it->second;
}

void RememberRate(const std::string& portId, uint32_t baudBit) {
  std::lock_guard<std::mutex> lock(g_ratesLock);
  g_rates[portId] = baudBit;
}

std::unique_ptr<gencp::CClient> OpenClient(const gcstring& portId) {
  std::unique_ptr<platform::ISerialPort> port;
  std::string detail;
  const int32_t rc = platform::OpenSerialPort(portId, port, detail);
  if (rc != platform::kSerialOk || !port) {
    GC_THROW_RUNTIME("Port %s: cannot open it: %s (%d %s)", portId.c_str(), detail.c_str(), rc,
                     platform::SerialErrorText(rc));
  }
  return std::make_unique<gencp::CClient>(std::move(port));
}

gcstring SafeNamePart(const gcstring& s, size_t maxLength) {
  gcstring out;
  for (char c : s) {
    if (out.size() >= maxLength) break;
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    out.push_back(ok ? c : '_');
  }
  return out.empty() ? gcstring("Camera") : out;
}

}  // namespace

class CCLPortImpl {
 public:
  std::unique_ptr<gencp::CClient> client;
  gcstring portId;
  Identity identity;
  std::atomic<uint32_t> timeoutMs{kDefaultTimeoutMs};
  uint64_t manifestAddress = 0;
  uint64_t sbrmAddress = 0;
  // Counters of the connections before the current one.
  gencp::TransactionStats past;
  std::atomic<uint64_t> rateChanges{0};
  std::atomic<ITransferObserver*> observer{nullptr};

  // Between two packets of a long operation: stops it when the observer says so.
  void CheckGoing(const gcstring& port, const char* what) {
    ITransferObserver* const watch = observer.load();
    if (watch != nullptr && !watch->KeepGoing()) GC_THROW_RUNTIME("Port %s: %s was cancelled", port.c_str(), what);
  }

  void DropClient() {
    if (!client) return;
    past += client->Stats();
    client.reset();
  }
  // Read once per connection: the manifest and the device's rate mask do not change while it lasts.
  std::vector<gencp::manifest::Entry> manifest;
  bool manifestRead = false;
  uint32_t deviceRates = 0;
  bool deviceRatesRead = false;

  gencp::CClient& Client() {
    if (!client) GC_THROW_ACCESS("Port not connected: call Connect first");
    return *client;
  }

  uint64_t Sbrm() {
    Client();
    if (!sbrmAddress)
      GC_THROW_ACCESS("Port %s: the camera has no technology-specific bootstrap registers", portId.c_str());
    return sbrmAddress;
  }

  const std::vector<gencp::manifest::Entry>& Manifest() {
    gencp::CClient& c = Client();
    if (manifestRead) return manifest;
    if (!manifestAddress) GC_THROW_ACCESS("Port %s: the camera has no manifest table", portId.c_str());
    const uint64_t count = c.ReadU64(manifestAddress);
    if (count > gencp::manifest::kMaxEntries)
      GC_THROW_RUNTIME("Port %s: manifest table claims %llu entries", portId.c_str(),
                       static_cast<unsigned long long>(count));
    std::vector<uint8_t> raw(static_cast<size_t>(count) * gencp::manifest::kEntrySize);
    if (!raw.empty()) c.Read(manifestAddress + gencp::manifest::kEntriesOffset, raw.data(), raw.size());
    std::vector<gencp::manifest::Entry> entries;
    for (uint64_t i = 0; i < count; ++i)
      entries.push_back(gencp::manifest::DecodeEntry(raw.data() + i * gencp::manifest::kEntrySize));
    manifest = std::move(entries);
    manifestRead = true;
    return manifest;
  }

  uint32_t DeviceRates() {
    if (!deviceRatesRead) {
      deviceRates = Client().ReadU32(Sbrm() + gencp::sbrm::kSupportedBaudRatesOffset);
      deviceRatesRead = true;
    }
    return deviceRates;
  }

  static uint32_t Version(const gencp::manifest::Entry& x) {
    return (static_cast<uint32_t>(x.fileMajor) << 24) | (static_cast<uint32_t>(x.fileMinor) << 16) | x.fileSubminor;
  }
  static bool HasDigest(const gencp::manifest::Entry& e) {
    for (uint8_t b : e.sha1)
      if (b != 0) return true;
    return false;
  }

  // The uncompressed entry of the same file version as a ZIP entry, when the manifest offers one:
  // the same description, whose digest a copy of the inflated file can be checked against.
  bool XmlTwin(const gencp::manifest::Entry& zip, gencp::manifest::Entry* twin) {
    for (const gencp::manifest::Entry& e : Manifest()) {
      if (e.fileType == gencp::manifest::kFileTypeXml && Version(e) == Version(zip)) {
        *twin = e;
        return true;
      }
    }
    return false;
  }

  // The description to fetch: the entry with the highest file version, uncompressed XML or ZIP
  // alike; on a tie the ZIP archive (fewer bytes on the line), then the first. zipOnly: ZIP entries
  // only. Entries of other file types are passed over.
  gencp::manifest::Entry SelectXml(bool zipOnly) {
    bool found = false;
    gencp::manifest::Entry best;
    for (const gencp::manifest::Entry& e : Manifest()) {
      const bool zip = e.fileType == gencp::manifest::kFileTypeZip;
      if (!zip && (zipOnly || e.fileType != gencp::manifest::kFileTypeXml)) continue;
      const bool better = !found || Version(e) > Version(best) ||
                          (Version(e) == Version(best) && zip && best.fileType != gencp::manifest::kFileTypeZip);
      if (better) best = e;
      found = true;
    }
    if (!found)
      GC_THROW_RUNTIME("Port %s: the camera offers no %s GenICam file", portId.c_str(),
                       zipOnly ? "zipped" : "uncompressed or zipped");
    return best;
  }

  // The entry that names and checks the description GetXML(false) delivers: the uncompressed twin of
  // a chosen ZIP archive when there is one (the file it inflates to), else the chosen entry.
  gencp::manifest::Entry DescriptionEntry() {
    const gencp::manifest::Entry e = SelectXml(false);
    gencp::manifest::Entry twin;
    if (e.fileType == gencp::manifest::kFileTypeZip && XmlTwin(e, &twin)) return twin;
    return e;
  }

  // The bytes of a manifest entry as the camera holds them.
  gcstring ReadFile(const gencp::manifest::Entry& e) {
    if (e.size == 0) GC_THROW_RUNTIME("Port %s: the camera's GenICam file is empty", portId.c_str());
    if (e.size > kMaxXmlSize)
      GC_THROW_RUNTIME("Port %s: the camera's GenICam file has %llu bytes, more than the %llu this module accepts",
                       portId.c_str(), static_cast<unsigned long long>(e.size),
                       static_cast<unsigned long long>(kMaxXmlSize));
    gcstring bytes(static_cast<size_t>(e.size), '\0');
    ITransferObserver* const watch = observer.load();
    if (watch == nullptr) {
      Client().Read(e.address, &bytes[0], bytes.size());
      return bytes;
    }
    // Packet by packet, as the client would split it, so that the observer sees each one go by.
    watch->FileStarts(e.size);
    for (size_t done = 0; done < bytes.size();) {
      CheckGoing(portId, "the download of the GenICam file");
      const size_t n = std::min(bytes.size() - done, gencp::kMaxReadMemData);
      Client().Read(e.address + done, &bytes[done], n);
      done += n;
      watch->FileBytes(n);
    }
    return bytes;
  }
};

CCLPort::CCLPort() : m_pImpl(std::make_unique<CCLPortImpl>()) {}

CCLPort::~CCLPort() = default;

void CCLPort::GetPortIDs(GenICam::gcstring_vector& portIDs) {
  std::vector<std::string> ids;
  platform::ListSerialPorts(ids);
  portIDs.insert(portIDs.end(), ids.begin(), ids.end());
}

void CCLPort::GetDeviceIDTemplates(GenICam::gcstring_vector& templates) {
  templates.push_back(gcstring(kModuleDirectory) + "#" + kModuleName + "#*#*#*#*#*");
}

gcstring CCLPort::ProbeDevice(const gcstring& portID, const gcstring& deviceIDTemplate, uint32_t timeoutMs) {
  return ProbeDevice(portID, deviceIDTemplate, timeoutMs, ProbeRates{});
}

gcstring CCLPort::ProbeDevice(const gcstring& portID, const gcstring& deviceIDTemplate, uint32_t timeoutMs,
                              const ProbeRates& probeRates) {
  return ProbeDevice(portID, deviceIDTemplate, timeoutMs, probeRates, nullptr);
}

namespace {

// The order a probe tries rates in (see ProbeRates), limited to what the host port supports.
std::vector<uint32_t> ProbeOrder(const CCLPort::ProbeRates& probeRates, uint32_t hostMask, uint32_t remembered) {
  std::vector<uint32_t> rates;
  auto add = [&](uint32_t bit) {
    if (bit && (bit & (bit - 1)) == 0 && (hostMask & bit) && std::find(rates.begin(), rates.end(), bit) == rates.end())
      rates.push_back(bit);
  };
  add(probeRates.first);
  if (probeRates.mask == 0) {
    add(gencp::kBaud9600);
    add(remembered);
  } else {
    add(remembered & probeRates.mask);
    add(gencp::kBaud9600 & probeRates.mask);
    for (uint32_t bit = gencp::kBaud921600; bit; bit >>= 1) add(bit & probeRates.mask);
  }
  return rates;
}

// What the line showed at the rates tried, when no camera answered.
void JudgeSilence(const gencp::TransactionStats& before, const gencp::TransactionStats& after, ProbeReport& report) {
  const uint64_t damaged = after.corruptPackets - before.corruptPackets;
  const bool noise = after.noiseBytes != before.noiseBytes;
  report.damaged = static_cast<uint32_t>(std::min<uint64_t>(damaged + (damaged == 0 && noise ? 1 : 0), UINT32_MAX));
  report.pendings = static_cast<uint32_t>(std::min<uint64_t>(after.pendingAcks - before.pendingAcks, UINT32_MAX));
  if (report.damaged != 0)
    report.outcome = ProbeReport::Outcome::kDamaged;
  else if (report.pendings != 0)
    report.outcome = ProbeReport::Outcome::kPendingOnly;
  else
    report.outcome = ProbeReport::Outcome::kNoAnswer;
}

}  // namespace

gcstring CCLPort::ProbeDevice(const gcstring& portID, const gcstring& deviceIDTemplate, uint32_t timeoutMs,
                              const ProbeRates& probeRates, ProbeReport* report) {
  ProbeReport local;
  ProbeReport& r = report != nullptr ? *report : local;
  r = ProbeReport{};
  const size_t first = deviceIDTemplate.find('#');
  const size_t second = first == gcstring::npos ? gcstring::npos : deviceIDTemplate.find('#', first + 1);
  const gcstring directory = deviceIDTemplate.substr(0, first);
  const gcstring module =
      first == gcstring::npos ? gcstring() : deviceIDTemplate.substr(first + 1, second == gcstring::npos ? gcstring::npos : second - first - 1);
  if (module != kModuleName)
    GC_THROW_RUNTIME("Probe of %s: the template \"%s\" names no protocol module this runtime has", portID.c_str(),
                     deviceIDTemplate.c_str());

  std::unique_ptr<gencp::CClient> client = OpenClient(portID);
  // A probe is bounded by its own time-out per rate, whatever the camera answers.
  client->SetTimeout(std::clamp<uint32_t>(timeoutMs, 1, kMaxTimeoutMs));
  client->SetSearching(true);
  uint32_t hostMask = 0;
  client->WithPort([&](platform::ISerialPort& p) { return p.GetSupportedBaudRates(&hostMask); });
  const uint32_t remembered = RememberedRate(portID);
  hostMask |= gencp::kBaud9600 | remembered;  // even where the port cannot say what it supports
  const gencp::TransactionStats before = client->Stats();
  std::vector<uint32_t> rates = ProbeOrder(probeRates, hostMask, remembered);
  for (size_t i = 0; i < rates.size(); ++i) {
    const uint32_t rate = rates[i];
    if (client->SetHostBaudBit(rate) != platform::kSerialOk) continue;
    r.ratesProbed |= rate;
    const uint64_t pendings = client->Stats().pendingAcks;
    try {
      const Identity id = ReadIdentity(*client);
      r.outcome = ProbeReport::Outcome::kCamera;
      r.baudBit = rate;
      r.userName = id.userName;
      return directory + "#" + kModuleName + "#" + id.manufacturer + "#" + id.family + "#" + id.model + "#" +
             id.version + "#" + id.serial;
    } catch (const GenICam::TimeoutException&) {
      // Nothing answered at this rate. A camera that only asked for more time is at this rate,
      // but too slow for the probe.
      if (client->Stats().pendingAcks != pendings) break;
    } catch (const GenICam::GenericException& e) {
      // Something answered, and refused the identity read.
      r.outcome = ProbeReport::Outcome::kIdentityUnreadable;
      r.baudBit = rate;
      r.detail = e.GetDescription();
      throw;
    }
    // Damaged answers at the rates a default probe tries: something talks at another rate (left
    // there by a process that ended before it could put the rate back), so every rate is tried.
    if (i + 1 == rates.size() && probeRates.mask == 0) {
      const gencp::TransactionStats now = client->Stats();
      if (now.corruptPackets != before.corruptPackets || now.noiseBytes != before.noiseBytes) {
        for (uint32_t bit = gencp::kBaud921600; bit; bit >>= 1)
          if ((hostMask & bit) && std::find(rates.begin(), rates.end(), bit) == rates.end()) rates.push_back(bit);
      }
    }
  }
  JudgeSilence(before, client->Stats(), r);
  return gcstring();
}

gcstring CCLPort::GetPortConcurrencyGroup(const gcstring& portID) { return platform::SerialPortConcurrencyGroup(portID); }

gcstring CCLPort::GetPortKey(const gcstring& portID) { return platform::SerialPortKey(portID); }

void CCLPort::Connect(const gcstring& portID, const gcstring& deviceID) {
  CDeviceID wanted;
  wanted.FromString(deviceID);
  if (wanted.GetModuleName() != kModuleName)
    GC_THROW_RUNTIME("Connect to %s: \"%s\" is not a device identifier of the %s module", portID.c_str(),
                     deviceID.c_str(), kModuleName);
  m_pImpl->DropClient();  // a second Connect starts over
  m_pImpl->manifestRead = false;
  m_pImpl->manifest.clear();
  m_pImpl->deviceRatesRead = false;
  std::unique_ptr<gencp::CClient> client = OpenClient(portID);
  const uint32_t timeout = m_pImpl->timeoutMs.load();

  // Where the camera listens: the rate set last in this process, the power-on rate, then the rest.
  std::vector<uint32_t> rates;
  if (const uint32_t r = RememberedRate(portID)) rates.push_back(r);
  rates.push_back(gencp::kBaud9600);
  uint32_t hostMask = 0;
  client->WithPort([&](platform::ISerialPort& p) { return p.GetSupportedBaudRates(&hostMask); });
  for (uint32_t bit = gencp::kBaud921600; bit; bit >>= 1)
    if ((hostMask & bit) && std::find(rates.begin(), rates.end(), bit) == rates.end()) rates.push_back(bit);

  // One attempt per rate: the search itself is the retry. The likely rates get the whole time-out.
  Identity found;
  bool answered = false;
  bool slow = false;
  client->SetSearching(true);
  for (size_t i = 0; i < rates.size() && !answered; ++i) {
    m_pImpl->CheckGoing(portID, "the connect");
    if (client->SetHostBaudBit(rates[i]) != platform::kSerialOk) continue;
    const bool likely = rates[i] == gencp::kBaud9600 || rates[i] == RememberedRate(portID);
    client->SetTimeout(likely ? timeout : std::min(timeout, kRateSearchTimeoutMs));
    const uint64_t pendings = client->Stats().pendingAcks;
    try {
      found = ReadIdentity(*client);
      answered = true;
    } catch (const GenICam::TimeoutException&) {
      // A camera that asked for more time listens at this rate: trying others only costs time.
      slow = client->Stats().pendingAcks != pendings;
      if (slow) break;
    }
  }
  if (slow)
    GC_THROW_TIMEOUT("Connect to %s: the camera asks for more time than the %u ms time-out allows (-10004 time-out)",
                     portID.c_str(), timeout);
  if (!answered)
    GC_THROW_TIMEOUT("Connect to %s: no camera answers on this port (-10004 time-out)", portID.c_str());
  client->SetSearching(false);
  client->SetTimeout(timeout);

  // The identifier names a camera; make sure it is the one on this port.
  auto same = [](const gcstring& expected, const gcstring& actual) {
    return FieldFromRegister(reinterpret_cast<const uint8_t*>(expected.data()), expected.size()) == actual;
  };
  if (!same(wanted.GetCameraManufacturer(), found.manufacturer) || !same(wanted.GetCameraModel(), found.model) ||
      !same(wanted.GetCameraSerialNumber(), found.serial)) {
    GC_THROW_RUNTIME(
        "Connect to %s: the camera there is %s %s serial %s, not %s %s serial %s as the device identifier names",
        portID.c_str(), found.manufacturer.c_str(), found.model.c_str(), found.serial.c_str(),
        wanted.GetCameraManufacturer().c_str(), wanted.GetCameraModel().c_str(),
        wanted.GetCameraSerialNumber().c_str());
  }

  uint8_t brm[28];  // capability (8), response time (4), manifest address (8), SBRM address (8)
  client->Read(gencp::brm::kDeviceCapability.address, brm, sizeof brm);
  client->SetDeviceResponseTime(gencp::Get32(brm + 8));
  m_pImpl->manifestAddress = gencp::Get64(brm + 12);
  m_pImpl->sbrmAddress = gencp::Get64(brm + 20);
  m_pImpl->identity = found;
  m_pImpl->portId = portID;
  RememberRate(portID, client->HostBaudBit());
  m_pImpl->client = std::move(client);
}

bool CCLPort::IsOpen() const { return m_pImpl->client != nullptr; }

uint32_t CCLPort::HostBaudBit() const { return m_pImpl->client ? m_pImpl->client->HostBaudBit() : 0; }

gencp::TransactionStats CCLPort::GetLinkStats() {
  gencp::TransactionStats s = m_pImpl->past;
  if (m_pImpl->client) s += m_pImpl->client->Stats();
  return s;
}

uint64_t CCLPort::GetRateChanges() const { return m_pImpl->rateChanges.load(); }

void CCLPort::SetTransferObserver(ITransferObserver* observer) { m_pImpl->observer.store(observer); }

gcstring CCLPort::GetUserDefinedName() const { return m_pImpl->client ? m_pImpl->identity.userName : gcstring(); }

void CCLPort::GetXMLIDs(GenICam::gcstring_vector& xmlIDs) {
  // One identifier: the file GetXML(false) delivers, so that a cache file named after it holds it
  // (inflated, when the camera's file is a zip: the digest then is the zip's, and still names one
  // file version). Short enough (at most ~90 characters) to leave room in a 260-byte cache path.
  const gencp::manifest::Entry e = m_pImpl->DescriptionEntry();
  static const char hex[] = "0123456789abcdef";
  gcstring digest;
  for (int i = 0; i < 8; ++i) {
    digest.push_back(hex[e.sha1[i] >> 4]);
    digest.push_back(hex[e.sha1[i] & 15]);
  }
  xmlIDs.push_back(SafeNamePart(m_pImpl->identity.manufacturer, 24) + "_" + SafeNamePart(m_pImpl->identity.model, 24) +
                   "_v" + std::to_string(e.fileMajor) + "_" + std::to_string(e.fileMinor) + "_" +
                   std::to_string(e.fileSubminor) + "_" + digest + ".xml");
}

bool CCLPort::GetXMLSha1(uint8_t digest[20]) {
  const gencp::manifest::Entry e = m_pImpl->DescriptionEntry();
  std::memset(digest, 0, 20);
  // A zip's own digest is the archive's; what GetXML(false) delivers (and a cache keeps) is inflated.
  if (e.fileType == gencp::manifest::kFileTypeZip) return false;
  std::memcpy(digest, e.sha1, sizeof e.sha1);
  return CCLPortImpl::HasDigest(e);
}

gcstring CCLPort::GetXML(bool zipped) {
  const gencp::manifest::Entry e = m_pImpl->SelectXml(zipped);
  gcstring bytes = m_pImpl->ReadFile(e);
  if (zipped || e.fileType != gencp::manifest::kFileTypeZip) return bytes;
  gencp::manifest::Entry twin;
  const bool hasTwin = m_pImpl->XmlTwin(e, &twin);
  std::string xml, error, name;
  uint8_t digest[20];
  if (CCLPortImpl::HasDigest(e)) {
    brindle::genicam::Sha1(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), digest);
    if (std::memcmp(digest, e.sha1, sizeof digest) != 0) error = "it does not match the SHA-1 the manifest gives";
  }
  if (error.empty() && !brindle::zip::ExtractSingleFile(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                                        &xml, &error, &name)) {
    if (error.empty()) error = "it cannot be inflated";
  }
  if (error.empty() && xml.empty()) error = "it holds an empty file";
  // The inflated file must be the one its uncompressed twin describes.
  if (error.empty() && hasTwin && CCLPortImpl::HasDigest(twin)) {
    brindle::genicam::Sha1(reinterpret_cast<const uint8_t*>(xml.data()), xml.size(), digest);
    if (std::memcmp(digest, twin.sha1, sizeof digest) != 0)
      error = "it inflates to a file that does not match the SHA-1 of the same version's uncompressed entry";
  }
  if (error.empty()) return xml;
  // The same description uncompressed is as good, only longer on the line.
  if (hasTwin) return m_pImpl->ReadFile(twin);
  GC_THROW_RUNTIME("Port %s: the camera's zipped GenICam file (%llu bytes) cannot be used: %s", m_pImpl->portId.c_str(),
                   static_cast<unsigned long long>(e.size), error.c_str());
}

void CCLPort::Read(void* pBuffer, int64_t Address, int64_t Length) {
  if (Length < 0 || Address < 0) GC_THROW_RUNTIME("Read: negative address or length");
  m_pImpl->Client().Read(static_cast<uint64_t>(Address), pBuffer, static_cast<size_t>(Length));
}

void CCLPort::Write(const void* pBuffer, int64_t Address, int64_t Length) {
  if (Length < 0 || Address < 0) GC_THROW_RUNTIME("Write: negative address or length");
  m_pImpl->Client().Write(static_cast<uint64_t>(Address), pBuffer, static_cast<size_t>(Length));
}

uint32_t CCLPort::GetDeviceBauderate() {
  const uint64_t sbrm = m_pImpl->Sbrm();
  return m_pImpl->Client().ReadU32(sbrm + gencp::sbrm::kCurrentBaudRateOffset);
}

uint32_t CCLPort::SupportedBaudrates() {
  gencp::CClient& c = m_pImpl->Client();
  const uint32_t device = m_pImpl->DeviceRates();
  uint32_t host = 0;
  c.WithPort([&](platform::ISerialPort& p) { return p.GetSupportedBaudRates(&host); });
  return device & host;
}

void CCLPort::SetDeviceBauderate(uint32_t baudRate) {
  const uint64_t sbrm = m_pImpl->Sbrm();
  gencp::CClient& c = m_pImpl->Client();
  const auto hold = c.Hold();  // no other thread's transaction between the switch of the two ends
  const uint32_t supported = SupportedBaudrates();
  // Several rate bits: the fastest of them that both ends support.
  uint32_t target = 0;
  for (uint32_t bit = gencp::kBaud921600; bit && !target; bit >>= 1)
    if (baudRate & supported & bit) target = bit;
  if (!target)
    GC_THROW_RUNTIME("Port %s: baud rate 0x%X is not supported by both ends (mask 0x%X) (-10008 baud rate not supported)",
                     m_pImpl->portId.c_str(), baudRate, supported);
  baudRate = target;
  const uint32_t old = c.HostBaudBit();
  // The camera acknowledges at the old rate and switches afterwards; then the host follows.
  c.WriteU32(sbrm + gencp::sbrm::kCurrentBaudRateOffset, baudRate);
  ++m_pImpl->rateChanges;
  const int32_t rc = c.SetHostBaudBit(baudRate);
  if (rc != platform::kSerialOk)
    GC_THROW_RUNTIME("Port %s: the camera switched to rate 0x%X but the host port refused it (%d %s)",
                     m_pImpl->portId.c_str(), baudRate, rc, platform::SerialErrorText(rc));
  RememberRate(m_pImpl->portId, baudRate);
  uint32_t now = 0;
  try {
    now = c.ReadU32(sbrm + gencp::sbrm::kCurrentBaudRateOffset);
  } catch (const GenICam::TimeoutException&) {
    // The camera did not follow: go back to where it still listens.
    c.SetHostBaudBit(old);
    RememberRate(m_pImpl->portId, old);
    throw;
  }
  if (now != baudRate)
    GC_THROW_RUNTIME("Port %s: the camera reports rate 0x%X after it was set to 0x%X", m_pImpl->portId.c_str(), now,
                     baudRate);
}

void CCLPort::SetSerialTimeOut(uint32_t timeoutMs) {
  if (timeoutMs == 0 || timeoutMs > kMaxTimeoutMs)
    GC_THROW_RUNTIME("Serial time-out %u ms is outside 1..%u ms", timeoutMs, kMaxTimeoutMs);
  m_pImpl->timeoutMs.store(timeoutMs);
  if (m_pImpl->client) m_pImpl->client->SetTimeout(timeoutMs);
}

uint32_t CCLPort::LinkBaudrate() const { return m_pImpl->client ? m_pImpl->client->HostBaudBit() : 0; }

namespace {

// Runs f with the client searching (one time-out, no resend after silence) at a short time-out,
// and puts the client's own settings back afterwards.
template <class F>
auto Searching(gencp::CClient& c, F&& f) {
  const uint32_t timeout = c.GetTimeout();
  c.SetSearching(true);
  c.SetTimeout(std::min(timeout, kRateSearchTimeoutMs));
  struct Back {
    gencp::CClient& c;
    uint32_t timeout;
    ~Back() {
      c.SetSearching(false);
      c.SetTimeout(timeout);
    }
  } back{c, timeout};
  return f();
}

}  // namespace

bool CCLPort::CheckLink(uint32_t reads) {
  gencp::CClient& c = m_pImpl->Client();
  const auto hold = c.Hold();
  return Searching(c, [&] {
    try {
      for (uint32_t i = 0; i < reads; ++i) ReadIdentity(c);
      return true;
    } catch (const GenICam::GenericException&) {
      return false;
    }
  });
}

uint32_t CCLPort::FindDeviceRate(const uint32_t* rates, size_t count) {
  const uint64_t sbrm = m_pImpl->Sbrm();
  gencp::CClient& c = m_pImpl->Client();
  const auto hold = c.Hold();
  const uint32_t old = c.HostBaudBit();
  const uint32_t found = Searching(c, [&]() -> uint32_t {
    for (size_t i = 0; i < count; ++i) {
      if (c.SetHostBaudBit(rates[i]) != platform::kSerialOk) continue;
      try {
        if (c.ReadU32(sbrm + gencp::sbrm::kCurrentBaudRateOffset) == rates[i]) return rates[i];
      } catch (const GenICam::GenericException&) {
        // Not at this rate (or not answering at all).
      }
    }
    return 0;
  });
  if (found == 0) {
    c.SetHostBaudBit(old);
    return 0;
  }
  RememberRate(m_pImpl->portId, found);
  return found;
}

bool CCLPort::CommandRateBlind(uint32_t at, uint32_t to) {
  const uint64_t sbrm = m_pImpl->Sbrm();
  gencp::CClient& c = m_pImpl->Client();
  const auto hold = c.Hold();
  const uint32_t old = c.HostBaudBit();
  const bool answered = Searching(c, [&] {
    if (c.SetHostBaudBit(at) != platform::kSerialOk) return false;
    try {
      c.WriteU32(sbrm + gencp::sbrm::kCurrentBaudRateOffset, to);
    } catch (const GenICam::GenericException&) {
      // The answer is damaged at this rate; the command may still have been heard.
    }
    if (c.SetHostBaudBit(to) != platform::kSerialOk) return false;
    try {
      return c.ReadU32(sbrm + gencp::sbrm::kCurrentBaudRateOffset) == to;
    } catch (const GenICam::GenericException&) {
      return false;
    }
  });
  if (!answered) {
    c.SetHostBaudBit(old);
    return false;
  }
  RememberRate(m_pImpl->portId, to);
  return true;
}

int32_t CCLPort::clSerialRead(char* buffer, uint32_t* size, uint32_t timeoutMs) {
  if (!m_pImpl->client || !size || (*size && !buffer)) return CL_ERR_INVALID_REFERENCE;
  return m_pImpl->client->WithPort([&](platform::ISerialPort& p) { return p.Read(buffer, size, timeoutMs); });
}

int32_t CCLPort::clSerialWrite(const char* buffer, uint32_t* size, uint32_t timeoutMs) {
  if (!m_pImpl->client || !size || (*size && !buffer)) return CL_ERR_INVALID_REFERENCE;
  return m_pImpl->client->WithPort([&](platform::ISerialPort& p) { return p.Write(buffer, size, timeoutMs); });
}

int32_t CCLPort::clGetSupportedBaudRates(uint32_t* mask) {
  if (!m_pImpl->client || !mask) return CL_ERR_INVALID_REFERENCE;
  return m_pImpl->client->WithPort([&](platform::ISerialPort& p) { return p.GetSupportedBaudRates(mask); });
}

int32_t CCLPort::clSetBaudRate(uint32_t baudRate) {
  if (!m_pImpl->client) return CL_ERR_INVALID_REFERENCE;
  return m_pImpl->client->SetHostBaudBit(baudRate);
}

}  // namespace CLProtocol
