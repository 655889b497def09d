// The options every command shares, and the camera a command works on.
#pragma once

#include <cstdint>
#include <string>

#include "Brindle.h"

namespace brindle::cli {

struct Options {
  std::string port;    // choose the camera on this port (discovery probes only this port)
  std::string serial;  // choose the camera with this serial number
  bool json = false;
  int logLevel = -1;        // -1: leave the library's level alone
  std::string logPath;      // "": leave the library's log directory alone
  bool log = false;         // start the library's logger with the handle
  int64_t serialTimeout = -1;  // -1: keep the port's time-out
};

// Applies the log options (level, directory). Every command calls it first.
void ApplyLogOptions(const Options& options);

// Runs discovery, limited to options.port when it is set.
CamL_DEV_INFO_LIST Discover(const Options& options);

// One camera: chosen by port or serial number, with its handle, and connected on request.
// Disconnects and destroys the handle when it goes out of scope.
class Camera {
 public:
  explicit Camera(const Options& options);
  ~Camera();
  Camera(const Camera&) = delete;
  Camera& operator=(const Camera&) = delete;

  // Connects and applies options.serialTimeout.
  void Connect();
  void Disconnect();
  bool IsConnected() const;

  CAML_HANDLE Handle() const { return m_hHandle; }
  const CamL_DEV_INFO& Info() const { return m_stInfo; }
  // "<port> (<serial>)", for messages.
  std::string Name() const;

 private:
  const Options& m_options;
  CamL_DEV_INFO m_stInfo{};
  CAML_HANDLE m_hHandle = nullptr;
  bool m_bConnected = false;
};

}  // namespace brindle::cli
