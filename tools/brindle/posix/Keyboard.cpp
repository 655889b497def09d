/*
 * Switches the terminal to key-by-key input, reads it with a time-out, and restores it. The
 * settings saved by StartRawInput are file-wide state that StopRawInput puts back, so the calls
 * belong in pairs around the reads.
 */
#include "Keyboard.h"

#include <errno.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace brindle::cli {

namespace {
termios g_saved{};
bool g_raw = false;
}  // namespace

bool StartRawInput() {
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO) || tcgetattr(STDIN_FILENO, &g_saved) != 0) return false;
  termios t = g_saved;
  // Keys one by one, no echo, Ctrl-C/Ctrl-Z/Ctrl-] as bytes; output processing stays (\n is CR LF).
  t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &t) != 0) return false;
  g_raw = true;
  return true;
}

void StopRawInput() {
  // Without a successful start there is nothing to restore; a repeated stop does nothing.
  if (g_raw) tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
  g_raw = false;
}

int ReadRawInput(char* buffer, int size, int timeoutMs) {
  pollfd p{STDIN_FILENO, POLLIN, 0};
  const int r = poll(&p, 1, timeoutMs);
  if (r < 0) return errno == EINTR ? 0 : -1;
  if (r == 0) return 0;
  const ssize_t n = read(STDIN_FILENO, buffer, static_cast<size_t>(size));
  if (n < 0) return errno == EINTR || errno == EAGAIN ? 0 : -1;
  // Ready but empty means end of input, reported as -1; 0 means nothing yet.
  return n == 0 ? -1 : static_cast<int>(n);
}

}  // namespace brindle::cli
