/*
 * Appends tab-separated lines to an audit file in a given folder. Record cleans the fields, adds
 * time and user, and opens and closes the file for each line, so no handle is kept between calls.
 * RecordOrWarn turns a failed Record into a warning on stderr, so the caller carries on.
 */
#include "Audit.h"

#include <ctime>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "Output.h"
#include "System.h"

namespace brindle::cli {

namespace {

constexpr const char* kAuditFileName = "brindle-audit.log";
// Where the library's handle start puts its log files unless the host names a folder.
constexpr const char* kDefaultLogFolder = "RoDAVOdi";

// One field: printable, and no tab of its own.
std::string Field(const std::string& text) {
  std::string out = Printable(text);
  for (char& c : out)
    if (c == '\t') c = ' ';
  // The dash keeps an empty field visible as a column.
  return out.empty() ? "-" : out;
}

std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  const std::tm* utc = std::gmtime(&now);
  if (utc != nullptr) parts = *utc;
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

}  // namespace

// The file path is built from m_strFolder because the parameter has been moved from by then;
// m_strFolder must therefore stay declared before m_strFile.
AuditLog::AuditLog(std::string folder)
    : m_strFolder(std::move(folder)), m_strFile((std::filesystem::path(m_strFolder) / kAuditFileName).string()) {}

AuditLog AuditLog::ForRun(const Options& options) {
  return AuditLog(options.logPath.empty() ? kDefaultLogFolder : options.logPath);
}

bool AuditLog::Record(const std::string& serial, const std::string& what, const std::string& before,
                      const std::string& after, std::string* why) const {
  std::error_code error;
  // The error is not looked at: if the folder is missing, opening the file fails and supplies the
  // reason.
  std::filesystem::create_directories(m_strFolder, error);
  std::string reason;
  std::FILE* file = OpenRegularFile(m_strFile, "ab", &reason);
  if (file == nullptr) {
    if (why != nullptr) *why = m_strFile + ": " + reason;
    return false;
  }
  const std::string line = UtcNow() + "\t" + Field(UserName()) + "\t" + Field(serial) + "\t" + Field(what) + "\t" +
                           Field(before) + " -> " + Field(after) + "\n";
  const bool written = std::fwrite(line.data(), 1, line.size(), file) == line.size();
  // Buffered data may reach the disk only at fclose, so its result counts as much as that of
  // fwrite.
  const bool closed = std::fclose(file) == 0;
  if ((!written || !closed) && why != nullptr) *why = m_strFile + ": cannot be written";
  return written && closed;
}

void AuditLog::RecordOrWarn(const std::string& serial, const std::string& what, const std::string& before,
                            const std::string& after) const {
  std::string why;
  if (!Record(serial, what, before, after, &why))
    std::fprintf(stderr, "brindle: warning: no audit line for %s: %s\n", Printable(what).c_str(), why.c_str());
}

}  // namespace brindle::cli
