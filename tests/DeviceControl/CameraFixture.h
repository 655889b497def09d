// Shared by the device-control tests against the virtual camera: a camera started and discovered on
// its own port, a logger capturing the records, environment and file helpers.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DeviceControl/DeviceControl.h"
#include "DeviceControl/DeviceText.h"
#include "DeviceControl/GlobalState.h"
#include "LogCapture.h"
#include "Options.h"
#include "Platform/Environment.h"
#include "Platform/FileSystem.h"
#include "support/CamSim.h"

namespace devctltest {

namespace fs = brindle::platform;
using brindle::test::CamSim;

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : m_name(name) {
    char buf[4096] = {};
    m_had = fs::GetEnv(name, buf, sizeof(buf));
    m_old = buf;
    fs::SetEnv(name, value);
  }
  ~ScopedEnv() { fs::SetEnv(m_name.c_str(), m_had ? m_old.c_str() : nullptr); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string m_name;
  bool m_had;
  std::string m_old;
};

// How many entries a folder holds (0 when it cannot be read).
inline size_t CountEntries(const std::string& dir) {
  std::error_code ec;
  size_t n = 0;
  for (std::filesystem::directory_iterator it(fs::NativePath(dir.c_str()), ec), end; !ec && it != end;
       it.increment(ec))
    ++n;
  return n;
}

// Points the library's folder for private temporary files at a scratch folder of its own, so that
// a test sees what is left in it.
class ScopedTempDir {
 public:
  explicit ScopedTempDir(const std::string& dir) : m_dir(dir), m_posix("TMPDIR", dir.c_str()), m_win("TMP", dir.c_str()) {
    fs::MakeDirectory(dir.c_str());
  }
  size_t Entries() const { return CountEntries(m_dir); }

 private:
  std::string m_dir;
  ScopedEnv m_posix;
  ScopedEnv m_win;
};

// The description the virtual camera serves unless told otherwise.
inline std::string CameraXml() {
  const std::vector<uint8_t>& xml = brindle::camsim::BuiltinXml();
  return std::string(xml.begin(), xml.end());
}

// The description the handle holds now.
inline std::string HeldXml(CDeviceControl& dc) {
  std::string out(dc.m_nXmlLen, '\0');
  uint32_t len = 0;
  if (dc.GetGenICamXML(&out[0], dc.m_nXmlLen, &len) != CAML_STATUS_OK) return "<none>";
  out.resize(len);
  return out;
}

// The cache file of a camera's (only) XML identifier under profile; the folders are made.
inline std::string CacheFileOf(CDeviceControl& dc, const std::string& profile, const std::string& serial) {
  if (dc.CLPortConnectDevice() != CAML_STATUS_OK) return "";
  GenICam::gcstring_vector ids;
  dc.m_CLPort->GetXMLIDs(ids);
  dc.ResetPort();
  if (ids.empty()) return "";
  std::string path = profile;
  fs::MakeDirectory(path.c_str());
  for (const std::string& level : {std::string("GenICam"), std::string("xml"), std::string("cache"), serial}) {
    path += "\\" + level;
    fs::MakeDirectory(path.c_str());
  }
  return path + "\\" + brindle::devctl::SafePathComponent(ids.back());
}

inline std::string ReadWholeFile(const std::string& path) {
  FILE* f = fs::OpenFile(path.c_str(), "rb");
  if (f == nullptr) return "<absent>";
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

inline bool WriteWholeFile(const std::string& path, const std::string& bytes) {
  FILE* f = fs::OpenFile(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

// The module lists ptys only when they are named in BRINDLE_SERIAL_PORTS; COM ports it finds itself.
inline void MakeListed(const std::vector<std::string>& ports) {
  GenICam::gcstring_vector present;
  CLProtocol::CCLPort::GetPortIDs(present);
  char buf[4096] = {};
  fs::GetEnv("BRINDLE_SERIAL_PORTS", buf, sizeof(buf));
  std::string list = buf;
  for (const std::string& p : ports) {
    if (std::find(present.begin(), present.end(), p) != present.end()) continue;
    if (!list.empty()) list += ';';
    list += p;
  }
  fs::SetEnv("BRINDLE_SERIAL_PORTS", list.c_str());
}

inline CamL_SERIAL_PORT_LIST Selection(const std::vector<std::string>& names) {
  CamL_SERIAL_PORT_LIST sel;
  std::memset(&sel, 0, sizeof(sel));
  sel.nPortNum = static_cast<uint32_t>(names.size());
  for (size_t i = 0; i < names.size(); ++i) std::memcpy(sel.chPortName[i], names[i].data(), names[i].size());
  return sel;
}

class Camera : public ::testing::Test {
 protected:
  void SetUp() override {
    g_bDevConnected.store(0);
    const CamL_SERIAL_PORT_LIST none = Selection({});
    CDeviceControl::SetEnumSerialPorts(&none);
    m_log = std::make_unique<devctltest::LogCapture>();
  }
  void TearDown() override {
    if (HasFailure()) std::fprintf(stderr, "records:\n%s", m_log->Dump().c_str());
    m_log.reset();
    const CamL_SERIAL_PORT_LIST none = Selection({});
    CDeviceControl::SetEnumSerialPorts(&none);
    g_bDevConnected.store(0);
  }

  // Starts a camera with the given identity options and returns its record from a discovery
  // limited to its port.
  bool StartCamera(CamSim& cam, const std::vector<std::string>& options, CamL_DEV_INFO* record) {
    if (!cam.Start(options)) {
      ADD_FAILURE() << cam.Error();
      return false;
    }
    MakeListed({cam.Port()});
    const CamL_SERIAL_PORT_LIST sel = Selection({cam.Port()});
    CDeviceControl::SetEnumSerialPorts(&sel);
    CamL_DEV_INFO_LIST list;
    std::memset(&list, 0, sizeof(list));
    if (CDeviceControl::GetDeviceInfoFromSerial(&list) != CAML_STATUS_OK || list.nDeviceNum != 1) {
      ADD_FAILURE() << "camera not discovered on " << cam.Port();
      return false;
    }
    *record = list.stDevInfo[0];
    return true;
  }

  std::unique_ptr<devctltest::LogCapture> m_log;

  static std::string CacheDir(const std::string& profile, const std::string& serial) {
    return profile + "\\GenICam\\xml\\cache\\" + brindle::devctl::SafePathComponent(serial);
  }
};

}  // namespace devctltest
