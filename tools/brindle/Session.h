// The options every command shares, the log of a run, and the camera a command works on.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Brindle.h"
#include "BrindleExt.h"

namespace brindle::cli {

struct Options {
  std::string port;    // choose the camera on this port (discovery probes only this port)
  std::string serial;  // choose the camera with this serial number
  std::string name;    // choose the camera with this user-defined name (the bootstrap's)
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

// What one discovery found: every camera and every port's probe outcome.
struct Discovery {
  std::shared_ptr<BRINDLE_DISCOVERY> result;  // 51 KB: kept off the stack
  bool everyRate = false;                     // every port was probed at every rate
};

// Runs a discovery over the port (as ResolvePort gives it) when one is given, else over every
// listed port, at the rates the options ask for. A named port that is in use ends the run
// (kExitPortInUse).
Discovery Discover(const Options& options, const std::string& port);

// True when the camera is the one the options' serial number and user-defined name ask for.
bool Wanted(const Options& options, const BRINDLE_CAMERA_INFO& camera);

// One port's probe outcome in words: "camera SN-1 answered at 115200 baud", "something answered
// on P but every answer was damaged: check the cable and the baud rate", ...
std::string PortOutcomeText(const BRINDLE_DISCOVERY& found, const BRINDLE_PORT_RESULT& port);
// The outcome's short name for --json: "camera", "busy", "damaged", ...
const char* PortOutcomeName(uint32_t outcome);

// "no camera found[ on port P][ with serial number S][ named N]: <each port's outcome>", and a
// pointer to `brindle scan` when not every rate was probed.
std::string NoCameraText(const Options& options, const std::string& port, const Discovery& found);

// A handle's link counters by name, in the order brindle prints them: {"Exchanges", "exchanges", n}.
struct LinkCounter {
  const char* name;     // for "Link<name> = n" lines
  const char* jsonKey;  // for --json
  uint64_t value;
};
std::vector<LinkCounter> LinkCounters(const BRINDLE_LINK_STATS& stats);

// One camera: chosen by port, serial number or user-defined name (exactly that camera, or the run
// ends saying why), with its handle, and connected on request.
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
  // The same handle connected again to the same camera (after a loss and a replug); the loss
  // callback and the serial time-out stay. Returns the library's status.
  uint32_t Reconnect();
  bool IsConnected() const;

  CAML_HANDLE Handle() const { return m_hHandle; }
  const CamL_DEV_INFO& Info() const { return m_stInfo; }
  // The bootstrap's user-defined name of a connected camera; "" when it has none.
  std::string UserDefinedName() const;
  // "<port> (<serial>)", for messages.
  std::string Name() const;
  std::string Port() const;

 private:
  // Brindle_CreateHandleFor, with its failures as the run's outcome.
  void Open(uint32_t by, const std::string& key, uint32_t firstRate);
  void Close();

  const Options& m_options;
  CamL_DEV_INFO m_stInfo{};
  std::string m_strPort;  // the full name, also when it does not fit m_stInfo
  CAML_HANDLE m_hHandle = nullptr;
  bool m_bConnected = false;
};

}  // namespace brindle::cli
