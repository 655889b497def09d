/*
 * Scans the folder named by BRINDLE_XML_CORPUS, without its subfolders, for the path of the
 * largest .xml entry whose size can be read.
 */
#include "Corpus.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace brindle::bench {

std::string LargestCorpusFile() {
  const char* dir = std::getenv("BRINDLE_XML_CORPUS");
  std::string best;
  uintmax_t bestSize = 0;
  std::error_code ec;
  if (dir == nullptr || *dir == '\0') return best;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (entry.path().extension() != ".xml") continue;
    const uintmax_t size = entry.file_size(ec);
    // Strictly greater, so empty files never win and the first of equals stays.
    if (!ec && size > bestSize) {
      bestSize = size;
      best = entry.path().string();
    }
  }
  return best;
}

}  // namespace brindle::bench
