// Firmware upgrade with a progress display; the exit status follows the final upgrade status.
#include <chrono>
#include <cstdio>
#include <thread>

#include "Commands.h"
#include "Output.h"
#include "Status.h"
#include "Terminal.h"

namespace brindle::cli {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(200);

class ProgressDisplay {
 public:
  explicit ProgressDisplay(bool enabled) : m_bEnabled(enabled), m_bBar(enabled && IsTerminal(stdout)) {}

  void Show(uint32_t percent) {
    if (!m_bEnabled || static_cast<int>(percent) == m_nShown) return;
    m_nShown = static_cast<int>(percent);
    if (m_bBar) {
      constexpr int kWidth = 40;
      const int filled = static_cast<int>(percent) * kWidth / 100;
      std::printf("\rUpgrading [%.*s%*s] %3u%%", filled, "########################################", kWidth - filled, "",
                  percent);
    } else {
      PrintValue("Progress", std::to_string(percent));
    }
    std::fflush(stdout);
  }

  void End() {
    if (m_bBar && m_nShown >= 0) std::printf("\n");
    m_nShown = -1;
  }

 private:
  bool m_bEnabled;
  bool m_bBar;
  int m_nShown = -1;
};

}  // namespace

int RunUpgrade(const Options& options, const UpgradeArgs& args) {
  if (std::FILE* file = std::fopen(args.file.c_str(), "rb")) {
    std::fclose(file);
  } else {
    throw Failure(kExitFailed, "cannot open " + args.file);
  }
  Camera camera(options);
  camera.Connect();
  InstallInterruptHandler();
  Check(OX_CamL_LocalUpgrade(camera.Handle(), args.file.c_str()), "starting the upgrade of " + camera.Name());

  ProgressDisplay display(!options.json);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(args.maxSeconds);
  uint32_t status = CAML_STATUS_OK;
  uint32_t progress = 0;
  for (;;) {
    status = OX_CamL_GetUpgradeProcess(camera.Handle(), &progress);
    if (status != CAML_STATUS_OK || progress >= 100) break;
    display.Show(progress);
    if (Interrupted()) {
      display.End();
      throw Failure(kExitInterrupted, "upgrade interrupted; the camera may need another upgrade");
    }
    if (std::chrono::steady_clock::now() > deadline) {
      display.End();
      throw Failure(kExitFailed, "the upgrade did not finish within " + std::to_string(args.maxSeconds) + " s");
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  if (status == CAML_STATUS_OK) display.Show(progress);
  display.End();

  if (options.json) {
    Json json;
    json.BeginObject().Field("file", args.file).Field("progress", progress);
    AddStatus(json, status);
    json.EndObject().Print();
  } else {
    PrintValue("Status", DescribeStatus(status));
  }
  if (status == CAML_STATUS_OK) return kExitOk;
  std::fflush(stdout);
  const int code = IsCameraError(status) ? kExitCameraError : kExitFailed;
  throw Failure(code, "upgrade of " + camera.Name() + " failed: " + DescribeStatus(status));
}

}  // namespace brindle::cli
