// The virtual camera's ASCII mode (--ascii): instead of GenCP it speaks a small line-based command
// set of the kind many Camera Link cameras use, over the same device model. A line ends with CR,
// LF or CR LF; each answer is one line of text ended by CR LF, then the prompt "> ". Errors start
// with "ERR ". Commands (case-insensitive):
//   help               the command list, one line
//   id                 "<manufacturer> <model> <serial> <version>"
//   echo TEXT          TEXT, byte for byte (control bytes included)
//   gain [N]           the gain register, read or set (0..1023)
//   r ADDR             a 32-bit big-endian register, as 0x%08X
//   w ADDR VALUE       writes one; "OK" (the current-rate register switches the line as baud does)
//   baud [RATE]        the line rate; a new one is answered "OK" at the old rate, then the line
//                      switches
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "DeviceModel.h"

namespace brindle::camsim {

struct Output;

class AsciiCommands {
 public:
  explicit AsciiCommands(DeviceModel& model) : m_model(model) {}
  static constexpr const char* kPrompt = "> ";
  static constexpr size_t kMaxLine = 256;

  // Bytes from the host; appends one answer per complete line. Returns the number of lines heard.
  unsigned OnInput(const uint8_t* data, size_t size, uint32_t delayMs, std::vector<Output>& out);
  void Forget() {
    m_line.clear();
    m_afterCr = false;
    m_overlong = false;
  }

 private:
  // The reply to one command line, without line end or prompt; baudAfter set for a rate change.
  std::string Execute(const std::string& line, uint32_t& baudAfter);
  std::string Register(const std::vector<std::string>& words, uint32_t& baudAfter);
  std::string Baud(const std::vector<std::string>& words, uint32_t& baudAfter);
  std::string Gain(const std::vector<std::string>& words);

  DeviceModel& m_model;
  std::string m_line;
  bool m_afterCr = false;   // an LF right after a CR ends no further line
  bool m_overlong = false;  // the line passed kMaxLine; the rest is dropped until its end
};

}  // namespace brindle::camsim
