// Real cameras' description files for tests: the folder named by BRINDLE_XML_CORPUS (test data
// kept outside the repository; scripts/test sets it when the folder is there).
#pragma once

#include <string>
#include <vector>

namespace brindle::test {

struct CorpusFile {
  std::string name;      // file name, for messages
  std::string path;      // as this OS opens it
  std::string unixPath;  // as the virtual camera (a Linux program) opens it
};

// The *.xml files of the corpus, sorted by name. Empty with *why set when the variable is unset or
// the folder holds none.
std::vector<CorpusFile> CorpusFiles(std::string* why);

// A path of the Linux host as this OS opens it (Windows under Wine: the Z: drive).
std::string HostPath(const std::string& unixPath);

// Collects what this process writes to its standard error while it lives.
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  // Ends the capture (once) and returns what was written.
  std::string Take();

 private:
  int m_saved = -1;
  std::string m_file;
  bool m_done = false;
};

}  // namespace brindle::test
