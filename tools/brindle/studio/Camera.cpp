#include "Camera.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <system_error>

#include "Output.h"
#include "Status.h"

namespace brindle::studio {

namespace {

std::atomic<bool> g_fastTransfers{true};

const char* const kTypeNames[] = {"Integer", "Float",    "Enumeration", "Boolean", "Command",
                                  "String",  "Register", "Category",    "Port",    "Other"};
const char* const kAccessNames[] = {"NI", "NA", "WO", "RO", "RW"};

// The camera's own progress register (error number in bits 31..16 beside the phase).
constexpr uint64_t kProgressRegister = 0x00031518;
constexpr uint32_t kTransferEnd = 50;  // progress below this is the file on its way
constexpr auto kUpgradePoll = std::chrono::milliseconds(250);
constexpr auto kReconnectInterval = std::chrono::seconds(1);
// The link's counters are looked at this often (in-process: no traffic on the line).
constexpr auto kStatsPeriod = std::chrono::seconds(1);
// Polling may take this share of the line; above it the periods stretch.
constexpr double kPollBudget = 0.5;
constexpr auto kPollWindow = std::chrono::seconds(2);
constexpr int kMaxSlowFactor = 64;
constexpr int64_t kMinPollMs = 50;
constexpr auto kQuietAfterRequest = std::chrono::milliseconds(3);
constexpr auto kCommandPoll = std::chrono::milliseconds(100);
constexpr auto kCommandBound = std::chrono::seconds(30);
// A failed read that took this long met silence, not a refusal (a register read at 9600 baud takes
// some 40 ms).
constexpr auto kSilentRead = std::chrono::milliseconds(500);

template <size_t N>
const char* NameOf(const char* const (&names)[N], uint32_t value) {
  return value < N ? names[value] : "?";
}

// The reason part of the thread's last-error text ("<call>: <status>: <reason>").
std::string Reason() {
  std::string text = cli::LastErrorText();
  const size_t cut = text.find("): ");
  if (cut != std::string::npos) text.erase(0, cut + 3);
  return text;
}

json Failed(uint32_t status, const std::string& what) {
  json j = {{"ok", false}, {"status", cli::DescribeStatus(status)}, {"code", status}, {"error", what}};
  const std::string reason = Reason();
  if (!reason.empty()) j["reason"] = reason;
  return j;
}

// Text outputs of the library, into a buffer that grows to what the text needs.
template <typename Fill>
uint32_t GetText(std::string& out, Fill&& fill) {
  char small[2048];
  uint32_t needed = 0;
  uint32_t status = fill(small, static_cast<uint32_t>(sizeof small), &needed);
  if (status == CAML_STATUS_OK) {
    out.assign(small);
  } else if (status == CAML_STATUS_BUFFER_TOO_SMALL && needed > sizeof small) {
    std::string big(needed, '\0');
    status = fill(big.data(), needed, &needed);
    if (status == CAML_STATUS_OK) out.assign(big.c_str());
  }
  return status;
}

std::string FeatureText(CAML_HANDLE h, const std::string& name, uint32_t which) {
  std::string text;
  GetText(text, [&](char* b, uint32_t n, uint32_t* need) { return Brindle_GetFeatureText(h, name.c_str(), which, b, n, need); });
  return text;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Floats travel as text: full precision, and "inf", "-inf", "nan" for the values JSON lacks.
std::string FloatText(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", value);
  // The shortest form that reads back as the same double.
  for (int precision = 1; precision < 17; ++precision) {
    char shorter[40];
    std::snprintf(shorter, sizeof shorter, "%.*g", precision, value);
    if (std::strtod(shorter, nullptr) == value) return shorter;
  }
  return text;
}

bool Readable(const BRINDLE_FEATURE_INFO& info) {
  return (info.nAccessMode == BRINDLE_ACCESS_RO || info.nAccessMode == BRINDLE_ACCESS_RW) &&
         info.nType != BRINDLE_FEATURE_COMMAND && info.nType != BRINDLE_FEATURE_CATEGORY &&
         info.nType != BRINDLE_FEATURE_PORT && info.nType != BRINDLE_FEATURE_OTHER;
}

// The value as the page shows it; false when it could not be read (error holds why).
bool ReadValue(CAML_HANDLE h, const std::string& name, const BRINDLE_FEATURE_INFO& info, std::string* value,
               json* error) {
  uint32_t status;
  if (info.nType == BRINDLE_FEATURE_FLOAT) {
    double d = 0;
    status = Brindle_GetFloat(h, name.c_str(), &d);
    if (status == CAML_STATUS_OK) *value = FloatText(d);
  } else {
    status = GetText(*value, [&](char* b, uint32_t n, uint32_t* need) {
      return Brindle_GetFeatureValue(h, name.c_str(), b, n, need);
    });
  }
  if (status == CAML_STATUS_OK) return true;
  *error = Failed(status, "reading " + name);
  return false;
}

// The parts of a feature that change with the camera's state: access, range, entries, value.
void AddState(CAML_HANDLE h, const std::string& name, const BRINDLE_FEATURE_INFO& info, json& j) {
  j["a"] = NameOf(kAccessNames, info.nAccessMode);
  if (info.nAccessMode != BRINDLE_ACCESS_RW) {
    // Which feature makes it so, and its value ("Width is locked: AcquisitionActiveBit = 1").
    const std::string why = FeatureText(h, name, BRINDLE_TEXT_ACCESS_REASON);
    if (!why.empty()) j["why"] = why;
  }
  if (info.nFlags & BRINDLE_FEATURE_HAS_RANGE) {
    if (info.nType == BRINDLE_FEATURE_FLOAT) {
      j["min"] = FloatText(info.dMin);
      j["max"] = FloatText(info.dMax);
      if (info.nFlags & BRINDLE_FEATURE_HAS_FLOAT_INC) j["inc"] = FloatText(info.dInc);
    } else {
      // 64-bit integers as strings: a JavaScript number holds 53 bits.
      j["min"] = std::to_string(info.nMin);
      j["max"] = std::to_string(info.nMax);
      j["inc"] = std::to_string(info.nInc);
    }
  }
  if (info.nType == BRINDLE_FEATURE_ENUMERATION) {
    json entries = json::array();
    for (const std::string& line : Lines(FeatureText(h, name, BRINDLE_TEXT_ENTRIES))) {
      const size_t t1 = line.find('\t');
      const size_t t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
      if (t2 == std::string::npos) continue;
      entries.push_back({line.substr(0, t1), line.substr(t1 + 1, t2 - t1 - 1), line.substr(t2 + 1) == "1"});
    }
    j["entries"] = std::move(entries);
  }
  if (Readable(info)) {
    std::string value;
    json error;
    if (ReadValue(h, name, info, &value, &error)) {
      j["value"] = value;
    } else {
      j["readError"] = error.value("reason", error.value("status", ""));
    }
  }
}

json Describe(CAML_HANDLE h, const std::string& name, int depth) {
  json j = {{"n", name}};
  if (depth >= 0) j["depth"] = depth;
  BRINDLE_FEATURE_INFO info{};
  const uint32_t status = Brindle_DescribeFeature(h, name.c_str(), &info);
  if (status != CAML_STATUS_OK) {
    j["t"] = "Other";
    j["a"] = "NI";
    j["readError"] = Reason();
    return j;
  }
  j["t"] = NameOf(kTypeNames, info.nType);
  j["vis"] = info.nVisibility;
  j["rep"] = info.nRepresentation;
  j["notation"] = info.nDisplayNotation;
  j["precision"] = info.nDisplayPrecision;
  j["streamable"] = (info.nFlags & BRINDLE_FEATURE_STREAMABLE) != 0;
  if (info.nPollingTimeMs >= 0) j["poll"] = info.nPollingTimeMs;
  const std::string display = FeatureText(h, name, BRINDLE_TEXT_DISPLAY_NAME);
  if (!display.empty() && display != name) j["d"] = display;
  const std::string tip = FeatureText(h, name, BRINDLE_TEXT_TOOLTIP);
  if (!tip.empty()) j["tip"] = tip;
  const std::string description = FeatureText(h, name, BRINDLE_TEXT_DESCRIPTION);
  if (!description.empty() && description != tip) j["desc"] = description;
  const std::string unit = FeatureText(h, name, BRINDLE_TEXT_UNIT);
  if (!unit.empty()) j["unit"] = unit;
  if (info.nType != BRINDLE_FEATURE_CATEGORY) AddState(h, name, info, j);
  return j;
}

std::string PublicText(const std::string& text) { return cli::Printable(text); }

std::string Trim(const std::string& text) {
  const size_t b = text.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  return text.substr(b, text.find_last_not_of(" \t\r") - b + 1);
}

}  // namespace

void SetFastTransfers(bool on) { g_fastTransfers.store(on); }

CameraWorker::CameraWorker(int id, std::string port, const CamL_DEV_INFO& info, uint32_t baudBit, Hub& hub,
                           AuditFunction audit)
    : m_id(id), m_port(std::move(port)), m_baudBit(baudBit), m_hub(hub), m_audit(std::move(audit)), m_info(info),
      m_lastUse(Clock::now()), m_thread([this] { return Between(); }) {
  m_thread.Start();
}

CameraWorker::~CameraWorker() {
  m_thread.Stop();
  if (m_handle != nullptr) {
    OX_CamL_RegisterExceptionCallBack(m_handle, nullptr, nullptr);
    if (m_connected) OX_CamL_DisConnectDevice(m_handle);
    OX_CamL_DestroyHandle(m_handle);
  }
  if (!m_upgradeFile.empty()) {
    std::error_code ignored;
    std::filesystem::remove(m_upgradeFile, ignored);
  }
}

CamL_DEV_INFO CameraWorker::Info() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_info;
}

void CameraWorker::Post(std::function<void()> task) {
  Touch();
  m_thread.Post([this, task = std::move(task)] {
    task();
    m_lastRequestEnd = Clock::now();
    Touch();  // a long request (a load at 9600 baud) is use until it ends
  });
}

void CameraWorker::Touch() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_lastUse = Clock::now();
}

