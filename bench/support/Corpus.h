// The real cameras' description files that benchmarks measure (BRINDLE_XML_CORPUS).
#pragma once

#include <string>

namespace brindle::bench {

// The largest *.xml file of the corpus folder, or "" when there is none.
std::string LargestCorpusFile();

}  // namespace brindle::bench
