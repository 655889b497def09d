// Camera features through the exports, against a virtual camera emulating a 115200 baud line.
//   features.get_uncached_vs_readmem: an integer read of a register that is never cached against
//     OX_CamL_ReadMem of the same four bytes: what the node map adds to a register access.
//   features.get_cached_vs_frame: an integer get answered from the register cache against the
//     cheapest export call (the call frame and nothing behind it).
//   features.save_reads_vs_registers: register reads a configuration save makes against the
//     distinct registers it reads (the camera counts both): each register read once.
//   features.get_cached_real_vs_frame: on a camera offering the largest real description file
//     (BRINDLE_XML_CORPUS), a cached integer get right after a get of a register that is never
//     cached, against the empty call frame timed the same way: an uncached read must not cost the
//     other features their cached access modes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Corpus.h"
#include "Brindle.h"
#include "BrindleExt.h"
#include "CamSimMap.h"
#include "CameraControl.h"
#include "Platform/Environment.h"
#include "Ratio.h"
#include "support/CamSim.h"

namespace {

namespace map = brindle::camsim::map;
namespace ctl = brindle::camsim::ctl;

struct World {
  std::unique_ptr<brindle::test::CamSim> camera;
  CAML_HANDLE handle = nullptr;
  bool ok = false;
};
World* g_world = nullptr;

// The camera with the largest real description, the feature read from the cache and the status
// register read from the camera between two of those reads.
struct RealWorld {
  std::unique_ptr<brindle::test::CamSim> camera;
  CAML_HANDLE handle = nullptr;
  std::string cached, status, why;
};
RealWorld* g_real = nullptr;

uint64_t Get64(const uint8_t* p);

using brindle::bench::LargestCorpusFile;

uint64_t CameraReads(CAML_HANDLE h) {
  uint8_t counts[16] = {};
  OX_CamL_ReadMem(h, counts, map::kReadCounter, 16);
  return Get64(counts);
}

// An integer node that reads (from zero-filled memory) and whose second read asks the camera
// (uncached) or does not (cached). Preferred names first: features with access conditions.
std::string FindInteger(CAML_HANDLE h, bool cached, const std::vector<std::string>& preferred) {
  std::vector<std::string> names = preferred;
  std::string list(4 << 20, '\0');
  uint32_t needed = 0;
  if (Brindle_ListFeatures(h, nullptr, BRINDLE_LIST_NODES, &list[0], static_cast<uint32_t>(list.size()), &needed) ==
      CAML_STATUS_OK) {
    list.resize(needed > 0 ? needed - 1 : 0);
    for (size_t pos = 0; pos < list.size();) {
      const size_t end = list.find('\n', pos);
      names.push_back(list.substr(pos, end - pos));
      pos = end == std::string::npos ? list.size() : end + 1;
    }
  }
  for (const std::string& name : names) {
    BRINDLE_FEATURE_INFO info;
    int64_t value = 0;
    if (Brindle_DescribeFeature(h, name.c_str(), &info) != CAML_STATUS_OK || info.nType != BRINDLE_FEATURE_INTEGER ||
        Brindle_GetInteger(h, name.c_str(), &value) != CAML_STATUS_OK)
      continue;
    const uint64_t before = CameraReads(h);
    if (Brindle_GetInteger(h, name.c_str(), &value) != CAML_STATUS_OK) continue;
    if ((CameraReads(h) == before) == cached) return name;
  }
  return std::string();
}

// Discovery answers from its saved list while a camera is connected: both cameras are found by one
// discovery before either connects.
bool SetUp(World& w, RealWorld& r) {
  w.camera = std::make_unique<brindle::test::CamSim>();
  if (!w.camera->Start({"--line-rate", "--initial-baud", "115200", "--serial", "BENCH-FEAT"})) {
    std::fprintf(stderr, "camera: %s\n", w.camera->Error().c_str());
    return false;
  }
  const std::string file = LargestCorpusFile();
  if (file.empty()) {
    r.why = "BRINDLE_XML_CORPUS names no folder of description files";
  } else {
    r.camera = std::make_unique<brindle::test::CamSim>();
    if (!r.camera->Start({"--initial-baud", "115200", "--serial", "BENCH-REAL", "--xml", file})) {
      r.why = "camera: " + r.camera->Error();
      r.camera.reset();
    }
  }
  CamL_SERIAL_PORT_LIST only;
  std::memset(&only, 0, sizeof only);
  std::string ports;
  for (const brindle::test::CamSim* cam : {w.camera.get(), r.camera.get()}) {
    if (!cam) continue;
    std::memcpy(only.chPortName[only.nPortNum++], cam->Port().data(), cam->Port().size());
    ports += (ports.empty() ? "" : ";") + cam->Port();
  }
  brindle::platform::SetEnv("BRINDLE_SERIAL_PORTS", ports.c_str());
  brindle::platform::SetEnv("ALLUSERSPROFILE", (w.camera->Dir() + "/profile").c_str());
  CamL_DEV_INFO_LIST found;
  if (OX_CamL_SetEnumSerialPorts(&only) != CAML_STATUS_OK || OX_CamL_EnumDevice(&found) != CAML_STATUS_OK) {
    std::fprintf(stderr, "discovery failed\n");
    return false;
  }
  for (uint32_t i = 0; i < found.nDeviceNum; ++i) {
    const std::string serial = found.stDevInfo[i].chSerialNumber;
    CAML_HANDLE* h = serial == "BENCH-FEAT" ? &w.handle : serial == "BENCH-REAL" ? &r.handle : nullptr;
    if (h && (OX_CamL_CreateHandle(h, 0, &found.stDevInfo[i]) != CAML_STATUS_OK ||
              OX_CamL_ConnectDevice(*h) != CAML_STATUS_OK)) {
      char text[BRINDLE_LAST_ERROR_TEXT_SIZE];
      Brindle_GetLastErrorText(text, sizeof text);
      std::fprintf(stderr, "connect %s: %s\n", serial.c_str(), text);
      if (*h) OX_CamL_DestroyHandle(*h);
      *h = nullptr;
    }
  }
  if (r.why.empty() && !r.handle) r.why = "the camera with " + file + " did not connect";
  if (r.why.empty()) {
    r.cached = FindInteger(r.handle, true, {"BslPtpUcPortAddr", "GevSCBWR", "Gain", "Width"});
    r.status = FindInteger(r.handle, false, {});
    if (r.cached.empty() || r.status.empty()) r.why = "no cached and uncached integer pair in " + file;
    else std::fprintf(stderr, "%s: cached %s, uncached %s\n", file.c_str(), r.cached.c_str(), r.status.c_str());
  }
  uint32_t rate = 0;
  return w.handle && OX_CamL_GetDeviceBaudrate(w.handle, &rate) == CAML_STATUS_OK && rate == CAML_BAUDRATE_115200;
}

// Times one call of op per iteration, after an untimed uncached read.
template <typename Op>
void TimedAfterStatusRead(benchmark::State& state, Op&& op) {
  if (!g_real || !g_real->why.empty()) return state.SkipWithError(g_real ? g_real->why.c_str() : "no camera");
  int64_t status = 0;
  for (auto _ : state) {
    if (Brindle_GetInteger(g_real->handle, g_real->status.c_str(), &status) != CAML_STATUS_OK)
      return state.SkipWithError("status read failed");
    const auto start = std::chrono::steady_clock::now();
    const CAML_STATUS s = op();
    const auto stop = std::chrono::steady_clock::now();
    if (s != CAML_STATUS_OK) return state.SkipWithError("call failed");
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
  }
}

void BM_GetCachedReal(benchmark::State& state) {
  int64_t value = 0;
  TimedAfterStatusRead(state, [&] { return Brindle_GetInteger(g_real->handle, g_real->cached.c_str(), &value); });
}
BENCHMARK(BM_GetCachedReal)->UseManualTime()->Iterations(20000);

void BM_EmptyCallReal(benchmark::State& state) {
  uint32_t length = 0;
  TimedAfterStatusRead(state, [&] {
    benchmark::DoNotOptimize(OX_CamL_GetGenICamZIP(g_real->handle, nullptr, 0, &length));
    return CAML_STATUS_OK;
  });
}
BENCHMARK(BM_EmptyCallReal)->UseManualTime()->Iterations(20000);

void BM_ReadMem(benchmark::State& state) {
  if (!g_world->ok) return state.SkipWithError("no camera");
  uint8_t word[4];
  for (auto _ : state) {
    if (OX_CamL_ReadMem(g_world->handle, word, map::kControl + ctl::kFramesTriggered, 4) != CAML_STATUS_OK)
      return state.SkipWithError("read failed");
  }
}
BENCHMARK(BM_ReadMem)->UseRealTime()->MinTime(2.0);

// The same four bytes as an IntReg node that is never cached (NoCache).
void BM_GetUncached(benchmark::State& state) {
  if (!g_world->ok) return state.SkipWithError("no camera");
  int64_t value = 0;
  for (auto _ : state) {
    if (Brindle_GetInteger(g_world->handle, "FramesTriggeredReg", &value) != CAML_STATUS_OK)
      return state.SkipWithError("get failed");
  }
}
BENCHMARK(BM_GetUncached)->UseRealTime()->MinTime(2.0);

void BM_EmptyCall(benchmark::State& state) {
  if (!g_world->ok) return state.SkipWithError("no camera");
  uint32_t length = 0;
  for (auto _ : state) benchmark::DoNotOptimize(OX_CamL_GetGenICamZIP(g_world->handle, nullptr, 0, &length));
}
BENCHMARK(BM_EmptyCall);

void BM_GetCached(benchmark::State& state) {
  if (!g_world->ok) return state.SkipWithError("no camera");
  int64_t value = 0;
  if (Brindle_GetInteger(g_world->handle, "Gain", &value) != CAML_STATUS_OK) return state.SkipWithError("get failed");
  for (auto _ : state) benchmark::DoNotOptimize(Brindle_GetInteger(g_world->handle, "Gain", &value));
}
BENCHMARK(BM_GetCached);

uint64_t Get64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
  return v;
}

