// Every real camera description builds, and every feature of it reads against zero-filled memory
// or fails with its own error, never a crash. The files are test data outside the repository:
// BRINDLE_XML_CORPUS names their folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "GenApi/FeatureFixture.h"

using namespace feature_test;

namespace {

std::vector<std::string> CorpusFiles() {
  std::vector<std::string> files;
  const char* dir = std::getenv("BRINDLE_XML_CORPUS");
  if (!dir || !*dir || !std::filesystem::is_directory(dir)) return files;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.path().extension() == ".xml") files.push_back(entry.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

TEST(FeatureCorpus, EveryFileBuildsAndEveryFeatureReads) {
  const std::vector<std::string> files = CorpusFiles();
  if (files.empty()) GTEST_SKIP() << "BRINDLE_XML_CORPUS names no folder of description files";
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    MapPtr map;
    try {
      map = FromFile(file);
    } catch (const GenICam::GenericException& e) {
      if (std::string(e.GetDescription()).find("more than the") != std::string::npos) continue;  // size limit of the reader
      ADD_FAILURE() << e.GetDescription();
      continue;
    }
    CMemoryPort port;
    ASSERT_TRUE(map->Connect(&port, "Device"));
    const GenICam::gcstring_vector features = map->GetFeatureNames();
    EXPECT_GT(features.size(), 10u);
    std::map<std::string, int> errors;  // by exception type, for the trace
    size_t read = 0;
    for (const std::string& name : map->GetNodeNames()) {
      try {
        const GenApi::SFeatureInfo info = map->Describe(name);
        EXPECT_EQ(info.Name, name);
        if (info.Type == GenApi::EFeatureType::Category || info.Type == GenApi::EFeatureType::Port ||
            info.Type == GenApi::EFeatureType::Command || info.Type == GenApi::EFeatureType::Other)
          continue;
        map->GetAsText(name);
        ++read;
      } catch (const GenICam::GenericException& e) {
        const std::string what = e.what();
        ++errors[what.substr(0, what.find(':'))];
      }
    }
    // The tree and the streamable list, which configuration files are written from.
    EXPECT_FALSE(map->GetCategoryTree().Children.empty());
    const std::vector<GenApi::SStreamableFeature> streamable = map->GetStreamableFeatures();
    for (const GenApi::SStreamableFeature& f : streamable)
      for (const std::string& s : f.Selectors) EXPECT_TRUE(map->HasFeature(s)) << f.Name << " selected by " << s;
    // Every description node has its view for the register-level callers.
    for (const std::string& name : map->GetNodeNames()) {
      const GenApi::SNode* node = map->GetNode(name);
      ASSERT_NE(node, nullptr) << name;
    }
    std::string summary;
    for (const auto& kv : errors) summary += kv.first + "=" + std::to_string(kv.second) + " ";
    std::printf("%s: %zu nodes, %zu features, %zu read, errors: %s\n", file.c_str(), map->GetNumNodes(),
                features.size(), read, summary.c_str());
    EXPECT_GT(read, features.size() / 4);
  }
}
