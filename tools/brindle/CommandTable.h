// The command table: every subcommand of brindle, its options and the function that runs it. The
// help, the bash completion and the man page are all made from this one table.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <map>
#include <string>

#include "Session.h"

namespace brindle::cli {

using RunFunction = std::function<int()>;

class CommandTable {
 public:
  CommandTable(CLI::App& root, Options& options);
  CommandTable(const CommandTable&) = delete;
  CommandTable& operator=(const CommandTable&) = delete;

  CLI::App& Root() { return m_root; }
  // The shared options, filled in by the parse; run functions read them when they run.
  Options& Opts() { return m_options; }

  // A command under parent (the root when null), with the shared options and the common help
  // footer. run is called when this command is the deepest one chosen on the command line.
  CLI::App* Add(const std::string& name, const std::string& description, RunFunction run,
                CLI::App* parent = nullptr);
  // What the root runs when no command is given.
  void SetDefault(RunFunction run) { m_run[&m_root] = std::move(run); }

  // The run function of the deepest chosen command that has one.
  RunFunction Chosen() const;

 private:
  CLI::App& m_root;
  Options& m_options;
  std::map<const CLI::App*, RunFunction> m_run;
};

// -p, -s, --json, the log and link options: on the root and on every command, so that each
// command's help shows them and they may come before or after the command's name.
void AddSharedOptions(CLI::App& app, Options& options);

// The serial time-out range check, with a message that names the range and the unit.
CLI::Validator SerialTimeoutRange();

// Help text shared by every command: environment variables and log levels.
const char* SharedFooter();

// Command files register a function that adds their commands; brindle calls them in the order of
// their numbers. A new command file needs nothing else:
//   const CommandFile kCommands(60, [](CommandTable& table) { table.Add(...); });
class CommandFile {
 public:
  using AddFunction = void (*)(CommandTable&);
  CommandFile(int order, AddFunction add);
  static void AddAll(CommandTable& table);
};

}  // namespace brindle::cli
