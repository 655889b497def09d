#include "Station.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Output.h"
#include "Status.h"

namespace brindle::studio {

namespace {
constexpr auto kIdleCheck = std::chrono::seconds(10);
}  // namespace

Station::Station(Hub& hub, AuditFunction audit, unsigned idleMinutes)
    : m_hub(hub), m_audit(std::move(audit)), m_idleMinutes(idleMinutes), m_thread([this] { return Between(); }) {
  m_thread.Start();
}

Station::~Station() { Shutdown(); }

void Station::Shutdown() {
  m_thread.Stop();
  std::map<int, std::shared_ptr<CameraWorker>> cameras;
  std::map<int, std::shared_ptr<TerminalSession>> terminals;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    cameras.swap(m_cameras);
    terminals.swap(m_terminals);
  }
  cameras.clear();
  terminals.clear();
}

json Station::DiscoveredJson() const {
  json cameras = json::array();
  for (const CamL_DEV_INFO& info : m_found) {
    const std::string port = cli::FieldText(info.chPortName);
    json j = {{"port", cli::Printable(port)},
              {"vendor", cli::Printable(cli::FieldText(info.chManufacturerName))},
              {"model", cli::Printable(cli::FieldText(info.chModelName))},
              {"family", cli::Printable(cli::FieldText(info.chFamilyName))},
              {"version", cli::Printable(cli::FieldText(info.chDeviceVersion))},
              {"serial", cli::Printable(cli::FieldText(info.chSerialNumber))}};
    for (const auto& [id, camera] : m_cameras) {
      if (camera->Port() != port) continue;
      // What only a connection tells: the user-defined name and the rate the camera runs at.
      const json summary = camera->Summary();
      j["open"] = id;
      j["user"] = summary["user"];
      j["baud"] = summary["baud"];
    }
    cameras.push_back(std::move(j));
  }
  json busy = json::array();
  for (const std::string& port : m_busy) {
    busy.push_back({{"port", cli::Printable(port)}, {"reason", "in use by another program"}});
  }
  return {{"cameras", std::move(cameras)}, {"busy", std::move(busy)}, {"discovered", m_discovered}};
}

json Station::State() const {
  std::lock_guard<std::mutex> guard(m_lock);
  json state = DiscoveredJson();
  json open = json::array();
  for (const auto& entry : m_cameras) open.push_back(entry.second->Summary());
  state["open"] = std::move(open);
  return state;
}

void Station::Discover(bool everyRate, Done done) {
  m_thread.Post([this, everyRate, done = std::move(done)] {
    // The library's discovery options are process-wide: set them for every discovery.
    Brindle_SetDiscoveryRates(everyRate ? 0xFF : 0, 0);
    CamL_SERIAL_PORT_LIST all{};
    OX_CamL_SetEnumSerialPorts(&all);
    CamL_DEV_INFO_LIST list{};
    const uint32_t status = OX_CamL_EnumDevice(&list);
    CamL_SERIAL_PORT_LIST busy{};
    const bool busyOk = Brindle_GetBusyPorts(&busy) == CAML_STATUS_OK;
    json reply;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      if (status == CAML_STATUS_OK) {
        m_found.assign(list.stDevInfo, list.stDevInfo + std::min<uint32_t>(list.nDeviceNum, CAML_MAX_DEVICES));
        m_busy.clear();
        const uint32_t count = busyOk ? std::min<uint32_t>(busy.nPortNum, CAML_MAX_PORTS) : 0;
        for (uint32_t i = 0; i < count; ++i) m_busy.push_back(cli::FieldText(busy.chPortName[i]));
        m_discovered = true;
      }
      reply = DiscoveredJson();
    }
    reply["ok"] = status == CAML_STATUS_OK;
    if (status != CAML_STATUS_OK) {
      reply["status"] = cli::DescribeStatus(status);
      reply["error"] = cli::LastErrorText();
    }
    m_hub.Publish("cameras", State());
    done(std::move(reply));
  });
}

void Station::Open(const std::string& port, Done done) {
  m_thread.Post([this, port, done = std::move(done)] {
    std::shared_ptr<CameraWorker> camera;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      for (const auto& entry : m_cameras) {
        if (entry.second->Port() == port) {
          done({{"ok", true}, {"camera", entry.second->Summary()}});
          return;
        }
      }
      const auto it = std::find_if(m_found.begin(), m_found.end(),
                                   [&](const CamL_DEV_INFO& info) { return cli::FieldText(info.chPortName) == port; });
      if (it == m_found.end()) {
        done({{"ok", false}, {"error", "no camera was found on port " + cli::Printable(port)}});
        return;
      }
      camera = std::make_shared<CameraWorker>(m_nextId++, *it, m_hub, m_audit);
      m_cameras[camera->Id()] = camera;
    }
    // The connect runs on the camera's own thread; the station goes on meanwhile.
    // Tasks hold the camera by plain pointer: it runs every queued task before it goes, and must
    // never be destroyed by its own thread.
    camera->Post([this, camera = camera.get(), done] {
      json result = camera->Connect();
      if (!result.value("ok", false)) {
        m_thread.Post([this, id = camera->Id()] {
          std::shared_ptr<CameraWorker> gone;
          {
            std::lock_guard<std::mutex> guard(m_lock);
            const auto it = m_cameras.find(id);
            if (it != m_cameras.end()) {
              gone = it->second;
              m_cameras.erase(it);
            }
          }
          m_hub.Publish("cameras", State());
        });
      }
      result["camera"] = camera->Summary();
      m_hub.Publish("cameras", State());
      done(std::move(result));
    });
  });
}

