// --trace, on every command: the library's wire trace (each GenCP packet and raw exchange, as a
// bounded hex dump) on stderr, each line with its local time and port.
#include <chrono>
#include <cstdio>
#include <ctime>

#include "BrindleExt.h"
#include "CommandTable.h"
#include "Status.h"

namespace brindle::cli {

namespace {

void CAML_CALL PrintTrace(const char* port, const char* line, void*) {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const int ms =
      static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm local{};
  const std::tm* t = std::localtime(&seconds);  // only the library's threads and ours: one at a time under its lock
  if (t != nullptr) local = *t;
  std::fprintf(stderr, "trace %02d:%02d:%02d.%03d %s %s\n", local.tm_hour, local.tm_min, local.tm_sec, ms, port, line);
}

void StartTrace() { Check(Brindle_SetWireTraceCallBack(&PrintTrace, nullptr), "starting the wire trace"); }

void AddTraceFlag(CLI::App& app) {
  app.add_flag_callback("--trace", &StartTrace, "Print every exchange on the camera's line on stderr (wire trace)");
  for (CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) AddTraceFlag(*sub);
}

// After every other command file, so that each command has the flag.
const CommandFile kCommands(1000, [](CommandTable& table) { AddTraceFlag(table.Root()); });

}  // namespace

}  // namespace brindle::cli
