// Fast transfers. The rate changes are the port's own (the camera switches after its answer at the
// old rate, the host follows, the rate is read back), made under the port lock so that no heartbeat,
// upgrade or export access overlaps them; every change is recorded.
//
// While a transfer runs raised, a marker file beside the cameras' cache folders names the port and
// the rate. A process that dies mid-transfer leaves the camera at that rate; the marker lets the
// next discovery try it first. It is removed once the rate is back.
#include "DeviceControl/FastLink.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "DeviceControl/CacheFolder.h"
#include "DeviceControl/DeviceControl.h"
#include "DeviceControl/DeviceText.h"
#include "Log/Logger.h"
#include "Platform/Environment.h"
#include "Platform/FileSystem.h"

namespace brindle::devctl {

namespace {

namespace fs = brindle::platform;
using Clock = std::chrono::steady_clock;

constexpr const char* kFastLink = "CDeviceControl::FastTransfer";
// Reads that confirm a raised rate: long answers, where a rate too fast for the cable shows first.
constexpr uint32_t kConfirmReads = 2;
// How long a camera that restarted (an upgrade's flash phase) may take to answer again.
constexpr uint32_t kRestartWindowMs = 5000;
constexpr const char* kMarkerPrefix = "%link-";  // '%' followed by 'l' never starts an escaped serial

// The rate a baud-rate bit stands for (0x1 9600 ... 0x80 921600).
unsigned Bps(uint32_t bit) {
  static const unsigned kRates[] = {9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};
  for (unsigned i = 0; i < 8; ++i)
    if (bit == (1u << i)) return kRates[i];
  return 0;
}

// A rate change is a planned loss: a heartbeat read that times out at a rate being tried (or
// while the camera restarts at its power-on rate) must not count as the link being lost.
void PauseHeartbeat(CDeviceControl& dc) { dc.BeginPlannedLoss(); }
void ResumeHeartbeat(CDeviceControl& dc) { dc.EndPlannedLoss(); }

// The folder that holds the cameras' cache folders, with links refused below the profile.
bool MarkerFolder(CacheDir* cache) {
  char profile[CDeviceControl::kPathSize + 1] = {};
  if (!fs::AllUsersProfile(profile, sizeof profile) || std::strlen(profile) >= CDeviceControl::kPathSize) return false;
  cache->profile = profile;
  cache->rooted = true;
  cache->levels[0] = "GenICam";
  cache->levels[1] = "xml";
  cache->levels[2] = "cache";
  return true;
}

std::string MarkerPath(const CacheDir& cache, const std::string& port) {
  return cache.Path(3) + "\\" + kMarkerPrefix + SafePathComponent(port);
}

}  // namespace

CFastLink::CFastLink(CDeviceControl& dc, const char* what) : m_dc(dc), m_strWhat(what) {
  if (dc.m_bFastTransfers.load() == 0) return;
  brindle::rt::CLockGuard lock(dc.m_csPortLock);
  if (dc.m_CLPort == nullptr) return;
  CLProtocol::CCLPort& port = *dc.m_CLPort;
  uint32_t common = 0;
  try {
    m_nPrior = port.LinkBaudrate();
    common = port.SupportedBaudrates();
  } catch (const GenICam::GenericException& e) {
    BRINDLE_LOG(LOG_LEVEL_WARNING, kFastLink, dc.m_chDevName,
                "The link's rates cannot be read (%s); the %s runs at the current rate.", e.GetDescription(), what);
    return;
  }
  if (m_nPrior == 0) return;
  PauseHeartbeat(dc);
  m_bPaused = true;
  for (uint32_t bit = 0x80; bit > m_nPrior && m_nRaised == 0; bit >>= 1) {
    if ((common & bit) == 0) continue;
    if (TryRate(bit)) {
      m_nRaised = bit;
    } else if (port.LinkBaudrate() != m_nPrior) {
      break;  // the camera could not be brought back to its rate: no further attempt
    }
  }
  if (m_nRaised == 0) {
    BRINDLE_LOG(LOG_LEVEL_INFO, kFastLink, dc.m_chDevName, "No faster rate than %u baud for the %s (common rates 0x%X).",
                Bps(m_nPrior), what, common);
    ResumeHeartbeat(dc);
    m_bPaused = false;
    return;
  }
  BRINDLE_LOG(LOG_LEVEL_INFO, kFastLink, dc.m_chDevName, "Link rate raised from %u to %u baud for the %s.",
              Bps(m_nPrior), Bps(m_nRaised), what);
  WriteMarker();
}

CFastLink::~CFastLink() {
  try {
    Restore();
  } catch (...) {
    // Out of memory while recording: the link is as the attempt left it.
  }
}

bool CFastLink::TryRate(uint32_t rate) {
  CLProtocol::CCLPort& port = *m_dc.m_CLPort;
  try {
    port.SetDeviceBauderate(rate);
    if (port.CheckLink(kConfirmReads)) return true;
    BRINDLE_LOG(LOG_LEVEL_WARNING, kFastLink, m_dc.m_chDevName,
                "Link rate %u baud failed its check reads; stepping down.", Bps(rate));
  } catch (const GenICam::GenericException& e) {
    BRINDLE_LOG(LOG_LEVEL_WARNING, kFastLink, m_dc.m_chDevName, "Link rate %u baud could not be set (%s).", Bps(rate),
                e.GetDescription());
  }
  // Back to the rate that is known to work, wherever the camera is now.
  if (port.LinkBaudrate() != m_nPrior) {
    try {
      port.SetDeviceBauderate(m_nPrior);
      BRINDLE_LOG(LOG_LEVEL_INFO, kFastLink, m_dc.m_chDevName, "Link rate back at %u baud.", Bps(m_nPrior));
      return false;
    } catch (const GenICam::GenericException&) {
      // Looked for below.
    }
  }
  FindAgain(rate, 0);
  return false;
}

bool CFastLink::FindAgain(uint32_t tried, uint32_t windowMs) {
  if (m_dc.m_CLPort == nullptr) return false;
  CLProtocol::CCLPort& port = *m_dc.m_CLPort;
  const uint32_t rates[] = {m_nPrior, kDefaultLinkRate, tried};
  const Clock::time_point until = Clock::now() + std::chrono::milliseconds(windowMs);
  uint32_t found = 0;
  try {
    do {
      found = port.FindDeviceRate(rates, sizeof rates / sizeof rates[0]);
      // A camera that switched but whose answers arrive damaged at the new rate still hears there.
      if (found == 0 && tried != m_nPrior && port.CommandRateBlind(tried, m_nPrior)) found = m_nPrior;
    } while (found == 0 && Clock::now() < until);
    if (found != 0 && found != m_nPrior) {
      BRINDLE_LOG(LOG_LEVEL_INFO, kFastLink, m_dc.m_chDevName, "Camera found again at %u baud.", Bps(found));
      port.SetDeviceBauderate(m_nPrior);
      found = m_nPrior;
    }
  } catch (const GenICam::GenericException& e) {
    BRINDLE_LOG(LOG_LEVEL_ERROR, kFastLink, m_dc.m_chDevName, "Link rate %u baud cannot be set again: %s",
                Bps(m_nPrior), e.GetDescription());
    return false;
  }
  if (found == 0) {
    BRINDLE_LOG(LOG_LEVEL_ERROR, kFastLink, m_dc.m_chDevName,
                "The camera answers at none of %u, %u and %u baud; the link is left at %u baud.", Bps(m_nPrior),
                Bps(kDefaultLinkRate), Bps(tried), Bps(port.LinkBaudrate()));
    return false;
  }
  BRINDLE_LOG(LOG_LEVEL_INFO, kFastLink, m_dc.m_chDevName, "Link rate back at %u baud.", Bps(m_nPrior));
  return true;
}

bool CFastLink::Restore() {
  if (m_nRaised == 0) {
    if (m_bPaused) ResumeHeartbeat(m_dc);
    m_bPaused = false;
    return true;
  }
  const uint32_t raised = m_nRaised;
  m_nRaised = 0;
  bool back = false;
  {
    brindle::rt::CLockGuard lock(m_dc.m_csPortLock);
    // The port object the link was raised on, or a new one after a reset (which starts unconnected).
    CLProtocol::CCLPort* pPort = m_dc.m_CLPort;
    try {
      if (pPort == nullptr) GC_THROW_ACCESS("the port object is gone");
      CLProtocol::CCLPort& port = *pPort;
      port.SetDeviceBauderate(m_nPrior);
      back = true;
      BRINDLE_LOG(LOG_LEVEL_INFO, kFastLink, m_dc.m_chDevName, "Link rate back at %u baud after the %s.", Bps(m_nPrior),
                  m_strWhat.c_str());
    } catch (const GenICam::GenericException& e) {
      // The camera may have restarted (it then listens at its power-on rate), or the line failed.
      BRINDLE_LOG(LOG_LEVEL_WARNING, kFastLink, m_dc.m_chDevName,
                  "Link rate %u baud cannot be set back from %u baud after the %s (%s); looking for the camera.",
                  Bps(m_nPrior), Bps(raised), m_strWhat.c_str(), e.GetDescription());
      back = FindAgain(raised, kRestartWindowMs);
    }
  }
  // A marker stays while the camera may still be at the raised rate.
  if (back) RemoveMarker();
  ResumeHeartbeat(m_dc);
  m_bPaused = false;
  return back;
}

void CFastLink::WriteMarker() {
  CacheDir cache;
  const std::string port = FieldText(m_dc.m_stDevInfo.chPortName);
  if (!MarkerFolder(&cache) || port.find_first_of("\r\n") != std::string::npos) return;
  std::string where;
  if (CheckCacheLevels(cache, true, &where, 3) != LevelCheck::kOk) {
    BRINDLE_LOG(LOG_LEVEL_WARNING, kFastLink, m_dc.m_chDevName, "No rate marker: cache folder %s cannot be used.",
                where.c_str());
    return;
  }
  const std::string path = MarkerPath(cache, port);
  const std::string text = "port=" + port + "\nrate=" + std::to_string(m_nRaised) + "\nserial=" +
                           SafePathComponent(FieldText(m_dc.m_stDevInfo.chSerialNumber)) + "\n";
  std::string temp;
  if (path.size() >= CDeviceControl::kPathSize ||
      !WriteNewFile(cache.Path(3) + "\\~", ".tmp", reinterpret_cast<const uint8_t*>(text.data()),
                    static_cast<uint32_t>(text.size()), &temp)) {
    BRINDLE_LOG(LOG_LEVEL_WARNING, kFastLink, m_dc.m_chDevName, "No rate marker: %s cannot be written.", path.c_str());
    return;
  }
  if (!fs::RenameReplacing(temp.c_str(), path.c_str())) {
    fs::RemoveFile(temp.c_str());
    BRINDLE_LOG(LOG_LEVEL_WARNING, kFastLink, m_dc.m_chDevName, "No rate marker: %s cannot be written.", path.c_str());
    return;
  }
  m_strMarker = path;
}

void CFastLink::RemoveMarker() {
  if (m_strMarker.empty()) return;
  fs::RemoveFile(m_strMarker.c_str());
  m_strMarker.clear();
}

uint32_t MarkedRate(const std::string& port) {
  CacheDir cache;
  if (!MarkerFolder(&cache)) return 0;
  std::string where;
  if (CheckCacheLevels(cache, false, &where, 3) != LevelCheck::kOk) return 0;
  const std::string path = MarkerPath(cache, port);
  if (path.size() >= CDeviceControl::kPathSize) return 0;
  // The folder is shared: the marker is outside input, read only as a regular file and small.
  FILE* file = fs::OpenFile(path.c_str(), "rb", true);
  if (file == nullptr) return 0;
  char text[512] = {};
  const size_t n = std::fread(text, 1, sizeof text - 1, file);
  std::fclose(file);
  text[n] = '\0';
  const std::string content(text);
  if (content.rfind("port=" + port + "\n", 0) != 0) return 0;
  const size_t at = content.find("\nrate=");
  if (at == std::string::npos) return 0;
  unsigned long rate = 0;
  if (std::sscanf(content.c_str() + at + 6, "%3lu", &rate) != 1) return 0;
  // One rate bit, faster than the power-on rate.
  if (rate < 2 || rate > 0x80 || (rate & (rate - 1)) != 0) return 0;
  return static_cast<uint32_t>(rate);
}

}  // namespace brindle::devctl
