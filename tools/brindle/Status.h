// Status values by name, the library's last-error text, and the tool's exit codes.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace brindle::cli {

// Documented in the README and in `brindle --help`.
enum ExitCode : int {
  kExitOk = 0,
  kExitFailed = 1,       // a library call or the camera refused (an unknown feature, a value out of its
                         // range included; the status is on stderr), or a file could not be used
  kExitUsage = 2,        // the command line is wrong
  kExitNoCamera = 3,     // no camera matched: none found, several and none chosen, or an unknown port
  kExitLinkLost = 4,     // the link to the camera was lost (any command)
  kExitCameraError = 5,  // upgrade: the camera reported an error number
  kExitPortInUse = 6,    // the port is held by another program
  kExitNoAnswer = 7,     // send: the expected answer did not come
  kExitDiffers = 8,      // the camera (or station) differs from the file: diff, load --dry-run, check
  kExitInterrupted = 130,
};

// The serial time-out the library accepts, in ms (it refuses anything else).
constexpr int64_t kMinSerialTimeoutMs = 1;
constexpr int64_t kMaxSerialTimeoutMs = 60000;

// The constant's name ("CAML_STATUS_PORT_IN_USE"), "" for a value that has none.
const char* StatusName(uint32_t status);

// The one form of a status in every message, the library's: "CAML_STATUS_PORT_IN_USE (0x80000014)",
// "error number 3 from the camera (0x00000003)", "LOG_RESULT_RUNNING (0xFFFFFFFD)".
std::string DescribeStatus(uint32_t status);

// The library's text for the last failure on this thread; "" when it has none.
std::string LastErrorText();

// A camera error number as the upgrade status reports it (1..65535).
inline bool IsCameraError(uint32_t status) { return status >= 1 && status <= 0xFFFF; }

// What a command throws to end the run: the message goes to stderr (or into the JSON document),
// the code is the exit status. A failure of a library call carries its status and last-error text.
class Failure : public std::runtime_error {
 public:
  Failure(int exitCode, const std::string& message) : std::runtime_error(message), m_nExitCode(exitCode) {}
  Failure(int exitCode, const std::string& message, uint32_t status, std::string lastError)
      : std::runtime_error(message),
        m_nExitCode(exitCode),
        m_bHasStatus(true),
        m_nStatus(status),
        m_strLastError(std::move(lastError)) {}
  int ExitCode() const { return m_nExitCode; }
  bool HasStatus() const { return m_bHasStatus; }
  uint32_t Status() const { return m_nStatus; }
  const std::string& LastError() const { return m_strLastError; }
  // The command has printed its own JSON document for this failure already.
  bool Reported() const { return m_bReported; }
  Failure& SetReported(bool reported) {
    m_bReported = reported;
    return *this;
  }

 private:
  int m_nExitCode;
  bool m_bHasStatus = false;
  uint32_t m_nStatus = 0;
  std::string m_strLastError;
  bool m_bReported = false;
};

// A failure as the run's outcome: "brindle: <message>" on stderr and, with json, the failure's
// JSON document on stdout (unless the command printed its own).
void ReportFailure(bool json, int exitCode, const std::string& message, const Failure* failure);

// The last-error text without the call and the status it starts with; "" when it says no more.
std::string LastErrorReason(uint32_t status, const std::string& lastError);

// "<what>: <status>: <last-error text>" (the last part when the library has one).
std::string FailureText(const std::string& what, uint32_t status, const std::string& lastError);

// Throws a Failure (kExitFailed, or exitCode) unless status is CAML_STATUS_OK. The last-error text
// is taken at once, before any other library call can replace it.
void Check(uint32_t status, const std::string& what, int exitCode = kExitFailed);

}  // namespace brindle::cli
