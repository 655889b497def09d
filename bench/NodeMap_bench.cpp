// Loading the node map through its reference, and building the typed map alone, from the largest
// real description file (BRINDLE_XML_CORPUS; a 1 MiB synthetic file when the corpus is absent)
// against a bare pass of libxml2's reader over the same file: the model must cost little more than
// the parser it sits on.
#include <benchmark/benchmark.h>
#include <libxml/xmlreader.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "Corpus.h"
#include "GenICam/GenApi/FeatureMap.h"
#include "GenICam/GenApi/NodeMap.h"
#include "support/Ratio.h"

namespace {

// main sets this before the benchmarks run, and all three read it, so they measure the same file.
std::string g_path;

// Shaped like a camera's description: categories, features with tooltips, registers, enumerations.
std::string MakeDescription(size_t size) {
  // Repeats one numbered block of linked nodes until the next would not fit, then pads to exactly
  // size bytes. The size must at least hold the opening lines and the closing tag, since the
  // padding length is an unsigned difference.
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<RegisterDescription ModelName=\"Bench\" VendorName=\"Brindle\" SchemaMajorVersion=\"1\">\n"
      "  <Port Name=\"Device\" NameSpace=\"Standard\"/>\n";
  const std::string end = "</RegisterDescription>\n";
  for (int i = 0;; ++i) {
    const std::string n = std::to_string(i);
    // In each block the category points to F and E, and both of these point to the register R, so
    // the typed map has references to resolve as well as elements to read.
    std::string block = "  <Category Name=\"Cat" + n + "\"><pFeature>F" + n + "</pFeature><pFeature>E" + n +
                        "</pFeature></Category>\n  <Integer Name=\"F" + n +
                        "\" NameSpace=\"Custom\">\n    <ToolTip>Feature number " + n +
                        " of the bench camera.</ToolTip>\n    <DisplayName>Feature " + n +
                        "</DisplayName>\n    <pValue>R" + n + "</pValue>\n    <Min>0</Min>\n    <Max>65535</Max>\n"
                        "  </Integer>\n  <IntReg Name=\"R" + n + "\">\n    <Address>0x" + std::to_string(10000 + i) +
                        "</Address>\n    <Length>4</Length>\n    <AccessMode>RW</AccessMode>\n"
                        "    <pPort>Device</pPort>\n    <Sign>Unsigned</Sign>\n    <Endianess>BigEndian</Endianess>\n"
                        "  </IntReg>\n  <Enumeration Name=\"E" + n + "\">\n    <EnumEntry Name=\"Off\"><Value>0</Value></EnumEntry>\n"
                        "    <EnumEntry Name=\"On\"><Value>1</Value></EnumEntry>\n    <pValue>R" + n +
                        "</pValue>\n  </Enumeration>\n";
    // Counting the closing tag here keeps room for it, so the padding below cannot go negative
    // once a block has been added.
    if (xml.size() + block.size() + end.size() > size) break;
    xml += block;
  }
  // With 1048300 bytes written, a 23 byte closing tag and a size of 1048576, this adds 253
  // newlines. Between elements they are plain whitespace, so the file stays well formed.
  xml.append(size - xml.size() - end.size(), '\n');
  return xml + end;
}

// A file that cannot be opened gives an empty string, the same result as an empty file.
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

void BM_NodeMapLoad(benchmark::State& state) {
  size_t nodes = 0;
  for (auto _ : state) {
    GenApi::CNodeMapRef ref;
    ref.LoadXMLFromFile(g_path);
    nodes = ref.GetNodeMap()->GetNumNodes();
    // Release runs inside the timed loop, so the figure covers taking the map down as well as
    // loading it.
    ref.Release();
  }
  state.counters["nodes"] = static_cast<double>(nodes);
}
BENCHMARK(BM_NodeMapLoad)->Unit(benchmark::kMillisecond);

// Makes unique_ptr end the map through its own Destroy call instead of a plain delete.
struct SDestroy {
  void operator()(GenApi::CFeatureMap* m) const { m->Destroy(); }
};

// The typed map alone: element tree, nodes, links, reference check.
void BM_FeatureMapBuild(benchmark::State& state) {
  size_t nodes = 0;
  for (auto _ : state) {
    // The map lives for one iteration, so its destruction is part of the measured time, as it is
    // in BM_NodeMapLoad.
    std::unique_ptr<GenApi::CFeatureMap, SDestroy> map(
        new GenApi::CFeatureMap("Device", GenApi::CElementTree::ReadFile(g_path)));
    nodes = map->GetNumNodes();
  }
  state.counters["nodes"] = static_cast<double>(nodes);
}
BENCHMARK(BM_FeatureMapBuild)->Unit(benchmark::kMillisecond);

// The same file read and walked node by node with the same parser options, nothing kept.
void BM_ReaderPass(benchmark::State& state) {
  size_t events = 0;
  for (auto _ : state) {
    // The file is read again in every iteration because the other two benches also start from the
    // path. The string is declared before the reader and outlives it, as the reader works on this
    // memory.
    const std::string bytes = ReadAll(g_path);
    xmlTextReaderPtr reader = xmlReaderForMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, "UTF-8",
                                                 XML_PARSE_NONET | XML_PARSE_NOCDATA | XML_PARSE_BIG_LINES |
                                                     XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_IGNORE_ENC);
    // Reset for each pass, so the counter shows the events of one pass and not a running sum. The
    // loop below stops at the end of the document and also on a parse error, as both return
    // something other than 1.
    events = 0;
    while (xmlTextReaderRead(reader) == 1) ++events;
    xmlFreeTextReader(reader);
    benchmark::DoNotOptimize(events);
  }
  state.counters["events"] = static_cast<double>(events);
}
BENCHMARK(BM_ReaderPass)->Unit(benchmark::kMillisecond);

using brindle::bench::LargestCorpusFile;

}  // namespace

int main(int argc, char** argv) {
  // The path must be settled before Run, because the benchmarks take no argument and read only
  // g_path.
  g_path = LargestCorpusFile();
  if (g_path.empty()) {
    const std::filesystem::path dir = std::filesystem::path(BRINDLE_BINARY_DIR) / "bench-tmp";
    std::filesystem::create_directories(dir);
    g_path = (dir / "nodemap-1MiB.xml").string();
    const std::string xml = MakeDescription(1024 * 1024);
    // Opening with "wb" replaces the file left by an earlier run, so the measured text always
    // matches the current generator.
    if (FILE* f = std::fopen(g_path.c_str(), "wb")) {
      std::fwrite(xml.data(), 1, xml.size(), f);
      std::fclose(f);
    }
    std::printf("no real description files (BRINDLE_XML_CORPUS): measuring a 1 MiB synthetic file\n");
  }
  std::printf("description file: %s\n", g_path.c_str());
  const brindle::bench::Results r = brindle::bench::Run(argc, argv);
  // Both comparisons use the same BM_ReaderPass time as reference. The strings must match the
  // registered function names, so renaming a benchmark means changing them here too.
  brindle::bench::PrintRatio("nodemap.load_vs_reader", r.Time("BM_NodeMapLoad"), r.Time("BM_ReaderPass"), "<= 2");
  brindle::bench::PrintRatio("features.build_vs_reader", r.Time("BM_FeatureMapBuild"), r.Time("BM_ReaderPass"),
                             "<= 2.5");
  return 0;
}
