// Watching a connected camera: the library's heartbeat reports a lost link through the callback;
// with --keep brindle connects the same handle again and goes on watching. --json prints one line
// per event as it happens (the first when watching begins, the last a summary), so a script can
// follow them.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>

#include "CommandTable.h"
#include "Commands.h"
#include "Output.h"
#include "Status.h"

namespace brindle::cli {

namespace {

using Clock = std::chrono::steady_clock;
using WallClock = std::chrono::system_clock;

// How often a lost camera is tried again with --keep.
constexpr auto kReconnectInterval = std::chrono::seconds(1);
// Short waits so that Ctrl-C and the time limit are seen promptly.
constexpr auto kWaitSlice = std::chrono::milliseconds(100);

struct WatchArgs {
  uint32_t seconds = 0;
  bool keep = false;
};

// Static: the notice thread may still be leaving the callback when the main thread exits.
struct Notices {
  std::mutex lock;
  std::condition_variable changed;
  std::deque<std::pair<WallClock::time_point, uint32_t>> pending;
} g_notices;

void CAML_CALL OnException(uint32_t nMsgType, void* pUser) {
  Notices* notices = static_cast<Notices*>(pUser);
  std::lock_guard<std::mutex> guard(notices->lock);
  notices->pending.emplace_back(WallClock::now(), nMsgType);
  notices->changed.notify_all();
}

std::string MessageText(uint32_t message) {
  char text[64];
  if (message == CAML_EXCEPTION_LINK_LOST) {
    std::snprintf(text, sizeof text, "CAML_EXCEPTION_LINK_LOST (0x%08X)", message);
  } else {
    std::snprintf(text, sizeof text, "unknown message 0x%08X", message);
  }
  return text;
}

// Local time with milliseconds, "2026-12-23 18:50:01.123".
std::string TimeText(WallClock::time_point when) {
  const std::time_t seconds = WallClock::to_time_t(when);
  const long ms = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000);
  char text[48] = "?";
  if (const std::tm* local = std::localtime(&seconds)) {
    const size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", local);
    std::snprintf(text + n, sizeof text - n, ".%03ld", ms);
  }
  return text;
}

struct Event {
  WallClock::time_point time;
  std::string text;
  int64_t code;  // the message value, or -1 for brindle's own events
};

// One JSON object on one line, out at once.
void PrintLine(const Json& json) {
  json.Print();
  std::fflush(stdout);
}

int RunWatch(const Options& options, const WatchArgs& args) {
  Camera camera(options);
  camera.Connect();
  Check(OX_CamL_RegisterExceptionCallBack(camera.Handle(), OnException, &g_notices), "registering the callback");
  InstallInterruptHandler();
  const auto report = [&](const Event& event) {
    if (options.json) {
      Json json;
      json.BeginObject().Field("time", TimeText(event.time)).Field("event", event.text);
      if (event.code >= 0) json.Field("eventCode", event.code);
      PrintLine(json.EndObject());
    } else {
      PrintValue("Event", TimeText(event.time) + "  " + event.text);
      std::fflush(stdout);
    }
  };
  if (options.json) {
    Json json;
    json.BeginObject().Field("time", TimeText(WallClock::now())).Field("event", "watching");
    json.Field("port", camera.Port()).Field("serialNumber", FieldText(camera.Info().chSerialNumber));
    PrintLine(json.EndObject());
  } else {
    PrintValue("Watching", camera.Name());
    std::fflush(stdout);
  }

  const Clock::time_point start = Clock::now();
  const auto timeUp = [&] {
    return args.seconds != 0 && Clock::now() - start >= std::chrono::seconds(args.seconds);
  };
  bool lost = false;
  uint32_t losses = 0;
  Clock::time_point nextAttempt = start;
  while (!Interrupted() && !timeUp()) {
    {
      std::unique_lock<std::mutex> guard(g_notices.lock);
      if (g_notices.pending.empty()) g_notices.changed.wait_for(guard, kWaitSlice);
      while (!g_notices.pending.empty()) {
        const auto [when, message] = g_notices.pending.front();
        g_notices.pending.pop_front();
        guard.unlock();
        report({when, MessageText(message), message});
        if (message == CAML_EXCEPTION_LINK_LOST) {
          lost = true;
          ++losses;
          nextAttempt = Clock::now();
        }
        guard.lock();
      }
    }
    if (lost && !args.keep) break;
    if (lost && Clock::now() >= nextAttempt) {
      // The same handle again: its loss callback and serial time-out stay.
      if (camera.Reconnect() == CAML_STATUS_OK) {
        lost = false;
        report({WallClock::now(), "reconnected", -1});
      } else {
        nextAttempt = Clock::now() + kReconnectInterval;
      }
    }
  }
  const bool interrupted = Interrupted();
  const bool connected = camera.IsConnected();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  const int code = interrupted ? kExitInterrupted : lost ? kExitLinkLost : kExitOk;
  const std::string message = interrupted ? "interrupted"
                              : lost      ? "lost the link to " + camera.Name()
                                          : "";
  if (options.json) {
    Json json;
    json.BeginObject().Field("time", TimeText(WallClock::now())).Field("event", "end");
    json.FieldBool("linkLost", losses > 0).Field("losses", losses).FieldBool("connected", connected);
    json.Field("seconds", static_cast<int64_t>(elapsed));
    if (code != kExitOk) json.Field("error", message).Field("exitCode", code);
    PrintLine(json.EndObject());
  } else {
    PrintValue("Connected", connected ? "true" : "false");
  }
  if (code == kExitOk) return kExitOk;
  std::fflush(stdout);
  throw Failure(code, message).SetReported(options.json);
}

const CommandFile kCommands(50, [](CommandTable& table) {
  const Options& options = table.Opts();
  auto args = std::make_shared<WatchArgs>();
  CLI::App* watch = table.Add("watch", "Connect and report, with a time stamp, when the camera's link is lost",
                              [&options, args] { return RunWatch(options, *args); });
  watch->add_option("--seconds", args->seconds, "Stop after this many seconds (default: until Ctrl-C, exit 130)");
  watch->add_flag("--keep", args->keep, "After a loss, connect again (once a second) and go on watching");
  watch->footer(std::string("With --json, one JSON object per line as events happen: {\"event\": \"watching\"} first, one per\n"
                            "loss and reconnection, and {\"event\": \"end\", \"losses\": ...} last.\n\n") +
                SharedFooter());
});

}  // namespace

}  // namespace brindle::cli
