// Reading a zipped description with our ZIP reader (container, inflate, CRC-32 check, bounds)
// against a bare zlib inflate of the same deflated data into a buffer of the known size: the
// container and its checks must cost little beside the inflate itself. The file is the largest
// real description (BRINDLE_XML_CORPUS), else a synthetic one.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "GenICam/Zip/ZipReader.h"
#include "support/Ratio.h"

namespace {

std::vector<uint8_t> g_zip;
std::vector<uint8_t> g_deflated;  // the archive's deflated data alone
size_t g_size = 0;

// One raw deflate stream and the one-entry archive around it.
void MakeArchive(const std::vector<uint8_t>& data) {
  z_stream z{};
  // Negative window bits give a raw deflate stream without zlib header or checksum, the form a ZIP
  // entry holds; BM_ZlibInflate must pass the same value to read it.
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // deflateBound is the worst case, so one deflate call with Z_FINISH can take the whole input.
  // The buffer is cut to total_out afterwards because the headers and the entry copy use its size.
  g_deflated.resize(deflateBound(&z, static_cast<uLong>(data.size())));
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = g_deflated.data();
  z.avail_out = static_cast<uInt>(g_deflated.size());
  deflate(&z, Z_FINISH);
  g_deflated.resize(z.total_out);
  deflateEnd(&z);
  // ZIP stores the CRC-32 of the uncompressed bytes, so it is taken from data, not from
  // g_deflated.
  const uint32_t crc = static_cast<uint32_t>(crc32(0L, data.data(), static_cast<uInt>(data.size())));
  const std::string name = "camera.xml";
  // Appends the low bytes of v, lowest first, whatever the host's byte order: le(out, 20, 2) adds
  // 0x14 0x00.
  auto le = [](std::vector<uint8_t>& out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  // Writes the local header or, with central set, the directory entry, which repeats the same
  // fields and adds 16 bytes of its own. With the 10-byte name they take 40 and 56 bytes.
  auto header = [&](std::vector<uint8_t>& out, bool central) {
    le(out, central ? 0x02014B50 : 0x04034B50, 4);
    if (central) le(out, 20, 2);
    le(out, 20, 2);
    le(out, 0, 2);
    le(out, 8, 2);
    le(out, 0, 4);  // time, date
    le(out, crc, 4);
    le(out, static_cast<uint32_t>(g_deflated.size()), 4);
    le(out, static_cast<uint32_t>(data.size()), 4);
    le(out, static_cast<uint32_t>(name.size()), 2);
    le(out, 0, 2);
    if (central) {
      le(out, 0, 4);  // comment, disk
      le(out, 0, 2);
      le(out, 0, 4);  // attributes
      // Zero because the local header is the first thing in g_zip.
      le(out, 0, 4);  // local header offset
    }
    out.insert(out.end(), name.begin(), name.end());
  };
  g_zip.clear();
  header(g_zip, false);
  g_zip.insert(g_zip.end(), g_deflated.begin(), g_deflated.end());
  // Offset and size are measured around the second header call, as the end record needs both: 1000
  // deflated bytes put the directory at 1040 with size 56.
  const uint32_t directory = static_cast<uint32_t>(g_zip.size());
  header(g_zip, true);
  const uint32_t directorySize = static_cast<uint32_t>(g_zip.size()) - directory;
  le(g_zip, 0x06054B50, 4);
  le(g_zip, 0, 4);
  le(g_zip, 1, 2);
  le(g_zip, 1, 2);
  le(g_zip, directorySize, 4);
  le(g_zip, directory, 4);
  le(g_zip, 0, 2);
}

void BM_ZipRead(benchmark::State& state) {
  for (auto _ : state) {
    // Both strings are new in each iteration, so the output's allocation is timed here as it is in
    // BM_ZlibInflate.
    std::string out, error;
    if (!brindle::zip::ExtractSingleFile(g_zip.data(), g_zip.size(), &out, &error)) state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_ZipRead)->Unit(benchmark::kMillisecond);

// zlib alone: the same stream inflated into a buffer of the known size, nothing checked.
void BM_ZlibInflate(benchmark::State& state) {
  for (auto _ : state) {
    std::string out(g_size, '\0');
    z_stream z{};
    inflateInit2(&z, -MAX_WBITS);
    z.next_in = g_deflated.data();
    z.avail_in = static_cast<uInt>(g_deflated.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    // With Z_FINISH and room for exactly g_size bytes, one call must reach the end of the stream;
    // anything else is an error.
    if (inflate(&z, Z_FINISH) != Z_STREAM_END) state.SkipWithError("inflate failed");
    inflateEnd(&z);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_ZlibInflate)->Unit(benchmark::kMillisecond);

std::vector<uint8_t> LargestCorpusFile() {
  const char* dir = std::getenv("BRINDLE_XML_CORPUS");
  std::filesystem::path best;
  uintmax_t bestSize = 0;
  std::error_code ec;
  if (dir && *dir)
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
      const uintmax_t size = entry.path().extension() == ".xml" ? entry.file_size(ec) : 0;
      // file_size returns the largest uintmax_t on failure, so ec is tested too. Other extensions
      // and empty files count as 0 and lose, and of equal sizes the first met stays.
      if (!ec && size > bestSize) {
        bestSize = size;
        best = entry.path();
      }
    }
  if (best.empty()) return {};
  std::printf("description file: %s\n", best.string().c_str());
  std::ifstream in(best, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<uint8_t> data = LargestCorpusFile();
  if (data.empty()) {
    std::printf("no real description files (BRINDLE_XML_CORPUS): measuring a synthetic 1 MiB file\n");
    std::string xml = "<RegisterDescription>\n";
    // The size is tested before each append, so the text ends a little over 1 MiB.
    for (int i = 0; xml.size() < (1u << 20); ++i)
      xml += "  <IntReg Name=\"R" + std::to_string(i) + "\"><Address>0x" + std::to_string(10000 + i * 4) +
             "</Address><Length>4</Length><pPort>Device</pPort></IntReg>\n";
    xml += "</RegisterDescription>\n";
    data.assign(xml.begin(), xml.end());
  }
  // The benchmarks read g_size and the two buffers, so all three must be filled before Run.
  g_size = data.size();
  MakeArchive(data);
  std::printf("%zu bytes, %zu deflated\n", g_size, g_deflated.size());
  const brindle::bench::Results r = brindle::bench::Run(argc, argv);
  brindle::bench::PrintRatio("zip.inflate_vs_zlib", r.Time("BM_ZipRead"), r.Time("BM_ZlibInflate"), "<= 1.1");
  return 0;
}
