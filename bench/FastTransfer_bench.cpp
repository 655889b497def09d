// Fast transfers against the virtual camera with line-rate pacing, starting at 9600 baud.
//   connect.first_vs_line_bound: a first connect (nothing cached) with fast transfers, against the
//     line time of what a connect must read: the bootstrap reads at the starting rate (identity
//     strings, capabilities and addresses, the manifest table) and the smallest description the
//     camera offers (here its zip) at the fastest rate both ends support, each read as GenCP
//     READMEM commands and answers of at most 1008 data bytes.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "DeviceControl/DeviceControl.h"
#include "GenICam/GenCP/Registers.h"
#include "Platform/Environment.h"
#include "Platform/FileSystem.h"
#include "Ratio.h"
#include "support/CamSim.h"

namespace {

namespace gencp = brindle::gencp;

constexpr double kStartBitsPerSecond = 9600.0;
constexpr double kFastestBitsPerSecond = 921600.0;  // the virtual camera and a pty support every rate

struct World {
  brindle::test::CamSim cam;
  CamL_DEV_INFO record{};
  double boundSeconds = 0;
  bool ok = false;
};
World* g_world = nullptr;

// Bytes on the line for a register read of n bytes: per packet a 28-byte command and a 16-byte
// answer header, and the data.
double ReadLineBytes(double n) { return std::ceil(n / 1008.0) * (28 + 16) + n; }

bool SetUp(World& w) {
  if (!w.cam.Start({"--line-rate", "--check-host-baud", "--xml-as", "both", "--serial", "BENCH-FAST"})) return false;
  brindle::platform::SetEnv("BRINDLE_SERIAL_PORTS", w.cam.Port().c_str());
  CamL_SERIAL_PORT_LIST ports{};
  ports.nPortNum = 1;
  std::memcpy(ports.chPortName[0], w.cam.Port().data(), w.cam.Port().size());
  CDeviceControl::SetEnumSerialPorts(&ports);
  CamL_DEV_INFO_LIST list{};
  if (CDeviceControl::EnumDevice(&list) != CAML_STATUS_OK || list.nDeviceNum != 1) return false;
  w.record = list.stDevInfo[0];

  // The manifest, read the way the connect reads it, for the size of the smallest description.
  CDeviceControl dc;
  if (dc.Init(&w.record) != CAML_STATUS_OK || dc.CLPortConnectDevice() != CAML_STATUS_OK) return false;
  uint8_t raw[8];
  if (dc.ReadMem(gencp::brm::kManifestTableAddress.address, 8, raw) != CAML_STATUS_OK) return false;
  const uint64_t table = gencp::Get64(raw);
  if (dc.ReadMem(table, 8, raw) != CAML_STATUS_OK) return false;
  const uint64_t count = gencp::Get64(raw);
  if (count == 0 || count > gencp::manifest::kMaxEntries) return false;
  uint8_t entries[gencp::manifest::kMaxEntries * gencp::manifest::kEntrySize];
  if (dc.ReadMem(table + gencp::manifest::kEntriesOffset, static_cast<uint32_t>(count * gencp::manifest::kEntrySize),
                 entries) != CAML_STATUS_OK)
    return false;
  double smallest = 0;
  for (uint64_t i = 0; i < count; ++i) {
    const gencp::manifest::Entry e = gencp::manifest::DecodeEntry(entries + i * gencp::manifest::kEntrySize);
    if (smallest == 0 || static_cast<double>(e.size) < smallest) smallest = static_cast<double>(e.size);
  }
  dc.DeInit();

  const double identity =
      static_cast<double>(gencp::brm::kUserDefinedName.address - gencp::brm::kManufacturerName.address);
  const double bootstrap = ReadLineBytes(identity) + ReadLineBytes(28) + ReadLineBytes(8) +
                           ReadLineBytes(static_cast<double>(count) * gencp::manifest::kEntrySize);
  w.boundSeconds = bootstrap * 10 / kStartBitsPerSecond + ReadLineBytes(smallest) * 10 / kFastestBitsPerSecond;
  return true;
}

void BM_FirstConnectFast(benchmark::State& state) {
  if (!g_world->ok) return state.SkipWithError("camera set-up failed");
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A profile of its own each time: nothing is cached.
    const std::string profile = g_world->cam.Dir() + "/profile" + std::to_string(++n);
    brindle::platform::SetEnv("ALLUSERSPROFILE", profile.c_str());
    auto dc = std::make_unique<CDeviceControl>();
    const bool ready = dc->Init(&g_world->record) == CAML_STATUS_OK;
    dc->m_bFastTransfers = 1;
    state.ResumeTiming();
    if (!ready || dc->ConnectDevice() != CAML_STATUS_OK) return state.SkipWithError("connect failed");
    state.PauseTiming();
    uint32_t rate = 0;
    if (dc->GetDeviceBaudrate(&rate) != CAML_STATUS_OK || rate != CAML_BAUDRATE_9600)
      return state.SkipWithError("the link is not back at 9600 baud");
    dc.reset();
    state.ResumeTiming();
  }
}

}  // namespace

BENCHMARK(BM_FirstConnectFast)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

int main(int argc, char** argv) {
  World world;
  world.ok = SetUp(world);
  g_world = &world;
  const brindle::bench::Results results = brindle::bench::Run(argc, argv);
  const double ns = results.Time("BM_FirstConnectFast");
  brindle::bench::PrintRatio("connect.first_vs_line_bound", ns * 1e-9, ns > 0 ? world.boundSeconds : 0, "<= 1.5");
  g_world = nullptr;
  return 0;
}
