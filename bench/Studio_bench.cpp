// The studio against the library it runs on, with the real `brindle studio` process and virtual
// cameras:
//   studio.tree_vs_library: the page's feature-tree request (HTTP, JSON) for the largest real
//     description, against the same information gathered in-process through the exports.
//   studio.poll_overhead: at 115200 baud, the latency of a feature write from the page while 10
//     features are polled at 10 Hz, against the same write with nothing polled.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Corpus.h"
#include "Brindle.h"
#include "BrindleExt.h"
#include "Platform/Environment.h"
#include "Ratio.h"
#include "support/CamSim.h"

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using nlohmann::json;

using brindle::bench::LargestCorpusFile;

// Calls `fill` with a 4096-byte buffer and, if that is too small, once more with the size it
// reported. Any other status, or a second failure, gives an empty string, so callers cannot tell a
// failed read from an empty text.
template <typename Fill>
std::string Text(Fill&& fill) {
  std::string text(4096, '\0');
  uint32_t needed = 0;
  uint32_t status = fill(text.data(), static_cast<uint32_t>(text.size()), &needed);
  if (status == CAML_STATUS_BUFFER_TOO_SMALL) {
    text.assign(needed, '\0');
    status = fill(text.data(), needed, &needed);
  }
  // Going through c_str() cuts the string at the first NUL; returning `text` itself would carry
  // the buffer's zero padding along.
  return status == CAML_STATUS_OK ? std::string(text.c_str()) : std::string();
}

// What the page's tree holds, gathered in-process: every feature's description, texts, entries
// and value. Returns the number of features.
size_t GatherTree(CAML_HANDLE h) {
  const std::string listing = Text([&](char* b, uint32_t n, uint32_t* need) {
    return Brindle_ListFeatures(h, "", BRINDLE_LIST_TREE, b, n, need);
  });
  size_t count = 0;
  size_t start = 0;
  while (start < listing.size()) {
    size_t end = listing.find('\n', start);
    // The last line may lack a newline; `end` then becomes the listing's size and `start` steps
    // past it, which ends the loop.
    if (end == std::string::npos) end = listing.size();
    std::string name = listing.substr(start, end - start);
    start = end + 1;
    // Leading tabs are stripped to get the bare name: "\t\tGain" has its first other character at
    // 2 and becomes "Gain". On a blank or tabs-only line the search gives npos, which erases
    // everything, and the next check skips it.
    name.erase(0, name.find_first_not_of('\t'));
    if (name.empty()) continue;
    // Counted before the description is read, so a feature that cannot be described still counts.
    ++count;
    BRINDLE_FEATURE_INFO info{};
    if (Brindle_DescribeFeature(h, name.c_str(), &info) != CAML_STATUS_OK) continue;
    for (uint32_t which : {BRINDLE_TEXT_DISPLAY_NAME, BRINDLE_TEXT_TOOLTIP, BRINDLE_TEXT_DESCRIPTION, BRINDLE_TEXT_UNIT}) {
      benchmark::DoNotOptimize(Text([&](char* b, uint32_t n, uint32_t* need) {
        return Brindle_GetFeatureText(h, name.c_str(), which, b, n, need);
      }));
    }
    if (info.nType == BRINDLE_FEATURE_CATEGORY) continue;
    if (info.nType == BRINDLE_FEATURE_ENUMERATION) {
      benchmark::DoNotOptimize(Text([&](char* b, uint32_t n, uint32_t* need) {
        return Brindle_GetFeatureText(h, name.c_str(), BRINDLE_TEXT_ENTRIES, b, n, need);
      }));
    }
    // Values are read only where the access mode permits it and the type is not a command, port or
    // other; the remaining features contribute just their texts.
    const bool readable = (info.nAccessMode == BRINDLE_ACCESS_RO || info.nAccessMode == BRINDLE_ACCESS_RW) &&
                          info.nType != BRINDLE_FEATURE_COMMAND && info.nType != BRINDLE_FEATURE_PORT &&
                          info.nType != BRINDLE_FEATURE_OTHER;
    if (!readable) continue;
    if (info.nType == BRINDLE_FEATURE_FLOAT) {
      double d = 0;
      benchmark::DoNotOptimize(Brindle_GetFloat(h, name.c_str(), &d));
    } else {
      benchmark::DoNotOptimize(Text([&](char* b, uint32_t n, uint32_t* need) {
        return Brindle_GetFeatureValue(h, name.c_str(), b, n, need);
      }));
    }
  }
  return count;
}

