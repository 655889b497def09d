/*
 * Turns values into what the tool shows: cleaned text, tables, hex dumps, sizes and times, or a
 * JSON document. The baud-rate helpers share one table that pairs interface bits with rates, so
 * both directions agree. Json appends to a single string as its calls come in; Separate runs
 * before a key or value is written and decides from the open containers and the pending key
 * whether a comma is due. The nesting is the caller's job: an End call has to match an earlier
 * Begin.
 */
#include "Output.h"

#include <algorithm>
#include <cstdio>

#include "Brindle.h"
#include "Status.h"

namespace brindle::cli {

std::string Printable(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = '?';
  }
  return out;
}

void PrintValue(const char* name, const std::string& value) { std::printf("%s = %s\n", name, value.c_str()); }

void PrintTable(const std::vector<std::vector<std::string>>& rows) {
  std::vector<size_t> widths;
  for (const auto& row : rows) {
    if (widths.size() < row.size()) widths.resize(row.size(), 0);
    for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  for (const auto& row : rows) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      // A row's last cell gets no padding, which keeps blanks off the line end. In a column 6
      // wide, a 4-byte cell is followed by 6 - 4 + 2 = 4 blanks.
      if (i + 1 < row.size()) line.append(widths[i] - row[i].size() + 2, ' ');
    }
    std::printf("%s\n", line.c_str());
  }
}

std::string HexDump(uint64_t address, const uint8_t* data, size_t length) {
  // Decided once from the end address, so the lines of one dump share a width: 0xFFFFFFF0 with 32
  // bytes ends above 32 bits and gets 16 digits from its first line on.
  const bool wide = address + length > 0xFFFFFFFFull;
  std::string out;
  char cell[32];
  for (size_t line = 0; line < length; line += 16) {
    if (wide) {
      std::snprintf(cell, sizeof cell, "%016llX ", static_cast<unsigned long long>(address + line));
    } else {
      std::snprintf(cell, sizeof cell, "%08llX ", static_cast<unsigned long long>(address + line));
    }
    out += cell;
    std::string text;
    for (size_t i = 0; i < 16; ++i) {
      if (i == 8) out += ' ';
      if (line + i < length) {
        const uint8_t b = data[line + i];
        std::snprintf(cell, sizeof cell, " %02X", b);
        out += cell;
        text += (b >= 0x20 && b < 0x7F) ? static_cast<char>(b) : '.';
      } else {
        // Blank cells as wide as a printed byte keep the text column in place on a short last
        // line: 20 bytes give a second line of 4 bytes and 12 blank cells.
        out += "   ";
      }
    }
    out += "  |" + text + "|\n";
  }
  return out;
}

bool ParseNumber(const std::string& text, uint64_t max, uint64_t* value) {
  size_t i = 0;
  unsigned base = 10;
  // A bare "0x" is too short to count as a prefix, so it is read as decimal and fails at the x.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    i = 2;
  }
  if (i >= text.size()) return false;
  uint64_t v = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return false;
    }
    // This is v * base + digit > max, rearranged to test before multiplying. With max 255, "256"
    // arrives at v = 25 and digit 6; (255 - 6) / 10 is 24, so 25 is refused.
    if (v > (max - digit) / base) return false;
    v = v * base + digit;
  }
  *value = v;
  return true;
}

namespace {
constexpr struct {
  uint32_t bit;
  uint32_t rate;
} kBaudRates[] = {{CAML_BAUDRATE_9600, 9600},     {CAML_BAUDRATE_19200, 19200},   {CAML_BAUDRATE_38400, 38400},
                  {CAML_BAUDRATE_57600, 57600},   {CAML_BAUDRATE_115200, 115200}, {CAML_BAUDRATE_230400, 230400},
                  {CAML_BAUDRATE_460800, 460800}, {CAML_BAUDRATE_921600, 921600}};
}  // namespace

uint32_t BaudRateOfBit(uint32_t bit) {
  for (const auto& b : kBaudRates) {
    if (b.bit == bit) return b.rate;
  }
  return 0;
}