Clock::time_point CameraWorker::LastUse() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_lastUse;
}

json CameraWorker::Summary() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return {{"id", m_id},
          {"port", PublicText(Port())},
          {"vendor", PublicText(cli::FieldText(m_info.chManufacturerName))},
          {"model", PublicText(cli::FieldText(m_info.chModelName))},
          {"serial", PublicText(cli::FieldText(m_info.chSerialNumber))},
          {"version", PublicText(cli::FieldText(m_info.chDeviceVersion))},
          {"state", m_state},
          {"user", PublicText(m_user)},
          {"baud", m_baud},
          {"upgrading", m_upgrading.load()},
          {"link", m_link},
          {"description", m_description}};
}

void CameraWorker::Publish(const std::string& type, json data) {
  data["camera"] = m_id;
  m_hub.Publish(type, data);
}

json CameraWorker::NotOpen() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return {{"ok", false}, {"status", "CAML_STATUS_NOT_READY"}, {"error", "the camera is " + m_state}};
}

void CAML_CALL CameraWorker::OnException(uint32_t type, void* user) {
  if (type != CAML_EXCEPTION_LINK_LOST) return;
  auto* self = static_cast<CameraWorker*>(user);
  self->m_lostSignal = true;
  self->m_thread.Wake();
}

json CameraWorker::Connect() {
  if (m_handle != nullptr) return {{"ok", false}, {"error", "the camera is connected already"}};
  json result = ConnectHandle();
  if (!result.value("ok", false)) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_state = "failed";
  }
  return result;
}

