#include "PtyServer.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "GenICam/GenCP/Registers.h"
#include "Platform/FileSystem.h"

namespace brindle::camsim {

namespace {

speed_t TermiosSpeed(uint32_t baudBit) {
  switch (baudBit) {
    case 0x01: return B9600;
    case 0x02: return B19200;
    case 0x04: return B38400;
    case 0x08: return B57600;
    case 0x10: return B115200;
    case 0x20: return B230400;
    case 0x40: return B460800;
    case 0x80: return B921600;
    default: return B9600;
  }
}

}  // namespace

PtyServer::PtyServer(const Options& options, Controls& controls)
    : m_options(options),
      m_controls(controls),
      m_model(options.device),
      m_responder(m_model, options.holdFaults ? Faults{} : options.faults),
      m_lineBaud(options.device.initialBaud),
      m_start(Clock::now()),
      m_lineFree(m_start),
      m_inputClock(m_start),
      m_stopTimerArmed(options.stopAfterMs != 0 && !options.holdFaults) {}

PtyServer::~PtyServer() {
  if (m_linked) unlink(m_options.link.c_str());
  if (!m_options.readyFile.empty()) unlink(m_options.readyFile.c_str());
  if (m_master >= 0) close(m_master);
}

void PtyServer::Log(const char* fmt, ...) {
  if (!m_options.verbose) return;
  va_list ap;
  va_start(ap, fmt);
  fputs("brindle-camsim: ", stderr);
  vfprintf(stderr, fmt, ap);
  fputc('\n', stderr);
  va_end(ap);
}

bool PtyServer::Open(std::string& error) {
  m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0) {
    error = std::string("cannot create a pty: ") + strerror(errno);
    return false;
  }
  char name[128];
  if (ptsname_r(m_master, name, sizeof name) != 0) {
    error = std::string("ptsname: ") + strerror(errno);
    return false;
  }
  m_path = name;
  // Raw at the camera's start rate, so that a host that leaves the settings alone still works. The
  // settings outlive this open; the slave is not held, so that what a host left unread goes away
  // when it closes the port instead of reaching the next host.
  const int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) {
    error = std::string("cannot open ") + name + ": " + strerror(errno);
    return false;
  }
  termios t{};
  if (tcgetattr(slave, &t) == 0) {
    cfmakeraw(&t);
    cfsetispeed(&t, TermiosSpeed(m_lineBaud));
    cfsetospeed(&t, TermiosSpeed(m_lineBaud));
    tcsetattr(slave, TCSANOW, &t);
  }
  close(slave);
  fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
  if (!m_options.link.empty()) {
    struct stat st;
    if (lstat(m_options.link.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) unlink(m_options.link.c_str());
    if (symlink(name, m_options.link.c_str()) != 0) {
      error = "cannot create link " + m_options.link + ": " + strerror(errno);
      return false;
    }
    m_linked = true;
  }
  m_parent = getppid();
  return true;
}