uint32_t BaudBitOfRate(uint32_t rate) {
  for (const auto& b : kBaudRates) {
    if (b.rate == rate) return b.bit;
  }
  return 0;
}

std::vector<uint32_t> BaudRatesOfMask(uint32_t mask) {
  std::vector<uint32_t> rates;
  for (const auto& b : kBaudRates) {
    if (mask & b.bit) rates.push_back(b.rate);
  }
  return rates;
}

std::string BaudRateText(uint32_t bit) {
  if (const uint32_t rate = BaudRateOfBit(bit)) return std::to_string(rate);
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", bit);
  return text;
}

std::string BaudRatesText(uint32_t mask) {
  std::string text;
  for (const uint32_t rate : BaudRatesOfMask(mask)) text += (text.empty() ? "" : " ") + std::to_string(rate);
  return text;
}

std::string SizeText(uint64_t bytes) {
  char text[32];
  // The unit changes at 10 of the next one, not at 1: 10239 shows as "10239 B" and 10240 as "10.0
  // KiB".
  if (bytes < 10 * 1024) {
    std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
  } else if (bytes < 10ull * 1024 * 1024) {
    std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(bytes) / 1024);
  } else {
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024 * 1024));
  }
  return text;
}

std::string DurationText(uint64_t seconds) {
  const unsigned long long s = seconds;
  char text[48];
  if (s >= 3600) {
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", s / 3600, s / 60 % 60, s % 60);
  } else {
    std::snprintf(text, sizeof text, "%llu:%02llu", s / 60, s % 60);
  }
  return text;
}

void Json::Separate() {
  // The value after a key belongs to a member whose comma was settled when the key was written, so
  // it takes none and leaves the first-entry flag alone.
  if (m_bAfterKey) {
    m_bAfterKey = false;
    return;
  }
  if (!m_bFirst.empty()) {
    if (!m_bFirst.back()) m_strText += ',';
    m_bFirst.back() = false;
  }
}

Json& Json::BeginObject() {
  Separate();
  m_strText += '{';
  m_bFirst.push_back(true);
  return *this;
}

Json& Json::EndObject() {
  m_bFirst.pop_back();
  m_strText += '}';
  return *this;
}

Json& Json::BeginArray() {
  Separate();
  m_strText += '[';
  m_bFirst.push_back(true);
  return *this;
}

Json& Json::EndArray() {
  m_bFirst.pop_back();
  m_strText += ']';
  return *this;
}

Json& Json::Key(std::string_view key) {
  String(key);
  m_strText += ':';
  // Set after String, whose own Separate would otherwise take the key for a value and leave out
  // the comma.
  m_bAfterKey = true;
  return *this;
}

Json& Json::String(std::string_view value) {
  Separate();
  m_strText += '"';
  char esc[8];
  for (const char c : value) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      m_strText += '\\';
      m_strText += c;
    } else if (u < 0x20 || u >= 0x7F) {
      std::snprintf(esc, sizeof esc, "\\u%04x", u);
      m_strText += esc;
    } else {
      m_strText += c;
    }
  }
  m_strText += '"';
  return *this;
}

Json& Json::Number(int64_t value) {
  Separate();
  m_strText += std::to_string(value);
  return *this;
}

Json& Json::Raw(std::string_view text) {
  Separate();
  m_strText += text;
  return *this;
}

Json& Json::Bool(bool value) {
  Separate();
  m_strText += value ? "true" : "false";
  return *this;
}

void Json::Print() const { std::printf("%s\n", m_strText.c_str()); }

void AddStatus(Json& json, uint32_t status) {
  const char* name = StatusName(status);
  json.Field("status", *name ? std::string(name) : DescribeStatus(status));
  json.Field("code", static_cast<int64_t>(status));
}

// Edits from a to b, a swap of two neighbouring letters counting as one ("inof" is one from "info").
size_t EditDistance(const std::string& a, const std::string& b) {
  // d[i][j] is the distance between the first i letters of a and the first j of b; column 0 is
  // pure deletion and row 0 pure insertion.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      // For "inof" and "info" the last two letters are crossed, so d[4][4] becomes d[2][2] + 1 = 1
      // instead of 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

}  // namespace brindle::cli
