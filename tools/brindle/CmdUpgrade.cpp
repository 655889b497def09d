// Firmware upgrade with a progress display; the exit status follows the final upgrade status.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "Audit.h"
#include "CommandTable.h"
#include "Commands.h"
#include "Output.h"
#include "Status.h"
#include "System.h"

namespace brindle::cli {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kPollInterval = std::chrono::milliseconds(250);
// The camera's own progress register, read beside the library's poll for the error number that
// the library passes over while the file is still being sent (bits 31..16; bits 15..0 are the
// progress, or the phase when an error number is set).
constexpr uint64_t kProgressRegister = 0x00031518;
constexpr auto kRegisterInterval = std::chrono::seconds(1);
// Progress below this is the transfer of the file; from here on the camera works on its own.
constexpr uint32_t kTransferEnd = 50;
constexpr int kDefaultColumns = 80;
constexpr int kMinBar = 10;
constexpr int kMaxBar = 40;

struct UpgradeArgs {
  std::string file;
  uint32_t maxSeconds = 0;  // 0: derived from the file's size and the link's rate once connected
};

// The default limit once the camera is connected: the file on the line at the link's rate (1044
// bytes for every 980 of the file, 10 bits a byte) twice over, and two minutes for the camera's own
// start; never below the 600 s of a small file. Fast transfers only make the transfer shorter.
uint32_t DefaultMaxSeconds(uint64_t fileSize, uint32_t baudBit) {
  const uint32_t bps = BaudRateOfBit(baudBit) != 0 ? BaudRateOfBit(baudBit) : 9600;
  const double transfer = static_cast<double>(fileSize) * 1044.0 / 980.0 * 10.0 / bps;
  const double seconds = std::max(600.0, 2 * transfer + 120);
  return static_cast<uint32_t>(std::min(seconds, 7.0 * 24 * 3600));
}

// What the upgrade has shown so far, for the display and for the message when it ends badly.
struct Course {
  uint64_t fileSize = 0;
  bool started = false;  // the library took the file
  uint32_t progress = 0;
  double progressSeconds = 0;  // when the progress last rose, from the start of the transfer
  bool cameraErrorSeen = false;
  uint32_t cameraError = 0;
  uint32_t cameraErrorPhase = 0;

  uint64_t BytesSent() const {
    return progress >= kTransferEnd ? fileSize : fileSize * progress / kTransferEnd;
  }
  // The furthest the camera got: its progress, or the phase it showed with an error number.
  uint32_t LastPhase() const { return cameraErrorSeen ? std::max(progress, cameraErrorPhase) : progress; }
  std::string Phase() const {
    const uint32_t phase = LastPhase();
    if (phase < kTransferEnd) {
      return "transfer at " + std::to_string(progress) + "% (" + std::to_string(BytesSent()) + " of " +
             std::to_string(fileSize) + " bytes sent)";
    }
    return "camera phase " + std::to_string(phase) + " (file sent)";
  }
  // A reading of the camera's progress register: an error number with its phase.
  void NoteRegister(uint32_t value) {
    if ((value >> 16) == 0) return;
    cameraErrorSeen = true;
    cameraError = value >> 16;
    cameraErrorPhase = value & 0xFFFF;
  }
  std::string Summary() const {
    std::string text = "last phase: " + Phase();
    if (cameraErrorSeen) {
      text += "; camera error number " + std::to_string(cameraError) + " seen in phase " +
              std::to_string(cameraErrorPhase);
    }
    return text;
  }
};

// A bar redrawn in place on a terminal, sized to its width at every redraw; plain lines otherwise.
class ProgressDisplay {
 public:
  ProgressDisplay(bool enabled, const Course& course)
      : m_bEnabled(enabled), m_bBar(enabled && IsTerminal(stdout)), m_course(course) {}

  void Show(double seconds) {
    if (!m_bEnabled) return;
    const uint32_t progress = m_course.progress;
    if (m_bBar) {
      Redraw(BarLine(progress, seconds));
    } else if (static_cast<int>(progress) != m_nShown) {
      const bool transfer = progress < kTransferEnd;
      if (m_nShown < 0 || transfer != (m_nShown < static_cast<int>(kTransferEnd))) {
        PrintValue("Phase", transfer ? "transfer" : "camera");
      }
      PrintValue("Progress", std::to_string(progress));
      if (transfer) PrintValue("Sent", std::to_string(m_course.BytesSent()) + " of " + std::to_string(m_course.fileSize));
    }
    m_nShown = static_cast<int>(progress);
    std::fflush(stdout);
  }

