// Real cameras' description files (BRINDLE_XML_CORPUS), each served by the virtual camera with
// zero-filled memory behind it, through the loaded library: every node is listed and described,
// and every readable feature reads or fails with an error of its own, never a crash or a hang.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/Corpus.h"
#include "support/HostSession.h"

using namespace brindle::test;
using FeatureCorpus = HostSession;

namespace {

std::vector<std::string> Lines(const std::vector<char>& text) {
  std::vector<std::string> lines;
  std::istringstream in(text.data());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

TEST_F(FeatureCorpus, EveryFeatureListsAndReadsOrFailsOnItsOwn) {
  std::string why;
  const std::vector<CorpusFile> files = CorpusFiles(&why);
  if (files.empty()) GTEST_SKIP() << why;
  const auto& api = Api();
  int serial = 0;
  for (const CorpusFile& file : files) {
    SCOPED_TRACE(file.name);
    const std::string sn = "CORPUS" + std::to_string(++serial);
    m_cams.clear();
    StartCameras({sn}, {"--xml", file.unixPath});
    CAML_HANDLE h = Open(sn);
    ASSERT_NE(h, nullptr);

    uint32_t needed = 0;
    ASSERT_EQ(api.Brindle_ListFeatures(h, nullptr, BRINDLE_LIST_NODES, nullptr, 0, &needed),
              CAML_STATUS_BUFFER_TOO_SMALL)
        << LastErrorText();
    std::vector<char> text(needed);
    ASSERT_EQ(api.Brindle_ListFeatures(h, nullptr, BRINDLE_LIST_NODES, text.data(), needed, &needed), CAML_STATUS_OK);
    const std::vector<std::string> nodes = Lines(text);
    EXPECT_GT(nodes.size(), 20u);

    size_t read = 0, failed = 0;
    for (const std::string& name : nodes) {
      BRINDLE_FEATURE_INFO info{};
      const CAML_STATUS described = api.Brindle_DescribeFeature(h, name.c_str(), &info);
      ASSERT_EQ(described, CAML_STATUS_OK) << name << ": " << LastErrorText();
      const bool readable = (info.nAccessMode == BRINDLE_ACCESS_RO || info.nAccessMode == BRINDLE_ACCESS_RW) &&
                            info.nType != BRINDLE_FEATURE_COMMAND && info.nType != BRINDLE_FEATURE_CATEGORY &&
                            info.nType != BRINDLE_FEATURE_PORT;
      if (!readable) continue;
      std::vector<char> value(4096);
      const CAML_STATUS status =
          api.Brindle_GetFeatureValue(h, name.c_str(), value.data(), static_cast<uint32_t>(value.size()), &needed);
      if (status == CAML_STATUS_OK) {
        ++read;
        continue;
      }
      ++failed;
      // A failure of its own: a status of ours and a text that names the feature.
      EXPECT_TRUE(status == CAML_STATUS_BAD_PARAMETER || status == CAML_STATUS_UNSUPPORTED ||
                  status == CAML_STATUS_DEVICE_ERROR || status == CAML_STATUS_BUFFER_TOO_SMALL)
          << name << ": 0x" << std::hex << status;
      EXPECT_NE(LastErrorText().find(name), std::string::npos) << name << ": " << LastErrorText();
    }
    EXPECT_GT(read, 0u);
    std::printf("%s: %zu nodes, %zu read, %zu failed on their own\n", file.name.c_str(), nodes.size(), read, failed);
    EXPECT_EQ(api.OX_CamL_DestroyHandle(h), CAML_STATUS_OK);
  }
}
