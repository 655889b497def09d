// brindle-camsim: a virtual Camera Link camera speaking GenCP on a pty.
#include <signal.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "Options.h"
#include "PtyServer.h"

namespace {

brindle::camsim::Controls g_controls;

// Stores flags and nothing more, since a signal handler may do very little; the server loop acts
// on them later. SIGTERM, SIGINT and SIGHUP fall through to the last branch and stop the server.
void OnSignal(int sig) {
  if (sig == SIGUSR1) g_controls.unplug = 1;
  else if (sig == SIGUSR2) g_controls.replug = 1;
  else if (sig == SIGURG) g_controls.armFaults = 1;
  else g_controls.stop = 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Looked for before parsing, so that help is printed even when another argument is invalid.
  for (const std::string& a : args)
    if (a == "--help" || a == "-h") {
      fputs(brindle::camsim::Usage(), stdout);
      return 0;
    }
  brindle::camsim::Options options;
  std::string error;
  if (!brindle::camsim::ParseOptions(args, options, error)) {
    fprintf(stderr, "brindle-camsim: %s\n%s", error.c_str(), brindle::camsim::Usage());
    return 2;
  }

  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  // Installed before the device path is announced: a SIGUSR1 sent right after that would otherwise
  // end the process by default.
  for (int sig : {SIGUSR1, SIGUSR2, SIGURG, SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  brindle::camsim::PtyServer server(options, g_controls);
  if (!server.Open(error)) {
    fprintf(stderr, "brindle-camsim: %s\n", error.c_str());
    return 1;
  }
  server.AnnounceReady();
  return server.Run();
}
