// The cameras of the station: what discovery found, and the cameras the page holds open. Discovery,
// opening and closing run on the station's own thread; each open camera has its own.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Camera.h"
#include "Events.h"
#include "TaskThread.h"
#include "Terminal.h"

namespace brindle::studio {

class Station {
 public:
  // A camera the page has not used for idle is released (0: never), so that another program can
  // take its port.
  Station(Hub& hub, AuditFunction audit, std::chrono::seconds idle);
  ~Station();
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  using Done = std::function<void(json)>;
  void Discover(bool everyRate, Done done);
  void Open(const std::string& port, Done done);
  // Refused while the camera writes its flash.
  void Close(int id, Done done);
  std::shared_ptr<CameraWorker> Find(int id) const;
  // The serial ports the library reaches, for the terminal.
  void Ports(Done done);
  // A raw serial session on a port (refused while a camera of the page, or anyone else, holds it).
  void OpenTerminal(const std::string& port, uint32_t baudBit, Done done);
  void CloseTerminal(int id, Done done);
  std::shared_ptr<TerminalSession> FindTerminal(int id) const;
  json State() const;
  // The cameras writing their flash now ("" when none).
  std::string Upgrading() const;
  // Closes every camera (on the calling thread) and stops the station's thread.
  void Shutdown();

 private:
  // What the last discovery found: a camera (or the camera of a handle here) on a port.
  struct Found {
    std::string port;  // the full name
    CamL_DEV_INFO info;
    std::string user;
    uint32_t baudBit;
  };
  // A port without a camera, and why.
  struct Empty {
    std::string port;
    uint32_t outcome;
    uint32_t rates;  // the rate bits probed
    std::string detail;
  };

  Clock::time_point Between();
  json DiscoveredJson() const;

  Hub& m_hub;
  AuditFunction m_audit;
  const std::chrono::seconds m_idle;
  mutable std::mutex m_lock;
  std::vector<Found> m_found;
  std::vector<Empty> m_empty;
  bool m_discovered = false;
  bool m_everyRate = false;  // the last discovery probed every rate
  std::map<int, std::shared_ptr<CameraWorker>> m_cameras;
  std::map<int, std::shared_ptr<TerminalSession>> m_terminals;
  int m_nextId = 1;
  Clock::time_point m_nextIdleCheck;
  TaskThread m_thread;
};

}  // namespace brindle::studio