// A running `brindle studio` and one keep-alive connection to it with the page's credentials.
class Studio {
 public:
  // Forks the studio with its standard output on a pipe, reads lines until the one giving port and
  // token, then connects. This waits as long as the child keeps the pipe open without printing
  // that line. If fork fails, the pipe reaches end of file at once and the result is false. A
  // refused connection throws instead of returning false.
  bool Start(const std::string& ports) {
    int out[2];
    if (pipe(out) != 0) return false;
    m_pid = fork();
    if (m_pid == 0) {
      dup2(out[1], 1);
      close(out[0]);
      // Set after the fork, so only the child's environment changes.
      setenv("BRINDLE_SERIAL_PORTS", ports.c_str(), 1);
      const std::string program = std::string(BRINDLE_BINARY_DIR) + "/bin/brindle";
      execl(program.c_str(), program.c_str(), "studio", "--no-browser", static_cast<char*>(nullptr));
      // Reached only if execl fails. _exit skips the exit handlers and stdio buffers copied from
      // the parent, which then sees end of file and returns false.
      _exit(127);
    }
    // The parent must drop its own write end, or fgets would never see end of file after the child
    // dies.
    close(out[1]);
    FILE* f = fdopen(out[0], "r");
    char line[512];
    while (f && std::fgets(line, sizeof line, f)) {
      unsigned port = 0;
      char token[80] = {};
      // Both conversions must succeed, so other output lines are passed over. The token is at most
      // 64 hex digits, which leaves room in `token` for the terminating NUL.
      if (std::sscanf(line, "Studio = http://127.0.0.1:%u/?token=%64[0-9a-f]", &port, token) == 2) {
        m_port = static_cast<uint16_t>(port);
        m_token = token;
        break;
      }
    }
    if (m_token.empty()) return false;
    asio::ip::tcp::resolver resolver(m_io);
    asio::connect(m_socket, resolver.resolve("127.0.0.1", std::to_string(m_port)));
    return true;
  }
  ~Studio() {
    // The test matters beyond skipping needless work: kill() with -1, the value before a start or
    // after a failed fork, would signal every process this user may signal. waitpid then blocks
    // until the studio has exited.
    if (m_pid > 0) {
      kill(m_pid, SIGINT);
      waitpid(m_pid, nullptr, 0);
    }
  }

  // One request and its answer (JSON), on the open connection.
  json Call(http::verb verb, const std::string& path, const json* body = nullptr, size_t* bytes = nullptr) {
    http::request<http::string_body> req(verb, path, 11);
    const std::string host = "127.0.0.1:" + std::to_string(m_port);
    req.set(http::field::host, host);
    req.set(http::field::cookie, "brindle-studio-" + std::to_string(m_port) + "=" + m_token);
    // Requests with a body also carry the origin and the token header; those without one send only
    // the cookie.
    if (body) {
      req.set(http::field::origin, "http://" + host);
      req.set("X-Brindle-Token", m_token);
      req.body() = body->dump();
    }
    req.keep_alive(true);
    // Derives Content-Length from the body, so it has to follow the body assignment.
    req.prepare_payload();
    http::write(m_socket, req);
    http::response<http::string_body> res;
    // The buffer is a member because a read may take in bytes beyond this answer, and the next
    // read on the connection needs them.
    http::read(m_socket, m_buffer, res);
    if (bytes) *bytes = res.body().size();
    // With exceptions turned off, a body that is not JSON gives a discarded value.
    return json::parse(res.body(), nullptr, false);
  }

 private:
  pid_t m_pid = -1;
  uint16_t m_port = 0;
  std::string m_token;
  asio::io_context m_io;
  // Must stay declared after `m_io`: the socket is built on that context and has to be destroyed
  // before it.
  asio::ip::tcp::socket m_socket{m_io};
  boost::beast::flat_buffer m_buffer;
};

