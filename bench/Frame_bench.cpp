// Cost of the handle call frame (find, lock, find again) against one bare enter/leave of the lock
// the frame takes three times, both on one thread without contention.
#include <benchmark/benchmark.h>

#include <cstring>

#include "Brindle.h"
#include "Ratio.h"
#include "Runtime/Runtime.h"

namespace {

void BM_Lock(benchmark::State& state) {
  brindle::rt::CLock cs{brindle::rt::ELockRank::kHandle};
  for (auto _ : state) {
    cs.Enter();
    benchmark::ClobberMemory();
    cs.Leave();
  }
}
BENCHMARK(BM_Lock);

void BM_CallFrame(benchmark::State& state) {
  CamL_DEV_INFO info{};
  std::memcpy(info.chPortName, "BENCH", 5);
  std::memcpy(info.chSerialNumber, "0001", 4);
  CAML_HANDLE handle = nullptr;
  if (OX_CamL_CreateHandle(&handle, 0, &info) != CAML_STATUS_OK) {
    state.SkipWithError("CreateHandle failed");
    return;
  }
  uint32_t length = 0;
  for (auto _ : state) {
    // The cheapest handle export: the frame and nothing behind it.
    benchmark::DoNotOptimize(OX_CamL_GetGenICamZIP(handle, nullptr, 0, &length));
  }
  OX_CamL_DestroyHandle(handle);
}
BENCHMARK(BM_CallFrame);

}  // namespace

int main(int argc, char** argv) {
  const brindle::bench::Results r = brindle::bench::Run(argc, argv);
  brindle::bench::PrintRatio("frame.call_vs_lock", r.Time("BM_CallFrame"), r.Time("BM_Lock"), "<= 3");
  return 0;
}