json CameraWorker::ConnectHandle() {
  // Exactly the camera on this port, found again (at the rate discovery heard it first): another
  // camera plugged in since is opened as what it is, never mistaken for the one listed.
  const json cancelled = {{"ok", false}, {"cancelled", true}, {"error", "the connect to " + m_port + " was cancelled"}};
  if (m_cancelConnect) return cancelled;
  CamL_DEV_INFO info{};
  uint32_t status = Brindle_CreateHandleFor(&m_handle, BRINDLE_OPEN_BY_PORT, m_port.c_str(), 0, m_baudBit, 0, &info);
  if (status != CAML_STATUS_OK) {
    m_handle = nullptr;
    return Failed(status, "finding the camera on " + m_port);
  }
  m_sharedHandle = m_handle;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_info = info;
  }
  if (m_cancelConnect) return cancelled;
  Brindle_SetFastTransfers(m_handle, g_fastTransfers.load() ? 1 : 0);
  status = OX_CamL_ConnectDevice(m_handle);
  if (status != CAML_STATUS_OK) {
    if (m_cancelConnect) return cancelled;
    return Failed(status, "connecting to " + m_port);
  }
  // Registered once: the handle keeps it through every reconnect.
  OX_CamL_RegisterExceptionCallBack(m_handle, &CameraWorker::OnException, this);
  // How the description came: from the cache, or downloaded (bytes and time).
  BRINDLE_CONNECT_PROGRESS progress{};
  progress.nSize = sizeof progress;
  json description = json::object();
  if (Brindle_GetConnectProgress(m_handle, &progress) == CAML_STATUS_OK) {
    description = {{"fromCache", progress.nFromCache != 0}, {"bytes", std::to_string(progress.nBytesDone)},
                   {"ms", progress.nElapsedMs}};
  }
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_description = description;
  }
  json j = Connected();
  j["description"] = std::move(description);
  return j;
}

bool CameraWorker::Connecting() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_state == "connecting";
}

