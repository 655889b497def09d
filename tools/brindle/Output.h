// Output of the tool: readable text (tables, "Name = value" lines, hex dumps) and JSON.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace brindle::cli {

// Text of a fixed record field: up to the first zero, or the whole field when it has none.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

// Camera strings are outside input: control characters become '?' before they reach a terminal.
std::string Printable(std::string_view text);

// "Name = value", one line per value.
void PrintValue(const char* name, const std::string& value);

// Columns separated by two spaces, the first row being the header.
void PrintTable(const std::vector<std::vector<std::string>>& rows);

// 16 bytes a line: address, bytes in hex, the printable ones as text.
std::string HexDump(uint64_t address, const uint8_t* data, size_t length);

// Decimal, or hexadecimal with 0x; false for anything else or an overflow of max.
bool ParseNumber(const std::string& text, uint64_t max, uint64_t* value);

// Baud-rate bit values of the interface and the rates they stand for.
uint32_t BaudRateOfBit(uint32_t bit);  // 0 for anything but one known bit
uint32_t BaudBitOfRate(uint32_t rate);  // 0 for a rate that has no bit
std::vector<uint32_t> BaudRatesOfMask(uint32_t mask);
std::string BaudRateText(uint32_t bit);  // "115200", or "0x00000300" for other values
std::string BaudRatesText(uint32_t mask);  // "9600 19200 115200"

// Sizes and times of the progress displays.
std::string SizeText(uint64_t bytes);         // "812 B", "34.5 KiB", "12.0 MiB"
std::string DurationText(uint64_t seconds);   // "0:07", "12:34", "1:02:03"

// A JSON document written in order. Texts are taken as Latin-1 bytes, so every camera string
// gives valid JSON whatever its bytes.
class Json {
 public:
  Json& BeginObject();
  Json& EndObject();
  Json& BeginArray();
  Json& EndArray();
  Json& Key(std::string_view key);
  Json& String(std::string_view value);
  Json& Number(int64_t value);
  Json& Bool(bool value);
  // A value that is a finished JSON text already (another Json's Text()).
  Json& Raw(std::string_view text);
  // Shorthands for a key and its value.
  Json& Field(std::string_view key, std::string_view value) { return Key(key).String(value); }
  Json& Field(std::string_view key, int64_t value) { return Key(key).Number(value); }
  Json& FieldBool(std::string_view key, bool value) { return Key(key).Bool(value); }
  // Prints the document and a newline on stdout.
  void Print() const;
  const std::string& Text() const { return m_strText; }

 private:
  void Separate();
  std::string m_strText;
  std::vector<bool> m_bFirst;  // per open container: nothing written in it yet
  bool m_bAfterKey = false;
};

// Edits from a to b, a swap of two neighbouring letters counting as one ("inof" is one from "info").
size_t EditDistance(const std::string& a, const std::string& b);

// Status as JSON fields: "status" (name or description) and "code" (the value).
void AddStatus(Json& json, uint32_t status);

}  // namespace brindle::cli
