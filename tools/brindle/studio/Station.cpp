/*
 * Finds, opens and closes cameras and terminals as tasks posted to one station thread, so these
 * jobs never overlap. Results go back through the caller's Done callback, and changes to the set
 * of cameras are also published to the hub. m_lock guards the maps and discovery lists for readers
 * on other threads; it is let go before a worker or session is destroyed, since that waits for a
 * thread whose tasks may want the lock. A discovery has to come first, because Open takes a new
 * port only from the last successful one. The same thread also releases cameras left unused too
 * long.
 */
#include "Station.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Output.h"
#include "Status.h"

namespace brindle::studio {

namespace {

// How often idle cameras are looked for: a fraction of the idle time, within bounds.
std::chrono::milliseconds IdleCheck(std::chrono::seconds idle) {
  // Converted to milliseconds before dividing, so short times keep their fraction: 10 s gives 2500
  // ms. 1 s gives exactly the lower bound of 250 ms, and 30 min gives 450 s, cut to 10 s.
  const auto quarter = std::chrono::duration_cast<std::chrono::milliseconds>(idle) / 4;
  return std::clamp<std::chrono::milliseconds>(quarter, std::chrono::milliseconds(250), std::chrono::seconds(10));
}

// Whole minutes read as minutes, the rest as seconds: 1800 gives "30 min", 90 gives "90 s".
std::string IdleText(std::chrono::seconds idle) {
  const auto s = idle.count();
  return s % 60 == 0 ? std::to_string(s / 60) + " min" : std::to_string(s) + " s";
}

// The rates of a mask, for the page: "9600, 115200".
std::string RatesText(uint32_t mask) {
  std::string text;
  // Walks the eight rate bits from 0x01 to 0x80, the same ones Discover sets with 0xFF; higher
  // bits are ignored and a mask of 0 gives "".
  for (uint32_t bit = 1; bit <= 0x80; bit <<= 1) {
    if ((mask & bit) == 0) continue;
    if (!text.empty()) text += ", ";
    text += cli::BaudRateText(bit);
  }
  return text;
}

// The library's detail of a port without the port's name, which the page shows beside it.
std::string PortDetail(const std::string& port, std::string detail) {
  const std::string named = "Port " + port + ": ";
  // Removes every occurrence, not just a leading one. Each pass shortens the text, so the loop
  // ends; "Port COM3: no reply" becomes "no reply".
  for (size_t at; (at = detail.find(named)) != std::string::npos;) detail.erase(at, named.size());
  return detail;
}

// An outcome not listed here becomes "?" rather than an error. DiscoveredJson never asks for the
// busy one, since those ports go into a list of their own.
const char* OutcomeName(uint32_t outcome) {
  switch (outcome) {
    case BRINDLE_PROBE_CAMERA: return "camera";
    case BRINDLE_PROBE_CONNECTED_HERE: return "open here";
    case BRINDLE_PROBE_BUSY: return "busy";
    case BRINDLE_PROBE_NO_ANSWER: return "no answer";
    case BRINDLE_PROBE_DAMAGED: return "damaged answers";
    case BRINDLE_PROBE_PENDING_ONLY: return "pending only";
    case BRINDLE_PROBE_IDENTITY_UNREADABLE: return "identity unreadable";
    case BRINDLE_PROBE_FAILED: return "failed";
    case BRINDLE_PROBE_NOT_PROBED: return "not probed";
    default: return "?";
  }
}

}  // namespace

// m_thread is declared last in the class, so the members Between reads are built before the thread
// can call it.
Station::Station(Hub& hub, AuditFunction audit, std::chrono::seconds idle)
    : m_hub(hub), m_audit(std::move(audit)), m_idle(idle), m_thread([this] { return Between(); }) {
  m_thread.Start();
}

// After an explicit Shutdown this runs it a second time, with both maps already empty.
Station::~Station() { Shutdown(); }

void Station::Shutdown() {
  {
    // A description download at 9600 baud takes minutes: ended, not waited for.
    std::lock_guard<std::mutex> guard(m_lock);
    // Cancelled before the thread is stopped and the workers are destroyed, as both could
    // otherwise wait behind a long connect.
    for (const auto& entry : m_cameras) {
      if (entry.second->Connecting()) entry.second->CancelConnect();
    }
  }
  // Stopped before the maps are emptied, so no station task adds or removes an entry meanwhile.
  m_thread.Stop();
  // The maps are swapped out under the lock but cleared outside it. Destroying a worker waits for
  // its tasks, and the connect task calls State(), which takes m_lock: clearing under the lock
  // would deadlock.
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

// Takes no lock itself: the caller must hold m_lock, which is not recursive. Summary() is called
// under that lock too, so it must not call back into the station.
json Station::DiscoveredJson() const {
  json cameras = json::array();
  for (const Found& found : m_found) {
    const CamL_DEV_INFO& info = found.info;
    json j = {{"port", cli::Printable(found.port)},
              {"vendor", cli::Printable(cli::FieldText(info.chManufacturerName))},
              {"model", cli::Printable(cli::FieldText(info.chModelName))},
              {"family", cli::Printable(cli::FieldText(info.chFamilyName))},
              {"version", cli::Printable(cli::FieldText(info.chDeviceVersion))},
              {"serial", cli::Printable(cli::FieldText(info.chSerialNumber))},
              {"user", cli::Printable(found.user)}};
    // Left out when the discovery gave no rate, so the page must not count on the key.
    if (found.baudBit != 0) j["baud"] = cli::BaudRateText(found.baudBit);
    for (const auto& [id, camera] : m_cameras) {
      if (camera->Port() != found.port) continue;
      // The page's own camera: what its connection tells now (a new user name, another rate).
      const json summary = camera->Summary();
      j["open"] = id;
      j["state"] = summary["state"];
      // An empty user or rate in the summary does not overwrite what the discovery found.
      if (!summary["user"].get<std::string>().empty()) j["user"] = summary["user"];
      if (!summary["baud"].get<std::string>().empty()) j["baud"] = summary["baud"];
    }
    cameras.push_back(std::move(j));
  }
  json busy = json::array();
  json ports = json::array();
  for (const Empty& empty : m_empty) {
    // Busy ports are split off with a reason to show; the others go to "ports" with their outcome
    // and the rates tried.
    if (empty.outcome == BRINDLE_PROBE_BUSY) {
      busy.push_back({{"port", cli::Printable(empty.port)},
                      {"reason", empty.detail.empty() ? "in use by another program" : cli::Printable(empty.detail)}});
      continue;
    }
    json j = {{"port", cli::Printable(empty.port)}, {"outcome", OutcomeName(empty.outcome)},
              {"detail", cli::Printable(empty.detail)}};
    if (empty.rates != 0) j["rates"] = RatesText(empty.rates);
    ports.push_back(std::move(j));
  }
  return {{"cameras", std::move(cameras)}, {"busy", std::move(busy)},  {"ports", std::move(ports)},
          {"discovered", m_discovered},    {"everyRate", m_everyRate}};
}

json Station::State() const {
  std::lock_guard<std::mutex> guard(m_lock);
  json state = DiscoveredJson();
  json open = json::array();
  // Lists every held camera, including one whose port the last discovery no longer reports and
  // which "cameras" therefore lacks.
  for (const auto& entry : m_cameras) open.push_back(entry.second->Summary());
  state["open"] = std::move(open);
  return state;
}

void Station::Discover(bool everyRate, Done done) {
  m_thread.Post([this, everyRate, done = std::move(done)] {
    // Every listed port. The page's own cameras come back from their handles (their ports are not
    // probed), so a discovery while cameras are open still lists every camera of the station.
    auto result = std::make_unique<BRINDLE_DISCOVERY>();
    // Zeroed first and sized after, since the zeroing would wipe nSize.
    std::memset(result.get(), 0, sizeof *result);
    result->nSize = sizeof *result;
    // Called without m_lock, so State() and Find() still answer during a long probe. 0xFF asks for
    // all eight rate bits; 0 leaves the choice to the library.
    const uint32_t status = Brindle_DiscoverCameras(nullptr, 0, everyRate ? 0xFFu : 0u, 0, 0, result.get());
    json reply;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      // On failure the earlier lists stay in place, and the reply carries them along with the
      // error.
      if (status == CAML_STATUS_OK) {
        m_found.clear();
        m_empty.clear();
        // The count is capped at the array's size before it is used as an index limit.
        const uint32_t cameras = std::min<uint32_t>(result->nCameraNum, CAML_MAX_DEVICES);
        for (uint32_t i = 0; i < cameras; ++i) {
          const BRINDLE_CAMERA_INFO& c = result->stCameras[i];
          m_found.push_back({cli::FieldText(c.chPortName), c.stDevInfo, cli::FieldText(c.chUserDefinedName), c.nBaudrate});
        }
        const uint32_t ports = std::min<uint32_t>(result->nPortNum, BRINDLE_MAX_DISCOVERY_PORTS);
        for (uint32_t i = 0; i < ports; ++i) {
          const BRINDLE_PORT_RESULT& p = result->stPorts[i];
          // A port with a camera index is already covered by m_found; only the others are kept as
          // empty.
          if (p.nCamera >= 0) continue;
          const std::string port = cli::FieldText(p.chPortName);
          m_empty.push_back({port, p.nOutcome, p.nRatesProbed, PortDetail(port, cli::FieldText(p.chDetail))});
        }
        m_discovered = true;
        m_everyRate = everyRate;
      }
      // Built under the same lock as the update, so the reply matches the lists just stored.
      reply = DiscoveredJson();
    }
    reply["ok"] = status == CAML_STATUS_OK;
    if (status != CAML_STATUS_OK) {
      reply["status"] = cli::DescribeStatus(status);
      reply["error"] = cli::LastErrorText();
    }
    // State() locks m_lock itself, so this must stay outside the block above.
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
          // A port already held gives its camera back, even one still connecting, instead of a
          // second worker. done runs with m_lock held here, so it must not call a Station method
          // that takes the lock.
          done({{"ok", true}, {"camera", entry.second->Summary()}});
          return;
        }
      }
      // The name must match the full port name from the discovery exactly.
      const auto it = std::find_if(m_found.begin(), m_found.end(), [&](const Found& f) { return f.port == port; });
      if (it == m_found.end()) {
        done({{"ok", false}, {"error", "no camera was found on port " + cli::Printable(port)}});
        return;
      }
      // Terminals draw from the same counter, so an id never stands for both a camera and a
      // terminal.
      camera = std::make_shared<CameraWorker>(m_nextId++, it->port, it->info, it->baudBit, m_hub, m_audit);
      // Entered before it connects, so a second Open finds it, and Close or Shutdown can cancel
      // the connect.
      m_cameras[camera->Id()] = camera;
    }
    // The page sees the camera connecting at once.
    m_hub.Publish("cameras", State());
    // The connect runs on the camera's own thread; the station goes on meanwhile.
    // Tasks hold the camera by plain pointer: it runs every queued task before it goes, and must
    // never be destroyed by its own thread.
    camera->Post([this, camera = camera.get(), done] {
      json result = camera->Connect();
      if (!result.value("ok", false)) {
        // The removal is handed to the station's thread because dropping the last reference here
        // would make the camera's thread destroy its own worker. It carries the id, not the
        // pointer: Close may have removed the camera by then, and the lookup simply finds nothing.
        m_thread.Post([this, id = camera->Id()] {
          std::shared_ptr<CameraWorker> gone;
          {
            std::lock_guard<std::mutex> guard(m_lock);
            const auto it = m_cameras.find(id);
            if (it != m_cameras.end()) {
              // Held in gone so that the worker outlives the lock and is destroyed at the end of
              // the task, not inside erase.
              gone = it->second;
              m_cameras.erase(it);
            }
          }
          m_hub.Publish("cameras", State());
        });
      }
      // The plain pointer is still good even if the removal has already started, as the worker's
      // end waits for this task.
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
      // Checked under the same lock as the erase; a refused camera stays in the map and can be
      // closed later.
      if (it->second->Upgrading()) {
        done({{"ok", false}, {"error", "the camera is writing its flash; it is released when the upgrade ends"}});
        return;
      }
      camera = it->second;
      // Out of the map first, so Find() hands out no new references while the camera is going.
      m_cameras.erase(it);
    }
    // Without this the release below would wait for the whole connect, minutes at a low rate.
    if (camera->Connecting()) camera->CancelConnect();
    // Released here, on the station's thread: the handle goes once the camera's thread has ended.
    camera.reset();
    m_hub.Publish("cameras", State());
    done({{"ok", true}});
  });
}