void BM_Save(benchmark::State& state) {
  if (!g_world->ok) return state.SkipWithError("no camera");
  std::string text(1 << 20, '\0');
  uint64_t reads = 0, registers = 0;
  for (auto _ : state) {
    const uint8_t zero[4] = {};
    uint8_t counts[16];
    uint32_t needed = 0;
    if (OX_CamL_WriteMem(g_world->handle, zero, map::kReadCounter, 4) != CAML_STATUS_OK ||
        Brindle_SaveFeaturesToText(g_world->handle, &text[0], static_cast<uint32_t>(text.size()), &needed) !=
            CAML_STATUS_OK ||
        OX_CamL_ReadMem(g_world->handle, counts, map::kReadCounter, 16) != CAML_STATUS_OK)
      return state.SkipWithError("save failed");
    reads += Get64(counts);
    registers += Get64(counts + 8);
  }
  state.counters["reads"] = static_cast<double>(reads);
  state.counters["registers"] = static_cast<double>(registers);
}
BENCHMARK(BM_Save)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  World world;
  RealWorld real;
  world.ok = SetUp(world, real);
  if (!real.why.empty()) std::fprintf(stderr, "real description: %s\n", real.why.c_str());
  g_real = &real;
  g_world = &world;
  const brindle::bench::Results r = brindle::bench::Run(argc, argv);
  brindle::bench::PrintRatio("features.get_uncached_vs_readmem", r.Time("BM_GetUncached"), r.Time("BM_ReadMem"),
                             "<= 1.05");
  brindle::bench::PrintRatio("features.get_cached_vs_frame", r.Time("BM_GetCached"), r.Time("BM_EmptyCall"), "<= 3");
  brindle::bench::PrintRatio("features.save_reads_vs_registers", r.Counter("BM_Save", "reads"),
                             r.Counter("BM_Save", "registers"), "<= 1.0");
  brindle::bench::PrintRatio("features.get_cached_real_vs_frame", r.Time("BM_GetCachedReal"),
                             r.Time("BM_EmptyCallReal"), "<= 3");
  if (world.handle != nullptr) OX_CamL_DestroyHandle(world.handle);
  if (real.handle != nullptr) OX_CamL_DestroyHandle(real.handle);
  return 0;
}
