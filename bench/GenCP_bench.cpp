// GenCP over a pty against the virtual camera.
//   gencp.read4_vs_raw_roundtrip: one 4-byte register read through CCLPort, against a raw write of
//     the command's byte count and a read of the acknowledge's byte count over a pty to a peer
//     process that answers each request at once.
//   gencp.read_throughput_vs_line: a 64 KiB read at an emulated 115200 baud line, payload bytes per
//     second divided by the line's byte rate (baud / 10).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "GenICam/CLProtocol/CCLPort.h"
#include "GenICam/GenCP/Codec.h"
#include "Platform/SerialPort.h"

namespace {

// EchoPeer recognises a request by its byte count alone, so the raw bench and the peer must both
// use these two sizes or they fall out of step.
constexpr size_t kRead4Command = brindle::gencp::kHeaderSize + brindle::gencp::kReadMemCmdScdSize;  // 28
constexpr size_t kRead4Ack = brindle::gencp::kHeaderSize + 4;                                          // 20
constexpr uint64_t kScratch = 0x00010000;  // the virtual camera's 64 KiB scratch memory
// The throughput read starts at kScratch and is exactly as long as the scratch memory, so a larger
// value would run past its end.
constexpr size_t kThroughputBytes = 64 * 1024;

// A child process: the virtual camera with the given options, reached through its pty.
class CamSimProcess {
 public:
  // Learns the pty's path from the first line the child prints: "READY /dev/pts/5" gives
  // "/dev/pts/5". If the pipe, the fork or the start fails, m_device stays empty.
  explicit CamSimProcess(const std::vector<std::string>& options) {
    int out[2];
    if (pipe(out) != 0) return;
    m_pid = fork();
    if (m_pid == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      const char* override = getenv("BRINDLE_CAMSIM");
      const std::string exe = override ? override : std::string(BRINDLE_BINARY_DIR) + "/bin/brindle-camsim";
      std::vector<char*> argv{const_cast<char*>(exe.c_str())};
      for (const auto& o : options) argv.push_back(const_cast<char*>(o.c_str()));
      argv.push_back(const_cast<char*>("--exit-with-parent"));
      argv.push_back(nullptr);
      execv(exe.c_str(), argv.data());
      // Reached only if execv fails. _exit skips the exit handlers and stdio buffers that the
      // child inherited from the bench.
      _exit(127);
    }
    // With the parent's copy of the write end closed, a child that dies early shows up as end of
    // file instead of a five second wait. The poll limit applies to each byte, not to the whole
    // line.
    close(out[1]);
    std::string line;
    char c;
    pollfd p{out[0], POLLIN, 0};
    while (poll(&p, 1, 5000) > 0 && read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    close(out[0]);
    if (line.rfind("READY ", 0) == 0) m_device = line.substr(6);
  }
  ~CamSimProcess() {
    // The guard matters because m_pid is -1 when nothing was started, and kill with -1 signals
    // every process the user may signal. waitpid then reaps the child so that no zombie is left.
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      waitpid(m_pid, nullptr, 0);
    }
  }
  const std::string& Device() const { return m_device; }

 private:
  pid_t m_pid = -1;
  std::string m_device;
};

// A peer process on a pty's master that answers every kRead4Command bytes with kRead4Ack bytes.
class EchoPeer {
 public:
  EchoPeer() {
    int master = -1, slave = -1;
    char name[256] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return;
    termios t{};
    tcgetattr(slave, &t);
    // Without raw mode the terminal layer would echo bytes, translate them and hold input back
    // until a newline. The setting belongs to the pty, so it is made before the fork and before
    // the bench opens the device.
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    m_device = name;
    m_pid = fork();
    if (m_pid == 0) {
      close(slave);
      unsigned char buf[256];
      size_t have = 0;
      const std::vector<unsigned char> answer(kRead4Ack, 0x5A);
      for (;;) {
        pollfd p{master, POLLIN, 0};
        // The one second time-out lets the idle child notice that it has been handed to process 1,
        // which means the bench is gone, and leave by itself.
        if (poll(&p, 1, 1000) <= 0) {
          if (getppid() == 1) _exit(0);
          continue;
        }
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) _exit(0);
        have += static_cast<size_t>(n);
        // Requests may arrive split or joined, so only the byte count is kept: 20 bytes and then 8
        // give one answer, while 60 bytes at once give two and leave 4 for the next read.
        while (have >= kRead4Command) {
          have -= kRead4Command;
          if (write(master, answer.data(), answer.size()) < 0) _exit(0);
        }
      }
    }
    close(master);
    m_slave = slave;  // keeps the pty alive while the bench opens it by name
  }
  ~EchoPeer() {
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      waitpid(m_pid, nullptr, 0);
    }
    if (m_slave >= 0) close(m_slave);
  }
  const std::string& Device() const { return m_device; }

 private:
  pid_t m_pid = -1;
  int m_slave = -1;
  std::string m_device;
};

