// Description files of real cameras (BRINDLE_XML_CORPUS): each loads, as a file and from its zip,
// every name it references is a node, and it attaches under Device.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "GenApi/Scratch.h"
#include "GenICam/GenApi/NodeMap.h"
#include "GenICam/Zip/ZipReader.h"
#include "ZipWriter.h"
#include "support/Corpus.h"

namespace {

class CIdlePort : public GenApi::IPort {
 public:
  void Read(void*, int64_t, int64_t) override { ADD_FAILURE() << "attach read the port"; }
  void Write(const void*, int64_t, int64_t) override { ADD_FAILURE() << "attach wrote the port"; }
};

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(Corpus, EveryRealDescriptionLoadsAndAttachesZippedOrNot) {
  std::string why;
  const std::vector<brindle::test::CorpusFile> files = brindle::test::CorpusFiles(&why);
  if (files.empty()) GTEST_SKIP() << why;
  const std::string dir = nodemap_test::ScratchDir();
  for (const brindle::test::CorpusFile& f : files) {
    SCOPED_TRACE(f.name);
    const std::vector<uint8_t> bytes = ReadAll(f.path);
    ASSERT_FALSE(bytes.empty());
    // The zip a camera would offer, inflated the way the port does it.
    const std::vector<uint8_t> zip = brindle::camsim::MakeZip(f.name, bytes);
    std::string inflated, error;
    ASSERT_TRUE(brindle::zip::ExtractSingleFile(zip.data(), zip.size(), &inflated, &error)) << error;
    const std::string fromZip = nodemap_test::WriteFile(dir, "inflated-" + f.name, inflated);
    for (const std::string& path : {f.path, fromZip}) {
      GenApi::CNodeMapRef ref;
      try {
        ref.LoadXMLFromFile(path);
      } catch (const GenICam::GenericException& e) {
        ADD_FAILURE() << e.GetDescription();
        continue;
      }
      CIdlePort port;
      EXPECT_TRUE(ref.Connect(&port, "Device"));
      EXPECT_GT(ref.GetNodeMap()->GetNumNodes(), 10u);
    }
  }
}

// A file cut short anywhere is refused: no partial node map, on either parser.
TEST(Corpus, EveryCutShortRealDescriptionIsRefused) {
  std::string why;
  const std::vector<brindle::test::CorpusFile> files = brindle::test::CorpusFiles(&why);
  if (files.empty()) GTEST_SKIP() << why;
  const std::string dir = nodemap_test::ScratchDir();
  uint32_t x = 2024;
  for (const brindle::test::CorpusFile& f : files) {
    SCOPED_TRACE(f.name);
    const std::vector<uint8_t> bytes = ReadAll(f.path);
    // The root element's end tag and the blanks after it: a cut before them leaves it open.
    const std::string text(bytes.begin(), bytes.end());
    const size_t close = text.rfind("</");
    ASSERT_NE(close, std::string::npos);
    for (int i = 0; i < 25; ++i) {
      x = x * 1664525u + 1013904223u;
      const size_t cut = i == 0 ? close : (x >> 8) % close;
      const std::string path = nodemap_test::WriteFile(dir, "cut.xml", text.substr(0, cut));
      GenApi::CNodeMapRef ref;
      try {
        ref.LoadXMLFromFile(path);
        ADD_FAILURE() << "cut at " << cut << " loaded";
      } catch (const GenICam::GenericException& e) {
        EXPECT_NE(std::string(e.GetDescription()).find("cut.xml: line "), std::string::npos) << e.GetDescription();
      }
    }
  }
}
