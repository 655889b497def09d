// Fault matrix: every fault the virtual camera can show, against discovery (over more than one
// port), connect (XML cached), connect with the XML fetched from the camera, a register read, a
// baud change and an upgrade. Each cell is a fresh camera that is discovered and (but for
// discovery and connect) connected while its faults are held back; the faults are then armed (or
// the cable pulled) and the call timed. An upgrade is LocalUpgrade and GetUpgradeProcess calls
// until its outcome shows; the table gives the time to the outcome beside the slowest call.
//   faults.worst_return_vs_timeout: over all cells, the time a call took beyond what the fault-free
//     camera needs (the same call, measured in the same run) and beyond the camera's own announced
//     slowness (its delay or pending time per command heard in the fault-free run), against the
//     configured time-out (100 ms for discovery's probe, the serial time-out, 1 s, for the rest).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Brindle.h"
#include "Platform/Environment.h"
#include "Ratio.h"
#include "support/CamSim.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace map = brindle::camsim::map;

constexpr uint32_t kTimeoutMs = 1000;      // the serial time-out of every handle (the default)
constexpr uint32_t kProbeTimeoutMs = 100;  // discovery's

struct Fault {
  const char* name;
  std::vector<std::string> options;
  bool unplug = false;       // pull the cable instead of arming options
  double perCommandMs = 0;   // slowness the camera announces for every command
};

const std::vector<Fault>& Faults() {
  static const std::vector<Fault> faults = {
      {"none", {}},
      {"unplugged", {}, true},
      {"stop-after-commands-2", {"--stop-after-commands", "2"}},
      {"stop-after-ms-100", {"--stop-after-ms", "100"}},
      {"corrupt-every-2", {"--corrupt-every", "2"}},
      {"drop-every-40", {"--drop-every", "40"}},
      {"delay-400ms", {"--delay-ms", "400"}, false, 400},
      {"delay-750ms", {"--delay-ms", "750"}, false, 750},
      {"pending-2x300ms", {"--pending-ms", "300", "--pending-count", "2"}, false, 2 * 225},
      {"pending-10s-endless", {"--pending-ms", "10000", "--pending-count", "1000"}},
  };
  return faults;
}

enum class Op { Enum, Connect, Xml, ReadMem, Baud, Upgrade };
const char* OpName(Op op) {
  switch (op) {
    case Op::Enum: return "enum";
    case Op::Connect: return "connect";
    case Op::Xml: return "xml";
    case Op::ReadMem: return "readmem";
    case Op::Baud: return "baud";
    case Op::Upgrade: return "upgrade";
  }
  return "?";
}
const Op kOps[] = {Op::Enum, Op::Connect, Op::Xml, Op::ReadMem, Op::Baud, Op::Upgrade};

struct Cell {
  double ms = -1;                   // the call's return; for the upgrade the slowest of its calls
  double outcomeMs = -1;            // upgrade: until GetUpgradeProcess shows the outcome
  unsigned long long commands = 0;  // heard by the camera during the call
  uint32_t status = 0;
};
std::map<std::string, Cell> g_cells;  // "fault/op"
std::string g_root;                  // scratch of the whole run
std::string g_firmware;

// The camera's port and a name no port has: a discovery over more than one port, which probes at
// 9600 (and at the rate last set), not at every rate as it does for a single named port.
CamL_SERIAL_PORT_LIST SelectionOf(const std::string& port) {
  CamL_SERIAL_PORT_LIST selection;
  std::memset(&selection, 0, sizeof(selection));
  selection.nPortNum = 2;
  std::memcpy(selection.chPortName[0], port.data(), port.size());
  std::memcpy(selection.chPortName[1], "/dev/brindle-no-port", 20);
  return selection;
}

