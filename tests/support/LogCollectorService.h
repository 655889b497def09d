// The log collector (tools/logcollector) as the machine's log-collector service "VoZedErevud":
// installed, started, stopped and removed by a test through the service manager. Only Windows has
// one here; elsewhere Available() is false and the library sees no service.
#pragma once

#include <string>

namespace testsupport {

class LogCollectorService {
 public:
  static constexpr const char* kName = "VoZedErevud";
  static bool Available();

  ~LogCollectorService();
  // Installs the collector from this program's folder, writing framed records to outFile
  // (a service left behind by an earlier run is removed first), and starts it. Waits, with a
  // bound, until it reports running. False with a reason in *error.
  bool Start(const std::string& outFile, std::string* error);
  // Asks it to stop and waits, with a bound, until it has.
  bool Stop();
  // Stops it when running and deletes it.
  void Remove();

 private:
  bool m_installed = false;
};

}  // namespace testsupport
