/*
 * Points descriptor 2 at a file named after the process id, then restores it in Take and returns
 * what was written there. HostPath turns Linux paths into the form Wine opens.
 */
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "support/CamSimProcess.h"
#include "support/Corpus.h"

namespace brindle::test {

std::string HostPath(const std::string& unixPath) {
  // "/tmp/a" becomes "Z:\tmp\a"; an empty path or one without a leading slash comes back
  // unchanged.
  if (unixPath.empty() || unixPath[0] != '/') return unixPath;
  std::string w = "Z:" + unixPath;
  for (char& c : w)
    if (c == '/') c = '\\';
  return w;
}

StderrCapture::StderrCapture() {
  std::fflush(stderr);
  m_file = HostPath(TestTmpRoot()) + "\\stderr-" + std::to_string(_getpid()) + ".txt";
  const int fd = _open(m_file.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (fd < 0) return;
  m_saved = _dup(2);
  _dup2(fd, 2);
  _close(fd);
}

StderrCapture::~StderrCapture() { Take(); }

std::string StderrCapture::Take() {
  // Once m_done is set, the destructor's call leaves descriptor 2 alone.
  if (m_done || m_saved < 0) return std::string();
  m_done = true;
  std::fflush(stderr);
  _dup2(m_saved, 2);
  _close(m_saved);
  std::ifstream in(m_file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(m_file.c_str());
  return text;
}

}  // namespace brindle::test
