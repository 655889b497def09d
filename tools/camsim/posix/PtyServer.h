// Serves the device model on a pseudo terminal: the host opens the slave side as a serial port.
#pragma once

#include <signal.h>

#include <atomic>
#include <cstdint>
#include <chrono>
#include <string>
#include <vector>

#include "DeviceModel.h"
#include "Options.h"
#include "Responder.h"

namespace brindle::camsim {

// Set by signal handlers, read by the server loop.
struct Controls {
  volatile sig_atomic_t stop = 0;
  volatile sig_atomic_t unplug = 0;
  volatile sig_atomic_t replug = 0;
  volatile sig_atomic_t armFaults = 0;
};

class PtyServer {
 public:
  PtyServer(const Options& options, Controls& controls);
  ~PtyServer();
  PtyServer(const PtyServer&) = delete;
  PtyServer& operator=(const PtyServer&) = delete;

  // Creates the pty (raw, at the initial baud) and the link. False with a message on failure.
  bool Open(std::string& error);
  const std::string& DevicePath() const { return m_path; }
  // Announces the device path (stdout, and the ready file when asked for).
  void AnnounceReady();
  // Serves until stopped; returns the exit code.
  int Run();

 private:
  using Clock = std::chrono::steady_clock;
  void Log(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  bool HandleControls();
  void PollControlFiles();
  // Waits until `until`, or less when a control signal arrives. False when stopped or unplugged.
  bool WaitUntil(Clock::time_point until);
  void Send(const Output& out);
  void WriteAll(const uint8_t* data, size_t size);
  void WriteCount();
  bool HostBaudMatches();
  Clock::duration ByteTime() const;

  Options m_options;
  Controls& m_controls;
  DeviceModel m_model;
  Responder m_responder;
  int m_master = -1;
  std::string m_path;
  bool m_linked = false;
  uint32_t m_lineBaud;  // baud bit the line runs at (changes after the acknowledge of a change)
  Clock::time_point m_start;
  Clock::time_point m_lineFree;   // when the output line is idle again
  Clock::time_point m_inputClock;  // when the input bytes read so far would have arrived
  bool m_stopTimerArmed;
  bool m_hostAbsent = true;
  pid_t m_parent = 0;
  Clock::time_point m_nextFilePoll;
  std::vector<std::string> m_pendingRemovals;
  uint64_t m_countWritten = UINT64_MAX;
};

}  // namespace brindle::camsim
