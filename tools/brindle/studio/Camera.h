// One open camera of the studio: its handle, and the thread every call to it runs on, so a slow or
// silent camera never holds up the page's work on another. Between requests the thread polls the
// features the page shows, follows an upgrade, and connects again after a link loss.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "BrindleExt.h"
#include "Events.h"
#include "TaskThread.h"

namespace brindle::studio {

using nlohmann::json;

// Whether the cameras' description downloads and upgrades run at the fastest rate both ends support
// (the default; brindle studio --keep-baud turns it off). Set before the first camera opens.
void SetFastTransfers(bool on);

// An audit line for a change made from the page, in the CLI's form: "set NAME", "exec NAME",
// "load FILE: NAME", "upgrade FILE", with the value before and after.
using AuditFunction = std::function<void(const std::string& serial, const std::string& what, const std::string& before,
                                         const std::string& after)>;

class CameraWorker {
 public:
  // port: the name discovery listed the camera under; info, baudBit: what discovery found there
  // (the rate is probed first when the camera is opened).
  CameraWorker(int id, std::string port, const CamL_DEV_INFO& info, uint32_t baudBit, Hub& hub, AuditFunction audit);
  ~CameraWorker();
  CameraWorker(const CameraWorker&) = delete;
  CameraWorker& operator=(const CameraWorker&) = delete;

  int Id() const { return m_id; }
  // The camera's record: discovery's until the connect, then the handle's (any thread).
  CamL_DEV_INFO Info() const;
  const std::string& Port() const { return m_port; }
  // Runs task on this camera's thread, after the tasks posted before it.
  void Post(std::function<void()> task);
  bool Upgrading() const { return m_upgrading.load(); }
  Clock::time_point LastUse() const;
  // Port, identity and link state, for the page's list (any thread).
  json Summary() const;
  // The connect under way (any thread, no handle lock): finding the camera, opening the port, the
  // description's download with bytes and time left, building the node map.
  json ConnectProgress();
  // Stops the connect under way (any thread): the camera is then dropped by the station.
  json CancelConnect();
  bool Connecting() const;

  // The calls below run on the camera's thread (from posted tasks).
  // Finds the camera on its port, makes the handle and connects it (once; a lost link is
  // connected again on the same handle).
  json Connect();
  // Every feature under the root: a flat list in tree order with depths.
  json Tree();
  // Access, range and value of these features, as the camera has them now.
  json Refresh(const std::vector<std::string>& names);
  json Set(const std::string& name, const std::string& value, const std::vector<std::string>& shown);
  json Execute(const std::string& name, const std::vector<std::string>& shown);
  // The page's shown features (polled when they have a polling time) and charted ones (polled
  // always: at chartPeriodMs when it is above 0, else at their polling time or every 500 ms).
  void Watch(const std::vector<std::string>& shown, const std::vector<std::string>& charted, int64_t chartPeriodMs);
  json Save(std::string* text);
  // fileName: the name the page gave the file, for the audit lines.
  json Load(const std::string& text, const std::string& fileName);
  json Compare(const std::string& text);
  // Starts the upgrade from a file the server wrote; removes the file when the upgrade ends.
  json StartUpgrade(const std::string& file, uint64_t size, const std::string& fileName);
  // Stops the transfer of the upgrade under way (refused once the camera writes its flash).
  json CancelUpgrade();
  // Features of any camera, for the benchmark and tests: the tree of one handle.
  static json TreeOf(CAML_HANDLE handle);

 private:
  struct Polled {
    int64_t periodMs = 0;
    Clock::time_point due;
    std::string last;
    bool charted = false;
    BRINDLE_FEATURE_INFO info{};
  };

  Clock::time_point Between();
  void PollDue(Clock::time_point now);
  void FollowUpgrade(Clock::time_point now);
  void FollowLink(Clock::time_point now);
  void FollowCommands(Clock::time_point now);
  // The handle's link statistics, published when they change.
  void FollowStats(Clock::time_point now);
  void Touch();
  json ConnectHandle();
  // After a connect or reconnect: the link's state and what only a connection tells.
  json Connected();
  json NotOpen() const;
  void Publish(const std::string& type, json data);
  static void CAML_CALL OnException(uint32_t type, void* user);

  const int m_id;
  const std::string m_port;
  const uint32_t m_baudBit;
  Hub& m_hub;
  AuditFunction m_audit;
  mutable std::mutex m_lock;  // m_info, m_state, m_user, m_baud, m_link, m_description, m_lastUse
  CamL_DEV_INFO m_info;
  std::string m_state = "connecting";  // connecting, open, lost, closed, failed
  std::string m_user, m_baud;         // read at the connect
  json m_link = json::object();        // the link statistics last read
  json m_description = json::object(); // how the connect read the description
  Clock::time_point m_lastUse;

  // Camera-thread state.
  CAML_HANDLE m_handle = nullptr;
  std::atomic<CAML_HANDLE> m_sharedHandle{nullptr};  // m_handle once made, for the other threads
  std::atomic<bool> m_cancelConnect{false};
  bool m_connected = false;
  bool m_lost = false;  // the link went; connecting again every second
  std::atomic<bool> m_lostSignal{false};
  Clock::time_point m_nextReconnect;
  std::string m_lastReconnectReason;
  std::map<std::string, int64_t> m_pollingTimes;  // from the last tree
  std::map<std::string, Polled> m_polled;
  int m_slowFactor = 1;
  Clock::time_point m_lastRequestEnd;
  std::map<std::string, Clock::time_point> m_commands;  // executed, not done yet: until when to ask
  Clock::time_point m_nextCommandPoll;
  Clock::time_point m_nextStats;
  double m_busyMs = 0;
  Clock::time_point m_windowStart;

  std::atomic<bool> m_upgrading{false};
  std::string m_upgradeFile;
  uint64_t m_upgradeSize = 0;
  Clock::time_point m_upgradeStart, m_nextUpgradePoll, m_nextProgressRegister;
  uint32_t m_upgradeProgress = 0;
  uint32_t m_cameraError = 0;
  std::string m_versionBefore;
  std::string m_upgradeName;
  void Audit(const std::string& what, const std::string& before, const std::string& after);
  std::string ValueText(const std::string& name);

  TaskThread m_thread;  // last: stopped before the members above go
};

}  // namespace brindle::studio
