// Our logger against spdlog doing the same work: an asynchronous logger, one file sink, a flush
// after every record, records of the same length and level (the same line layout).
//   BM_*Write:      caller-side cost of one record, timed call by call (p50, p99), in bursts that
//                   the queue holds, waiting for the writer to drain between bursts;
//   BM_*Throughput: records per second into the file, the producer never overrunning the queue.
#include <benchmark/benchmark.h>
#include <spdlog/async.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "Log/LogSink.h"
#include "Log/Logger.h"
#include "Log/RecordRing.h"
#include "Platform/FileSystem.h"
#include "Ratio.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kBurst = 512;  // fits both queues
const char* const kPayload = "register 0x00031514 read, value 0x0000a5a5, 4 bytes";

std::string ScratchDir(const char* name) {
  const std::string dir = std::string(BRINDLE_BINARY_DIR) + "/bench-tmp";
  brindle::platform::MakeDirectory(dir.c_str());
  const std::string sub = dir + "/" + name;
  brindle::platform::MakeDirectory(sub.c_str());
  return sub;
}

void Percentiles(benchmark::State& state, std::vector<double>& ns) {
  if (ns.empty()) return;
  std::sort(ns.begin(), ns.end());
  state.counters["p50_ns"] = ns[ns.size() / 2];
  state.counters["p99_ns"] = ns[ns.size() * 99 / 100];
}

// ---- ours ------------------------------------------------------------------------------------
struct Ours {
  explicit Ours(const char* name) {
    const std::string dir = ScratchDir(name);
    std::remove((dir + "/Brindle_00.log").c_str());
    logger.SetNames(dir.c_str(), "Brindle");
    logger.SetModuleName("Brindle.dll");
    logger.SetLinkMode(0);
    ok = logger.Init() == LOG_RESULT_OK;
    logger.m_pSink->m_nFileSizeLimit = 1ull << 40;  // no rotation during the run
  }
  ~Ours() { logger.Stop(); }
  void Write(int i) {
    logger.Write(LOG_LEVEL_INFO, "src\\DeviceControl\\Bench.cpp", 42, "CBench::Run", "COM3(00A1)", "[Run] #%d %s", i,
                 kPayload);
  }
  bool Drained() const { return logger.m_pSink->m_pRing->Empty(); }
  bool Full() const { return logger.m_pSink->m_pRing->Full(); }
  CLogger logger;
  bool ok = false;
};

// ---- spdlog ----------------------------------------------------------------------------------
struct Spd {
  explicit Spd(const char* name) {
    const std::string path = ScratchDir(name) + "/spdlog.log";
    std::remove(path.c_str());
    pool = std::make_shared<spdlog::details::thread_pool>(1024, 1);
    auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path, true);
    logger = std::make_shared<spdlog::async_logger>("bench", sink, pool, spdlog::async_overflow_policy::block);
    // The same line as ours: level padded to 7, local time to the millisecond, then the header
    // fields and the message.
    logger->set_formatter(std::make_unique<spdlog::pattern_formatter>("%-7l %Y-%m-%d %H:%M:%S:%e  %v",
                                                                      spdlog::pattern_time_type::local, "\r\n"));
    logger->set_level(spdlog::level::info);
    logger->flush_on(spdlog::level::trace);  // a flush after every record
  }
  ~Spd() {
    logger.reset();
    pool.reset();  // joins the worker once the queue is empty
  }
  void Write(int i) {
    logger->info(
        "DevID:COM3(00A1)  Source-Line:Brindle.dll(Bench.cpp-L0042)  ProcessName:bench_Logger({})     "
        "Description:[Run][Run] #{} {}",
        pid, i, kPayload);
  }
  bool Drained() const { return pool->queue_size() == 0; }
  std::shared_ptr<spdlog::details::thread_pool> pool;
  std::shared_ptr<spdlog::async_logger> logger;
  int pid = static_cast<int>(brindle::rt::CurrentProcessId());
};

template <typename L>
void WaitDrained(const L& l) {
  while (!l.Drained()) std::this_thread::sleep_for(std::chrono::microseconds(200));
}

template <typename L>
void WriteBench(benchmark::State& state, const char* name) {
  L l(name);
  std::vector<double> ns;
  ns.reserve(1 << 20);
  int i = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    l.Write(i);
    const auto t1 = Clock::now();
    ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
    if (++i % kBurst == 0) {
      state.PauseTiming();
      WaitDrained(l);
      state.ResumeTiming();
    }
  }
  Percentiles(state, ns);
}

void BM_OursWrite(benchmark::State& state) { WriteBench<Ours>(state, "ours-write"); }
void BM_SpdlogWrite(benchmark::State& state) { WriteBench<Spd>(state, "spdlog-write"); }
BENCHMARK(BM_OursWrite)->Iterations(100000);
BENCHMARK(BM_SpdlogWrite)->Iterations(100000);

constexpr int kThroughputRecords = 100000;

// From the first record until the last one is in the file.
void BM_OursThroughput(benchmark::State& state) {
  for (auto _ : state) {
    Ours l("ours-throughput");
    const auto t0 = Clock::now();
    for (int i = 0; i < kThroughputRecords; ++i) {
      while (l.Full()) std::this_thread::yield();  // never overrun the ring
      l.Write(i);
    }
    l.logger.Stop();
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetIterationTime(s);
    state.counters["records_per_s"] = kThroughputRecords / s;
  }
}

void BM_SpdlogThroughput(benchmark::State& state) {
  for (auto _ : state) {
    auto* l = new Spd("spdlog-throughput");
    const auto t0 = Clock::now();
    for (int i = 0; i < kThroughputRecords; ++i) l->Write(i);  // blocks instead of dropping
    delete l;
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetIterationTime(s);
    state.counters["records_per_s"] = kThroughputRecords / s;
  }
}
BENCHMARK(BM_OursThroughput)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpdlogThroughput)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const brindle::bench::Results r = brindle::bench::Run(argc, argv);
  using brindle::bench::PrintRatio;
  PrintRatio("logger.write_p50_vs_spdlog", r.Counter("BM_OursWrite", "p50_ns"), r.Counter("BM_SpdlogWrite", "p50_ns"),
             "<= 1.0");
  PrintRatio("logger.write_p99_vs_spdlog", r.Counter("BM_OursWrite", "p99_ns"), r.Counter("BM_SpdlogWrite", "p99_ns"),
             "<= 1.0");
  PrintRatio("logger.throughput_vs_spdlog", r.Counter("BM_OursThroughput", "records_per_s"),
             r.Counter("BM_SpdlogThroughput", "records_per_s"), ">= 1.0");
  return 0;
}