  void End() {
    if (m_bBar && m_nLineLength > 0) std::printf("\n");
    m_nLineLength = 0;
    std::fflush(stdout);
  }

 private:
  std::string BarLine(uint32_t progress, double seconds) const {
    const int columns = TerminalColumns(stdout) > 0 ? TerminalColumns(stdout) : kDefaultColumns;
    // The last column stays free: writing into it makes some terminals wrap before the \r.
    const size_t room = static_cast<size_t>(std::max(columns - 1, 1));
    const bool transfer = progress < kTransferEnd;
    std::string detail;
    if (transfer) {
      const uint64_t sent = m_course.BytesSent();
      detail = SizeText(sent) + " of " + SizeText(m_course.fileSize);
      // The rate up to the last change of the progress: between two polls of the camera the
      // estimate counts down instead of growing.
      const double at = m_course.progressSeconds;
      if (sent > 0 && at > 0) {
        const double left = at * static_cast<double>(m_course.fileSize - sent) / static_cast<double>(sent) - (seconds - at);
        detail += ", " + DurationText(static_cast<uint64_t>(std::max(left, 0.0) + 0.5)) + " left";
      }
    } else {
      detail = "file sent, camera phase " + std::to_string(progress);
    }
    // The widest detail this upgrade can show, so that the bar keeps its size from one redraw to
    // the next; the detail goes first when the line is short of room, then the bar.
    const size_t widest =
        std::max(SizeText(m_course.fileSize).size() * 2 + std::string(" of , 00:00 left").size(),
                 std::string("file sent, camera phase 100").size());
    const std::string label = transfer ? "Sending " : "Camera  ";
    char percent[8];
    std::snprintf(percent, sizeof percent, "%3u%%", progress);
    const size_t fixed = label.size() + 3 + 4;  // label, "[", "] ", percent
    int bar = static_cast<int>(room) - static_cast<int>(fixed + 2 + widest);
    if (bar < kMinBar) {
      detail.clear();
      bar = static_cast<int>(room) - static_cast<int>(fixed);
    }
    bar = std::min(bar, kMaxBar);
    std::string line = label;
    if (bar >= kMinBar) {
      const int filled = static_cast<int>(progress) * bar / 100;
      line += "[" + std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(bar - filled), '-') +
              "] ";
    }
    line += percent;
    if (!detail.empty()) line += "  " + detail;
    if (line.size() > room) line.resize(room);
    return line;
  }

  void Redraw(const std::string& line) {
    // Blanks over the rest of a longer earlier line, never past the room of the current width.
    std::string padded = line;
    if (padded.size() < m_nLineLength) padded.append(m_nLineLength - padded.size(), ' ');
    std::printf("\r%s", padded.c_str());
    m_nLineLength = line.size();
  }

  bool m_bEnabled;
  bool m_bBar;
  const Course& m_course;
  int m_nShown = -1;
  size_t m_nLineLength = 0;
};

bool ReadProgressRegister(const Camera& camera, uint32_t* value) {
  uint8_t raw[4] = {};
  if (OX_CamL_ReadMem(camera.Handle(), raw, kProgressRegister, sizeof raw) != CAML_STATUS_OK) return false;
  *value = (uint32_t{raw[0]} << 24) | (uint32_t{raw[1]} << 16) | (uint32_t{raw[2]} << 8) | raw[3];
  return true;
}

uint64_t FileSize(const std::string& path) {
  // Opened as the library opens it: a FIFO or device is refused at once, never waited on.
  std::string why;
  std::FILE* file = OpenRegularFile(path, "rb", &why);
  if (file == nullptr) throw Failure(kExitFailed, "cannot open " + path + ": " + why);
  uint64_t size = 0;
  char buffer[65536];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) size += n;
  std::fclose(file);
  return size;
}

