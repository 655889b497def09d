// The report of the library's configuration calls (Brindle_SaveFeaturesWith, Brindle_LoadFeaturesWith):
// one "<kind>\t<name>\t<text>[\t<more>]" line per item, taken apart.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace brindle::cli {

struct ReportLine {
  std::string kind;  // "not saved", "not available", "not set", "differs", "note"
  std::string name;  // a feature, with its selector values in brackets
  std::string text;  // the reason; for "differs" the camera's value
  std::string more;  // for "differs" the file's value
};

inline std::vector<ReportLine> ParseReport(const std::string& text) {
  std::vector<ReportLine> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    ReportLine r;
    std::istringstream fields(line);
    std::getline(fields, r.kind, '\t');
    std::getline(fields, r.name, '\t');
    std::getline(fields, r.text, '\t');
    std::getline(fields, r.more);
    lines.push_back(r);
  }
  return lines;
}

}  // namespace brindle::cli