// Zero means not measured, and main then prints n/a. RatioReporter fills the first two and
// BM_ReadThroughput115200 sets the third.
double g_rawNs = 0, g_read4Ns = 0, g_throughputRatio = 0;

void BM_RawRoundTrip(benchmark::State& state) {
  EchoPeer peer;
  std::unique_ptr<brindle::platform::ISerialPort> port;
  std::string detail;
  if (peer.Device().empty() || brindle::platform::OpenSerialPort(peer.Device(), port, detail) != 0) {
    state.SkipWithError("no echo pty");
    return;
  }
  std::vector<unsigned char> request(kRead4Command, 0x11), answer(64);
  for (auto _ : state) {
    uint32_t size = static_cast<uint32_t>(request.size());
    port->Write(request.data(), &size, 1000);
    size_t got = 0;
    // One acknowledge can come in several pieces, so the loop adds them up. n is the buffer's
    // capacity on entry and the received count afterwards, so it is set again before each read.
    while (got < kRead4Ack) {
      uint32_t n = static_cast<uint32_t>(answer.size());
      if (port->Read(answer.data(), &n, 1000) != 0) {
        state.SkipWithError("echo peer silent");
        return;
      }
      got += n;
    }
  }
}

void BM_CCLPortRead4(benchmark::State& state) {
  CamSimProcess cam({});
  CLProtocol::CCLPort port;
  try {
    GenICam::gcstring_vector templates;
    CLProtocol::CCLPort::GetDeviceIDTemplates(templates);
    // Probing and connecting stay outside the timed loop, which therefore measures register reads
    // on an open connection.
    const auto id = CLProtocol::CCLPort::ProbeDevice(cam.Device(), templates.at(0), 1000);
    port.Connect(cam.Device(), id);
  } catch (const GenICam::GenericException& e) {
    state.SkipWithError(e.GetDescription());
    return;
  }
  unsigned char value[4];
  for (auto _ : state) port.Read(value, kScratch, 4);
}

void BM_ReadThroughput115200(benchmark::State& state) {
  CamSimProcess cam({"--line-rate"});
  CLProtocol::CCLPort port;
  try {
    GenICam::gcstring_vector templates;
    CLProtocol::CCLPort::GetDeviceIDTemplates(templates);
    const auto id = CLProtocol::CCLPort::ProbeDevice(cam.Device(), templates.at(0), 1000);
    port.Connect(cam.Device(), id);
    port.SetDeviceBauderate(brindle::platform::kBaud115200);
  } catch (const GenICam::GenericException& e) {
    state.SkipWithError(e.GetDescription());
    return;
  }
  std::vector<unsigned char> data(kThroughputBytes);
  double seconds = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    port.Read(data.data(), kScratch, static_cast<int64_t>(data.size()));
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  // Two reads of 65536 bytes in 12 s give 10923 bytes per second, and against the line's 11520
  // that is a ratio of 0.948.
  const double bytesPerSecond = static_cast<double>(kThroughputBytes) * static_cast<double>(state.iterations()) / seconds;
  g_throughputRatio = bytesPerSecond / (115200.0 / 10.0);
  state.counters["payload_Bps"] = bytesPerSecond;
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      // Failed runs and aggregates such as mean or median are left out. With repetitions, the last
      // one reported is the one kept.
      if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
      // The time comes in the benchmark's own unit, microseconds for both benches used here. Their
      // ratio holds only while both are registered with the same unit.
      const double ns = r.GetAdjustedRealTime();
      // Matched as a prefix because the library appends to the registered name, for example
      // "/real_time".
      if (r.benchmark_name().find("BM_RawRoundTrip") == 0) g_rawNs = ns;
      if (r.benchmark_name().find("BM_CCLPortRead4") == 0) g_read4Ns = ns;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

// Wall-clock time is needed because these benches mostly wait for another process, which CPU time
// would not show.
BENCHMARK(BM_RawRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_CCLPortRead4)->Unit(benchmark::kMicrosecond)->UseRealTime();
// At full line rate the payload of one read alone takes 65536 / 11520 = 5.7 s, so the iteration
// count is fixed instead of left to the library.
BENCHMARK(BM_ReadThroughput115200)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // Both times are needed, so a filter that leaves out either bench, or a skipped run, gives n/a
  // rather than a division by zero.
  if (g_rawNs > 0 && g_read4Ns > 0)
    std::printf("RATIO gencp.read4_vs_raw_roundtrip %.3f (goal <= 1.5)\n", g_read4Ns / g_rawNs);
  else
    std::printf("RATIO gencp.read4_vs_raw_roundtrip n/a (goal <= 1.5)\n");
  if (g_throughputRatio > 0)
    std::printf("RATIO gencp.read_throughput_vs_line %.3f (goal >= 0.90)\n", g_throughputRatio);
  else
    std::printf("RATIO gencp.read_throughput_vs_line n/a (goal >= 0.90)\n");
  return 0;
}
