/*
 * Receives datagrams on the loopback address and appends them to a file or to stdout. Open must
 * succeed before Run, which loops until the stop flag is set. A failed Open leaves what it has
 * acquired to Close, which the destructor also calls.
 */
#include "Collector.h"

#include <cstdlib>
#include <cstring>

#include "Platform/FileSystem.h"
#include "Platform/UdpSocket.h"

namespace logcollector {

namespace platform = brindle::platform;

Collector::~Collector() { Close(); }

bool Collector::Open(const Options& options) {
  uint16_t version = 0;
  if (!platform::SocketLibraryStart(0x0202, &version)) {
    std::fprintf(stderr, "logcollector: no socket library\n");
    return false;
  }
  m_library = true;
  m_socket = platform::UdpSocketOpen();
  // A large buffer, so that a burst of records is not lost while the output is written.
  if (m_socket == platform::kNoSocket || !platform::SocketSetOption(m_socket, platform::SocketOption::ReceiveBuffer, 8 << 20) ||
      !platform::SocketBind(m_socket, platform::kLoopbackAddress, options.port)) {
    std::fprintf(stderr, "logcollector: cannot bind 127.0.0.1:%u (error %d)\n", options.port,
                 platform::SocketLastError());
    return false;
  }
  m_framed = options.framed;
  if (options.out.empty()) {
    m_out = stdout;
  } else {
    m_out = platform::OpenFile(options.out.c_str(), "ab");
    m_ownsOut = true;
  }
  if (m_out == nullptr) {
    std::fprintf(stderr, "logcollector: cannot open %s\n", options.out.c_str());
    return false;
  }
  return true;
}

void Collector::Run(const std::atomic<bool>& stop) {
  // Static, so all collectors share it and only one Run may be active at a time. The size exceeds
  // the largest UDP payload over IPv4, 65507 bytes.
  static char buffer[65536];
  while (!stop.load()) {
    uint32_t n = 0;
    if (!platform::SocketReceive(m_socket, buffer, sizeof buffer, 100, &n)) continue;
    if (m_framed) {
      // The length goes out lowest byte first on any machine: 300 bytes give 2C 01 00 00.
      const unsigned char length[4] = {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                                       static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 24)};
      std::fwrite(length, 1, sizeof length, m_out);
    }
    std::fwrite(buffer, 1, n, m_out);
    std::fflush(m_out);
  }
}

// Resets what it releases, so a second call does nothing. The socket is closed before the library
// is released, and stdout is left open because m_ownsOut is false for it.
void Collector::Close() {
  if (m_socket != platform::kNoSocket) platform::SocketClose(m_socket);
  m_socket = platform::kNoSocket;
  if (m_out != nullptr && m_ownsOut) std::fclose(m_out);
  m_out = nullptr;
  if (m_library) platform::SocketLibraryRelease();
  m_library = false;
}

bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    // An option that lacks its value as the last argument fails this test and ends in the final
    // branch, which returns false.
    if (std::strcmp(a, "--out") == 0 && i + 1 < argc) {
      options->out = argv[++i];
    } else if (std::strcmp(a, "--port") == 0 && i + 1 < argc) {
      const long p = std::strtol(argv[++i], nullptr, 10);
      if (p <= 0 || p > 65535) return false;
      options->port = static_cast<uint16_t>(p);
    } else if (std::strcmp(a, "--framed") == 0) {
      options->framed = true;
    } else if (std::strcmp(a, "--service") == 0) {
      options->service = true;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace logcollector
