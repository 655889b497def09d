/*
 * Opens, writes and reads one serial port on the session's own thread. Open and Send run as posted
 * tasks, and the thread calls Between after each of them. Between reads for one slice, publishes
 * what came and asks to run again at once, so reading goes on until the port fails. A null
 * m_serial means closed, and both Send and Between check it first.
 */
#include "Terminal.h"

#include <cstdio>

#include "Output.h"
#include "Status.h"

namespace brindle::studio {

namespace {

// A read waits this long for the first byte: typed text waits at most this for its turn.
constexpr uint32_t kReadSliceMs = 40;

// Keeps what follows the first "): ", so "read (5): denied" becomes "denied"; text without that
// mark stays whole.
std::string Reason() {
  std::string text = cli::LastErrorText();
  const size_t cut = text.find("): ");
  if (cut != std::string::npos) text.erase(0, cut + 3);
  return text;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string Unescape(const std::string& typed) {
  std::string bytes;
  for (size_t i = 0; i < typed.size(); ++i) {
    // A lone backslash at the very end has nothing to escape and is kept as typed.
    if (typed[i] != '\\' || i + 1 == typed.size()) {
      bytes.push_back(typed[i]);
      continue;
    }
    const char c = typed[++i];
    if (c == 'r') bytes.push_back('\r');
    else if (c == 'n') bytes.push_back('\n');
    else if (c == 't') bytes.push_back('\t');
    else if (c == '\\') bytes.push_back('\\');
    else if (c == 'x' && i + 2 < typed.size() && HexDigit(typed[i + 1]) >= 0 && HexDigit(typed[i + 2]) >= 0) {
      // For \x41 this gives 4 * 16 + 1 = 65, the letter A; the index then skips both digits.
      bytes.push_back(static_cast<char>(HexDigit(typed[i + 1]) * 16 + HexDigit(typed[i + 2])));
      i += 2;
    } else {
      // An unknown escape, or \x without two hex digits, stays as typed.
      bytes.push_back('\\');
      bytes.push_back(c);
    }
  }
  return bytes;
}

std::string ShownBytes(const std::string& bytes) {
  std::string shown;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c == '\r') {
      // In CR LF the CR is dropped and the LF adds the new line, so the pair shows as one.
      if (i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
      shown.push_back('\n');
    } else if (c == '\n' || c == '\t' || (c >= 0x20 && c < 0x7F)) {
      shown.push_back(static_cast<char>(c));
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      shown += hex;
    }
  }
  return shown;
}

TerminalSession::TerminalSession(int id, std::string port, Hub& hub)
    : m_id(id), m_port(std::move(port)), m_hub(hub), m_thread([this] { return Between(); }) {
  // Until a posted Open succeeds, Between finds no port and the thread sleeps.
  m_thread.Start();
}

TerminalSession::~TerminalSession() {
  // The thread is stopped first, so Between is not reading from the handle while it is closed.
  m_thread.Stop();
  if (m_serial != nullptr) Brindle_SerialClose(m_serial);
}

json TerminalSession::Open(uint32_t baudBit) {
  const uint32_t status = Brindle_SerialOpen(m_port.c_str(), baudBit, &m_serial);
  if (status != CAML_STATUS_OK) {
    m_serial = nullptr;
    return {{"ok", false}, {"status", cli::DescribeStatus(status)}, {"error", Reason()}};
  }
  m_baud = baudBit;
  return {{"ok", true}, {"terminal", m_id}, {"port", cli::Printable(m_port)}};
}

json TerminalSession::Send(const std::string& bytes) {
  if (m_serial == nullptr) return {{"ok", false}, {"error", "the port is not open"}};
  const uint32_t status = Brindle_SerialWrite(m_serial, bytes.data(), static_cast<uint32_t>(bytes.size()), 0);
  if (status != CAML_STATUS_OK) return {{"ok", false}, {"status", cli::DescribeStatus(status)}, {"error", Reason()}};
  m_hub.Publish("terminal", {{"terminal", m_id}, {"sent", ShownBytes(bytes)}});
  return {{"ok", true}, {"bytes", bytes.size()}};
}

Clock::time_point TerminalSession::Between() {
  if (m_serial == nullptr) return Clock::time_point::max();
  char buffer[4096];
  uint32_t got = 0;
  const uint32_t status = Brindle_SerialRead(m_serial, buffer, sizeof buffer, kReadSliceMs, &got);
  if (status != CAML_STATUS_OK) {
    m_hub.Publish("terminal", {{"terminal", m_id}, {"error", Reason()}});
    Brindle_SerialClose(m_serial);
    m_serial = nullptr;
    return Clock::time_point::max();
  }
  if (got > 0) m_hub.Publish("terminal", {{"terminal", m_id}, {"data", ShownBytes(std::string(buffer, got))}});
  // This time has already come, so Run returns here without sleeping, after a waiting task if
  // there is one.
  return Clock::now();
}

}  // namespace brindle::studio