json CameraWorker::ConnectProgress() {
  json j = {{"ok", true}, {"state", Connecting() ? "connecting" : "done"}};
  const CAML_HANDLE handle = m_sharedHandle.load();
  if (handle == nullptr) {
    j["phase"] = "finding";  // probing the port for the camera
    return j;
  }
  BRINDLE_CONNECT_PROGRESS p{};
  p.nSize = sizeof p;
  const uint32_t status = Brindle_GetConnectProgress(handle, &p);
  if (status != CAML_STATUS_OK) return Failed(status, "reading the connect's progress");
  static const char* const kPhases[] = {"idle", "opening", "description", "building"};
  j["phase"] = NameOf(kPhases, p.nPhase);
  j["bytes"] = std::to_string(p.nBytesDone);
  j["total"] = std::to_string(p.nBytesTotal);
  j["elapsedMs"] = p.nElapsedMs;
  if (p.nLeftMs != 0xFFFFFFFFu) j["leftMs"] = p.nLeftMs;
  j["fromCache"] = p.nFromCache != 0;
  // A cancel that came while the handle was being made, before the connect had begun.
  if (m_cancelConnect && p.nPhase != BRINDLE_CONNECT_IDLE && Connecting()) Brindle_CancelConnect(handle);
  return j;
}

json CameraWorker::CancelConnect() {
  if (!Connecting()) return {{"ok", false}, {"error", "the camera is not connecting"}};
  m_cancelConnect = true;
  const CAML_HANDLE handle = m_sharedHandle.load();
  // Not there yet, or the connect not begun: the flag stops it before it begins.
  if (handle != nullptr) {
    const uint32_t status = Brindle_CancelConnect(handle);
    if (status != CAML_STATUS_OK && status != CAML_STATUS_NOT_READY) return Failed(status, "cancelling the connect");
  }
  return {{"ok", true}};
}

json CameraWorker::Connected() {
  m_connected = true;
  uint32_t rate = 0;
  json j = {{"ok", true}};
  std::string baud;
  if (OX_CamL_GetDeviceBaudrate(m_handle, &rate) == CAML_STATUS_OK) j["baud"] = baud = cli::BaudRateText(rate);
  // The camera's user-defined name, for the list (the standard feature over the bootstrap register).
  std::string user;
  GetText(user, [&](char* b, uint32_t n, uint32_t* need) { return Brindle_GetFeatureValue(m_handle, "DeviceUserID", b, n, need); });
  std::lock_guard<std::mutex> guard(m_lock);
  m_state = "open";
  m_user = user;
  m_baud = baud;
  return j;
}

json CameraWorker::TreeOf(CAML_HANDLE h) {
  std::string listing;
  const uint32_t status = GetText(listing, [&](char* b, uint32_t n, uint32_t* need) {
    return Brindle_ListFeatures(h, "", BRINDLE_LIST_TREE, b, n, need);
  });
  if (status != CAML_STATUS_OK) return Failed(status, "listing the features");
  json features = json::array();
  for (const std::string& line : Lines(listing)) {
    size_t depth = 0;
    while (depth < line.size() && line[depth] == '\t') ++depth;
    if (depth == line.size()) continue;
    features.push_back(Describe(h, line.substr(depth), static_cast<int>(depth)));
  }
  return {{"ok", true}, {"features", std::move(features)}};
}

json CameraWorker::Tree() {
  if (!m_connected) return NotOpen();
  json tree = TreeOf(m_handle);
  if (tree.value("ok", false)) {
    m_pollingTimes.clear();
    for (const json& f : tree["features"]) {
      if (f.contains("poll")) m_pollingTimes[f["n"].get<std::string>()] = f["poll"].get<int64_t>();
    }
  }
  return tree;
}

json CameraWorker::Refresh(const std::vector<std::string>& names) {
  if (!m_connected) return NotOpen();
  json features = json::object();
  bool silent = false;
  for (const std::string& name : names) {
    // The heartbeat gave the link up: every further call would fail.
    if (m_lostSignal.load()) break;
    BRINDLE_FEATURE_INFO info{};
    const uint32_t status = Brindle_DescribeFeature(m_handle, name.c_str(), &info);
    if (status == CAML_STATUS_NOT_READY) break;
    if (status != CAML_STATUS_OK || info.nType == BRINDLE_FEATURE_CATEGORY) continue;
    json j;
    const Clock::time_point start = Clock::now();
    AddState(m_handle, name, info, j);
    const bool failed = j.contains("readError");
    features[name] = std::move(j);
    // A read that failed after a long silence: the camera does not answer (unplugged, switched
    // off). The others would each wait as long, holding the line the heartbeat needs to see the loss.
    if (failed && Clock::now() - start >= kSilentRead) {
      silent = true;
      break;
    }
  }
  json result = {{"ok", true}, {"features", std::move(features)}};
  if (silent) result["partial"] = "the camera stopped answering";
  return result;
}

