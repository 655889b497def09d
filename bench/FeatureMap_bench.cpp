// Building the typed node map (element tree, nodes, links, reference check) from the largest real
// camera description against a bare pass of libxml2's reader over the same file.
#include <benchmark/benchmark.h>
#include <libxml/xmlreader.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "GenICam/GenApi/FeatureMap.h"
#include "Platform/XmlReader.h"
#include "support/Ratio.h"

namespace {

namespace fs = std::filesystem;

// Set once in main before the benchmarks run; both of them read it, so the two times compared come
// from the same file.
std::string g_path;

// BRINDLE_XML_CORPUS, else shared/genicam-xml beside the checkout or a folder above it.
fs::path CorpusDir() {
  // An empty variable counts as unset. A set value is returned unchecked; LargestDescription tests
  // that it is a directory.
  if (const char* env = std::getenv("BRINDLE_XML_CORPUS"); env && *env) return env;
  // Climbs one parent at a time: from /home/u/src it tries that folder, /home/u and /home. The
  // root is its own parent, so without the root_path test the loop would not end there.
  for (fs::path d = fs::path(BRINDLE_SOURCE_DIR); !d.empty() && d != d.root_path(); d = d.parent_path())
    if (fs::is_directory(d / "shared" / "genicam-xml")) return d / "shared" / "genicam-xml";
  return {};
}

std::string LargestDescription() {
  const fs::path dir = CorpusDir();
  std::string best;
  uintmax_t bestSize = 0;
  std::error_code ec;
  if (dir.empty() || !fs::is_directory(dir, ec)) return best;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    if (e.path().extension() != ".xml") continue;
    // On failure file_size gives the largest uintmax_t, which the upper limit below rejects, so an
    // unreadable entry cannot win. The strict comparison keeps the first of two equally large
    // files and passes over empty ones.
    const uintmax_t size = e.file_size(ec);
    if (size > bestSize && size <= brindle::platform::kMaxXmlFileSize) {
      bestSize = size;
      best = e.path().string();
    }
  }
  return best;
}

// Lets unique_ptr release the map through its own Destroy instead of delete.
struct SDestroy {
  void operator()(GenApi::CFeatureMap* m) const { m->Destroy(); }
};

void BM_FeatureMapBuild(benchmark::State& state) {
  size_t nodes = 0;
  for (auto _ : state) {
    // The map dies at the end of each pass, so the measured time covers reading the file, building
    // and destroying.
    std::unique_ptr<GenApi::CFeatureMap, SDestroy> map(
        new GenApi::CFeatureMap("Device", GenApi::CElementTree::ReadFile(g_path)));
    nodes = map->GetNumNodes();
  }
  state.counters["nodes"] = static_cast<double>(nodes);
}
BENCHMARK(BM_FeatureMapBuild)->Unit(benchmark::kMillisecond);

std::string ReadAll(const std::string& path) {
  std::string bytes;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
    std::fclose(f);
  }
  return bytes;
}

// The same file read and walked node by node with the same parser options, nothing kept.
void BM_ReaderPass(benchmark::State& state) {
  size_t events = 0;
  for (auto _ : state) {
    // Read again in every pass, so file access is part of the reference time too.
    const std::string bytes = ReadAll(g_path);
    xmlTextReaderPtr reader = xmlReaderForMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
                                                 XML_PARSE_NONET | XML_PARSE_NOCDATA | XML_PARSE_BIG_LINES |
                                                     XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    // Restarted per pass, so the counter reports one walk of the file. The walk stops at the end
    // or at a parse error, since both return something other than 1.
    events = 0;
    while (xmlTextReaderRead(reader) == 1) ++events;
    xmlFreeTextReader(reader);
    benchmark::DoNotOptimize(events);
  }
  state.counters["events"] = static_cast<double>(events);
}
BENCHMARK(BM_ReaderPass)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  g_path = LargestDescription();
  // Without a corpus the run still exits with 0 and prints no ratio.
  if (g_path.empty()) {
    std::printf("features.build_vs_reader: no real description files (set BRINDLE_XML_CORPUS); skipped\n");
    return 0;
  }
  std::printf("largest description: %s\n", g_path.c_str());
  const brindle::bench::Results r = brindle::bench::Run(argc, argv);
  brindle::bench::PrintRatio("features.build_vs_reader", r.Time("BM_FeatureMapBuild"), r.Time("BM_ReaderPass"),
                             "<= 2.5");
  return 0;
}
