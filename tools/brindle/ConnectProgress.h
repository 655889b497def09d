// The progress of a connect that downloads the camera's description, on stderr, and Ctrl-C while
// it runs.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "Brindle.h"

namespace brindle::cli {

// Polls Brindle_GetConnectProgress from its own thread while the caller's thread connects, and
// draws the download of the description on stderr: a bar on a terminal, "Description = ..." lines
// otherwise. A connect served from the cache, or a download over within a second, shows nothing.
// Ctrl-C (noted by an InterruptScope) cancels the connect.
class ConnectProgress {
 public:
  ConnectProgress(CAML_HANDLE handle, std::string what);
  ~ConnectProgress();
  ConnectProgress(const ConnectProgress&) = delete;
  ConnectProgress& operator=(const ConnectProgress&) = delete;

  // Ends the display, with the whole download shown when the connect succeeded. True when Ctrl-C
  // came while the connect ran.
  bool Stop(bool succeeded);

 private:
  void Run();
  void Show(uint64_t done, uint64_t total, uint32_t leftMs);

  CAML_HANDLE m_hHandle;
  std::string m_strWhat;
  bool m_bBar;
  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_bStop = false;
  // The poll thread's own until Stop joins it.
  bool m_bCancelled = false;
  bool m_bShowing = false;    // the download has lasted long enough to be shown
  uint64_t m_nTotal = 0;      // the description's size, once known
  int m_nShownStep = -1;      // lines: the last tenth shown
  size_t m_nLineLength = 0;   // bar: the length of the line on the terminal
  std::thread m_thread;
};

}  // namespace brindle::cli