void CameraWorker::Audit(const std::string& what, const std::string& before, const std::string& after) {
  if (m_audit) m_audit(cli::FieldText(Info().chSerialNumber), what, before, after);
}

std::string CameraWorker::ValueText(const std::string& name) {
  std::string value;
  GetText(value, [&](char* b, uint32_t n, uint32_t* need) { return Brindle_GetFeatureValue(m_handle, name.c_str(), b, n, need); });
  return value;
}

json CameraWorker::Set(const std::string& name, const std::string& value, const std::vector<std::string>& shown) {
  if (!m_connected) return NotOpen();
  const std::string before = ValueText(name);
  const uint32_t status = Brindle_SetFeatureValue(m_handle, name.c_str(), value.c_str());
  json j = status == CAML_STATUS_OK ? json{{"ok", true}} : Failed(status, "writing " + name);
  if (status == CAML_STATUS_OK) Audit("set " + name, before, ValueText(name));
  // What the write changed (values, locks, ranges), and the feature itself with its value now.
  std::vector<std::string> names = shown;
  names.push_back(name);
  j["features"] = Refresh(names)["features"];
  return j;
}

json CameraWorker::Execute(const std::string& name, const std::vector<std::string>& shown) {
  if (!m_connected) return NotOpen();
  uint32_t status = Brindle_ExecuteCommand(m_handle, name.c_str());
  json j = status == CAML_STATUS_OK ? json{{"ok", true}} : Failed(status, "executing " + name);
  if (status == CAML_STATUS_OK) Audit("exec " + name, "", "");
  if (status == CAML_STATUS_OK) {
    uint8_t done = 0;
    if (Brindle_IsCommandDone(m_handle, name.c_str(), &done) == CAML_STATUS_OK) {
      j["done"] = done != 0;
      // Followed between requests until the camera reports it finished (or the bound passes).
      if (done == 0) m_commands[name] = Clock::now() + kCommandBound;
    }
  }
  j["features"] = Refresh(shown)["features"];
  return j;
}

void CameraWorker::Watch(const std::vector<std::string>& shown, const std::vector<std::string>& charted,
                         int64_t chartPeriodMs) {
  std::map<std::string, Polled> polled;
  const Clock::time_point now = Clock::now();
  const auto add = [&](const std::string& name, int64_t period, bool chart) {
    Polled p;
    const auto old = m_polled.find(name);
    if (old != m_polled.end()) {
      p = old->second;
    } else {
      if (!m_connected || Brindle_DescribeFeature(m_handle, name.c_str(), &p.info) != CAML_STATUS_OK ||
          p.info.nType == BRINDLE_FEATURE_CATEGORY || p.info.nType == BRINDLE_FEATURE_COMMAND) {
        return;
      }
      p.due = now;
    }
    p.periodMs = period;
    p.charted = chart;
    polled[name] = p;
  };
  for (const std::string& name : shown) {
    const auto it = m_pollingTimes.find(name);
    if (it != m_pollingTimes.end()) add(name, std::max<int64_t>(it->second, kMinPollMs), false);
  }
  for (const std::string& name : charted) {
    const auto it = m_pollingTimes.find(name);
    const int64_t period = chartPeriodMs > 0 ? chartPeriodMs : it != m_pollingTimes.end() ? it->second : 500;
    add(name, std::max<int64_t>(period, kMinPollMs), true);
  }
  m_polled = std::move(polled);
}

Clock::time_point CameraWorker::Between() {
  const Clock::time_point now = Clock::now();
  if (m_lostSignal.exchange(false) && m_connected) {
    m_connected = false;
    m_lost = true;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_state = "lost";
    }
    m_nextReconnect = now + kReconnectInterval;
    m_lastReconnectReason.clear();
    Publish("link", {{"state", "lost"}, {"port", PublicText(Port())}});
  }
  if (m_upgrading) {
    FollowUpgrade(now);
    return m_upgrading ? m_nextUpgradePoll : now;
  }
  if (m_handle != nullptr) FollowStats(now);
  if (m_lost) {
    FollowLink(now);
    return m_lost ? std::min(m_nextReconnect, m_nextStats) : now;
  }
  if (!m_connected) return Clock::time_point::max();
  FollowCommands(now);
  PollDue(now);
  Clock::time_point next = m_nextStats;
  for (const auto& entry : m_polled) next = std::min(next, entry.second.due);
  if (!m_commands.empty()) next = std::min(next, now + kCommandPoll);
  // A poll that is due waits out the quiet moment after a request (or its period, when late).
  if (next != Clock::time_point::max() && next < m_lastRequestEnd + kQuietAfterRequest) {
    next = m_lastRequestEnd + kQuietAfterRequest;
  }
  return next;
}

