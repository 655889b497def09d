// The audit file: one line for every change the tool makes to a camera (a write, a command, a
// load, an upgrade), so that a station's history can be told later. A host of its own (the studio)
// uses it the same way. The file is "brindle-audit.log" in the folder of the library's log files,
// whether or not the run writes a log; a line is tab-separated:
//   <UTC time>  <user>  <serial number>  <what>  <old> -> <new>
//   2026-12-26T10:31:05Z	alice	SN-4	set Width	1024 -> 640
#pragma once

#include <string>

#include "Session.h"

namespace brindle::cli {

class AuditLog {
 public:
  // Lines go to <folder>/brindle-audit.log; the folder is made when missing.
  explicit AuditLog(std::string folder);
  // The folder of the run's log files: --log-path, else the library's default log folder.
  static AuditLog ForRun(const Options& options);

  // Appends one line (camera texts made printable, tabs and line breaks included). False, with
  // *why, when it could not be written; the change it records has happened all the same.
  bool Record(const std::string& serial, const std::string& what, const std::string& before,
              const std::string& after, std::string* why = nullptr) const;
  // Record, with a warning on stderr when the line could not be written.
  void RecordOrWarn(const std::string& serial, const std::string& what, const std::string& before,
                    const std::string& after) const;

  const std::string& File() const { return m_strFile; }

 private:
  std::string m_strFolder;
  std::string m_strFile;
};

}  // namespace brindle::cli