// Members are destroyed in reverse order, so the studio process is stopped before the cameras it
// has open. `library` and `served` tell the benchmarks whether their side was set up.
struct World {
  brindle::test::CamSim treeCamera, lineCamera;
  std::string description;
  CAML_HANDLE handle = nullptr;
  std::unique_ptr<Studio> studio;
  int treeId = 0, lineId = 0;
  bool library = false, served = false;
};
// Benchmark functions receive only their State, so they reach the set-up through this pointer to
// main's local object.
World* g_world = nullptr;

void BM_TreeLibrary(benchmark::State& state) {
  if (!g_world->library) return state.SkipWithError("no camera");
  size_t features = 0;
  for (auto _ : state) features = GatherTree(g_world->handle);
  state.counters["features"] = static_cast<double>(features);
}

void BM_TreeStudio(benchmark::State& state) {
  if (!g_world->served) return state.SkipWithError("no studio");
  size_t bytes = 0, features = 0;
  for (auto _ : state) {
    // The measured time includes parsing the JSON answer, since Call returns it parsed.
    const json tree = g_world->studio->Call(http::verb::get, "/api/camera/" + std::to_string(g_world->treeId) + "/tree",
                                            nullptr, &bytes);
    if (!tree.value("ok", false)) return state.SkipWithError("tree failed");
    features = tree["features"].size();
  }
  state.counters["features"] = static_cast<double>(features);
  state.counters["bytes"] = static_cast<double>(bytes);
}

void Write(benchmark::State& state) {
  if (!g_world->served) return state.SkipWithError("no studio");
  int64_t gain = 0;
  for (auto _ : state) {
    // The gain cycles through 0 to 39, so consecutive writes always differ: 39 is followed by 40 %
    // 40 = 0. It is sent as text.
    const json body = {{"name", "Gain"}, {"value", std::to_string(gain++ % 40)}};
    if (!g_world->studio->Call(http::verb::post, "/api/camera/" + std::to_string(g_world->lineId) + "/set", &body)
             .value("ok", false))
      return state.SkipWithError("write failed");
  }
}

void Watch(const std::vector<std::string>& names) {
  // A period of 100 ms gives the 10 Hz polling. json::array() is spelled out because empty braces
  // would become null rather than an empty list.
  const json body = {{"shown", json::array()}, {"charted", names}, {"period", 100}};
  g_world->studio->Call(http::verb::post, "/api/camera/" + std::to_string(g_world->lineId) + "/watch", &body);
}

void BM_WriteIdle(benchmark::State& state) {
  // An empty list asks for no polling. The check keeps Watch from using a connection that may
  // never have been made.
  if (g_world->served) Watch({});
  Write(state);
}

void BM_WritePolled(benchmark::State& state) {
  if (g_world->served) {
    // Ten features of one register each, as a camera's status values usually are.
    Watch({"Width", "Height", "Gain", "SensorWidth", "SensorHeight", "TestPattern", "AcquisitionMode",
           "AcquisitionFrameRate", "DeviceLinkHeartbeatTimeout", "DeviceClockFrequency"});
  }
  Write(state);
  // Write reports failures through the state and returns normally, so the polling is also ended
  // after a failed write.
  if (g_world->served) Watch({});
}

// Restricts enumeration to the tree camera's port, so exactly one device is expected. The chain
// stops at the first failing step, as each needs the one before. The zeroed list supplies the NUL
// that memcpy does not copy.
bool ConnectInProcess(World& w) {
  CamL_SERIAL_PORT_LIST only{};
  only.nPortNum = 1;
  std::memcpy(only.chPortName[0], w.treeCamera.Port().data(), w.treeCamera.Port().size());
  CamL_DEV_INFO_LIST found{};
  return OX_CamL_SetEnumSerialPorts(&only) == CAML_STATUS_OK && OX_CamL_EnumDevice(&found) == CAML_STATUS_OK &&
         found.nDeviceNum == 1 && OX_CamL_CreateHandle(&w.handle, 0, &found.stDevInfo[0]) == CAML_STATUS_OK &&
         OX_CamL_ConnectDevice(w.handle) == CAML_STATUS_OK;
}

