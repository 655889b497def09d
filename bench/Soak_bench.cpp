// Soak: 16 virtual cameras, one handle each, 8 threads making mixed calls on random handles for a
// while (--duration=SECONDS, default 10), the heartbeats running beside them.
//   soak.errors_per_million: calls that failed or returned wrong data, per million calls.
//   soak.rss_end_vs_start: resident memory at the end against after the warm-up (the first tenth
//     of the run, at least a second), with every handle still open.
// Calls: register reads (checked against what the thread wrote), writes of 4..64 bytes read back,
// long reads across packets, baud and upgrade queries, the XML, discovery (the saved list while
// cameras are connected), time-out changes; rarely a baud change or a handle destroyed, created
// and connected again (by the thread that looks after that handle) while the others go on.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <shared_mutex>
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

constexpr int kCameras = 16;
constexpr int kThreads = 8;
double g_seconds = 10;

size_t RssBytes() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<size_t>(resident) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

CamL_SERIAL_PORT_LIST SelectionOf(const std::vector<std::string>& ports) {
  CamL_SERIAL_PORT_LIST selection;
  std::memset(&selection, 0, sizeof(selection));
  for (const std::string& p : ports) std::memcpy(selection.chPortName[selection.nPortNum++], p.data(), p.size());
  return selection;
}

struct Slot {
  std::shared_mutex use;  // calls share it; destroying or re-creating the handle, or a baud change, owns it
  CAML_HANDLE handle = nullptr;
  CamL_DEV_INFO info{};
  std::atomic<uint32_t> baud{CAML_BAUDRATE_9600};
  std::vector<uint8_t> xmlStart;  // the first 0x800 bytes of the XML register window, read at the start
  uint32_t xmlLength = 0;
};

struct Soak {
  std::vector<std::unique_ptr<brindle::test::CamSim>> cams;
  // A disconnect clears the process-wide connected flag, and discovery then probes the ports (all
  // held): discovery waits until no handle is being re-created.
  std::shared_mutex discoveryGate;
  Slot slots[kCameras];
  std::atomic<uint64_t> calls{0};
  std::atomic<uint64_t> errors{0};
  std::atomic<uint64_t> recycles{0};
  std::atomic<uint64_t> baudChanges{0};
  std::mutex reportLock;
  int reported = 0;

  void Fail(const char* what, int slot, uint32_t status) {
    errors.fetch_add(1);
    std::lock_guard<std::mutex> lock(reportLock);
    if (reported++ < 20) std::fprintf(stderr, "soak: %s on camera %d: 0x%08X\n", what, slot, status);
  }
};

bool Connect(Slot& s) {
  if (OX_CamL_CreateHandle(&s.handle, 0, &s.info) != CAML_STATUS_OK) return false;
  if (OX_CamL_ConnectDevice(s.handle) != CAML_STATUS_OK) return false;
  // The camera keeps the rate it was left at; the connect finds it.
  uint32_t rate = 0;
  if (OX_CamL_GetDeviceBaudrate(s.handle, &rate) != CAML_STATUS_OK) return false;
  s.baud = rate;
  return true;
}

bool SetUp(Soak& soak, std::string& error) {
  std::vector<std::string> ports;
  for (int i = 0; i < kCameras; ++i) {
    auto cam = std::make_unique<brindle::test::CamSim>();
    if (!cam->Start({"--serial", "SOAK" + std::to_string(i)})) {
      error = cam->Error();
      return false;
    }
    ports.push_back(cam->Port());
    soak.cams.push_back(std::move(cam));
  }
  std::string list;
  for (const std::string& p : ports) list += (list.empty() ? "" : ";") + p;
  brindle::platform::SetEnv("BRINDLE_SERIAL_PORTS", list.c_str());
  brindle::platform::SetEnv("ALLUSERSPROFILE", (soak.cams[0]->Dir() + "/profile").c_str());
  const CamL_SERIAL_PORT_LIST selection = SelectionOf(ports);
  if (OX_CamL_SetEnumSerialPorts(&selection) != CAML_STATUS_OK) return false;
  CamL_DEV_INFO_LIST found{};
  if (OX_CamL_EnumDevice(&found) != CAML_STATUS_OK || found.nDeviceNum != kCameras) {
    error = "discovery found " + std::to_string(found.nDeviceNum) + " of " + std::to_string(kCameras) + " cameras";
    return false;
  }
  for (int i = 0; i < kCameras; ++i) {
    Slot& s = soak.slots[i];
    s.info = found.stDevInfo[i];
    if (!Connect(s)) {
      error = "connect to camera " + std::to_string(i) + " failed";
      return false;
    }
    s.xmlStart.resize(0x800);
    std::vector<char> xml(1u << 20);
    if (OX_CamL_ReadMem(s.handle, s.xmlStart.data(), map::kXmlBase, static_cast<uint32_t>(s.xmlStart.size())) != CAML_STATUS_OK ||
        OX_CamL_GetGenICamXML(s.handle, xml.data(), static_cast<uint32_t>(xml.size()), &s.xmlLength) != CAML_STATUS_OK) {
      error = "first reads of camera " + std::to_string(i) + " failed";
      return false;
    }
  }
  return true;
}

