// Raw serial exchanges against the virtual camera's ASCII mode on a pty.
//   terminal.roundtrip_vs_raw: one send/expect exchange as `brindle send` makes it (a raw serial
//     session's write, then a read until the prompt) against the same command written and its
//     answer read straight on the platform's serial port, on the same pty in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "BrindleExt.h"
#include "Platform/SerialPort.h"
#include "Ratio.h"
#include "support/CamSim.h"

namespace {

constexpr char kCommand[] = "gain\r";
constexpr char kPrompt[] = "> ";

brindle::test::CamSim& Camera() {
  static brindle::test::CamSim* cam = [] {
    auto* c = new brindle::test::CamSim;
    if (!c->Start({"--ascii"})) std::fprintf(stderr, "camera: %s\n", c->Error().c_str());
    return c;
  }();
  return *cam;
}

void BM_RawWriteRead(benchmark::State& state) {
  std::unique_ptr<brindle::platform::ISerialPort> port;
  std::string detail;
  if (brindle::platform::OpenSerialPort(Camera().Port(), port, detail) != 0) {
    state.SkipWithError(detail.c_str());
    return;
  }
  char buf[256];
  for (auto _ : state) {
    uint32_t size = sizeof kCommand - 1;
    port->Write(kCommand, &size, 1000);
    std::string answer;
    while (answer.find(kPrompt) == std::string::npos) {
      uint32_t n = sizeof buf;
      if (port->Read(buf, &n, 1000) != 0) {
        state.SkipWithError("the camera is silent");
        return;
      }
      answer.append(buf, n);
    }
  }
}

void BM_SendExpect(benchmark::State& state) {
  BRINDLE_SERIAL h = nullptr;
  if (Brindle_SerialOpen(Camera().Port().c_str(), CAML_BAUDRATE_9600, &h) != CAML_STATUS_OK) {
    state.SkipWithError("no session");
    return;
  }
  char buf[256];
  for (auto _ : state) {
    uint32_t n = 0;
    Brindle_SerialWrite(h, kCommand, sizeof kCommand - 1, 0);
    if (Brindle_SerialReadUntil(h, buf, sizeof buf, kPrompt, 2, 1000, &n) != CAML_STATUS_OK || n < 2 ||
        std::memcmp(buf + n - 2, kPrompt, 2) != 0) {
      state.SkipWithError("no prompt");
      break;
    }
  }
  Brindle_SerialClose(h);
}

}  // namespace

BENCHMARK(BM_RawWriteRead)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_SendExpect)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(1.0);

int main(int argc, char** argv) {
  const brindle::bench::Results r = brindle::bench::Run(argc, argv);
  brindle::bench::PrintRatio("terminal.roundtrip_vs_raw", r.Time("BM_SendExpect"), r.Time("BM_RawWriteRead"), "<= 1.2");
  return 0;
}
