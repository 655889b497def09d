/*
 * Turns a stream of bytes into text commands for the device model and queues one answer per line.
 * OnInput gathers bytes in m_line, which lasts across calls, so a command may arrive in pieces. At
 * a line end Execute splits the line and picks a handler. Handlers reach registers through ReadU32
 * and WriteU32 and turn a failing status into an error reply. A rate change travels back through
 * baudAfter into the same Output as its answer.
 */
#include "AsciiCommands.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "CamSimMap.h"
#include "GenICam/GenCP/Codec.h"
#include "GenICam/GenCP/Registers.h"
#include "Responder.h"

namespace brindle::camsim {

namespace {

// Runs of spaces count as one separator and a blank line gives no words. A tab is not a separator
// and stays inside its word.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool Number(const std::string& text, uint64_t max, uint64_t& out) {
  // strtoull accepts a minus sign and wraps the value round, so "-1" would pass as a huge number.
  if (text.empty() || text[0] == '-') return false;
  errno = 0;
  char* end = nullptr;
  // Base 0 reads the prefix: "10" is 10, "0x10" is 16 and "010" is 8. The end pointer then exposes
  // leftovers, as in "12x", and errno exposes overflow, which is why it is cleared first.
  const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (errno || *end || v > max) return false;
  out = v;
  return true;
}

std::string Hex32(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", v);
  return text;
}

std::string Refused(uint16_t status) { return std::string("ERR refused: ") + gencp::StatusName(status); }

uint16_t ReadU32(DeviceModel& model, uint64_t address, uint32_t& value) {
  uint8_t b[4] = {};
  const uint16_t status = model.Read(address, 4, b);
  // The first byte is the highest: 00 00 01 2C gives 300. The caller must look at the status
  // before using the value.
  value = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
  return status;
}

uint16_t WriteU32(DeviceModel& model, uint64_t address, uint32_t value) {
  const uint8_t b[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                        static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  return model.Write(address, b, 4);
}

constexpr const char* kHelp = "commands: help, id, echo TEXT, gain [N], r ADDR, w ADDR VALUE, baud [RATE]";

}  // namespace

unsigned AsciiCommands::OnInput(const uint8_t* data, size_t size, uint32_t delayMs, std::vector<Output>& out) {
  unsigned lines = 0;
  for (size_t i = 0; i < size; ++i) {
    const uint8_t c = data[i];
    // The flag outlives the call, so a CR and its LF may arrive in separate pieces and still end
    // one line.
    if (c == '\n' && m_afterCr) {
      m_afterCr = false;
      continue;
    }
    m_afterCr = c == '\r';
    if (c != '\r' && c != '\n') {
      // Byte 256 still fits; byte 257 marks the line as too long.
      if (m_line.size() < kMaxLine) m_line.push_back(static_cast<char>(c));
      else m_overlong = true;
      continue;
    }
    ++lines;
    uint32_t baudAfter = 0;
    std::string reply;
    // The flag is tested first, so the stored beginning of a long line is not run as a command.
    // Execute reads the first word unchecked, so a blank line must not reach it.
    if (m_overlong) reply = "ERR line longer than " + std::to_string(kMaxLine) + " bytes";
    else if (Words(m_line).empty()) reply.clear();
    else reply = Execute(m_line, baudAfter);
    m_line.clear();
    m_overlong = false;
    std::string text = reply.empty() ? std::string() : reply + "\r\n";
    // A blank line, or echo without text, is answered by the prompt alone.
    text += kPrompt;
    out.push_back(Output{delayMs, std::vector<uint8_t>(text.begin(), text.end()), baudAfter});
  }
  return lines;
}

std::string AsciiCommands::Execute(const std::string& line, uint32_t& baudAfter) {
  const std::vector<std::string> words = Words(line);
  const std::string command = Lower(words[0]);
  if (command == "help") return kHelp;
  if (command == "id") {
    const DeviceConfig& c = m_model.Config();
    return c.manufacturer + " " + c.model + " " + c.serial + " " + c.version;
  }
  if (command == "echo") {
    // Works on the raw line to keep the spacing: one space after the command is dropped, so "echo
    // a b" with two spaces answers " a b".
    const size_t at = line.find_first_not_of(' ');
    const size_t text = line.find(' ', at);
    return text == std::string::npos ? std::string() : line.substr(text + 1);
  }
  if (command == "gain") return Gain(words);
  if (command == "r" || command == "w") return Register(words, baudAfter);
  if (command == "baud") return Baud(words, baudAfter);
  return "ERR unknown command " + words[0] + " (try help)";
}

std::string AsciiCommands::Gain(const std::vector<std::string>& words) {
  if (words.size() > 2) return "ERR usage: gain [N]";
  uint32_t value = 0;
  if (words.size() == 1) {
    const uint16_t status = ReadU32(m_model, map::kGainRegister, value);
    return status == gencp::GENCP_SUCCESS ? std::to_string(value) : Refused(status);
  }
  uint64_t n = 0;
  if (!Number(words[1], 1023, n)) return "ERR gain must be 0..1023";
  // The model can still refuse a value that passed the range check, so its status decides the
  // answer.
  const uint16_t status = WriteU32(m_model, map::kGainRegister, static_cast<uint32_t>(n));
  return status == gencp::GENCP_SUCCESS ? "OK" : Refused(status);
}

std::string AsciiCommands::Register(const std::vector<std::string>& words, uint32_t& baudAfter) {
  const bool write = Lower(words[0]) == "w";
  uint64_t address = 0, value = 0;
  // The word count includes the command itself. The address may use 64 bits, the value 32.
  if (words.size() != (write ? 3u : 2u) || !Number(words[1], UINT64_MAX, address) ||
      (write && !Number(words[2], 0xFFFFFFFFu, value)))
    return write ? "ERR usage: w ADDR VALUE" : "ERR usage: r ADDR";
  if (write) {
    const uint16_t status = WriteU32(m_model, address, static_cast<uint32_t>(value));
    baudAfter = m_model.TakeBaudChange();  // a write of the current-rate register switches the line, as baud does
    return status == gencp::GENCP_SUCCESS ? "OK" : Refused(status);
  }
  uint32_t v = 0;
  const uint16_t status = ReadU32(m_model, address, v);
  return status == gencp::GENCP_SUCCESS ? Hex32(v) : Refused(status);
}

std::string AsciiCommands::Baud(const std::vector<std::string>& words, uint32_t& baudAfter) {
  if (words.size() > 2) return "ERR usage: baud [RATE]";
  if (words.size() == 1) return std::to_string(gencp::BaudBitsPerSecond(m_model.CurrentBaud()));
  uint64_t rate = 0;
  uint32_t bit = 0;
  // Tries each of the eight rate bits from 1 to 0x80. Text that is not a number leaves bit at 0
  // and gets the same answer as an unknown rate.
  if (Number(words[1], 921600, rate))
    for (uint32_t b = 1; b <= 0x80; b <<= 1)
      if (gencp::BaudBitsPerSecond(b) == rate) bit = b;
  // A known rate must also be in the mask this camera is configured with.
  if (bit == 0 || (m_model.Config().baudMask & bit) == 0) return "ERR baud rate not supported: " + words[1];
  // This is the current-rate register, 0x8004, so the command takes the same path through the
  // model as a plain register write.
  const uint16_t status = WriteU32(m_model, map::kSbrm + 4, bit);
  if (status != gencp::GENCP_SUCCESS) return Refused(status);
  baudAfter = m_model.TakeBaudChange();
  return "OK";
}

}  // namespace brindle::camsim
