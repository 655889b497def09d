// Status values by name, and the tool's exit codes.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace brindle::cli {

// Documented in the README and in `brindle --help`.
enum ExitCode : int {
  kExitOk = 0,
  kExitFailed = 1,       // a library call failed (its status is on stderr), or a file could not be used
  kExitUsage = 2,        // the command line is wrong
  kExitNoCamera = 3,     // no camera matched: none found, or several and none chosen
  kExitLinkLost = 4,     // watch: the heartbeat lost the camera
  kExitCameraError = 5,  // upgrade: the camera reported an error number
  kExitInterrupted = 130,
};

// The constant's name ("CAML_STATUS_PORT_IN_USE"), "" for a value that has none.
const char* StatusName(uint32_t status);

// "CAML_STATUS_PORT_IN_USE (0x80000014)", "camera error 3 (0x00000003)", "LOG_RESULT_RUNNING (-3)".
std::string DescribeStatus(uint32_t status);

// A camera error number as the upgrade status reports it (1..65535).
inline bool IsCameraError(uint32_t status) { return status >= 1 && status <= 0xFFFF; }

// What a command throws to end the run: the message goes to stderr, the code is the exit status.
class Failure : public std::runtime_error {
 public:
  Failure(int exitCode, const std::string& message) : std::runtime_error(message), m_nExitCode(exitCode) {}
  int ExitCode() const { return m_nExitCode; }

 private:
  int m_nExitCode;
};

// Throws kExitFailed with "<what>: <status>" unless status is CAML_STATUS_OK.
void Check(uint32_t status, const std::string& what);

}  // namespace brindle::cli