// The caller shares ownership: a camera found here lives on after Close until the caller lets go,
// which must not happen on the camera's own thread. An unknown id gives null.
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
    // A failed call counts as no ports, so the reply still has a "ports" array, just an empty one.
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
      // The lock is needed here for m_nextId alone; the port is opened after it is released.
      terminal = std::make_shared<TerminalSession>(m_nextId++, port, m_hub);
    }
    // Opened here, before the session's thread reads: the port is the session's from the first task on.
    json result = terminal->Open(baudBit);
    if (result.value("ok", false)) {
      {
        std::lock_guard<std::mutex> guard(m_lock);
        // Only a session that opened gets into the map. A failed one is destroyed when this task
        // ends, and its id is not used again.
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
    // Noted before the reset, which empties the pointer. Closing the same id twice gives the error
    // the second time.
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

// Gives the ports as "COM3, COM5"; an empty result is what lets the program end on Ctrl-C.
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

// Returns when it next wants to run. m_nextIdleCheck is used nowhere else, so it needs no lock.
Clock::time_point Station::Between() {
  const Clock::time_point now = Clock::now();
  // Idle release is off: the furthest possible time means no check is ever due.
  if (m_idle.count() == 0) return Clock::time_point::max();
  // A call ahead of time changes nothing and repeats the time already set. That time starts at the
  // clock's epoch, so the first call does check.
  if (now < m_nextIdleCheck) return m_nextIdleCheck;
  m_nextIdleCheck = now + IdleCheck(m_idle);
  std::vector<std::shared_ptr<CameraWorker>> idle;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    for (auto it = m_cameras.begin(); it != m_cameras.end();) {
      // A connect (a download at 9600 baud takes minutes) is use, like an upgrade.
      if (!it->second->Upgrading() && !it->second->Connecting() && now - it->second->LastUse() > m_idle) {
        // Moved here to be destroyed after the lock is released. With 90 s idle and a check every
        // 10 s, a camera goes roughly 90 to 100 s after its last use.
        idle.push_back(it->second);
        it = m_cameras.erase(it);
      } else {
        ++it;
      }
    }
  }
  if (idle.empty()) return m_nextIdleCheck;
  std::vector<json> released;
  // The texts are gathered while the cameras still exist, because the events go out after they are
  // gone.
  for (const auto& camera : idle) {
    released.push_back({{"camera", camera->Id()}, {"port", cli::Printable(camera->Port())},
                        {"serial", cli::Printable(cli::FieldText(camera->Info().chSerialNumber))},
                        {"reason", "unused for " + IdleText(m_idle)}});
  }
  // The handles go (their threads ended) before the page hears the ports are free.
  idle.clear();
  for (const json& event : released) m_hub.Publish("released", event);
  m_hub.Publish("cameras", State());
  return m_nextIdleCheck;
}

}  // namespace brindle::studio