void CameraWorker::FollowStats(Clock::time_point now) {
  if (now < m_nextStats) return;
  m_nextStats = now + kStatsPeriod;
  BRINDLE_LINK_STATS stats{};
  stats.nSize = sizeof stats;
  if (Brindle_GetLinkStats(m_handle, &stats) != CAML_STATUS_OK) return;
  const auto text = [](uint64_t n) { return std::to_string(n); };
  json link = {{"exchanges", text(stats.nExchanges)}, {"resends", text(stats.nResends)},
               {"damaged", text(stats.nDamaged)},     {"timeouts", text(stats.nTimeouts)},
               {"pending", text(stats.nPending)},     {"rateChanges", text(stats.nRateChanges)},
               {"losses", text(stats.nLosses)},       {"reconnects", text(stats.nReconnects)}};
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (link == m_link) return;
    m_link = link;
  }
  Publish("stats", {{"link", std::move(link)}});
}

void CameraWorker::FollowCommands(Clock::time_point now) {
  if (m_commands.empty() || now < m_nextCommandPoll) return;
  m_nextCommandPoll = now + kCommandPoll;
  for (auto it = m_commands.begin(); it != m_commands.end();) {
    uint8_t done = 0;
    const uint32_t status = Brindle_IsCommandDone(m_handle, it->first.c_str(), &done);
    if (status == CAML_STATUS_OK && done == 0 && now < it->second) {
      ++it;
      continue;
    }
    json event = {{"name", it->first}, {"done", status == CAML_STATUS_OK && done != 0}};
    if (status != CAML_STATUS_OK) event["reason"] = Reason();
    else if (done == 0) event["reason"] = "the camera did not report it done within " + std::to_string(kCommandBound.count()) + " s";
    Publish("command", std::move(event));
    it = m_commands.erase(it);
  }
}

void CameraWorker::FollowLink(Clock::time_point now) {
  if (now < m_nextReconnect) return;
  // The same handle: its loss callback, time-out and statistics stay, and the library checks that
  // the camera back on the port is this one (by its serial number).
  m_lostSignal = false;
  const uint32_t status = Brindle_Reconnect(m_handle, 0);
  if (status == CAML_STATUS_OK) {
    m_lost = false;
    Connected();
    Publish("link", {{"state", "back"}, {"port", PublicText(Port())}});
    return;
  }
  // Not there yet, another camera in its place, or a planned loss (rate change, restart after an
  // upgrade) not over yet (CAML_STATUS_NOT_READY): asked again in a while.
  const std::string reason = Reason();
  if (reason != m_lastReconnectReason) {
    m_lastReconnectReason = reason;
    Publish("link", {{"state", "lost"}, {"port", PublicText(Port())}, {"reason", reason}});
  }
  m_nextReconnect = Clock::now() + kReconnectInterval;
}

void CameraWorker::PollDue(Clock::time_point now) {
  if (now - m_windowStart > kPollWindow) {
    // The share of the window the reads took: stretch the periods when polling would crowd the line
    // (a 9600 baud read takes some 40 ms), and give them back when it has room again.
    const double window = std::chrono::duration<double, std::milli>(now - m_windowStart).count();
    const double busy = m_windowStart == Clock::time_point() ? 0 : m_busyMs / window;
    int factor = m_slowFactor;
    if (busy > kPollBudget && factor < kMaxSlowFactor) factor *= 2;
    else if (busy < kPollBudget / 4 && factor > 1) factor /= 2;
    if (factor != m_slowFactor) {
      m_slowFactor = factor;
      Publish("poll", {{"slowdown", factor}, {"busy", busy}});
    }
    m_windowStart = now;
    m_busyMs = 0;
  }
  // One read per call: a request that arrives meanwhile runs before the next read, so polling
  // delays a write by one register read at most. Right after a request the page is likely to send
  // the next (a slider, a series of edits): polls wait for a quiet moment then, unless they are a
  // whole period late.
  const bool quiet = now - m_lastRequestEnd >= kQuietAfterRequest;
  auto due = m_polled.end();
  for (auto it = m_polled.begin(); it != m_polled.end(); ++it) {
    const Polled& p = it->second;
    const bool ready = quiet ? p.due <= now : p.due + std::chrono::milliseconds(p.periodMs * m_slowFactor) <= now;
    if (ready && (due == m_polled.end() || p.due < due->second.due)) due = it;
  }
  if (due == m_polled.end()) return;
  const std::string& name = due->first;
  Polled& polled = due->second;
  const Clock::time_point start = Clock::now();
  std::string value;
  json error;
  bool publish = false;
  // A polled value is by definition one the camera changes on its own.
  Brindle_InvalidateFeatures(m_handle, name.c_str());
  // The type was taken when the page asked for the feature: a read that fails now (not available
  // in this mode) publishes nothing.
  if (ReadValue(m_handle, name, polled.info, &value, &error) && (value != polled.last || polled.charted)) {
    polled.last = value;
    publish = true;
  }
  const Clock::time_point end = Clock::now();
  m_busyMs += std::chrono::duration<double, std::milli>(end - start).count();
  polled.due = end + std::chrono::milliseconds(polled.periodMs * m_slowFactor);
  if (publish) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch()).count();
    Publish("values", {{"values", {{name, value}}}, {"time", ms}});
  }
}

