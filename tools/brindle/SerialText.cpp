/*
 * Converts between raw serial bytes and C-escaped text, and owns one serial session for commands
 * that talk to a port directly. Unescape decodes typed text and Escape makes received bytes
 * readable; without lineEnds, Unescape turns Escape's output back into the same bytes. SerialPort
 * resolves and opens its port in the constructor, passes library results through Check or throws a
 * Failure, and closes the handle when destroyed.
 */
#include "SerialText.h"

#include <chrono>
#include <cstdio>

#include "Output.h"
#include "Status.h"

namespace brindle::cli {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

using Clock = std::chrono::steady_clock;

uint32_t MsUntil(Clock::time_point t) {
  // The cast drops fractions, so less than a millisecond left counts as none, and a passed
  // deadline gives 0 instead of a huge unsigned wait.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
  return ms > 0 ? static_cast<uint32_t>(ms) : 0;
}

}  // namespace

bool Unescape(const std::string& text, std::string& bytes, std::string& why) {
  // text and bytes must be separate strings, since bytes is emptied before text is read. After a
  // failure, bytes holds what was decoded up to the bad escape.
  bytes.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      bytes.push_back(text[i]);
      continue;
    }
    if (++i == text.size()) {
      why = "a backslash ends the text (write \\\\ for one)";
      return false;
    }
    const char c = text[i];
    switch (c) {
      case 'r': bytes.push_back('\r'); break;
      case 'n': bytes.push_back('\n'); break;
      case 't': bytes.push_back('\t'); break;
      case 'a': bytes.push_back('\a'); break;
      case 'b': bytes.push_back('\b'); break;
      case 'e': bytes.push_back('\x1b'); break;
      case 'f': bytes.push_back('\f'); break;
      case 'v': bytes.push_back('\v'); break;
      case '\\': case '"': case '\'': bytes.push_back(c); break;
      case 'x': {
        // Takes two digits at most, so \x414 is the byte 0x41 followed by the character 4.
        int value = 0, digits = 0;
        while (digits < 2 && i + 1 < text.size() && HexDigit(text[i + 1]) >= 0) value = value * 16 + HexDigit(text[++i]), ++digits;
        if (digits == 0) {
          why = "\\x needs one or two hex digits";
          return false;
        }
        bytes.push_back(static_cast<char>(value));
        break;
      }
      default:
        if (c >= '0' && c <= '7') {
          // Up to three octal digits: \101 is 1 * 64 + 0 * 8 + 1 = 65. Three digits can exceed a
          // byte, so \400 = 256 is refused.
          int value = c - '0', digits = 1;
          while (digits < 3 && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '7')
            value = value * 8 + (text[++i] - '0'), ++digits;
          if (value > 0xFF) {
            why = "octal escape above \\377";
            return false;
          }
          bytes.push_back(static_cast<char>(value));
          break;
        }
        why = std::string("unknown escape \\") + c;
        return false;
    }
  }
  return true;
}

std::string Escape(const std::string& bytes, bool lineEnds) {
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (lineEnds && (c == '\r' || c == '\n')) {
      if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
      out.push_back('\n');
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      char hex[8];
      // Two digits even for small values, so that a hex digit following as plain text is not read
      // as part of the escape.
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

SerialPort::SerialPort(const Options& options) {
  if (options.port.empty()) throw Failure(kExitUsage, "name the port with -p PORT (brindle ports lists them)");
  m_strPort = ResolvePort(options.port);
  // firstRate is a rate bit of the interface, not a number of baud; 0 means that none was given.
  m_nBaud = options.firstRate != 0 ? options.firstRate : static_cast<uint32_t>(CAML_BAUDRATE_9600);
  const uint32_t status = Brindle_SerialOpen(m_strPort.c_str(), m_nBaud, &m_hSerial);
  if (status == CAML_STATUS_PORT_IN_USE)
    throw Failure(kExitPortInUse, "port " + m_strPort + " is in use by another program", status, LastErrorText());
  Check(status, "opening " + m_strPort + " at " + BaudRateText(m_nBaud) + " baud");
}

SerialPort::~SerialPort() {
  if (m_hSerial != nullptr) Brindle_SerialClose(m_hSerial);
}

void SerialPort::Write(const std::string& bytes) {
  if (bytes.empty()) return;
  Check(Brindle_SerialWrite(m_hSerial, bytes.data(), static_cast<uint32_t>(bytes.size()), 0),
        "writing " + std::to_string(bytes.size()) + " bytes to " + m_strPort);
}

std::string SerialPort::ReadSome(uint32_t timeoutMs) {
  char buffer[4096];
  uint32_t n = 0;
  Check(Brindle_SerialRead(m_hSerial, buffer, sizeof buffer, timeoutMs, &n), "reading from " + m_strPort);
  return std::string(buffer, n);
}

std::string SerialPort::ReadAnswer(const std::string& expected, uint32_t timeoutMs, uint32_t quietMs, bool& found) {
  found = false;
  std::string answer;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  char buffer[4096];
  for (;;) {
    uint32_t n = 0;
    // Recomputed for each read, so that several reads together keep to the one deadline.
    const uint32_t left = MsUntil(deadline);
    if (!expected.empty()) {
      // The answer may reach the expected text only after bytes before it, and may contain it at
      // the join of two reads: read up to it, then look at the whole answer.
      Check(Brindle_SerialReadUntil(m_hSerial, buffer, sizeof buffer, expected.data(),
                                    static_cast<uint32_t>(expected.size()), left, &n),
            "reading from " + m_strPort);
      answer.append(buffer, n);
      if (answer.find(expected) != std::string::npos) {
        found = true;
        return answer;
      }
    } else {
      // Before the first byte the whole remaining time may pass; after it, quietMs of silence ends
      // the answer. With 1000 and 200, bytes at 300 ms and then none let this return at about 500
      // ms.
      const uint32_t wait = answer.empty() ? left : std::min(left, quietMs);
      Check(Brindle_SerialRead(m_hSerial, buffer, sizeof buffer, wait, &n), "reading from " + m_strPort);
      answer.append(buffer, n);
      if (n == 0 && !answer.empty()) return answer;  // quiet after the answer
    }
    // Tested after reading, so a time-out of 0 still makes one read. What came so far is returned
    // with found left false.
    if (MsUntil(deadline) == 0) return answer;
  }
}

}  // namespace brindle::cli
