// Firmware upgrade against the virtual camera with line-rate pacing.
//   upgrade.throughput_vs_line: payload bytes per second of an upgrade on a 115200 baud line (start
//     to the last packet's acknowledge), divided by the line's byte rate (baud / 10). GenCP framing
//     alone bounds it at 980 / 1044 = 0.939: each 1000-byte packet travels as a 1024-byte WRITEMEM
//     plus a 20-byte answer.
//   upgrade.fast_vs_line_bound: a 1 MiB upgrade with fast transfers, the camera at 9600 baud, from
//     its start until the link is back at 9600, against the file's packets and answers on the line at
//     the fastest rate both ends support.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DeviceControl/DeviceControl.h"
#include "DeviceControl/FastLink.h"
#include "Manager/Manager.h"
#include "Platform/Environment.h"
#include "Ratio.h"
#include "Upgrade/Upgrade.h"
#include "Upgrade/UpgradePacket.h"
#include "support/CamSim.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kFileBytes = 32 * 1024;
constexpr size_t kFastFileBytes = 1 << 20;
constexpr double kLineBytesPerSecond = 115200.0 / 10.0;
constexpr double kFastestBitsPerSecond = 921600.0;  // the virtual camera and a pty support every rate

// Device control's register access, noting when the file's transfer ended (the last packet's
// acknowledge, and with fast transfers the link back at its rate).
class TimedRegisters : public brindle::upgrade::IRegisterAccess {
 public:
  explicit TimedRegisters(CDeviceControl* device) : m_device(device) {}
  CAML_STATUS ReadMem(uint64_t address, uint32_t length, void* buffer) override {
    return m_device->ReadMem(address, length, buffer);
  }
  CAML_STATUS WriteMem(uint64_t address, const void* buffer, uint32_t length) override {
    const CAML_STATUS status = m_device->WriteMem(address, buffer, length);
    const auto* b = static_cast<const uint8_t*>(buffer);
    if (status == CAML_STATUS_OK) payload += static_cast<uint32_t>(b[2] << 8 | b[3]);
    if (status != CAML_STATUS_OK) failed = true;
    return status;
  }
  void BeginTransfer() override { m_fast = std::make_unique<brindle::devctl::CFastLink>(*m_device, "upgrade transfer"); }
  void EndTransfer() override {
    m_fast.reset();
    end = Clock::now();
    done = true;
  }
  std::atomic<uint32_t> payload{0};
  std::atomic<bool> failed{false};
  std::atomic<bool> done{false};
  Clock::time_point end;

 private:
  CDeviceControl* m_device;
  std::unique_ptr<brindle::devctl::CFastLink> m_fast;
};

std::vector<uint8_t> FileOf(size_t size) {
  std::vector<uint8_t> file(size);
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
  return file;
}

// One upgrade of `size` bytes on a fresh camera starting at 9600 baud, at `rate` (0: fast transfers
// decide); the seconds from its start to the end of the transfer, or a negative value with *error.
double TimeUpgrade(size_t size, uint32_t rate, std::string* error) {
  const std::vector<uint8_t> file = FileOf(size);
  brindle::test::CamSim cam;
  if (!cam.Start({"--line-rate", "--check-host-baud", "--serial", "BENCH1"})) {
    *error = cam.Error();
    return -1;
  }
  const std::string path = cam.Dir() + "/fw.bin";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(size));
  brindle::platform::SetEnv("BRINDLE_SERIAL_PORTS", cam.Port().c_str());
  CamL_SERIAL_PORT_LIST ports{};
  ports.nPortNum = 1;
  std::memcpy(ports.chPortName[0], cam.Port().data(), cam.Port().size());
  CDeviceControl::SetEnumSerialPorts(&ports);
  CamL_DEV_INFO_LIST list{};
  CManager manager;
  if (CDeviceControl::EnumDevice(&list) != CAML_STATUS_OK || list.nDeviceNum != 1 ||
      manager.Init(0, &list.stDevInfo[0]) != CAML_STATUS_OK ||
      manager.m_pDeviceControl->CLPortConnectDevice() != CAML_STATUS_OK ||
      (rate != 0 && manager.m_pDeviceControl->SetDeviceBaudrate(rate) != CAML_STATUS_OK)) {
    *error = "camera set-up failed";
    return -1;
  }
  manager.m_pDeviceControl->m_bFastTransfers = rate == 0 ? 1 : 0;
  TimedRegisters timed(manager.m_pDeviceControl);
  manager.m_pUpgradeProc->SetRegisterAccess(&timed);
  const auto start = Clock::now();
  if (manager.LocalUpgrade(path.c_str()) != CAML_STATUS_OK) {
    *error = "upgrade did not start";
    return -1;
  }
  while (!timed.done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  double seconds = std::chrono::duration<double>(timed.end - start).count();
  if (timed.failed || timed.payload != size) {
    *error = "upgrade failed";
    seconds = -1;
  }
  // The next camera may get the same pty: this process must not expect it at a raised rate.
  if (rate != 0) manager.m_pDeviceControl->SetDeviceBaudrate(CAML_BAUDRATE_9600);
  manager.DeInit();
  return seconds;
}

void BM_Upgrade115200(benchmark::State& state) {
  for (auto _ : state) {
    std::string error;
    const double seconds = TimeUpgrade(kFileBytes, CAML_BAUDRATE_115200, &error);
    if (seconds < 0) return state.SkipWithError(error.c_str());
    state.SetIterationTime(seconds);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFileBytes));
}

void BM_UpgradeFastFrom9600(benchmark::State& state) {
  for (auto _ : state) {
    std::string error;
    const double seconds = TimeUpgrade(kFastFileBytes, 0, &error);
    if (seconds < 0) return state.SkipWithError(error.c_str());
    state.SetIterationTime(seconds);
  }
}

// The file's packets and their answers on the line: a 1024-byte WRITEMEM per 980 data bytes (the
// last one shorter, and one of no data when the file fills its packets) and a 20-byte answer each.
double LineSeconds(size_t size, double bitsPerSecond) {
  const size_t whole = size / brindle::upgrade::kDataPerPacket;
  const size_t rest = size % brindle::upgrade::kDataPerPacket;
  const double framing = 8 + 8 + 8;  // serial prefix, CCD, address
  const double answer = 8 + 8 + 4;
  const double bytes = static_cast<double>(whole) * (framing + 1000 + answer) + (framing + 20 + rest + answer);
  return bytes * 10 / bitsPerSecond;
}

}  // namespace

BENCHMARK(BM_Upgrade115200)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
BENCHMARK(BM_UpgradeFastFrom9600)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

int main(int argc, char** argv) {
  const brindle::bench::Results results = brindle::bench::Run(argc, argv);
  const double ns = results.Time("BM_Upgrade115200");
  const double bytesPerSecond = ns > 0 ? static_cast<double>(kFileBytes) / (ns * 1e-9) : 0;
  brindle::bench::PrintRatio("upgrade.throughput_vs_line", bytesPerSecond, ns > 0 ? kLineBytesPerSecond : 0, ">= 0.90");
  const double fast = results.Time("BM_UpgradeFastFrom9600");
  brindle::bench::PrintRatio("upgrade.fast_vs_line_bound", fast * 1e-9,
                             fast > 0 ? LineSeconds(kFastFileBytes, kFastestBitsPerSecond) : 0, "<= 1.2");
  return 0;
}
