// Watching a connected camera: the library's heartbeat reports a lost link through the callback.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "Commands.h"
#include "Output.h"
#include "Status.h"

namespace brindle::cli {

namespace {

// Static: the notice thread may still be leaving the callback when the main thread exits.
struct Notice {
  std::mutex lock;
  std::condition_variable changed;
  bool received = false;
  uint32_t message = 0;
} g_notice;

void CAML_CALL OnException(uint32_t nMsgType, void* pUser) {
  Notice* notice = static_cast<Notice*>(pUser);
  std::lock_guard<std::mutex> guard(notice->lock);
  notice->received = true;
  notice->message = nMsgType;
  notice->changed.notify_all();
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

}  // namespace

int RunWatch(const Options& options, uint32_t seconds) {
  Camera camera(options);
  camera.Connect();
  Check(OX_CamL_RegisterExceptionCallBack(camera.Handle(), OnException, &g_notice), "registering the callback");
  InstallInterruptHandler();
  if (!options.json) {
    PrintValue("Watching", camera.Name());
    std::fflush(stdout);
  }

  const auto start = std::chrono::steady_clock::now();
  bool received = false;
  uint32_t message = 0;
  {
    std::unique_lock<std::mutex> guard(g_notice.lock);
    while (!g_notice.received && !Interrupted()) {
      if (seconds != 0 && std::chrono::steady_clock::now() - start >= std::chrono::seconds(seconds)) break;
      // Short waits so that Ctrl-C and the time limit are seen promptly.
      g_notice.changed.wait_for(guard, std::chrono::milliseconds(100));
    }
    received = g_notice.received;
    message = g_notice.message;
  }
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (options.json) {
    Json json;
    json.BeginObject().FieldBool("linkLost", received);
    if (received) json.Field("event", MessageText(message)).Field("eventCode", message);
    json.Field("seconds", static_cast<int64_t>(elapsed)).EndObject().Print();
  } else if (received) {
    PrintValue("Event", MessageText(message));
    PrintValue("Connected", camera.IsConnected() ? "true" : "false");
  } else {
    PrintValue("Connected", camera.IsConnected() ? "true" : "false");
  }
  if (received) {
    std::fflush(stdout);
    throw Failure(kExitLinkLost, "lost the link to " + camera.Name());
  }
  return kExitOk;  // time limit or Ctrl-C: the camera was fine while watched
}

}  // namespace brindle::cli