// Tries up to 100 times with 100 ms pauses, so about 10 s plus the requests themselves. Returns 0
// if the camera never opens, which is why main requires ids above 0.
int Open(Studio& studio, const std::string& port) {
  const json body = {{"port", port}};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const json r = studio.Call(http::verb::post, "/api/open", &body);
    if (r.value("ok", false)) return r["camera"]["id"].get<int>();
    usleep(100000);  // the first discovery may still run
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  World world;
  g_world = &world;
  world.description = LargestCorpusFile();
  std::vector<std::string> treeOptions = {"--serial", "BENCH-TREE"};
  if (world.description.empty()) {
    std::printf("no real description files (BRINDLE_XML_CORPUS): measuring the virtual camera's own\n");
  } else {
    std::printf("description file: %s\n", world.description.c_str());
    treeOptions.insert(treeOptions.end(), {"--xml", world.description});
  }
  const std::string profile = std::string(BRINDLE_BINARY_DIR) + "/bench-tmp/studio-profile";
  std::filesystem::create_directories(profile);
  brindle::platform::SetEnv("ALLUSERSPROFILE", profile.c_str());
  // Only the line camera gets line-rate pacing and 115200 baud, so the tree figures are taken
  // without them. If the tree camera fails, the other is not started.
  if (!world.treeCamera.Start(treeOptions) ||
      !world.lineCamera.Start({"--serial", "BENCH-LINE", "--line-rate", "--initial-baud", "115200"})) {
    std::fprintf(stderr, "camera: %s%s\n", world.treeCamera.Error().c_str(), world.lineCamera.Error().c_str());
    return 1;
  }
  // Both measure the same camera with warm caches: the first gathering reads every value once.
  brindle::platform::SetEnv("BRINDLE_SERIAL_PORTS", (world.treeCamera.Port() + ";" + world.lineCamera.Port()).c_str());
  world.library = ConnectInProcess(world);
  if (world.library) GatherTree(world.handle);
  benchmark::RegisterBenchmark("BM_TreeLibrary", BM_TreeLibrary)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
  brindle::bench::Results library = brindle::bench::Run(argc, argv);
  // Tests the handle and not `library`, because connecting can fail after the handle was created.
  if (world.handle) {
    OX_CamL_DisConnectDevice(world.handle);
    OX_CamL_DestroyHandle(world.handle);
  }

  // The port is free again: now the studio holds both cameras.
  benchmark::ClearRegisteredBenchmarks();
  world.studio = std::make_unique<Studio>();
  if (world.studio->Start(world.treeCamera.Port() + ";" + world.lineCamera.Port())) {
    world.treeId = Open(*world.studio, world.treeCamera.Port());
    world.lineId = Open(*world.studio, world.lineCamera.Port());
    // This untimed tree request both proves the studio answers and gives it a first gathering
    // before the measurement, as the library had.
    world.served = world.treeId > 0 && world.lineId > 0 &&
                   world.studio->Call(http::verb::get, "/api/camera/" + std::to_string(world.treeId) + "/tree").value("ok", false);
  }
  // Registered even when the studio is not up; the benchmarks then skip with an error. Real time
  // is needed because the work happens in another process, whose CPU time is not counted here.
  benchmark::RegisterBenchmark("BM_TreeStudio", BM_TreeStudio)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
  benchmark::RegisterBenchmark("BM_WriteIdle", BM_WriteIdle)->UseRealTime()->MinTime(2.0);
  benchmark::RegisterBenchmark("BM_WritePolled", BM_WritePolled)->UseRealTime()->MinTime(2.0);
  const brindle::bench::Results served = brindle::bench::Run(argc, argv);
  // The two times come from separate runs, so the library's results are kept from the first one.
  // The names must match the registered ones.
  brindle::bench::PrintRatio("studio.tree_vs_library", served.Time("BM_TreeStudio"), library.Time("BM_TreeLibrary"),
                             "<= 1.5");
  brindle::bench::PrintRatio("studio.poll_overhead", served.Time("BM_WritePolled"), served.Time("BM_WriteIdle"),
                             "<= 1.3");
  return 0;
}