json CameraWorker::Save(std::string* text) {
  if (!m_connected) return NotOpen();
  const uint32_t status = GetText(*text, [&](char* b, uint32_t n, uint32_t* need) {
    return Brindle_SaveFeaturesToText(m_handle, b, n, need);
  });
  if (status != CAML_STATUS_OK) return Failed(status, "saving the configuration");
  return {{"ok", true}};
}

json CameraWorker::Load(const std::string& text, const std::string& fileName) {
  if (!m_connected) return NotOpen();
  // The values before, so that each setting the load changed gets its audit line.
  std::map<std::string, std::string> before;
  for (std::string line : Lines(text)) {
    const std::string name = Trim(line.substr(0, line.find('\t')));
    if (name.empty() || name[0] == '#' || before.count(name)) continue;
    BRINDLE_FEATURE_INFO info{};
    if (Brindle_DescribeFeature(m_handle, name.c_str(), &info) == CAML_STATUS_OK && Readable(info)) {
      before[name] = ValueText(name);
    }
  }
  uint32_t failed = 0;
  uint32_t needed = 0;
  // A failed line still fills the report (with CAML_STATUS_DEVICE_ERROR), so the text is kept then too.
  std::string report(64 * 1024, '\0');
  uint32_t status = Brindle_LoadFeaturesFromText(m_handle, text.c_str(), &failed, report.data(),
                                                 static_cast<uint32_t>(report.size()), &needed);
  report.resize(std::strlen(report.c_str()));
  for (const auto& [name, old] : before) {
    const std::string now = ValueText(name);
    if (now != old) Audit("load " + (fileName.empty() ? std::string("(upload)") : fileName) + ": " + name, old, now);
  }
  // Each line's outcome: the failures as the library reports them, the rest applied.
  std::map<std::string, std::string> failures;
  for (const std::string& line : Lines(report)) {
    const size_t tab = line.find('\t');
    if (tab != std::string::npos) failures[line.substr(0, tab)] = line.substr(tab + 1);
  }
  json lines = json::array();
  for (std::string line : Lines(text)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string name = Trim(line.substr(0, line.find('\t')));
    if (name.empty() || name[0] == '#') continue;
    const size_t tab = line.find('\t');
    const std::string value = tab == std::string::npos ? "" : line.substr(tab + 1);
    const auto f = failures.find(name);
    json entry = {{"name", name}, {"value", value}, {"ok", f == failures.end()}};
    if (f != failures.end()) entry["reason"] = f->second;
    lines.push_back(std::move(entry));
  }
  json j = status == CAML_STATUS_OK || status == CAML_STATUS_DEVICE_ERROR ? json{{"ok", status == CAML_STATUS_OK}}
                                                                          : Failed(status, "loading the configuration");
  j["failed"] = failed;
  j["lines"] = std::move(lines);
  return j;
}

json CameraWorker::Compare(const std::string& text) {
  if (!m_connected) return NotOpen();
  json lines = json::array();
  for (const std::string& line : Lines(text)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    const std::string name = line.substr(0, tab);
    const std::string wanted = line.substr(tab + 1);
    BRINDLE_FEATURE_INFO info{};
    json entry = {{"name", name}, {"file", wanted}};
    std::string now;
    json error;
    if (Brindle_DescribeFeature(m_handle, name.c_str(), &info) != CAML_STATUS_OK) {
      entry["error"] = Reason();
    } else if (!Readable(info)) {
      entry["error"] = std::string("not readable now (") + NameOf(kAccessNames, info.nAccessMode) + ")";
    } else if (info.nFlags & (BRINDLE_FEATURE_SELECTOR | BRINDLE_FEATURE_SELECTED)) {
      // The file holds such a feature once per selector value; only a load can set each in turn.
      entry["selected"] = true;
    } else {
      // The file's form is the library's text form, so compare in that form.
      GetText(now, [&](char* b, uint32_t n, uint32_t* need) { return Brindle_GetFeatureValue(m_handle, name.c_str(), b, n, need); });
      entry["camera"] = now;
      entry["same"] = now == wanted;
    }
    lines.push_back(std::move(entry));
  }
  return {{"ok", true}, {"lines", std::move(lines)}};
}

