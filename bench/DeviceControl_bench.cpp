// Device control against virtual cameras that emulate their line rate.
//   discovery.time_vs_bound: a discovery over 8 ports of which 3 have cameras, against the probe
//     time-outs of the 5 empty ports (100 ms each) plus the time the 3 identity transfers take on
//     the line (one direct probe of each camera, measured in the same run).
//     Probes one after the other (one discovery worker): the baseline the side-by-side figure
//     improves on.
//   discovery.parallel_vs_slowest_probe: a discovery over a station of 16 ports (8 cameras on native
//     ports, 4 empty native ports, 4 cameras behind two virtual frame-grabber libraries, whose ports
//     are probed one after the other) with the default 16 workers, against the slowest single chain
//     of probes (the two probes of one library), each chain measured alone in the same run.
//   discovery.parallel_vs_sequential: that discovery against the same one with one worker.
//   connect.cached_vs_fetch: a connect that reads the cached XML against one that fetches it from a
//     camera sending at 115200 baud.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "BrindleExt.h"

#include "DeviceControl/DeviceControl.h"
#include "DeviceControl/DeviceText.h"
#include "Platform/Environment.h"
#include "Platform/FileSystem.h"
#include "Ratio.h"
#include "support/CamSim.h"

namespace {

constexpr int kPorts = 8;
constexpr int kCameraSlots[] = {1, 4, 6};
constexpr double kProbeTimeoutNs = 100e6;  // the time-out argument of every probe

// The station: native cameras, empty native ports, and cameras behind two grabber libraries.
constexpr int kStationCameras = 8;
constexpr int kStationEmpty = 4;
const char* const kGrabberPorts[] = {"clsercamsim:0", "clsercamsim:1", "clserbench:0", "clserbench:1"};
constexpr size_t kStationCamerasFound = kStationCameras + 4;

CamL_SERIAL_PORT_LIST SelectionOf(const std::vector<std::string>& ports) {
  CamL_SERIAL_PORT_LIST selection;
  std::memset(&selection, 0, sizeof(selection));
  for (const std::string& p : ports) std::memcpy(selection.chPortName[selection.nPortNum++], p.data(), p.size());
  return selection;
}

struct World {
  std::vector<std::unique_ptr<brindle::test::CamSim>> ports;
  std::vector<std::string> cameraPorts;
  CamL_SERIAL_PORT_LIST selection{};
  std::vector<std::unique_ptr<brindle::test::CamSim>> station;
  std::vector<std::string> stationPorts;
  CamL_SERIAL_PORT_LIST stationSelection{};
  std::vector<std::vector<std::string>> chains;  // the station's ports by concurrency group
  std::unique_ptr<brindle::test::CamSim> connectCamera;
  CamL_DEV_INFO connectRecord{};
  std::string cacheFile;
  bool ok = false;
};
World* g_world = nullptr;

bool IsCameraSlot(int i) {
  for (int c : kCameraSlots)
    if (c == i) return true;
  return false;
}

bool SetUpWorld(World& w) {
  std::string list;
  CamL_SERIAL_PORT_LIST selection;
  std::memset(&selection, 0, sizeof(selection));
  for (int i = 0; i < kPorts; ++i) {
    auto cam = std::make_unique<brindle::test::CamSim>();
    if (!cam->Start({"--line-rate", "--serial", "BENCH" + std::to_string(i)})) {
      std::fprintf(stderr, "camera %d: %s\n", i, cam->Error().c_str());
      return false;
    }
    if (IsCameraSlot(i))
      w.cameraPorts.push_back(cam->Port());
    else if (!cam->Unplug())
      return false;
    list += (list.empty() ? "" : ";") + cam->Port();
    std::memcpy(selection.chPortName[selection.nPortNum++], cam->Port().data(), cam->Port().size());
    w.ports.push_back(std::move(cam));
  }

  w.connectCamera = std::make_unique<brindle::test::CamSim>();
  if (!w.connectCamera->Start({"--line-rate", "--initial-baud", "115200", "--serial", "BENCH-CONNECT"})) {
    std::fprintf(stderr, "connect camera: %s\n", w.connectCamera->Error().c_str());
    return false;
  }
  list += ";" + w.connectCamera->Port();
  w.selection = selection;

  for (int i = 0; i < kStationCameras + kStationEmpty; ++i) {
    auto cam = std::make_unique<brindle::test::CamSim>();
    if (!cam->Start({"--line-rate", "--serial", "STATION" + std::to_string(i)})) {
      std::fprintf(stderr, "station camera %d: %s\n", i, cam->Error().c_str());
      return false;
    }
    if (i >= kStationCameras && !cam->Unplug()) return false;
    list += ";" + cam->Port();
    w.stationPorts.push_back(cam->Port());
    w.station.push_back(std::move(cam));
  }
  // Two frame grabbers: the virtual grabber's library and a copy under another name, two cameras each.
  const std::string grabbers = w.connectCamera->Dir() + "/clserial";
  brindle::platform::MakeDirectory(grabbers.c_str());
  for (const char* as : {"clsercamsim", "clserbench"}) {
    std::ifstream in(std::string(BRINDLE_BINARY_DIR) + "/bin/libclsercamsim.so", std::ios::binary);
    std::ofstream out(grabbers + "/lib" + as + ".so", std::ios::binary);
    if (!in || !(out << in.rdbuf())) return false;
  }
  brindle::platform::SetEnv("CLSERIALPATH", grabbers.c_str());
  brindle::platform::SetEnv("BRINDLE_CLSERCAMSIM_PORTS", "--serial GRAB-A0 --line-rate;--serial GRAB-A1 --line-rate");
  brindle::platform::SetEnv("BRINDLE_CLSERBENCH_PORTS", "--serial GRAB-B0 --line-rate;--serial GRAB-B1 --line-rate");
  for (const char* p : kGrabberPorts) w.stationPorts.push_back(p);
  w.stationSelection = SelectionOf(w.stationPorts);
  for (const std::string& p : w.stationPorts) {
    const std::string group = CLProtocol::CCLPort::GetPortConcurrencyGroup(p);
    auto chain = std::find_if(w.chains.begin(), w.chains.end(), [&](const std::vector<std::string>& c) {
      return CLProtocol::CCLPort::GetPortConcurrencyGroup(c.front()) == group;
    });
    if (chain == w.chains.end())
      w.chains.push_back({p});
    else
      chain->push_back(p);
  }
  brindle::platform::SetEnv("BRINDLE_SERIAL_PORTS", list.c_str());
  const std::string profile = w.connectCamera->Dir() + "/profile";
  brindle::platform::SetEnv("ALLUSERSPROFILE", profile.c_str());

  // The connect camera's record, from a discovery of its port alone.
  CamL_SERIAL_PORT_LIST only;
  std::memset(&only, 0, sizeof(only));
  only.nPortNum = 1;
  std::memcpy(only.chPortName[0], w.connectCamera->Port().data(), w.connectCamera->Port().size());
  CDeviceControl::SetEnumSerialPorts(&only);
  CamL_DEV_INFO_LIST found;
  if (CDeviceControl::GetDeviceInfoFromSerial(&found) != CAML_STATUS_OK || found.nDeviceNum != 1) return false;
  w.connectRecord = found.stDevInfo[0];

  // Where its XML is cached.
  CDeviceControl dc;
  if (dc.Init(&w.connectRecord) != CAML_STATUS_OK || dc.CLPortConnectDevice() != CAML_STATUS_OK) return false;
  GenICam::gcstring_vector ids;
  dc.m_CLPort->GetXMLIDs(ids);
  if (ids.empty()) return false;
  w.cacheFile = profile + "\\GenICam\\xml\\cache\\BENCH-CONNECT\\" + brindle::devctl::SafePathComponent(ids.back());
  return true;
}

void BM_Discovery(benchmark::State& state) {
  if (!g_world->ok) return state.SkipWithError("no cameras");
  CDeviceControl::SetEnumSerialPorts(&g_world->selection);
  Brindle_SetDiscoveryWorkers(1);
  for (auto _ : state) {
    CamL_DEV_INFO_LIST list;
    if (CDeviceControl::GetDeviceInfoFromSerial(&list) != CAML_STATUS_OK || list.nDeviceNum != 3)
      return state.SkipWithError("discovery did not find the three cameras");
  }
}

void Station(benchmark::State& state, uint32_t workers) {
  if (!g_world->ok) return state.SkipWithError("no cameras");
  CDeviceControl::SetEnumSerialPorts(&g_world->stationSelection);
  Brindle_SetDiscoveryWorkers(workers);
  for (auto _ : state) {
    CamL_DEV_INFO_LIST list;
    if (CDeviceControl::GetDeviceInfoFromSerial(&list) != CAML_STATUS_OK || list.nDeviceNum != kStationCamerasFound)
      return state.SkipWithError("discovery did not find the station's cameras");
  }
  Brindle_SetDiscoveryWorkers(0);
}
void BM_StationParallel(benchmark::State& state) { Station(state, 0); }
void BM_StationSequential(benchmark::State& state) { Station(state, 1); }

// The reference: each chain of the station probed alone, one probe after the other; the slowest.
void BM_SlowestChain(benchmark::State& state) {
  if (!g_world->ok) return state.SkipWithError("no cameras");
  GenICam::gcstring_vector templates;
  CLProtocol::CCLPort::GetDeviceIDTemplates(templates);
  for (auto _ : state) {
    double slowest = 0;
    for (const std::vector<std::string>& chain : g_world->chains) {
      const auto start = std::chrono::steady_clock::now();
      for (const std::string& port : chain) CLProtocol::CCLPort::ProbeDevice(port, templates.at(0), 100);
      slowest = std::max(slowest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetIterationTime(slowest);
  }
}

// The reference's line part: one identity transfer from each camera, probed directly.
void BM_IdentityTransfers(benchmark::State& state) {
  if (!g_world->ok) return state.SkipWithError("no cameras");
  GenICam::gcstring_vector templates;
  CLProtocol::CCLPort::GetDeviceIDTemplates(templates);
  for (auto _ : state) {
    for (const std::string& port : g_world->cameraPorts) {
      if (CLProtocol::CCLPort::ProbeDevice(port, templates.at(0), 100).empty())
        return state.SkipWithError("a camera did not answer");
    }
  }
}

void Connect(benchmark::State& state, bool cached) {
  if (!g_world->ok) return state.SkipWithError("no cameras");
  for (auto _ : state) {
    state.PauseTiming();
    if (!cached) brindle::platform::RemoveFile(g_world->cacheFile.c_str());
    auto dc = std::make_unique<CDeviceControl>();
    const bool ready = dc->Init(&g_world->connectRecord) == CAML_STATUS_OK;
    state.ResumeTiming();
    if (!ready || dc->ConnectDevice() != CAML_STATUS_OK) return state.SkipWithError("connect failed");
    state.PauseTiming();
    dc.reset();
    if (!brindle::platform::PathExists(g_world->cacheFile.c_str())) return state.SkipWithError("no cache file");
    state.ResumeTiming();
  }
}
void BM_ConnectCached(benchmark::State& state) { Connect(state, true); }
void BM_ConnectFetch(benchmark::State& state) { Connect(state, false); }

BENCHMARK(BM_Discovery)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_IdentityTransfers)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_StationParallel)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_SlowestChain)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(BM_StationSequential)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_ConnectFetch)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ConnectCached)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  World world;
  world.ok = SetUpWorld(world);
  g_world = &world;
  const brindle::bench::Results r = brindle::bench::Run(argc, argv);
  const int empty = kPorts - static_cast<int>(sizeof(kCameraSlots) / sizeof(kCameraSlots[0]));
  const double transfers = r.Time("BM_IdentityTransfers");
  brindle::bench::PrintRatio("discovery.time_vs_bound", r.Time("BM_Discovery"),
                             transfers > 0 ? empty * kProbeTimeoutNs + transfers : 0.0, "<= 1.2");
  brindle::bench::PrintRatio("discovery.parallel_vs_slowest_probe", r.Time("BM_StationParallel"),
                             r.Time("BM_SlowestChain"), "<= 1.3");
  brindle::bench::PrintRatio("discovery.parallel_vs_sequential", r.Time("BM_StationParallel"),
                             r.Time("BM_StationSequential"), "lower is better");
  brindle::bench::PrintRatio("connect.cached_vs_fetch", r.Time("BM_ConnectCached"), r.Time("BM_ConnectFetch"),
                             "lower is better");
  g_world = nullptr;
  return 0;
}
