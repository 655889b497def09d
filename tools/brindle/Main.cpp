// brindle: find and control Camera Link cameras from the command line, through the library's C
// interface only.
#include <CLI/CLI.hpp>
#include <cstdio>

#include "Commands.h"
#include "FeatureCommands.h"
#include "Status.h"

using namespace brindle::cli;

namespace {

const char* const kFooter = R"(Without a command, brindle lists the cameras it finds.

Values are printed one per line as "Name = value"; --json prints one JSON document instead.
Errors go to stderr. Exit status:
  0    success
  1    a library call failed (its status is printed by name and value), or a file could not be used
  2    the command line is wrong
  3    no camera matched: none found, or several found and none chosen with --port or --serial
  4    watch: the camera link was lost
  5    upgrade: the camera reported an error number
  130  interrupted (Ctrl-C)

Environment: BRINDLE_SERIAL_PORTS adds ports (';'-separated device paths or COM names).)";

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"brindle: find and control Camera Link cameras over their serial channel", "brindle"};
  app.footer(kFooter);
  app.require_subcommand(0, 1);
  app.fallthrough();
  // "/path/file" is a file, not an option, on Windows too (and under Wine).
  app.allow_windows_style_options(false);

  Options options;
  app.add_option("-p,--port", options.port, "Use the camera on this port; discovery probes only this port");
  app.add_option("-s,--serial", options.serial, "Use the camera with this serial number");
  app.add_flag("--json", options.json, "Print one JSON document");
  app.add_option("--log-level", options.logLevel, "Library log level, 0 to 7 (1 Fatal .. 6 Trace)")
      ->check(CLI::Range(0, 7));
  app.add_option("--log-path", options.logPath, "Directory of the library's log files")
      ->check(CLI::ExistingDirectory);
  app.add_flag("--log", options.log, "Start the library's logger with the camera's handle");
  app.add_option("--serial-timeout", options.serialTimeout, "Serial time-out to set after connecting")
      ->check(CLI::Range(int64_t{0}, int64_t{0xFFFFFFFF}));

  CLI::App* list = app.add_subcommand("list", "Discover cameras (the default)");
  CLI::App* ports = app.add_subcommand("ports", "List the serial ports");
  CLI::App* version = app.add_subcommand("version", "Print the library's versions");
  CLI::App* info = app.add_subcommand("info", "Connect and show the camera's information");

  ReadArgs readArgs;
  CLI::App* read = app.add_subcommand("read", "Read camera memory (hex dump)");
  read->add_option("address", readArgs.address, "Address, decimal or 0x hex")->required();
  read->add_option("length", readArgs.length, "Byte count (default 4)");
  read->add_flag("--u32", readArgs.u32, "Read one big-endian 32-bit value");

  WriteArgs writeArgs;
  CLI::App* write = app.add_subcommand("write", "Write camera memory");
  write->add_option("address", writeArgs.address, "Address, decimal or 0x hex")->required();
  write->add_option("data", writeArgs.bytes, "Bytes in hex, e.g. 01020304");
  write->add_option("--u32", writeArgs.u32, "Write one 32-bit value, big-endian");

  std::string xmlPath;
  CLI::App* xml = app.add_subcommand("xml", "Save the camera's GenICam XML");
  xml->add_option("-o,--output", xmlPath, "File to write (default: stdout)");

  std::string baudRate;
  CLI::App* baud = app.add_subcommand("baud", "Show the baud rate and the supported rates, or set one");
  baud->require_subcommand(0, 1);
  CLI::App* baudSet = baud->add_subcommand("set", "Set the baud rate");
  baudSet->add_option("rate", baudRate, "9600 .. 921600, or highest")->required();
  CLI::App* baudList = baud->add_subcommand("list", "Show the rate and the supported rates (the default)");

  uint32_t timeout = 0;
  CLI::App* timeoutCmd = app.add_subcommand("timeout", "Set the serial time-out of the connection");
  timeoutCmd->add_option("value", timeout, "Time-out, passed to the port unchanged")->required();

  UpgradeArgs upgradeArgs;
  CLI::App* upgrade = app.add_subcommand("upgrade", "Upgrade the camera's firmware from a file");
  upgrade->add_option("file", upgradeArgs.file, "Upgrade file")->required();
  upgrade->add_option("--max-time", upgradeArgs.maxSeconds, "Give up after this many seconds (default 600)");

  uint32_t watchSeconds = 0;
  CLI::App* watch = app.add_subcommand("watch", "Connect and report when the camera's link is lost");
  watch->add_option("--seconds", watchSeconds, "Stop after this many seconds (default: until Ctrl-C)");

  FeatureCommands features(app, options);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    return code == 0 ? kExitOk : kExitUsage;
  }

  try {
    ApplyLogOptions(options);
    if (features.Given()) return features.Run();
    if (*ports) return RunPorts(options);
    if (*version) return RunVersion(options);
    if (*info) return RunInfo(options);
    if (*read) return RunRead(options, readArgs);
    if (*write) return RunWrite(options, writeArgs);
    if (*xml) return RunXml(options, xmlPath);
    if (*baud) return *baudSet ? RunBaudSet(options, baudRate) : RunBaudGet(options);
    if (*timeoutCmd) return RunTimeout(options, timeout);
    if (*upgrade) return RunUpgrade(options, upgradeArgs);
    if (*watch) return RunWatch(options, watchSeconds);
    (void)list;
    (void)baudList;
    return RunList(options);
  } catch (const Failure& failure) {
    std::fflush(stdout);
    std::fprintf(stderr, "brindle: %s\n", failure.what());
    return failure.ExitCode();
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "brindle: %s\n", e.what());
    return kExitFailed;
  }
}