void Station::Close(int id, Done done) {
  m_thread.Post([this, id, done = std::move(done)] {
    std::shared_ptr<CameraWorker> camera;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      const auto it = m_cameras.find(id);
      if (it == m_cameras.end()) {
        done({{"ok", false}, {"error", "no open camera " + std::to_string(id)}});
        return;
      }
      if (it->second->Upgrading()) {
        done({{"ok", false}, {"error", "the camera is writing its flash; it is released when the upgrade ends"}});
        return;
      }
      camera = it->second;
      m_cameras.erase(it);
    }
    // Released here, on the station's thread: the handle goes once the camera's thread has ended.
    camera.reset();
    m_hub.Publish("cameras", State());
    done({{"ok", true}});
  });
}

std::shared_ptr<CameraWorker> Station::Find(int id) const {
  std::lock_guard<std::mutex> guard(m_lock);
  const auto it = m_cameras.find(id);
  return it == m_cameras.end() ? nullptr : it->second;
}

void Station::Ports(Done done) {
  m_thread.Post([done = std::move(done)] {
    CamL_SERIAL_PORT_LIST list{};
    const uint32_t status = OX_CamL_GetSerialPortList(&list);
    json ports = json::array();
    const uint32_t count = status == CAML_STATUS_OK ? std::min<uint32_t>(list.nPortNum, CAML_MAX_PORTS) : 0;
    for (uint32_t i = 0; i < count; ++i) ports.push_back(cli::Printable(cli::FieldText(list.chPortName[i])));
    json reply = {{"ok", status == CAML_STATUS_OK}, {"ports", std::move(ports)}};
    if (status != CAML_STATUS_OK) reply["error"] = cli::LastErrorText();
    done(std::move(reply));
  });
}

void Station::OpenTerminal(const std::string& port, uint32_t baudBit, Done done) {
  m_thread.Post([this, port, baudBit, done = std::move(done)] {
    std::shared_ptr<TerminalSession> terminal;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      terminal = std::make_shared<TerminalSession>(m_nextId++, port, m_hub);
    }
    // Opened here, before the session's thread reads: the port is the session's from the first task on.
    json result = terminal->Open(baudBit);
    if (result.value("ok", false)) {
      {
        std::lock_guard<std::mutex> guard(m_lock);
        m_terminals[terminal->Id()] = terminal;
      }
      terminal->Post([] {});  // starts the reading
    }
    done(std::move(result));
  });
}

void Station::CloseTerminal(int id, Done done) {
  m_thread.Post([this, id, done = std::move(done)] {
    std::shared_ptr<TerminalSession> terminal;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      const auto it = m_terminals.find(id);
      if (it != m_terminals.end()) {
        terminal = it->second;
        m_terminals.erase(it);
      }
    }
    const bool found = terminal != nullptr;
    terminal.reset();  // closes the port once its thread has ended
    done(found ? json{{"ok", true}} : json{{"ok", false}, {"error", "no terminal " + std::to_string(id)}});
  });
}

std::shared_ptr<TerminalSession> Station::FindTerminal(int id) const {
  std::lock_guard<std::mutex> guard(m_lock);
  const auto it = m_terminals.find(id);
  return it == m_terminals.end() ? nullptr : it->second;
}

std::string Station::Upgrading() const {
  std::lock_guard<std::mutex> guard(m_lock);
  std::string names;
  for (const auto& entry : m_cameras) {
    if (!entry.second->Upgrading()) continue;
    if (!names.empty()) names += ", ";
    names += cli::Printable(entry.second->Port());
  }
  return names;
}

Clock::time_point Station::Between() {
  const Clock::time_point now = Clock::now();
  if (m_idleMinutes == 0) return Clock::time_point::max();
  if (now < m_nextIdleCheck) return m_nextIdleCheck;
  m_nextIdleCheck = now + kIdleCheck;
  std::vector<std::shared_ptr<CameraWorker>> idle;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    for (auto it = m_cameras.begin(); it != m_cameras.end();) {
      if (!it->second->Upgrading() && now - it->second->LastUse() > std::chrono::minutes(m_idleMinutes)) {
        idle.push_back(it->second);
        it = m_cameras.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& camera : idle) {
    m_hub.Publish("released", {{"camera", camera->Id()}, {"port", cli::Printable(camera->Port())},
                               {"reason", "idle for " + std::to_string(m_idleMinutes) + " min"}});
  }
  if (!idle.empty()) {
    idle.clear();
    m_hub.Publish("cameras", State());
  }
  return m_nextIdleCheck;
}

}  // namespace brindle::studio
