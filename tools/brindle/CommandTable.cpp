/*
 * Declares the command line with CLI11 and, once it is parsed, finds the function to run.
 * CommandFile constructors fill a process-wide registry during static initialisation; AddAll later
 * walks it in number order, and each registered function adds its commands through Add. Add ties
 * the shared options to one Options object and files the run function under the CLI::App pointer.
 * AddAll has to run before the parse and Chosen after it, because Chosen follows the parsed marks
 * that CLI11 leaves on the commands.
 */
#include "CommandTable.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "Output.h"
#include "Status.h"

namespace brindle::cli {

namespace {

struct Registered {
  int order;
  CommandFile::AddFunction add;
};

// A function-local table: command files register from their static initialisers, in any order.
std::vector<Registered>& Registry() {
  // Built on the first call, so it exists whichever source file is initialised first. A vector at
  // namespace scope could still be unconstructed when the first registration arrives.
  static std::vector<Registered> registry;
  return registry;
}

const char* const kFooter = R"(Environment (read by the library):
  BRINDLE_SERIAL_PORTS      extra ports, ';'-separated device paths (Linux) or COM names (Windows)
  CLSERIALPATH              folder of Camera Link serial libraries (libclser*.so / clser*.dll); on
                            Windows also HKLM\SOFTWARE\cameralink\CLSERIALPATH
  ZOZOZ_GENICAM_CLPROTOCOL  protocol-module folder in the device identifier
  ALLUSERSPROFILE           shared data folder of the XML cache (Linux: else $XDG_CACHE_HOME,
                            else $HOME/.cache)
  WINDIR                    Linux: folder of Temp/RoDAVOdi/LogServer.ini (else /etc/brindle)
  TMPDIR                    Linux: a private copy of the XML when the cache cannot be written
                            (else /tmp; Windows: the TEMP folder)

Log levels (--log-level): 0 nothing, 1 Fatal, 2 Error, 3 Warning, 4 Info (the default), 5 Debug,
6 Trace, 7 everything. --log starts the library's logger for this run (discovery included); its
records go to RoDAVOdi/Brindle_00.log under the current folder, or to --log-path DIR.)";

}  // namespace

// CLI11 keeps references to the fields of options and the --baud callback captures it by
// reference, so options must live at least as long as the parse. Because the root and the commands
// bind the same fields, run functions need not know where on the line an option stood.
void AddSharedOptions(CLI::App& app, Options& options) {
  app.add_option("-p,--port", options.port, "Use the camera on this port; discovery probes only this port");
  app.add_option("-s,--serial", options.serial, "Use the camera with this serial number");
  app.add_option("-n,--name", options.name, "Use the camera with this user-defined name (see `brindle list`)");
  app.add_flag("--json", options.json, "Print one JSON document on stdout, failures included");
  app.add_option("--log-level", options.logLevel, "Library log level (see below)")->check(CLI::Range(0, 7));
  app.add_option("--log-path", options.logPath, "Folder of the library's log files and the audit file (implies --log; made when missing)")
      ->check(CLI::Validator(
          [](std::string& path) -> std::string {
            // The error_code overloads report failure without throwing. The result of
            // create_directories is ignored because it is also false for a folder that already
            // exists; is_directory gives the verdict. The folder is thus made during the parse,
            // before a command runs.
            std::error_code error;
            std::filesystem::create_directories(path, error);
            return std::filesystem::is_directory(path, error) ? "" : "cannot make the log folder " + path;
          },
          "DIR"));
  app.add_flag("--log", options.log, "Write the library's log records for this run, and say where");
  app.add_flag("--keep-baud", options.keepBaud,
               "Download a description and send an upgrade at the link's rate (default: the fastest rate "
               "both ends support, put back afterwards)");
  app.add_option("--serial-timeout", options.serialTimeout, "Serial time-out to set after connecting")
      ->check(SerialTimeoutRange());
  app.add_option_function<std::string>(
         "--baud",
         [&options](const std::string& text) {
           // CLI11 runs the check below before this callback, so a rate without a bit does not get
           // here. firstRate holds the bit from BaudBitOfRate, not the rate itself. The limit of
           // 0xFFFFFFFF makes the cast to 32 bits lossless.
           uint64_t rate = 0;
           if (ParseNumber(text, 0xFFFFFFFFu, &rate)) options.firstRate = BaudBitOfRate(static_cast<uint32_t>(rate));
         },
         "Discovery probes this rate first (a camera left there is found at once)")
      ->type_name("RATE")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            uint64_t rate = 0;
            if (ParseNumber(text, 0xFFFFFFFFu, &rate) && BaudBitOfRate(static_cast<uint32_t>(rate)) != 0) return "";
            return "not a baud rate: " + text + " (one of " + BaudRatesText(0xFF) + ")";
          },
          "9600..921600"));
}

CLI::Validator SerialTimeoutRange() {
  // The lambda captures this text by value, since the validator outlives this call.
  const std::string range = std::to_string(kMinSerialTimeoutMs) + " to " + std::to_string(kMaxSerialTimeoutMs) + " ms";
  return CLI::Validator(
      [range](std::string& text) -> std::string {
        int64_t value = 0;
        // The conversion comes first, so value is compared only once it holds a parsed number;
        // text that is no number gets the same message as one out of range.
        if (!CLI::detail::lexical_cast(text, value) || value < kMinSerialTimeoutMs || value > kMaxSerialTimeoutMs) {
          return "the serial time-out must be " + range + " (the library's range), not " + text;
        }
        return "";
      },
      "MS in " + std::to_string(kMinSerialTimeoutMs) + ".." + std::to_string(kMaxSerialTimeoutMs));
}

const char* SharedFooter() { return kFooter; }

CommandTable::CommandTable(CLI::App& root, Options& options) : m_root(root), m_options(options) {}

CLI::App* CommandTable::Add(const std::string& name, const std::string& description, RunFunction run,
                            CLI::App* parent) {
  CLI::App* command = (parent != nullptr ? parent : &m_root)->add_subcommand(name, description);
  AddSharedOptions(*command, m_options);
  command->footer(kFooter);
  // Keyed by the CLI::App pointer, not the name, so commands of the same name under different
  // parents keep separate functions.
  m_run[command] = std::move(run);
  return command;
}

// Walks from the root down the parsed commands and keeps the last non-empty function it meets. If
// the line chose A and then B below it, and B has no function, A's is returned; with none on the
// whole path the result is an empty function.
RunFunction CommandTable::Chosen() const {
  const CLI::App* chosen = &m_root;
  RunFunction run;
  for (;;) {
    const auto it = m_run.find(chosen);
    if (it != m_run.end() && it->second) run = it->second;
    const std::vector<const CLI::App*> parsed =
        chosen->get_subcommands([](const CLI::App* sub) { return sub->parsed(); });
    if (parsed.empty()) break;
    chosen = parsed.front();
  }
  return run;
}

// Runs before main, when no CommandTable exists yet, so it only notes the number and the function
// pointer.
CommandFile::CommandFile(int order, AddFunction add) { Registry().push_back({order, add}); }

void CommandFile::AddAll(CommandTable& table) {
  // Sorts a copy, which leaves the registry as it was. Entries with equal numbers keep their
  // registration order, but the language does not fix that order between source files; distinct
  // numbers keep the order of the help predictable.
  std::vector<Registered> files = Registry();
  std::stable_sort(files.begin(), files.end(),
                   [](const Registered& a, const Registered& b) { return a.order < b.order; });
  for (const Registered& file : files) file.add(table);
}

}  // namespace brindle::cli
