// POSIX: a foreground program that ends on SIGINT or SIGTERM. A service manager such as systemd
// runs it as it is (a unit named VoZedErevud.service).
#include <signal.h>

#include <atomic>
#include <cstdio>

#include "Collector.h"

namespace logcollector {

namespace {
std::atomic<bool> g_stop{false};
void OnSignal(int) { g_stop = true; }
}  // namespace

int RunHosted(const Options& options) {
  if (options.service) {
    std::fprintf(stderr, "logcollector: --service is for the Windows service manager; run it in the foreground\n");
    return 2;
  }
  struct sigaction sa{};
  sa.sa_handler = OnSignal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  Collector collector;
  if (!collector.Open(options)) return 1;
  collector.Run(g_stop);
  return 0;
}

}  // namespace logcollector