json CameraWorker::StartUpgrade(const std::string& file, uint64_t size, const std::string& fileName) {
  if (!m_connected) {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    return NotOpen();
  }
  std::string before;
  GetText(before, [&](char* b, uint32_t n, uint32_t* need) { return Brindle_GetFeatureValue(m_handle, "DeviceVersion", b, n, need); });
  if (before.empty()) before = cli::FieldText(Info().chDeviceVersion);
  const uint32_t status = OX_CamL_LocalUpgrade(m_handle, file.c_str());
  if (status != CAML_STATUS_OK) {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    return Failed(status, "starting the upgrade");
  }
  m_upgradeFile = file;
  m_upgradeSize = size;
  m_versionBefore = before;
  m_upgradeName = fileName.empty() ? "(upload)" : fileName;
  m_upgradeProgress = 0;
  m_cameraError = 0;
  m_upgradeStart = m_nextUpgradePoll = m_nextProgressRegister = Clock::now();
  m_upgrading = true;
  Publish("upgrade", {{"progress", 0}, {"sent", 0}, {"size", size}, {"phase", "transfer"}, {"before", before}});
  return {{"ok", true}, {"before", before}, {"size", size}};
}

json CameraWorker::CancelUpgrade() {
  if (!m_upgrading) return {{"ok", false}, {"error", "no upgrade is under way"}};
  const uint32_t status = Brindle_CancelUpgrade(m_handle);
  if (status == CAML_STATUS_NOT_READY) {
    return {{"ok", false}, {"error", "the file has been sent: the camera is writing its flash, which is never interrupted"}};
  }
  if (status != CAML_STATUS_OK) return Failed(status, "cancelling the upgrade");
  m_nextUpgradePoll = Clock::now();  // the end shows at once
  return {{"ok", true}};
}

void CameraWorker::FollowUpgrade(Clock::time_point now) {
  if (now < m_nextUpgradePoll) return;
  m_nextUpgradePoll = now + kUpgradePoll;
  uint32_t progress = 0;
  const uint32_t status = OX_CamL_GetUpgradeProcess(m_handle, &progress);
  const std::string reason = status == CAML_STATUS_OK ? "" : Reason();
  if (status == CAML_STATUS_OK && now >= m_nextProgressRegister) {
    m_nextProgressRegister = now + std::chrono::seconds(1);
    uint8_t raw[4] = {};
    if (OX_CamL_ReadMem(m_handle, raw, kProgressRegister, 4) == CAML_STATUS_OK) {
      const uint32_t value = (uint32_t{raw[0]} << 24) | (uint32_t{raw[1]} << 16) | (uint32_t{raw[2]} << 8) | raw[3];
      if ((value >> 16) != 0) m_cameraError = value >> 16;
    }
  }
  m_upgradeProgress = std::max(m_upgradeProgress, std::min<uint32_t>(progress, 100));
  const double elapsed = std::chrono::duration<double>(now - m_upgradeStart).count();
  const uint64_t sent = m_upgradeProgress >= kTransferEnd ? m_upgradeSize : m_upgradeSize * m_upgradeProgress / kTransferEnd;
  json event = {{"progress", m_upgradeProgress}, {"sent", sent}, {"size", m_upgradeSize}, {"elapsed", elapsed},
                {"phase", m_upgradeProgress < kTransferEnd ? "transfer" : "camera"}, {"before", m_versionBefore}};
  if (m_upgradeProgress > 0 && m_upgradeProgress < 100) event["left"] = elapsed * (100 - m_upgradeProgress) / m_upgradeProgress;
  if (m_cameraError != 0) event["cameraError"] = m_cameraError;
  const bool finished = status != CAML_STATUS_OK || m_upgradeProgress >= 100;
  if (finished) {
    m_upgrading = false;
    event["done"] = true;
    event["ok"] = status == CAML_STATUS_OK;
    std::string after;
    if (status != CAML_STATUS_OK) {
      event["status"] = cli::DescribeStatus(status);
      event["reason"] = reason;
      after = "failed at " + std::to_string(m_upgradeProgress) + "%: " + cli::DescribeStatus(status);
    } else {
      Brindle_InvalidateFeatures(m_handle, "");
      after = ValueText("DeviceVersion");
      event["after"] = after;
    }
    Audit("upgrade " + m_upgradeName, m_versionBefore, after);
    std::error_code ignored;
    std::filesystem::remove(m_upgradeFile, ignored);
    m_upgradeFile.clear();
  }
  Publish("upgrade", std::move(event));
}

}  // namespace brindle::studio
