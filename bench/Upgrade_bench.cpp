// Firmware upgrade against the virtual camera on an emulated 115200 baud line.
//   upgrade.throughput_vs_line: payload bytes per second of an upgrade (start to the last packet's
//     acknowledge), divided by the line's byte rate (baud / 10). GenCP framing alone bounds it at
//     980 / 1044 = 0.939: each 1000-byte packet travels as a 1024-byte WRITEMEM plus a 20-byte answer.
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
#include "Manager/Manager.h"
#include "Platform/Environment.h"
#include "Ratio.h"
#include "Upgrade/Upgrade.h"
#include "support/CamSim.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kFileBytes = 32 * 1024;
constexpr double kLineBytesPerSecond = 115200.0 / 10.0;

// Device control's register access, noting when the last byte of the file was acknowledged.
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
    if (status == CAML_STATUS_OK && length < 1000) lastWrite = Clock::now();  // the short last packet
    if (length < 1000 || status != CAML_STATUS_OK) done = true;
    return status;
  }
  std::atomic<uint32_t> payload{0};
  std::atomic<bool> done{false};
  Clock::time_point lastWrite;

 private:
  CDeviceControl* m_device;
};

void BM_Upgrade115200(benchmark::State& state) {
  std::vector<uint8_t> file(kFileBytes);
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
  for (auto _ : state) {
    brindle::test::CamSim cam;
    if (!cam.Start({"--line-rate", "--serial", "BENCH1"})) {
      state.SkipWithError(cam.Error().c_str());
      return;
    }
    const std::string path = cam.Dir() + "/fw.bin";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), kFileBytes);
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
        manager.m_pDeviceControl->SetDeviceBaudrate(CAML_BAUDRATE_115200) != CAML_STATUS_OK) {
      state.SkipWithError("camera set-up failed");
      return;
    }
    TimedRegisters timed(manager.m_pDeviceControl);
    manager.m_pUpgradeProc->SetRegisterAccess(&timed);

    const auto start = Clock::now();
    if (manager.LocalUpgrade(path.c_str()) != CAML_STATUS_OK) {
      state.SkipWithError("upgrade did not start");
      return;
    }
    while (!timed.done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (timed.payload != kFileBytes) {
      state.SkipWithError("upgrade failed");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(timed.lastWrite - start).count());
    manager.DeInit();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFileBytes));
}

}  // namespace

BENCHMARK(BM_Upgrade115200)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

int main(int argc, char** argv) {
  const brindle::bench::Results results = brindle::bench::Run(argc, argv);
  const double ns = results.Time("BM_Upgrade115200");
  const double bytesPerSecond = ns > 0 ? static_cast<double>(kFileBytes) / (ns * 1e-9) : 0;
  brindle::bench::PrintRatio("upgrade.throughput_vs_line", bytesPerSecond, ns > 0 ? kLineBytesPerSecond : 0, ">= 0.90");
  return 0;
}
