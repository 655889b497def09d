// tty devices: raw termios, poll time-outs, exclusive use through TIOCEXCL (refused to other users
// unless they are root), flock (which stops root too) and the process-wide table.
#include "Platform/SerialPort.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

namespace brindle::platform {

namespace {

// Monotonic, so that setting the system clock does not move a deadline. 5 s and 250000000 ns give
// 5250.
int64_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// 0 means that the rate is not available here. On Linux it is also B0, the hang-up speed, so a
// caller must test for it before the value reaches termios.
speed_t SpeedOf(uint32_t bit) {
  switch (bit) {
    case kBaud9600: return B9600;
    case kBaud19200: return B19200;
    case kBaud38400: return B38400;
    case kBaud57600: return B57600;
    case kBaud115200: return B115200;
    case kBaud230400: return B230400;
#ifdef B460800
    case kBaud460800: return B460800;
#endif
#ifdef B921600
    case kBaud921600: return B921600;
#endif
    default: return 0;
  }
}

uint32_t SupportedMask() {
  uint32_t mask = 0;
  for (uint32_t bit = 1; bit <= kBaud921600; bit <<= 1)
    if (SpeedOf(bit) != 0) mask |= bit;
  return mask;
}

// The table key: the device the path leads to, so that a symlink and its target collide.
std::string CanonicalKey(const std::string& path) {
  char resolved[PATH_MAX];
  // A path that cannot be resolved is its own key; Open then reports why it does not open.
  if (realpath(path.c_str(), resolved)) return resolved;
  return path;
}

// One open tty. It owns the descriptor and the claim on m_key, both taken by CTtyProvider::Open.
// The destructor gives up the claim last: released earlier, another thread could claim the key
// while this descriptor still holds the flock, and fail on it.
class CTtyPort final : public ISerialPort {
 public:
  CTtyPort(std::string id, std::string key, int fd) : m_id(std::move(id)), m_key(std::move(key)), m_fd(fd) {}
  ~CTtyPort() override {
    flock(m_fd, LOCK_UN);
    ioctl(m_fd, TIOCNXCL);
    close(m_fd);
    ReleaseOpenPort(m_key);
  }

  // Waits for the first bytes only and returns what a single read delivers, which may be less than
  // the room given in *size. After a time-out or a failure *size is 0.
  int32_t Read(void* buffer, uint32_t* size, uint32_t timeoutMs) override {
    if (!size) return kSerialInvalidReference;
    const uint32_t room = *size;
    *size = 0;
    if (room == 0) return kSerialOk;
    const int64_t deadline = NowMs() + timeoutMs;
    for (;;) {
      // Worked out anew on each turn, so that a signal does not restart the full wait. The floor
      // of 0 matters, since poll takes a negative time-out as no limit. With timeoutMs 0 the port
      // is still polled once.
      const int64_t left = std::max<int64_t>(0, deadline - NowMs());
      pollfd p{m_fd, POLLIN, 0};
      const int r = poll(&p, 1, static_cast<int>(std::min<int64_t>(left, INT_MAX)));
      if (r < 0) {
        if (errno == EINTR) continue;
        return kSerialInvalidReference;
      }
      if (r == 0) return kSerialTimeout;
      const ssize_t n = ::read(m_fd, buffer, room);
      if (n > 0) {
        *size = static_cast<uint32_t>(n);
        return kSerialOk;
      }
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      // EOF or EIO: the other end of the line is gone (a pty whose master closed, an unplugged adapter).
      return kSerialInvalidReference;
    }
  }

  // Writes before it looks at the clock, so a time-out of 0 still passes on what the driver takes
  // at once. *size ends as the count accepted: if 6 of 10 bytes went in before the deadline, the
  // result is kSerialTimeout with 6.
  int32_t Write(const void* buffer, uint32_t* size, uint32_t timeoutMs) override {
    if (!size) return kSerialInvalidReference;
    const uint32_t total = *size;
    uint32_t done = 0;
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    const int64_t deadline = NowMs() + timeoutMs;
    while (done < total) {
      const ssize_t n = ::write(m_fd, bytes + done, total - done);
      if (n > 0) {
        done += static_cast<uint32_t>(n);
        continue;
      }
      // A full output queue (EAGAIN) or a signal is no failure: both go on to the deadline check
      // and the wait for POLLOUT.
      if (n < 0 && errno != EAGAIN && errno != EINTR) {
        *size = done;
        return kSerialInvalidReference;
      }
      const int64_t left = deadline - NowMs();
      if (left <= 0) {
        *size = done;
        return kSerialTimeout;
      }
      pollfd p{m_fd, POLLOUT, 0};
      if (poll(&p, 1, static_cast<int>(std::min<int64_t>(left, INT_MAX))) < 0 && errno != EINTR) {
        *size = done;
        return kSerialInvalidReference;
      }
    }
    *size = done;
    return kSerialOk;
  }

  // Drops input that has arrived but was not read; queued output is left alone.
  int32_t Flush() override { return tcflush(m_fd, TCIFLUSH) == 0 ? kSerialOk : kSerialInvalidReference; }

  int32_t SetBaudRate(uint32_t baudBit) override {
    const speed_t speed = SpeedOf(baudBit);
    if (speed == 0) return kSerialBaudRateNotSupported;
    termios t{};
    if (tcgetattr(m_fd, &t) != 0) return kSerialInvalidReference;
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    return tcsetattr(m_fd, TCSANOW, &t) == 0 ? kSerialOk : kSerialBaudRateNotSupported;
  }