bool Discover(const std::string& port, CamL_DEV_INFO* info, uint32_t* status) {
  brindle::platform::SetEnv("BRINDLE_SERIAL_PORTS", port.c_str());
  const CamL_SERIAL_PORT_LIST selection = SelectionOf(port);
  OX_CamL_SetEnumSerialPorts(&selection);
  CamL_DEV_INFO_LIST list{};
  *status = OX_CamL_EnumDevice(&list);
  if (*status != CAML_STATUS_OK || list.nDeviceNum != 1) return false;
  if (info) *info = list.stDevInfo[0];
  return true;
}

double MsSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// An upgrade: LocalUpgrade starts it, GetUpgradeProcess follows it to its outcome. The cell's
// return is the slowest of those calls; the outcome time is shown beside it.
uint32_t TimedUpgrade(CAML_HANDLE h, Cell& cell) {
  const auto t0 = Clock::now();
  const uint32_t started = OX_CamL_LocalUpgrade(h, g_firmware.c_str());
  cell.ms = MsSince(t0);
  if (started != CAML_STATUS_OK) return started;
  for (;;) {
    uint32_t progress = 0;
    const auto t = Clock::now();
    const uint32_t status = OX_CamL_GetUpgradeProcess(h, &progress);
    cell.ms = std::max(cell.ms, MsSince(t));
    if (status != CAML_STATUS_OK || progress == 100) {
      cell.outcomeMs = MsSince(t0);
      return status;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Runs one cell; false with error when the fault-free part of it failed.
bool RunCell(const Fault& fault, Op op, Cell& cell, std::string& error) {
  brindle::test::CamSim cam;
  cam.CountCommands();
  // The connect cell finds its XML in the cache the reference run filled; the others start empty.
  const std::string serial = op == Op::Connect ? "FM-CACHED" : std::string("FM-") + fault.name + "-" + OpName(op);
  std::vector<std::string> options{"--serial", serial, "--hold-faults"};
  options.insert(options.end(), fault.options.begin(), fault.options.end());
  if (!cam.Start(options)) {
    error = cam.Error();
    return false;
  }
  auto inject = [&] { return fault.unplug ? cam.Unplug() : cam.ArmFaults(); };
  auto timed = [&](auto&& call) {
    const auto before = cam.CommandsHeard();
    const auto t0 = Clock::now();
    cell.status = call();
    if (cell.ms < 0) cell.ms = MsSince(t0);
    cell.commands = cam.CommandsHeard().commands - before.commands;
  };

  CamL_DEV_INFO info{};
  uint32_t status = 0;
  if (op == Op::Enum) {
    if (!inject()) {
      error = "cannot inject the fault";
      return false;
    }
    timed([&] {
      Discover(cam.Port(), nullptr, &status);
      return status;
    });
    return true;
  }
  if (!Discover(cam.Port(), &info, &status)) {
    error = "camera not discovered";
    return false;
  }
  const std::string profile = op == Op::Connect ? g_root + "/cached-profile" : cam.Dir() + "/profile";
  brindle::platform::SetEnv("ALLUSERSPROFILE", profile.c_str());
  CAML_HANDLE h = nullptr;
  if (OX_CamL_CreateHandle(&h, 0, &info) != CAML_STATUS_OK || OX_CamL_SetSerialTimeOut(h, kTimeoutMs) != CAML_STATUS_OK) {
    error = "handle set-up failed";
    return false;
  }
  bool ok = true;
  if (op == Op::Connect || op == Op::Xml) {
    ok = inject();
    if (ok) timed([&] { return OX_CamL_ConnectDevice(h); });
  } else if (OX_CamL_ConnectDevice(h) != CAML_STATUS_OK) {
    ok = false;
  } else {
    ok = inject();
    if (ok && op == Op::ReadMem) {
      uint32_t value = 0;
      timed([&] { return OX_CamL_ReadMem(h, &value, map::kScratch, 4); });
    } else if (ok && op == Op::Baud) {
      timed([&] { return OX_CamL_SetDeviceBaudrate(h, CAML_BAUDRATE_115200); });
    } else if (ok && op == Op::Upgrade) {
      timed([&] { return TimedUpgrade(h, cell); });
    }
  }
  OX_CamL_DestroyHandle(h);
  if (!ok) error = "connect or fault injection failed";
  return ok;
}

void BM_Cell(benchmark::State& state, const Fault* fault, Op op) {
  for (auto _ : state) {
    Cell cell;
    std::string error;
    if (!RunCell(*fault, op, cell, error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    state.SetIterationTime(cell.ms / 1000.0);
    state.counters["commands"] = static_cast<double>(cell.commands);
    state.counters["status"] = static_cast<double>(cell.status);
    g_cells[std::string(fault->name) + "/" + OpName(op)] = cell;
  }
}

bool PrepareRun() {
  // Fill the cache the connect cells read; the camera's start also makes the scratch root.
  brindle::test::CamSim cam;
  if (!cam.Start({"--serial", "FM-CACHED"})) return false;
  g_root = cam.Dir();
  g_firmware = g_root + "/fw.bin";
  std::vector<char> file(4000);
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>(i * 131u);
  std::ofstream(g_firmware, std::ios::binary).write(file.data(), static_cast<std::streamsize>(file.size()));
  CamL_DEV_INFO info{};
  uint32_t status = 0;
  if (!Discover(cam.Port(), &info, &status)) return false;
  brindle::platform::SetEnv("ALLUSERSPROFILE", (g_root + "/cached-profile").c_str());
  CAML_HANDLE h = nullptr;
  const bool ok = OX_CamL_CreateHandle(&h, 0, &info) == CAML_STATUS_OK && OX_CamL_ConnectDevice(h) == CAML_STATUS_OK;
  if (h) OX_CamL_DestroyHandle(h);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (!PrepareRun()) {
    std::fprintf(stderr, "fault matrix: set-up failed\n");
    return 1;
  }
  for (const Fault& f : Faults())
    for (Op op : kOps)
      benchmark::RegisterBenchmark((std::string("BM_Fault/") + f.name + "/" + OpName(op)).c_str(), BM_Cell, &f, op)
          ->Unit(benchmark::kMillisecond)
          ->UseManualTime()
          ->Iterations(1);
  brindle::bench::Run(argc, argv);

  double worst = 0;
  std::string worstCell;
  std::printf("%-22s %-8s %9s %9s %8s %10s %6s  %s\n", "fault", "call", "ms", "expected", "commands", "status", "figure",
              "upgrade outcome after");
  for (const Fault& f : Faults()) {
    for (Op op : kOps) {
      const auto it = g_cells.find(std::string(f.name) + "/" + OpName(op));
      const auto ref = g_cells.find(std::string("none/") + OpName(op));
      if (it == g_cells.end() || ref == g_cells.end()) continue;
      const double timeout = op == Op::Enum ? kProbeTimeoutMs : kTimeoutMs;
      // The upgrade's calls only start it and read its state: the camera's pace is not theirs.
      const double slowness = op == Op::Upgrade ? 0 : static_cast<double>(ref->second.commands) * f.perCommandMs;
      const double expected = ref->second.ms + slowness;
      const double figure = (it->second.ms - expected) / timeout;
      std::printf("%-22s %-8s %9.0f %9.0f %8llu 0x%08X %6.2f", f.name, OpName(op), it->second.ms, expected,
                  it->second.commands, it->second.status, figure);
      if (it->second.outcomeMs >= 0) std::printf("  %.0f ms (%.1f x the time-out)", it->second.outcomeMs, it->second.outcomeMs / timeout);
      std::printf("\n");
      if (figure > worst) {
        worst = figure;
        worstCell = std::string(f.name) + "/" + OpName(op);
      }
    }
  }
  if (!worstCell.empty()) std::printf("worst cell: %s\n", worstCell.c_str());
  brindle::bench::PrintRatio("faults.worst_return_vs_timeout", worst, g_cells.empty() ? 0.0 : 1.0, "<= 5");
  return 0;
}
