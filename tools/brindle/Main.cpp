// brindle: find and control Camera Link cameras from the command line, through the library's C
// interface only.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "CommandTable.h"
#include "Commands.h"
#include "Generate.h"
#include "Output.h"
#include "Status.h"

using namespace brindle::cli;

namespace {

const char* const kRootFooter = R"(Without a command, brindle lists the cameras it finds.

Values are printed one per line as "Name = value"; --json prints one JSON document on stdout
instead, for failures too ("error", "exitCode", and for a library call "status", "code",
"lastError"); watch prints one JSON line per event. Errors go to stderr. Exit status, the same for every command:
  0    success
  1    a library call or the camera refused (its status and the library's reason are printed;
       an unknown feature or a value outside its range included), or a file could not be used
  2    the command line is wrong
  3    no camera matched: none found, several found and none chosen with --port or --serial, or
       a port the library does not list
  4    the link to the camera was lost
  5    upgrade: the camera reported an error number
  6    the port is in use by another program
  7    send: the expected answer did not come
  8    the camera differs from the file (diff, load --dry-run) or the station from its description
  130  interrupted (Ctrl-C)

Every change made to a camera leaves a line in brindle-audit.log in the log folder (--log-path,
else RoDAVOdi under the current folder).
)";

std::string VersionLine() { return "brindle " + VersionText(OX_CamL_GetSDKVersion()); }

// The deepest command the parse entered.
const CLI::App* Deepest(const CLI::App& root) {
  // Stays at the root when no command was parsed.
  const CLI::App* app = &root;
  for (;;) {
    const auto parsed = app->get_subcommands([](const CLI::App* sub) { return sub->parsed(); });
    if (parsed.empty()) return app;
    app = parsed.front();
  }
}

// "unknown command 'inof'; did you mean 'info'?" when a word stands where a command belongs; ""
// when the extra words are something else.
std::string UnknownCommand(const CLI::App& root) {
  const CLI::App* app = Deepest(root);
  // An empty std::function means no filter, so this lists all direct subcommands, parsed or not.
  const auto subs = app->get_subcommands(std::function<bool(const CLI::App*)>());
  const std::vector<std::string> extra = app->remaining();
  // A word starting with '-' is an unknown option, and a command without subcommands cannot have a
  // mistyped one; the empty result makes main fall back on CLI11's own message.
  if (subs.empty() || extra.empty() || extra.front().empty() || extra.front()[0] == '-') return "";
  const std::string& word = extra.front();
  std::string best;
  size_t bestDistance = SIZE_MAX;
  for (const CLI::App* sub : subs) {
    const size_t d = EditDistance(word, sub->get_name());
    // The strict comparison keeps the first of several equally close names.
    if (d < bestDistance) {
      bestDistance = d;
      best = sub->get_name();
    }
  }
  std::string message = "unknown command '" + Printable(word) + "'";
  // A typo, not another word: one edit in a short name, two in a longer one.
  if (!best.empty() && bestDistance <= (best.size() <= 4 ? 1u : 2u)) {
    // A four-letter name such as 'list' is suggested at distance 1 only, while 'features' is still
    // suggested at distance 2.
    message += "; did you mean '" + best + "'?";
  } else {
    const std::string parent = app == &root ? "brindle" : "brindle " + app->get_name();
    message += " (see `" + parent + " --help`)";
  }
  return message;
}

// Searches the raw arguments because it is needed after a failed parse, when options.json may not
// have been filled in.
bool WantsJson(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--json") == 0) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"find and control Camera Link cameras over their serial channel", "brindle"};
  app.footer(std::string(kRootFooter) + "\n" + SharedFooter());
  // Zero commands are allowed so that a bare call reaches the root's default function; two at this
  // level are an error.
  app.require_subcommand(0, 1);
  // "/path/file" is a file, not an option, on Windows too (and under Wine).
  app.allow_windows_style_options(false);
  app.set_version_flag("--version", VersionLine, "Print brindle's version and exit");

  Options options;
  AddSharedOptions(app, options);
  bool bashCompletion = false;
  bool manPage = false;
  // Hidden (no group): used by the build to make the installed completion and man page.
  app.add_flag("--bash-completion", bashCompletion, "Print the bash completion script")->group("");
  app.add_flag("--man-page", manPage, "Print the man page")->group("");

  CommandTable table(app, options);
  // Must come before the parse, which knows only the commands added by then, and before the
  // completion script and man page are made from app.
  CommandFile::AddAll(table);

  // The help and version requests are thrown as exceptions that derive from ParseError, so their
  // handlers must stand first. Otherwise --help would be reported as a usage error with
  // kExitUsage. For these, app.exit prints the text and returns the exit code 0.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // Only ExtrasError means that words were left over, so only then is a mistyped command looked
    // for. Other parse errors, and leftovers that UnknownCommand returns "" for, keep the text of
    // the exception.
    std::string message = dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr ? UnknownCommand(app) : "";
    if (message.empty()) message = e.what();
    const bool json = WantsJson(argc, argv);
    ReportFailure(json, kExitUsage, message, nullptr);
    if (!json) std::fprintf(stderr, "Run with --help for more information.\n");
    return kExitUsage;
  }
  // Both generators return before the LogSession is created and before a command is chosen.
  if (bashCompletion) {
    std::fputs(BashCompletion(app).c_str(), stdout);
    return kExitOk;
  }
  if (manPage) {
    std::fputs(ManPage(app, VersionLine()).c_str(), stdout);
    return kExitOk;
  }

  try {
    // Lives for the whole of the run. When run throws, unwinding destroys it before a handler
    // below reports the failure.
    const LogSession log(options);
    // Goes to stderr so that stdout holds only the command's own output, which matters with
    // --json.
    if (!log.File().empty()) std::fprintf(stderr, "brindle: log records go to %s\n", log.File().c_str());
    // If no command on the path has a function and no default was set, run is empty; calling it
    // throws std::bad_function_call, which the last handler turns into kExitFailed.
    const RunFunction run = table.Chosen();
    return run();
  } catch (const Failure& failure) {
    // The parse has succeeded by now, so options.json can be relied on here. A Failure brings its
    // own exit code and is passed along for its details; other exceptions have only their text.
    ReportFailure(options.json, failure.ExitCode(), failure.what(), &failure);
    return failure.ExitCode();
  } catch (const std::exception& e) {
    ReportFailure(options.json, kExitFailed, e.what(), nullptr);
    return kExitFailed;
  }
}