void Worker(Soak& soak, int thread, Clock::time_point end) {
  std::mt19937 rng(static_cast<uint32_t>(thread * 7919 + 17));
  std::vector<uint32_t> written(kCameras, 0);  // the value this thread left in its own register
  std::vector<bool> known(kCameras, false);
  std::vector<uint8_t> buf(0x800), data(64), xml(1u << 20);
  const uint64_t own = map::kScratch + 0x400 * static_cast<uint64_t>(thread);
  while (Clock::now() < end) {
    const int i = static_cast<int>(rng() % kCameras);
    Slot& s = soak.slots[i];
    soak.calls.fetch_add(1);
    const uint32_t rare = rng() % 100000;
    if (rare < 40 && i % kThreads == thread) {
      // A handle goes away and comes back while the other threads use the others. Each handle is
      // re-created by one thread: glibc keeps what a thread allocates in that thread's arena, so
      // handles re-created on ever other threads leave every arena as large as the handles it once
      // held (resident memory then climbs some 10 % while the heap stays flat).
      std::shared_lock<std::shared_mutex> gate(soak.discoveryGate);
      std::unique_lock<std::shared_mutex> lock(s.use);
      uint32_t st = OX_CamL_DestroyHandle(s.handle);
      if (st != CAML_STATUS_OK) soak.Fail("DestroyHandle", i, st);
      s.handle = nullptr;
      if (!Connect(s)) soak.Fail("CreateHandle/ConnectDevice", i, 0);
      soak.calls.fetch_add(3);
      soak.recycles.fetch_add(1);
      continue;
    }
    if (rare >= 40 && rare < 42) {
      // Holds the handle for the second the change takes to settle.
      std::unique_lock<std::shared_mutex> lock(s.use);
      const uint32_t next = s.baud == CAML_BAUDRATE_9600 ? CAML_BAUDRATE_115200 : CAML_BAUDRATE_9600;
      const uint32_t st = OX_CamL_SetDeviceBaudrate(s.handle, next);
      soak.baudChanges.fetch_add(1);
      if (st != CAML_STATUS_OK) soak.Fail("SetDeviceBaudrate", i, st);
      else s.baud = next;
      continue;
    }
    const uint32_t pick = rng() % 1000;
    std::shared_lock<std::shared_mutex> lock(s.use);
    uint32_t st = CAML_STATUS_OK;
    if (pick < 400) {
      uint32_t value = 0;
      st = OX_CamL_ReadMem(s.handle, &value, own, 4);
      if (st != CAML_STATUS_OK) soak.Fail("ReadMem", i, st);
      else if (known[i] && value != written[i]) soak.Fail("ReadMem returned other data", i, value);
    } else if (pick < 650) {
      const uint32_t n = 4 + rng() % 61;
      for (uint32_t k = 0; k < n; ++k) data[k] = static_cast<uint8_t>(rng());
      st = OX_CamL_WriteMem(s.handle, data.data(), own + 64, n);
      soak.calls.fetch_add(1);
      if (st != CAML_STATUS_OK) {
        soak.Fail("WriteMem", i, st);
        continue;
      }
      st = OX_CamL_ReadMem(s.handle, buf.data(), own + 64, n);
      if (st != CAML_STATUS_OK) soak.Fail("ReadMem after WriteMem", i, st);
      else if (std::memcmp(buf.data(), data.data(), n) != 0) soak.Fail("read back other data", i, n);
      std::memcpy(&written[i], data.data(), 4);
      soak.calls.fetch_add(2);
      st = OX_CamL_WriteMem(s.handle, &written[i], own, 4);
      if (st != CAML_STATUS_OK) soak.Fail("WriteMem", i, st);
      known[i] = st == CAML_STATUS_OK;
    } else if (pick < 700) {
      st = OX_CamL_ReadMem(s.handle, buf.data(), map::kXmlBase, static_cast<uint32_t>(buf.size()));
      if (st != CAML_STATUS_OK) soak.Fail("long ReadMem", i, st);
      else if (buf != s.xmlStart) soak.Fail("long ReadMem returned other data", i, 0);
    } else if (pick < 760) {
      uint32_t rate = 0, mask = 0;
      st = OX_CamL_GetDeviceBaudrate(s.handle, &rate);
      if (st != CAML_STATUS_OK) soak.Fail("GetDeviceBaudrate", i, st);
      else if (rate != s.baud) soak.Fail("GetDeviceBaudrate returned another rate", i, rate);
      st = OX_CamL_GetSupportDeviceBaudrate(s.handle, &mask);
      soak.calls.fetch_add(1);
      if (st != CAML_STATUS_OK || mask == 0) soak.Fail("GetSupportDeviceBaudrate", i, st);
    } else if (pick < 820) {
      uint32_t length = 0;
      st = OX_CamL_GetGenICamXML(s.handle, xml.data(), static_cast<uint32_t>(xml.size()), &length);
      if (st != CAML_STATUS_OK || length != s.xmlLength) soak.Fail("GetGenICamXML", i, st);
    } else if (pick < 870) {
      if (OX_CamL_IsDeviceConnected(s.handle) != 1) soak.Fail("IsDeviceConnected", i, 0);
    } else if (pick < 920) {
      uint32_t progress = 7;
      st = OX_CamL_GetUpgradeProcess(s.handle, &progress);
      if (st != CAML_STATUS_NOT_READY || progress != 0) soak.Fail("GetUpgradeProcess", i, st);
    } else if (pick < 960) {
      lock.unlock();
      std::unique_lock<std::shared_mutex> gate(soak.discoveryGate);
      CamL_DEV_INFO_LIST list{};
      st = OX_CamL_EnumDevice(&list);
      if (st != CAML_STATUS_OK || list.nDeviceNum != kCameras) soak.Fail("EnumDevice", i, st);
    } else {
      st = OX_CamL_SetSerialTimeOut(s.handle, 500 + rng() % 1000);
      if (st != CAML_STATUS_OK) soak.Fail("SetSerialTimeOut", i, st);
    }
  }
}

