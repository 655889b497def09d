// Device control against virtual cameras that emulate their line rate.
//   discovery.time_vs_bound: a discovery over 8 ports of which 3 have cameras, against the probe
//     time-outs of the 5 empty ports (100 ms each) plus the time the 3 identity transfers take on
//     the line (one direct probe of each camera, measured in the same run).
//   connect.cached_vs_fetch: a connect that reads the cached XML against one that fetches it from a
//     camera sending at 115200 baud.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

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

struct World {
  std::vector<std::unique_ptr<brindle::test::CamSim>> ports;
  std::vector<std::string> cameraPorts;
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
  CDeviceControl::SetEnumSerialPorts(&selection);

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
  for (auto _ : state) {
    CamL_DEV_INFO_LIST list;
    if (CDeviceControl::GetDeviceInfoFromSerial(&list) != CAML_STATUS_OK || list.nDeviceNum != 3)
      return state.SkipWithError("discovery did not find the three cameras");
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
  brindle::bench::PrintRatio("connect.cached_vs_fetch", r.Time("BM_ConnectCached"), r.Time("BM_ConnectFetch"),
                             "lower is better");
  g_world = nullptr;
  return 0;
}