  int32_t GetSupportedBaudRates(uint32_t* mask) override {
    if (!mask) return kSerialInvalidReference;
    *mask = SupportedMask();
    return kSerialOk;
  }

  const std::string& Identifier() const override { return m_id; }

 private:
  std::string m_id;
  std::string m_key;
  int m_fd;
};

std::string ReadLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Every tty with a device behind it; 8250-style ttyS slots without a UART (type 0) are left out,
// so that discovery does not spend a probe time-out on each of them.
std::vector<std::string> SystemTtys() {
  std::vector<std::string> names;
  // Closed on every way out, an exception from a string or the vector included.
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir("/sys/class/tty"), &closedir);
  if (!dir) return names;
  while (dirent* e = readdir(dir.get())) {
    const std::string name = e->d_name;
    if (name.empty() || name[0] == '.') continue;
    const std::string base = "/sys/class/tty/" + name;
    struct stat st {};
    if (stat((base + "/device").c_str(), &st) != 0) continue;  // virtual consoles, ptmx, ...
    if (StartsWith(name, "ttyS")) {
      // A file that cannot be read gives an empty line, which counts as no UART.
      const std::string type = ReadLine(base + "/type");
      if (type.empty() || std::atoi(type.c_str()) == 0) continue;
    }
    const std::string dev = "/dev/" + name;
    if (access(dev.c_str(), F_OK) == 0) names.push_back(dev);
  }
  std::sort(names.begin(), names.end());
  return names;
}

class CTtyProvider final : public ISerialProvider {
 public:
  void ListPorts(std::vector<std::string>& ids) override {
    std::vector<std::string> all;
    // This switch skips only the system scan; ports named by the environment are added either way,
    // without repeating an id already found.
    if (!OnlyEnvironmentSerialPorts()) all = SystemTtys();
    for (const std::string& extra : EnvironmentSerialPorts())
      if (std::find(all.begin(), all.end(), extra) == all.end()) all.push_back(extra);
    ids.insert(ids.end(), all.begin(), all.end());
  }

  bool Claims(const std::string& id) override { return !id.empty() && id[0] == '/'; }

  // A symlink and the device behind it are one port.
  std::string ConcurrencyGroup(const std::string& id) override { return "tty:" + CanonicalKey(id); }
  std::string PortKey(const std::string& id) override { return "tty:" + CanonicalKey(id); }

  int32_t Open(const std::string& id, std::unique_ptr<ISerialPort>& port, std::string& detail) override {
    port.reset();
    // Resolved once and handed to the port, so that the release uses the claimed key even if the
    // symlink is redirected meanwhile.
    const std::string key = CanonicalKey(id);
    if (!ClaimOpenPort(key)) {
      detail = "already open in this process";
      return kSerialPortInUse;
    }
    // O_NONBLOCK keeps open from waiting for a carrier and lets Read and Write do their waiting in
    // poll. O_NOCTTY keeps the line from becoming the controlling terminal. O_CLOEXEC keeps it out
    // of programs started later, which would otherwise hold the flock on.
    const int fd = ::open(id.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      const int err = errno;
      ReleaseOpenPort(key);
      detail = std::string("open: ") + std::strerror(err);
      if (err == EBUSY) return kSerialPortInUse;
      return err == ENOENT || err == ENXIO || err == ENODEV ? kSerialInvalidIndex : kSerialInvalidReference;
    }
    auto fail = [&](int32_t code, const char* what) {
      // Saved first, because close and the release may overwrite errno before the text is built.
      const int err = errno;
      close(fd);
      ReleaseOpenPort(key);
      detail = std::string(what) + ": " + std::strerror(err);
      return code;
    };
    if (!isatty(fd)) return fail(kSerialInvalidReference, "not a terminal");
    if (flock(fd, LOCK_EX | LOCK_NB) != 0)
      return fail(errno == EWOULDBLOCK ? kSerialPortInUse : kSerialInvalidReference, "flock");
    if (ioctl(fd, TIOCEXCL) != 0) return fail(kSerialInvalidReference, "TIOCEXCL");
    termios t{};
    if (tcgetattr(fd, &t) != 0) return fail(kSerialInvalidReference, "tcgetattr");
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    // Together with the 8 data bits from cfmakeraw this makes 8N1 without hardware flow control;
    // CLOCAL above ignores the modem lines.
    t.c_cflag &= ~(CSTOPB | CRTSCTS | PARENB);
    // With both at 0 the driver adds no wait of its own to a read: the time-outs are poll's alone.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, B9600);  // Camera Link GenCP cameras start at 9600 baud
    cfsetospeed(&t, B9600);
    if (tcsetattr(fd, TCSANOW, &t) != 0) return fail(kSerialInvalidReference, "tcsetattr");
    tcflush(fd, TCIOFLUSH);
    try {
      port = std::make_unique<CTtyPort>(id, key, fd);
    } catch (...) {  // out of memory: the descriptor and the claim must not stay behind
      close(fd);
      ReleaseOpenPort(key);
      throw;
    }
    return kSerialOk;
  }
};

}  // namespace

ISerialProvider& NativeSerialProvider() {
  static CTtyProvider provider;
  return provider;
}

}  // namespace brindle::platform
