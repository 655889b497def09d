// The receiving side of the log link: one datagram is one record.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

namespace logcollector {

struct Options {
  uint16_t port = 12345;
  std::string out;       // empty: records go to standard output as they are
  bool framed = false;   // each datagram as a 4-byte little-endian length, then its bytes
  bool service = false;  // run under the service manager
};

class Collector {
 public:
  ~Collector();
  // Binds 127.0.0.1:port and opens the output; false with a message on stderr.
  bool Open(const Options& options);
  // Receives until stop is set; every datagram is written and flushed at once.
  void Run(const std::atomic<bool>& stop);
  void Close();

 private:
  int32_t m_socket = -1;
  FILE* m_out = nullptr;
  bool m_ownsOut = false;
  bool m_framed = false;
  bool m_library = false;
};

// Parses the command line; false (after printing usage) when it does not make sense.
bool ParseOptions(int argc, char** argv, Options* options);

// The OS part: runs the collector in the foreground until interrupted, or as a service.
int RunHosted(const Options& options);

}  // namespace logcollector
