/*
 * Runs one virtual camera at a time for a test, leaving the operating system's part to a
 * CamSimProcess. Start makes the scratch directory before the launch, because the arguments may
 * name a file in it. Unplug, Replug, ArmFaults and Running report false until a Start has created
 * the process.
 */
#include "support/CamSim.h"

#include <cstdio>
#include <cstdlib>

#include "support/CamSimProcess.h"

namespace brindle::test {

std::string ParseReadyLine(const std::string& line) {
  const std::string tag = "READY ";
  if (line.compare(0, tag.size(), tag) != 0) return {};
  std::string path = line.substr(tag.size());
  while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
  return path;
}

std::string TestTmpRoot() {
  const char* tmp = std::getenv("BRINDLE_TEST_TMP");
  if (tmp && *tmp) return tmp;
  return std::string(BRINDLE_BINARY_DIR) + "/test-tmp";
}

CamSim::CamSim() = default;

CamSim::~CamSim() { Stop(); }

bool CamSim::Start(const std::vector<std::string>& options, unsigned readyTimeoutMs) {
  Stop();
  m_error.clear();
  m_process.reset(CamSimProcess::Create());
  if (!m_process->MakeDir(m_dir, m_cameraDir, m_error)) return false;
  std::vector<std::string> args = options;
  // The camera writes this file by its own name for the directory; CommandsHeard opens it through
  // m_dir.
  if (m_count) args.insert(args.end(), {"--count-file", m_cameraDir + "/count"});
  if (!m_process->Launch(args, readyTimeoutMs, m_devicePath, m_port, m_error)) {
    // A launch can fail after the process has started, for instance on time-out.
    m_process->Stop();
    return false;
  }
  return true;
}

bool CamSim::Unplug() { return m_process && m_process->Unplug(); }
bool CamSim::Replug() { return m_process && m_process->Replug(); }
bool CamSim::ArmFaults() { return m_process && m_process->ArmFaults(); }

CamSim::Heard CamSim::CommandsHeard() const {
  Heard h;
  if (FILE* f = std::fopen((m_dir + "/count").c_str(), "r")) {
    h.ok = std::fscanf(f, "commands %llu resends %llu", &h.commands, &h.resends) == 2;
    std::fclose(f);
  }
  return h;
}

void CamSim::Stop() {
  if (m_process) m_process->Stop();
}

bool CamSim::Running() const { return m_process && m_process->Running(); }

}  // namespace brindle::test
