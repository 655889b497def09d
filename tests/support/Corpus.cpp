/*
 * Lists the XML files directly inside the corpus folder, giving each path in two forms: one for
 * this OS, one for the camera.
 */
#include "support/Corpus.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace brindle::test {

std::vector<CorpusFile> CorpusFiles(std::string* why) {
  std::vector<CorpusFile> files;
  const char* dir = std::getenv("BRINDLE_XML_CORPUS");
  if (!dir || !*dir) {
    *why = "BRINDLE_XML_CORPUS is not set (scripts/test sets it when ../shared/genicam-xml exists)";
    return files;
  }
  std::error_code ec;
  // With ec, a folder that cannot be opened gives an empty loop, and the check after the sort
  // reports it.
  for (const auto& entry : std::filesystem::directory_iterator(HostPath(dir), ec)) {
    const std::string name = entry.path().filename().string();
    // The length test keeps size() - 4 from wrapping; the match is case-sensitive.
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".xml") != 0) continue;
    files.push_back({name, entry.path().string(), std::string(dir) + "/" + name});
  }
  std::sort(files.begin(), files.end(), [](const CorpusFile& a, const CorpusFile& b) { return a.name < b.name; });
  if (files.empty()) *why = std::string("no *.xml file in BRINDLE_XML_CORPUS=") + dir;
  return files;
}

}  // namespace brindle::test