size_t g_rssStart = 0, g_rssEnd = 0;
uint64_t g_calls = 0, g_errors = 0;

void BM_Soak(benchmark::State& state) {
  for (auto _ : state) {
    Soak soak;
    std::string error;
    if (!SetUp(soak, error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    const auto start = Clock::now();
    const auto warm = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::max(1.0, g_seconds / 10)));
    const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(g_seconds));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(Worker, std::ref(soak), t, end);
    std::this_thread::sleep_until(warm);
    g_rssStart = RssBytes();
    const uint64_t callsAtWarm = soak.calls.load();
    for (std::thread& t : threads) t.join();
    g_rssEnd = RssBytes();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    g_calls = soak.calls.load();
    g_errors = soak.errors.load();
    state.counters["calls"] = static_cast<double>(g_calls);
    state.counters["calls_per_s"] = static_cast<double>(g_calls - callsAtWarm) / std::chrono::duration<double>(end - warm).count();
    state.counters["errors"] = static_cast<double>(g_errors);
    state.counters["recycles"] = static_cast<double>(soak.recycles.load());
    state.counters["baud_changes"] = static_cast<double>(soak.baudChanges.load());
    state.counters["rss_start_MiB"] = static_cast<double>(g_rssStart) / (1 << 20);
    state.counters["rss_end_MiB"] = static_cast<double>(g_rssEnd) / (1 << 20);
    for (Slot& s : soak.slots)
      if (s.handle) OX_CamL_DestroyHandle(s.handle);
  }
}

}  // namespace

BENCHMARK(BM_Soak)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);

int main(int argc, char** argv) {
  // --duration=SECONDS is ours; the rest goes to Google Benchmark.
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--duration=", 11) == 0) g_seconds = std::max(1.0, std::atof(argv[i] + 11));
    else rest.push_back(argv[i]);
  }
  int n = static_cast<int>(rest.size());
  brindle::bench::Run(n, rest.data());
  brindle::bench::PrintRatio("soak.errors_per_million", static_cast<double>(g_errors) * 1e6, static_cast<double>(g_calls),
                             "0");
  brindle::bench::PrintRatio("soak.rss_end_vs_start", static_cast<double>(g_rssEnd), static_cast<double>(g_rssStart),
                             "<= 1.05");
  return 0;
}
