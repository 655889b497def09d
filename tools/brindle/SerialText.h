// What the raw serial commands (send, terminal) share: C escapes in both directions, and opening a
// session on the port the command line names.
#pragma once

#include <cstdint>
#include <string>

#include "BrindleExt.h"
#include "Session.h"

namespace brindle::cli {

// send: the expected text never came within the time-out.
constexpr int kExitNotExpected = 7;

// The bytes a text with C escapes stands for: \r \n \t \\ \" \' \0 \a \b \e \f \v, \xH or \xHH,
// octal \N to \NNN. False with why set for a stray backslash or an unknown escape.
bool Unescape(const std::string& text, std::string& bytes, std::string& why);

// Bytes as text a terminal shows safely: printable ASCII as it is, the rest as escapes (\r, \n, \t,
// \\, \xHH). lineEnds: CR LF, CR and LF end lines ('\n') instead of being shown.
std::string Escape(const std::string& bytes, bool lineEnds = false);

// A raw serial session on the port of the command line (-p, named as `brindle ports` lists it or
// by another name of it) at --baud (9600 when not given); closed on destruction.
class SerialPort {
 public:
  explicit SerialPort(const Options& options);
  ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  BRINDLE_SERIAL Handle() const { return m_hSerial; }
  const std::string& Name() const { return m_strPort; }
  uint32_t Baud() const { return m_nBaud; }
  void Write(const std::string& bytes);
  // What arrives within timeoutMs, up to the first pause once bytes came; "" on silence.
  std::string ReadSome(uint32_t timeoutMs);
  // Until expected arrived (found), or timeoutMs passed; everything read is in the result. Without
  // expected text: until the line has been quiet for quietMs after the first bytes, or the time-out.
  std::string ReadAnswer(const std::string& expected, uint32_t timeoutMs, uint32_t quietMs, bool& found);

 private:
  std::string m_strPort;
  uint32_t m_nBaud = 0;
  BRINDLE_SERIAL m_hSerial = nullptr;
};

}  // namespace brindle::cli