PtyServer::Clock::duration PtyServer::ByteTime() const {
  const uint32_t bps = gencp::BaudBitsPerSecond(m_lineBaud);
  // Ten bit times per byte (start, eight data, stop).
  return std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(10'000'000'000LL / (bps ? bps : 9600)));
}

void PtyServer::AnnounceReady() {
  WriteCount();
  printf("READY %s\n", m_path.c_str());
  fflush(stdout);
  if (m_options.readyFile.empty()) return;
  const std::string tmp = m_options.readyFile + ".tmp";
  if (FILE* f = platform::OpenFile(tmp.c_str(), "w")) {
    fprintf(f, "READY %s\n", m_path.c_str());
    fclose(f);
    rename(tmp.c_str(), m_options.readyFile.c_str());
  }
}

void PtyServer::PollControlFiles() {
  const auto now = Clock::now();
  if (now < m_nextFilePoll) return;
  m_nextFilePoll = now + std::chrono::milliseconds(20);
  if (!m_options.exitWithout.empty() && access(m_options.exitWithout.c_str(), F_OK) != 0) {
    Log("%s is gone", m_options.exitWithout.c_str());
    m_controls.stop = 1;
  }
  if (m_options.exitWithParent && m_parent > 1 && getppid() != m_parent) {
    Log("parent gone");
    m_controls.stop = 1;
  }
  if (m_options.controlDir.empty()) return;
  // The file is removed once acted on, which tells the host that it took effect.
  const struct {
    const char* name;
    volatile sig_atomic_t* flag;
  } files[] = {{"unplug", &m_controls.unplug},
               {"replug", &m_controls.replug},
               {"stop", &m_controls.stop},
               {"faults", &m_controls.armFaults}};
  for (const auto& f : files) {
    const std::string path = m_options.controlDir + "/" + f.name;
    if (access(path.c_str(), F_OK) == 0) {
      *f.flag = 1;
      m_pendingRemovals.push_back(path);
    }
  }
}

bool PtyServer::HandleControls() {
  PollControlFiles();
  struct Remover {
    std::vector<std::string>& paths;
    ~Remover() {
      for (const std::string& p : paths) unlink(p.c_str());
      paths.clear();
    }
  } remover{m_pendingRemovals};
  if (m_controls.stop) return false;
  if (m_controls.unplug) {
    m_controls.unplug = 0;
    m_responder.SetAnswering(false);
    Log("unplugged");
  }
  if (m_controls.replug) {
    m_controls.replug = 0;
    m_stopTimerArmed = false;
    m_responder.SetAnswering(true);
    Log("plugged in");
  }
  if (m_controls.armFaults) {
    m_controls.armFaults = 0;
    m_responder.ArmFaults(m_options.faults);
    if (m_options.stopAfterMs) {
      m_start = Clock::now();
      m_stopTimerArmed = true;
    }
    Log("faults armed");
  }
  if (m_stopTimerArmed && Clock::now() - m_start >= std::chrono::milliseconds(m_options.stopAfterMs)) {
    m_stopTimerArmed = false;
    m_responder.SetAnswering(false);
    Log("stopped answering after %llu ms", static_cast<unsigned long long>(m_options.stopAfterMs));
  }
  return true;
}

bool PtyServer::WaitUntil(Clock::time_point until) {
  for (;;) {
    if (!HandleControls() || !m_responder.Answering()) return false;
    const auto now = Clock::now();
    if (now >= until) return true;
    // Short slices so that signals and the stop timer are seen promptly.
    std::this_thread::sleep_for(std::min<Clock::duration>(until - now, std::chrono::milliseconds(20)));
  }
}

void PtyServer::WriteAll(const uint8_t* data, size_t size) {
  const auto giveUp = Clock::now() + std::chrono::seconds(2);
  while (size) {
    const ssize_t n = write(m_master, data, size);
    if (n > 0) {
      data += n;
      size -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return;
    // The host is not reading: a real line would lose what it cannot take.
    if (Clock::now() >= giveUp) {
      Log("host does not read; %zu bytes lost", size);
      return;
    }
    pollfd p{m_master, POLLOUT, 0};
    poll(&p, 1, 20);
  }
}

void PtyServer::Send(const Output& given) {
  if (given.delayMs && !WaitUntil(Clock::now() + std::chrono::milliseconds(given.delayMs))) return;
  Output garbled;
  const bool garble = (m_options.garbleRates & m_lineBaud) != 0 || (m_options.garbleOtherRates && !HostBaudMatches());
  if (garble && !given.bytes.empty()) {
    // A line too fast for its cable, or read at the wrong rate: the answer arrives with bytes flipped.
    garbled = given;
    for (size_t i = 3; i < garbled.bytes.size(); i += 7) garbled.bytes[i] ^= 0x5A;
  }
  const Output& out = garbled.bytes.empty() ? given : garbled;
  if (!out.bytes.empty()) {
    if (!m_options.lineRate) {
      WriteAll(out.bytes.data(), out.bytes.size());
    } else {
      const Clock::duration byteTime = ByteTime();
      const Clock::time_point t0 = std::max(Clock::now(), m_lineFree);
      size_t sent = 0;
      while (sent < out.bytes.size()) {
        const auto now = Clock::now();
        // Every byte whose slot has begun may go out now.
        size_t due = now < t0 ? 0 : static_cast<size_t>((now - t0) / byteTime) + 1;
        due = std::min(due, out.bytes.size());
        if (due > sent) {
          WriteAll(out.bytes.data() + sent, due - sent);
          sent = due;
          continue;
        }
        const auto next = t0 + byteTime * static_cast<long>(sent);
        if (!WaitUntil(std::max(next, now + std::chrono::microseconds(500)))) return;
      }
      m_lineFree = t0 + byteTime * static_cast<long>(out.bytes.size());
    }
  }
  if (out.baudAfter) {
    if (m_options.lineRate) WaitUntil(m_lineFree);
    m_lineBaud = out.baudAfter;
    Log("line now at %u baud", gencp::BaudBitsPerSecond(m_lineBaud));
  }
}

void PtyServer::WriteCount() {
  if (m_options.countFile.empty() || m_responder.Commands() == m_countWritten) return;
  m_countWritten = m_responder.Commands();
  // Replaced in one step, so that a reader never sees half a line.
  const std::string tmp = m_options.countFile + ".tmp";
  if (FILE* f = platform::OpenFile(tmp.c_str(), "w")) {
    fprintf(f, "commands %llu resends %llu\n", static_cast<unsigned long long>(m_responder.Commands()),
            static_cast<unsigned long long>(m_responder.Resends()));
    fclose(f);
    rename(tmp.c_str(), m_options.countFile.c_str());
  }
}

bool PtyServer::HostBaudMatches() {
  termios t{};
  if (tcgetattr(m_master, &t) != 0) return true;
  return cfgetospeed(&t) == TermiosSpeed(m_lineBaud);
}

int PtyServer::Run() {
  std::vector<uint8_t> buf(4096);
  std::vector<Output> outputs;
  for (;;) {
    if (!HandleControls()) return 0;
    pollfd p{m_master, POLLIN, 0};
    const int r = poll(&p, 1, 50);
    if (r < 0 && errno != EINTR) {
      fprintf(stderr, "brindle-camsim: poll: %s\n", strerror(errno));
      return 1;
    }
    if (r <= 0) continue;
    const ssize_t n = (p.revents & POLLIN) ? read(m_master, buf.data(), buf.size()) : -1;
    if (n <= 0) {
      // No host has the port open (hang-up). Unread answers stay queued on the slave side across
      // a close, and would reach the next host: drop them, and what was half heard. Only the
      // answers: the next host may already have opened the port and sent its first command, which
      // must not be lost (its remains of an old command the decoder skips, like line noise).
      if (!m_hostAbsent) {
        // The slave's own input queue is reached only through the slave.
        const int slave = open(m_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (slave >= 0) {
          tcflush(slave, TCIFLUSH);
          close(slave);
        }
        m_responder.ForgetInput();
        m_hostAbsent = true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    m_hostAbsent = false;
    // A signal that came in while we waited for input takes effect before the input is heard.
    if (!HandleControls()) return 0;
    if (!m_responder.Answering()) continue;
    if (m_options.checkHostBaud && !HostBaudMatches()) {
      Log("host line speed differs from the camera's; %zd bytes garbled", n);
      continue;
    }
    if (m_options.lineRate) {
      // The bytes would still be on the line: they arrive one byte time apart.
      m_inputClock = std::max(m_inputClock, Clock::now()) + ByteTime() * n;
      if (!WaitUntil(m_inputClock)) continue;
    }
    outputs.clear();
    m_responder.OnInput(buf.data(), static_cast<size_t>(n), outputs);
    // Counted when heard, before the answer goes out: a host that has its answer sees the count.
    WriteCount();
    for (const Output& o : outputs) {
      Send(o);
      if (!m_responder.Answering()) break;
    }
  }
}

}  // namespace brindle::camsim
