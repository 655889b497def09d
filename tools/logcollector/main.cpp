// brindle-logcollector [--port N] [--out FILE] [--framed] [--service]
//   Receives log records sent by the library on 127.0.0.1 (port 12345 unless told) and appends
//   them to FILE, or prints them. --framed puts a 4-byte little-endian length before each record.
//   --service runs it under the Windows service manager (install it as "VoZedErevud").
#include <cstdio>

#include "Collector.h"

int main(int argc, char** argv) {
  logcollector::Options options;
  if (!logcollector::ParseOptions(argc, argv, &options)) {
    std::fprintf(stderr, "usage: brindle-logcollector [--port N] [--out FILE] [--framed] [--service]\n");
    return 2;
  }
  return logcollector::RunHosted(options);
}
