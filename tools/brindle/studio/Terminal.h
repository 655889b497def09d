// A raw serial session from the page: bytes typed there go to the port as they are, what the port
// sends comes back as events. For cameras with an ASCII command set, and for a look at the line.
#pragma once

#include <atomic>
#include <nlohmann/json.hpp>
#include <string>

#include "BrindleExt.h"
#include "Events.h"
#include "TaskThread.h"

namespace brindle::studio {

using nlohmann::json;

class TerminalSession {
 public:
  TerminalSession(int id, std::string port, Hub& hub);
  ~TerminalSession();
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  int Id() const { return m_id; }
  const std::string& Port() const { return m_port; }
  void Post(std::function<void()> task) { m_thread.Post(std::move(task)); }

  // On the session's thread (posted tasks).
  json Open(uint32_t baudBit);
  json Send(const std::string& bytes);

 private:
  Clock::time_point Between();

  const int m_id;
  const std::string m_port;
  Hub& m_hub;
  BRINDLE_SERIAL m_serial = nullptr;
  uint32_t m_baud = 0;
  TaskThread m_thread;  // last: stopped before the members above go
};

// "\r", "\n", "\t", "\\", "\xHH" in what the user typed, as the bytes they stand for.
std::string Unescape(const std::string& typed);
// Bytes as the page shows them: line ends as new lines, other non-printing bytes as "\xHH".
std::string ShownBytes(const std::string& bytes);

}  // namespace brindle::studio
