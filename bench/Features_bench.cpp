// Camera features through the exports, against a virtual camera emulating a 115200 baud line.
//   features.get_uncached_vs_readmem: an integer read of a register that is never cached against
//     OX_CamL_ReadMem of the same four bytes: what the node map adds to a register access.
//   features.get_cached_vs_frame: an integer get answered from the register cache against the
//     cheapest export call (the call frame and nothing behind it).
//   features.save_reads_vs_registers: register reads a configuration save makes against the
//     distinct registers it reads (the camera counts both): each register read once.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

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

bool SetUp(World& w) {
  w.camera = std::make_unique<brindle::test::CamSim>();
  if (!w.camera->Start({"--line-rate", "--initial-baud", "115200", "--serial", "BENCH-FEAT"})) {
    std::fprintf(stderr, "camera: %s\n", w.camera->Error().c_str());
    return false;
  }
  brindle::platform::SetEnv("BRINDLE_SERIAL_PORTS", w.camera->Port().c_str());
  brindle::platform::SetEnv("ALLUSERSPROFILE", (w.camera->Dir() + "/profile").c_str());
  CamL_SERIAL_PORT_LIST only;
  std::memset(&only, 0, sizeof only);
  only.nPortNum = 1;
  std::memcpy(only.chPortName[0], w.camera->Port().data(), w.camera->Port().size());
  CamL_DEV_INFO_LIST found;
  if (OX_CamL_SetEnumSerialPorts(&only) != CAML_STATUS_OK || OX_CamL_EnumDevice(&found) != CAML_STATUS_OK ||
      found.nDeviceNum != 1) {
    std::fprintf(stderr, "the camera was not found\n");
    return false;
  }
  if (OX_CamL_CreateHandle(&w.handle, 0, &found.stDevInfo[0]) != CAML_STATUS_OK ||
      OX_CamL_ConnectDevice(w.handle) != CAML_STATUS_OK) {
    char text[BRINDLE_LAST_ERROR_TEXT_SIZE];
    Brindle_GetLastErrorText(text, sizeof text);
    std::fprintf(stderr, "connect: %s\n", text);
    return false;
  }
  uint32_t rate = 0;
  return OX_CamL_GetDeviceBaudrate(w.handle, &rate) == CAML_STATUS_OK && rate == CAML_BAUDRATE_115200;
}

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
  world.ok = SetUp(world);
  g_world = &world;
  const brindle::bench::Results r = brindle::bench::Run(argc, argv);
  brindle::bench::PrintRatio("features.get_uncached_vs_readmem", r.Time("BM_GetUncached"), r.Time("BM_ReadMem"),
                             "<= 1.05");
  brindle::bench::PrintRatio("features.get_cached_vs_frame", r.Time("BM_GetCached"), r.Time("BM_EmptyCall"), "<= 3");
  brindle::bench::PrintRatio("features.save_reads_vs_registers", r.Counter("BM_Save", "reads"),
                             r.Counter("BM_Save", "registers"), "<= 1.0");
  if (world.handle != nullptr) OX_CamL_DestroyHandle(world.handle);
  return 0;
}
