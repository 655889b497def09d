/*
 * Follows a connect from a second thread and reports on stderr. Run polls the library, passes an
 * interrupt on to it and hands the byte counts to Show, which draws either a bar or plain lines.
 * m_lock guards only m_bStop; the display members belong to the poll thread until Stop has joined
 * it, which is why Stop may then use them without the lock.
 */
#include "ConnectProgress.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "BrindleExt.h"
#include "Commands.h"
#include "Output.h"
#include "System.h"

namespace brindle::cli {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kPollInterval = std::chrono::milliseconds(200);
// A download shorter than this is no wait worth a display.
constexpr auto kShowAfter = std::chrono::seconds(1);
constexpr int kDefaultColumns = 80;
constexpr int kBarWidth = 30;
// Lines at every tenth of the download, not at every poll.
constexpr int kLineStep = 10;
constexpr uint32_t kUnknownLeft = 0xFFFFFFFFu;

// ", 0:12 left"; "" when the library has no estimate.
std::string LeftText(uint32_t leftMs) {
  if (leftMs == kUnknownLeft) return "";
  // Adding 500 rounds to the nearest second: 12400 ms gives 12 and 12500 ms gives 13. The sum is
  // made in 64 bits so that a large estimate cannot wrap.
  return ", " + DurationText((static_cast<uint64_t>(leftMs) + 500) / 1000) + " left";
}

}  // namespace

// The thread starts inside the initialiser list and uses the other members at once. m_thread is
// declared last in the class so that they are all initialised before Run begins; keep it last.
ConnectProgress::ConnectProgress(CAML_HANDLE handle, std::string what)
    : m_hHandle(handle), m_strWhat(std::move(what)), m_bBar(IsTerminal(stderr)), m_thread([this] { Run(); }) {}

ConnectProgress::~ConnectProgress() {
  // Covers a caller that leaves by an exception before Stop: destroying a joinable std::thread
  // would terminate the process.
  if (m_thread.joinable()) Stop(false);
}

bool ConnectProgress::Stop(bool succeeded) {
  {
    // Without the lock, the flag could change between the poll thread's test and its sleep, and
    // the notification would be lost until the interval ran out.
    std::lock_guard<std::mutex> guard(m_lock);
    m_bStop = true;
  }
  m_changed.notify_all();
  if (m_thread.joinable()) m_thread.join();
  // Interrupted() also catches a Ctrl-C that came after the last poll.
  const bool interrupted = m_bCancelled || Interrupted();
  if (m_bShowing && succeeded && !interrupted && m_nTotal > 0) Show(m_nTotal, m_nTotal, kUnknownLeft);
  if (m_nLineLength > 0) std::fputc('\n', stderr);
  m_nLineLength = 0;
  std::fflush(stderr);
  return interrupted;
}

void ConnectProgress::Run() {
  Clock::time_point downloadSince{};
  bool downloading = false;
  std::unique_lock<std::mutex> guard(m_lock);
  while (!m_bStop) {
    // The library calls and the drawing run unlocked, so Stop can set its flag meanwhile. A cancel
    // the library does not accept is tried again at the next poll.
    guard.unlock();
    // The connect stops at its next packet and fails; the caller ends the run with 130.
    if (Interrupted() && !m_bCancelled) m_bCancelled = Brindle_CancelConnect(m_hHandle) == CAML_STATUS_OK;
    BRINDLE_CONNECT_PROGRESS progress{};
    progress.nSize = sizeof progress;
    if (Brindle_GetConnectProgress(m_hHandle, &progress) == CAML_STATUS_OK &&
        progress.nPhase == BRINDLE_CONNECT_DESCRIPTION && progress.nFromCache == 0) {
      // Time counts from the first poll that sees the download, not from the start of the connect.
      if (!downloading) downloadSince = Clock::now();
      downloading = true;
      m_nTotal = progress.nBytesTotal;
      m_bShowing = m_bShowing || Clock::now() - downloadSince >= kShowAfter;
      if (m_bShowing && !m_bCancelled) Show(progress.nBytesDone, progress.nBytesTotal, progress.nLeftMs);
    }
    guard.lock();
    m_changed.wait_for(guard, kPollInterval, [this] { return m_bStop; });
  }
}

void ConnectProgress::Show(uint64_t done, uint64_t total, uint32_t leftMs) {
  // -1 stands for an unknown total. For 1500 of 4000 bytes this gives 37, so line mode reports
  // step 30 and the bar has 37 * 30 / 100 = 11 marks and 19 dashes.
  const int percent = total == 0 ? -1 : static_cast<int>(std::min<uint64_t>(done * 100 / total, 100));
  if (!m_bBar) {
    const int step = percent < 0 ? 0 : percent / kLineStep * kLineStep;
    // m_nShownStep starts at -1, so the first call prints even at 0%. With an unknown total the
    // step stays 0 and one line is printed.
    if (step == m_nShownStep) return;
    m_nShownStep = step;
    std::string line = "Description = " + m_strWhat;
    if (percent >= 0) line += ", " + std::to_string(percent) + "%";
    line += " (" + std::to_string(done) + (total > 0 ? " of " + std::to_string(total) : std::string()) + " bytes" +
            LeftText(leftMs) + ")";
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    return;
  }
  const int columns = TerminalColumns(stderr) > 0 ? TerminalColumns(stderr) : kDefaultColumns;
  // The last column stays free: writing into it makes some terminals wrap before the \r.
  const size_t room = static_cast<size_t>(std::max(columns - 1, 1));
  std::string line = "Description ";
  // The bar needs 70 free columns, 40 of them for the text around it; narrower terminals get the
  // text alone.
  if (percent >= 0 && room >= static_cast<size_t>(kBarWidth) + 40) {
    const int filled = percent * kBarWidth / 100;
    line += "[" + std::string(static_cast<size_t>(filled), '#') +
            std::string(static_cast<size_t>(kBarWidth - filled), '-') + "] ";
  }
  if (percent >= 0) line += std::to_string(percent) + "%  ";
  line += (total > 0 ? SizeText(done) + " of " + SizeText(total) : SizeText(done)) + LeftText(leftMs);
  if (line.size() > room) line.resize(room);
  // Blanks over the rest of a longer earlier line.
  std::string padded = line;
  if (padded.size() < m_nLineLength) padded.append(m_nLineLength - padded.size(), ' ');
  std::fprintf(stderr, "\r%s", padded.c_str());
  std::fflush(stderr);
  // The length without the padding, so the blanks are not carried into later lines.
  m_nLineLength = line.size();
}

}  // namespace brindle::cli