// Ends the run when the deadline passes, wherever the main thread is: in discovery, in a connect
// that fetches the XML over a slow line, or waiting for the library to stop a transfer. expire()
// returns false when the run must not end now (the camera writes its flash); it is then asked again
// a second later. The deadline can be set later (Arm) when it is not known at the start.
class Watchdog {
 public:
  explicit Watchdog(std::function<bool()> expire)
      : m_thread([this, expire = std::move(expire)] {
          std::unique_lock<std::mutex> guard(m_lock);
          for (;;) {
            if (m_bArmed) {
              m_changed.wait_until(guard, m_deadline, [this] { return m_bStop || Clock::now() >= m_deadline; });
            } else {
              m_changed.wait(guard, [this] { return m_bStop || m_bArmed; });
            }
            if (m_bStop) return;
            if (!m_bArmed || Clock::now() < m_deadline) continue;
            guard.unlock();
            const bool ended = expire();  // does not return when it ends the run
            guard.lock();
            if (!ended) m_deadline = Clock::now() + std::chrono::seconds(1);
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_bStop = true;
    }
    m_changed.notify_all();
    m_thread.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  void Arm(Clock::time_point deadline) {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_deadline = deadline;
      m_bArmed = true;
    }
    m_changed.notify_all();
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_bStop = false;
  bool m_bArmed = false;
  Clock::time_point m_deadline;
  std::thread m_thread;
};

// Polls the library's progress, and once a second the camera's own register, until the upgrade
// ends; returns the final status with the library's text for a failure in *lastError.
uint32_t FollowUpgrade(const Camera& camera, Course& course, std::mutex& lock, ProgressDisplay& display,
                       Clock::time_point transferStart, std::string* lastError) {
  uint32_t status = CAML_STATUS_OK;
  Clock::time_point nextRegisterRead = transferStart;
  for (bool finished = false; !finished;) {
    uint32_t progress = 0;
    status = OX_CamL_GetUpgradeProcess(camera.Handle(), &progress);
    if (status != CAML_STATUS_OK) {
      *lastError = LastErrorText();
      break;
    }
    const Clock::time_point now = Clock::now();
    uint32_t raw = 0;
    const bool rawRead = now >= nextRegisterRead && ReadProgressRegister(camera, &raw);
    if (now >= nextRegisterRead) nextRegisterRead = now + kRegisterInterval;
    {
      std::lock_guard<std::mutex> guard(lock);
      if (progress > course.progress) {
        course.progress = std::min<uint32_t>(progress, 100);
        course.progressSeconds = std::chrono::duration<double>(now - transferStart).count();
      }
      if (rawRead) course.NoteRegister(raw);
      finished = course.progress >= 100;
      display.Show(std::chrono::duration<double>(now - transferStart).count());
      if (Interrupted() && !finished) {
        display.End();
        throw Failure(kExitInterrupted,
                      "upgrade interrupted; the camera may need another upgrade (" + course.Summary() + ")");
      }
    }
    if (!finished) std::this_thread::sleep_for(kPollInterval);
  }
  return status;
}

// The outcome as one JSON document or a Status line; a failure is thrown with its exit code.
int ReportOutcome(const Options& options, const UpgradeArgs& args, const Camera& camera, const Course& course,
                  uint32_t status, const std::string& lastError, const std::string& summary) {
  // An error number the camera showed is the outcome, whichever way the library reported the end.
  const int code = status == CAML_STATUS_OK                             ? kExitOk
                   : IsCameraError(status) || course.cameraErrorSeen ? kExitCameraError
                                                                       : kExitFailed;
  const std::string message =
      status == CAML_STATUS_OK
          ? ""
          : FailureText("upgrade of " + camera.Name() + " failed", status, lastError) + " (" + summary + ")";
  if (options.json) {
    Json json;
    json.BeginObject().Field("file", args.file).Field("fileSize", static_cast<int64_t>(course.fileSize));
    json.Field("progress", course.progress);
    AddStatus(json, status);
    if (status != CAML_STATUS_OK) {
      json.Field("error", message).Field("exitCode", code).Field("lastError", lastError);
      json.Field("phase", course.Phase());
      if (course.cameraErrorSeen) {
        json.Field("cameraError", course.cameraError).Field("cameraErrorPhase", course.cameraErrorPhase);
      }
    }
    json.EndObject().Print();
  } else if (status == CAML_STATUS_OK) {
    std::printf("Upgrade done: the camera took all %llu bytes\n", static_cast<unsigned long long>(course.fileSize));
  } else {
    PrintValue("Status", DescribeStatus(status));
  }
  AuditLog::ForRun(options).RecordOrWarn(FieldText(camera.Info().chSerialNumber), "upgrade " + args.file,
                                         FieldText(camera.Info().chDeviceVersion),
                                         status == CAML_STATUS_OK ? "done" : "failed: " + course.Phase());
  if (status == CAML_STATUS_OK) return kExitOk;
  std::fflush(stdout);
  throw Failure(code, message, status, lastError).SetReported(options.json);
}

int RunUpgrade(const Options& options, const UpgradeArgs& args) {
  // --max-time counts from here: finding and connecting the camera are part of the wait.
  const Clock::time_point start = Clock::now();
  uint32_t maxSeconds = args.maxSeconds;
  Course course;
  course.fileSize = FileSize(args.file);
  std::mutex lock;  // the course and the display, between the poll and the watchdog
  ProgressDisplay display(!options.json, course);
  Watchdog watchdog([&] {
    std::lock_guard<std::mutex> guard(lock);
    // Stopping while the camera writes its flash could leave it without firmware: the library's
    // own bound on a camera that gets no further ends that phase.
    if (course.started && course.progress >= kTransferEnd && course.progress < 100) return false;
    display.End();
    ReportFailure(options.json, kExitFailed,
                  "the upgrade did not finish within " + std::to_string(maxSeconds) + " s (" +
                      (course.started ? course.Summary() : "still finding and connecting the camera") + ")",
                  nullptr);
    // The library would finish the packet on the line and its progress wait first.
    ExitNow(kExitFailed);
    return true;
  });
  if (maxSeconds != 0) watchdog.Arm(start + std::chrono::seconds(maxSeconds));
  Camera camera(options);
  camera.Connect();
  if (maxSeconds == 0) {
    // The default: from the file's size at the rate the link runs at now (the slowest case).
    uint32_t rate = 0;
    if (OX_CamL_GetDeviceBaudrate(camera.Handle(), &rate) != CAML_STATUS_OK) rate = CAML_BAUDRATE_9600;
    const auto connected = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
    std::lock_guard<std::mutex> guard(lock);
    maxSeconds = static_cast<uint32_t>(connected) + DefaultMaxSeconds(course.fileSize, rate);
    watchdog.Arm(start + std::chrono::seconds(maxSeconds));
  }
  InstallInterruptHandler();
  Check(OX_CamL_LocalUpgrade(camera.Handle(), args.file.c_str()), "starting the upgrade of " + camera.Name());
  const Clock::time_point transferStart = Clock::now();
  {
    std::lock_guard<std::mutex> guard(lock);
    course.started = true;
  }

  std::string lastError;
  const uint32_t status = FollowUpgrade(camera, course, lock, display, transferStart, &lastError);
  // A failure may have come between two reads of the register: what does the camera show now?
  uint32_t raw = 0;
  const bool rawRead = status != CAML_STATUS_OK && ReadProgressRegister(camera, &raw);
  std::string summary;
  {
    std::lock_guard<std::mutex> guard(lock);
    if (rawRead) course.NoteRegister(raw);
    display.End();
    summary = course.Summary();
  }
  return ReportOutcome(options, args, camera, course, status, lastError, summary);
}

const CommandFile kCommands(40, [](CommandTable& table) {
  const Options& options = table.Opts();
  auto args = std::make_shared<UpgradeArgs>();
  CLI::App* upgrade = table.Add("upgrade", "Upgrade the camera's firmware from a file",
                                [&options, args] { return RunUpgrade(options, *args); });
  upgrade->add_option("file", args->file, "Upgrade file")->required();
  upgrade
      ->add_option("--max-time", args->maxSeconds,
                   "Give up after this many seconds of wall time, discovery and connect included, but never while "
                   "the camera writes its flash (default: from the file's size at the link's rate, at least 600)")
      ->check(CLI::Range(1u, 7u * 24 * 3600));
});

}  // namespace

}  // namespace brindle::cli
