// brindle studio: serves the page on 127.0.0.1 and runs until Ctrl-C (never while a camera writes
// its flash).
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "Audit.h"
#include "BrindleExt.h"
#include "CommandTable.h"
#include "Commands.h"
#include "Gate.h"
#include "Http.h"
#include "Output.h"
#include "Routes.h"
#include "Station.h"
#include "Status.h"
#include "System.h"

namespace brindle::cli {

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// Records up to Info: Debug and Trace would flood the page.
constexpr uint32_t kLogLevel = 4;

void CAML_CALL OnLogRecord(const BRINDLE_LOG_RECORD* record, void* user) {
  auto* hub = static_cast<studio::Hub*>(user);
  std::string text = record->pTime != nullptr ? record->pTime : "";
  if (text.size() > 11) text.erase(0, 11);  // the time of day; the page runs today
  text += "  ";
  if (record->pFunction != nullptr && *record->pFunction != '\0') text += std::string("[") + record->pFunction + "] ";
  if (record->pMessage != nullptr) text += record->pMessage;
  studio::json entry = {{"level", record->nLevel}, {"text", Printable(text)}};
  if (record->nDropped > 0) entry["dropped"] = record->nDropped;
  hub->Publish("log", {{"records", studio::json::array({std::move(entry)})}});
}

struct StudioArgs {
  bool noBrowser = false;
  std::string idleRelease = "30";
};

// "30" (minutes), "90s" or "2min": at most a day; 0 never.
std::chrono::seconds IdleTime(const std::string& text) {
  std::string number = text;
  uint64_t unit = 60;
  const auto strip = [&](const char* suffix, uint64_t seconds) {
    const size_t n = std::strlen(suffix);
    if (number.size() > n && number.compare(number.size() - n, n, suffix) == 0) {
      number.erase(number.size() - n);
      unit = seconds;
      return true;
    }
    return false;
  };
  if (!strip("min", 60)) strip("s", 1);
  uint64_t value = 0;
  constexpr uint64_t kDay = 24 * 60 * 60;
  if (!ParseNumber(number, kDay, &value) || value * unit > kDay) {
    throw Failure(kExitUsage, "studio --idle-release takes minutes, or seconds with an s suffix (90s), up to a day, not " +
                                  Printable(text));
  }
  return std::chrono::seconds(value * unit);
}

// A folder only this run uses, for uploads on their way to the library.
std::filesystem::path UploadFolder() {
  std::error_code error;
  std::filesystem::path base = std::filesystem::temp_directory_path(error);
  if (error) base = ".";
  // A name of its own, not part of the session token: other users may list the temporary folder.
  const std::filesystem::path folder = base / ("brindle-studio-" + studio::NewToken().substr(0, 16));
  std::filesystem::create_directories(folder, error);
  if (error) throw Failure(kExitFailed, "cannot make the upload folder " + folder.string() + ": " + error.message());
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace, error);
  return folder;
}

int RunStudio(const Options& options, const StudioArgs& args) {
  // The shared -p/--port names a camera's port elsewhere; here it is the TCP port of the page.
  uint64_t listenPort = 0;
  if (!options.port.empty() && !ParseNumber(options.port, 65535, &listenPort)) {
    throw Failure(kExitUsage, "studio --port takes a TCP port number (0 to 65535), not " + Printable(options.port));
  }
  const std::chrono::seconds idle = IdleTime(args.idleRelease);
  asio::io_context io(1);
  tcp::acceptor acceptor(io);
  boost::system::error_code ec;
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), static_cast<uint16_t>(listenPort));
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    throw Failure(kExitFailed, "cannot listen on 127.0.0.1:" + std::to_string(listenPort) + ": " + ec.message());
  }
  const uint16_t port = acceptor.local_endpoint().port();

  const studio::Gate gate(studio::NewToken(), port);
  const std::filesystem::path uploads = UploadFolder();
  studio::SetFastTransfers(!options.keepBaud);
  studio::Hub hub;
  // Changes made from the page leave audit lines where the CLI's do.
  const AuditLog auditLog = AuditLog::ForRun(options);
  std::mutex auditLock;
  const studio::AuditFunction audit = [&auditLog, &auditLock](const std::string& serial, const std::string& what,
                                                              const std::string& before, const std::string& after) {
    std::lock_guard<std::mutex> guard(auditLock);
    auditLog.RecordOrWarn(serial, what, before, after);
  };
  auto station = std::make_unique<studio::Station>(hub, audit, idle);
  studio::Routes routes(gate, *station, uploads.string());
  studio::HttpServer server(io, std::move(acceptor), gate, routes, hub);
  server.Start();
  std::thread serving([&io] { io.run(); });

  InstallInterruptHandler();
  const std::string url = gate.EntryUrl();
  if (options.json) {
    Json json;
    json.BeginObject().Field("url", url).Field("port", static_cast<int64_t>(port)).EndObject().Print();
  } else {
    PrintValue("Studio", url);
  }
  std::fflush(stdout);
  if (!args.noBrowser && !OpenBrowser(url)) {
    std::fprintf(stderr, "brindle studio: could not start a browser; open the URL above\n");
  }
  // The page shows this session's library records as the library writes them.
  Brindle_SetLogCallBack(&OnLogRecord, &hub, kLogLevel);
  // Discovery runs once at the start, so the page opens on the station's cameras.
  station->Discover(false, [](studio::json) {});

  bool said = false;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!Interrupted()) continue;
    const std::string upgrading = station->Upgrading();
    if (upgrading.empty()) break;
    if (!said) {
      std::fprintf(stderr, "brindle studio: not ending while %s writes its flash; it ends when the upgrade is done\n",
                   upgrading.c_str());
      said = true;
    }
  }
  io.stop();
  serving.join();
  // Every camera released, its handle destroyed.
  station->Shutdown();
  Brindle_SetLogCallBack(nullptr, nullptr, 0);
  std::error_code ignored;
  std::filesystem::remove_all(uploads, ignored);
  // Connections still open hold work for the stopped server; ending here spares them an orderly
  // teardown against objects that go before them.
  std::fflush(stdout);
  std::fflush(stderr);
  ExitNow(kExitInterrupted);
}

const CommandFile kCommands(90, [](CommandTable& table) {
  const Options& options = table.Opts();
  auto args = std::make_shared<StudioArgs>();
  CLI::App* studio = table.Add("studio", "Serve the cameras of this station as a web page on 127.0.0.1",
                               [&options, args] { return RunStudio(options, *args); });
  studio->get_option("--port")->description("TCP port of the page on 127.0.0.1 (default: a free one)");
  studio->add_flag("--no-browser", args->noBrowser, "Print the URL only; do not open a browser");
  studio->add_option("--idle-release", args->idleRelease,
                     "Release a camera the page has not used for this many minutes, or seconds with an s "
                     "suffix (90s); 0: never; default 30")
      ->type_name("MIN|Ns");
});

}  // namespace

}  // namespace brindle::cli
