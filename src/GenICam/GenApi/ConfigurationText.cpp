/*
 * Takes the text in two passes: the first counts line ends and gives up above the limit, the
 * second cuts out the lines and classifies each. Comment lines are dropped, apart from what the
 * first usable device comment tells. Other non-blank lines become settings; a malformed one is
 * kept with its problem noted rather than thrown.
 */
#include "GenICam/GenApi/ConfigurationText.h"

#include <string>

namespace GenApi {

using GenICam::gcstring;

namespace {

constexpr const char kByteOrderMark[] = "\xEF\xBB\xBF";
constexpr const char kDevicePrefix[] = "Device = ";

// "Manufacturer::Model -- serial number ..." of the header's device comment.
void ReadDeviceLine(const gcstring& rest, SConfigurationText* out) {
  const size_t colons = rest.find("::");
  if (colons == gcstring::npos) return;
  const size_t dashes = rest.find(" -- ", colons + 2);
  out->HasDeviceLine = true;
  out->Manufacturer = TrimBlanks(rest.substr(0, colons));
  // For "AB::C1 -- serial number 7", colons is 2 and dashes is 6, so the model is the 6 - 2 - 2 =
  // 2 characters from position 4. Without dashes it runs to the end.
  out->Model = TrimBlanks(rest.substr(colons + 2, dashes == gcstring::npos ? gcstring::npos : dashes - colons - 2));
}

void ReadLine(const gcstring& line, size_t number, SConfigurationText* out) {
  const gcstring trimmed = TrimBlanks(line);
  if (trimmed.empty()) return;
  if (trimmed[0] == '#') {
    const gcstring comment = TrimBlanks(trimmed.substr(1));
    if (!out->HasDeviceLine && comment.compare(0, sizeof kDevicePrefix - 1, kDevicePrefix) == 0)
      ReadDeviceLine(comment.substr(sizeof kDevicePrefix - 1), out);
    return;
  }
  SConfigurationLine setting;
  setting.LineNumber = number;
  // The search starts at the first non-blank, so an indenting tab is not taken for the separator.
  // It runs on the untrimmed line, because trimming would remove the tab of a setting whose value
  // is empty.
  const size_t tab = line.find('\t', line.find_first_not_of(" \t"));
  if (tab == gcstring::npos) {
    setting.Name = trimmed;
    setting.Problem = "line " + std::to_string(number) + " has no tab between name and value";
  } else {
    setting.Name = TrimBlanks(line.substr(0, tab));
    setting.Value = line.substr(tab + 1);
    if (setting.Name.empty()) setting.Problem = "line " + std::to_string(number) + " has no feature name";
  }
  out->Settings.push_back(std::move(setting));
}

}  // namespace

gcstring TrimBlanks(const gcstring& text) {
  const size_t begin = text.find_first_not_of(" \t");
  if (begin == gcstring::npos) return gcstring();
  const size_t end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

SConfigurationText ParseConfigurationText(const gcstring& text) {
  SConfigurationText out;
  size_t pos = text.compare(0, sizeof kByteOrderMark - 1, kByteOrderMark) == 0 ? sizeof kByteOrderMark - 1 : 0;
  // Counted first, so that a text over the bound is refused before any work on its lines.
  size_t lines = 0;
  for (size_t i = pos; i < text.size(); ++i) {
    // A CR directly before an LF is not counted, as the LF counts for the pair.
    if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) ++lines;
  }
  if (!text.empty() && text.back() != '\n' && text.back() != '\r') ++lines;
  out.LineCount = lines;
  if (lines > kMaxConfigurationLines) {
    out.TooLong = true;
    return out;
  }
  size_t number = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == gcstring::npos) end = text.size();
    ReadLine(text.substr(pos, end - pos), ++number, &out);
    // At the end of the text, end equals the size, which compare accepts; the step of 1 then ends
    // the loop.
    pos = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
  return out;
}

}  // namespace GenApi
