// The OS side of the CamSim fixture (tests/support/posix, tests/support/win32).
#pragma once

#include <string>
#include <vector>

namespace brindle::test {

class CamSimProcess {
 public:
  virtual ~CamSimProcess() = default;
  // Fills the scratch directory in both forms; false with error set.
  virtual bool MakeDir(std::string& dir, std::string& cameraDir, std::string& error) = 0;
  // Starts brindle-camsim with args and waits for its ready line; sets devicePath and port.
  virtual bool Launch(const std::vector<std::string>& args, unsigned timeoutMs, std::string& devicePath,
                      std::string& port, std::string& error) = 0;
  virtual bool Unplug() = 0;
  virtual bool Replug() = 0;
  virtual bool ArmFaults() = 0;
  virtual void Stop() = 0;
  virtual bool Running() const = 0;

  static CamSimProcess* Create();
};

// Splits "READY <path>" off a line; empty when the line is not one.
std::string ParseReadyLine(const std::string& line);
// BRINDLE_TEST_TMP, or a fallback under the build directory.
std::string TestTmpRoot();
// A private folder with a short path (a path of the Linux host, like TestTmpRoot()), for files
// whose paths must stay short wherever the checkout is: port names (a camera's pty link, listed
// ports, symlinks) have a fixed room, and Windows paths end at 260 characters. Made once per test
// program (mkdtemp under TMPDIR when that is short, else under /tmp) and removed when it ends.
std::string ShortTmpRoot();

}  // namespace brindle::test
