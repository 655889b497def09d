/*
 * Points descriptor 2 at a file named after the process id, then restores it in Take and returns
 * what was written there.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "support/CamSimProcess.h"
#include "support/Corpus.h"

namespace brindle::test {

std::string HostPath(const std::string& unixPath) { return unixPath; }

StderrCapture::StderrCapture() {
  std::fflush(stderr);
  m_file = TestTmpRoot() + "/stderr-" + std::to_string(getpid()) + ".txt";
  const int fd = open(m_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return;
  m_saved = dup(2);
  dup2(fd, 2);
  close(fd);
}

StderrCapture::~StderrCapture() { Take(); }

std::string StderrCapture::Take() {
  // Once m_done is set, the destructor's call leaves descriptor 2 alone.
  if (m_done || m_saved < 0) return std::string();
  m_done = true;
  // Buffered text must reach the file before descriptor 2 is switched back.
  std::fflush(stderr);
  dup2(m_saved, 2);
  close(m_saved);
  std::ifstream in(m_file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(m_file.c_str());
  return text;
}

}  // namespace brindle::test
