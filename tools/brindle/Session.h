// The options every command shares, the log of a run, and the camera a command works on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Brindle.h"

namespace brindle::cli {

struct Options {
  std::string port;    // choose the camera on this port (discovery probes only this port)
  std::string serial;  // choose the camera with this serial number
  bool json = false;
  int logLevel = -1;        // -1: leave the library's level alone
  std::string logPath;      // "": the library's default folder
  bool log = false;         // write the library's log records for this run
  int64_t serialTimeout = -1;  // -1: keep the port's time-out
  uint32_t firstRate = 0;      // --baud: a rate bit discovery probes first; 0: the library's order
  bool everyRate = false;      // scan: every port at every rate
  bool keepBaud = false;       // --keep-baud: descriptions and upgrades stay at the link's rate
};

// The library's logger for the whole run, when --log or --log-path asks for it. Only a handle
// created with the logging flag starts it, so one is made before anything else (discovery's
// records are kept too) and lives until the run ends. Also applies --log-level.
class LogSession {
 public:
  explicit LogSession(const Options& options);
  ~LogSession();
  LogSession(const LogSession&) = delete;
  LogSession& operator=(const LogSession&) = delete;

  // The file the records go to; "" when this run writes no log.
  const std::string& File() const { return m_strFile; }

 private:
  CAML_HANDLE m_hHandle = nullptr;
  std::string m_strFile;
};

// The name under which the library lists the port given on the command line. A symlink and the
// device behind it are one port, and so are COM names in any case on Windows; a port the library
// does not list ends the run (kExitNoCamera).
std::string ResolvePort(const std::string& given);

struct Discovery {
  CamL_DEV_INFO_LIST list{};
  std::vector<std::string> busyPorts;  // held by another program, so not probed
};

// Runs discovery, limited to the port (as ResolvePort gives it) when one is given, at the rates
// the options ask for. A named port that is in use ends the run (kExitPortInUse).
Discovery Discover(const Options& options, const std::string& port);

// ", port P is in use by another program" for the ports a discovery could not probe.
std::string BusyText(const std::vector<std::string>& busyPorts);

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
  // A new connection after a loss: the library connects a handle once, so this closes the old
  // handle and connects a new one for the same camera. Returns the status of the connect.
  uint32_t Reconnect();
  bool IsConnected() const;

  CAML_HANDLE Handle() const { return m_hHandle; }
  const CamL_DEV_INFO& Info() const { return m_stInfo; }
  // "<port> (<serial>)", for messages.
  std::string Name() const;
  std::string Port() const;

 private:
  const Options& m_options;
  CamL_DEV_INFO m_stInfo{};
  CAML_HANDLE m_hHandle = nullptr;
  bool m_bConnected = false;
};

}  // namespace brindle::cli
