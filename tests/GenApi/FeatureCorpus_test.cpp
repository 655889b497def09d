// Every real camera description builds, and every node of it reads against zero-filled memory, its
// text agreeing with its typed value, or refuses with one of the map's own documented refusals,
// never a crash. The files are test data outside the repository: BRINDLE_XML_CORPUS names their
// folder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "GenApi/FeatureFixture.h"
#include "support/Corpus.h"

using namespace feature_test;
using GenApi::EFeatureType;

namespace {

// What zero-filled memory may rightly make a node refuse: its access mode (the reason names it),
// a camera value that is no entry, neither boolean value or no register length, a formula dividing
// by zero or giving no number. Anything else is a fault of the map.
const char* DocumentedRefusal(const GenICam::GenericException& e) {
  const std::string text = e.GetDescription();
  if (dynamic_cast<const GenICam::AccessException*>(&e) &&
      (text.find("is not readable (access mode") != std::string::npos))
    return "access mode";
  if (!dynamic_cast<const GenICam::LogicalErrorException*>(&e)) return nullptr;
  for (const char* documented : {"is none of its entries", "neither its OnValue", "division by zero",
                                 "the result is not a number", "has the length"})
    if (text.find(documented) != std::string::npos) return documented;
  return nullptr;
}

// The text read agrees with the typed read; empty when it does, else what differs.
std::string TextDisagrees(GenApi::CFeatureMap& map, const std::string& name, const GenApi::SFeatureInfo& info,
                          const std::string& text) {
  switch (info.Type) {
    case EFeatureType::Integer: {
      if (info.Representation == GenApi::ERepresentation::IPV4Address ||
          info.Representation == GenApi::ERepresentation::MACAddress)
        return {};
      char* end = nullptr;
      const long long v = std::strtoll(text.c_str(), &end, 0);
      const long long typed = map.GetInteger(name);
      // Hexadecimal texts are unsigned.
      const bool same = v == typed || std::strtoull(text.c_str(), nullptr, 0) == static_cast<unsigned long long>(typed);
      return *end == '\0' && same ? std::string() : text + " for the integer " + std::to_string(typed);
    }
    case EFeatureType::Float: {
      char* end = nullptr;
      const double v = std::strtod(text.c_str(), &end);
      const double typed = map.GetFloat(name);
      // Shown with DisplayPrecision digits (Fixed: after the point).
      const int precision = static_cast<int>(info.DisplayPrecision < 1 ? 6 : info.DisplayPrecision);
      const double tolerance = info.DisplayNotation == GenApi::EDisplayNotation::Fixed
                                   ? std::pow(10.0, -precision)
                                   : std::fabs(typed) * std::pow(10.0, 1 - precision);
      return *end == '\0' && (v == typed || std::fabs(v - typed) <= tolerance) ? std::string()
                                                                               : text + " for the float " + std::to_string(typed);
    }
    case EFeatureType::Enumeration: {
      const std::string typed = map.GetEnumeration(name);
      return text == typed ? std::string() : text + " for the entry " + typed;
    }
    case EFeatureType::Boolean:
      return text == (map.GetBoolean(name) ? "1" : "0") ? std::string() : text + " for a boolean";
    case EFeatureType::String: {
      const std::string typed = map.GetString(name);
      return text == typed ? std::string() : text + " for the string " + typed;
    }
    case EFeatureType::Register:
      return text.size() == 2 * map.GetRegister(name).size() ? std::string() : text + " for the register's bytes";
    default:
      return {};
  }
}

}  // namespace

TEST(FeatureCorpus, EveryFileBuildsAndEveryNodeReadsOrRefusesAsDocumented) {
  std::string why;
  const std::vector<brindle::test::CorpusFile> files = brindle::test::CorpusFiles(&why);
  if (files.empty()) GTEST_SKIP() << why;
  for (const brindle::test::CorpusFile& file : files) {
    SCOPED_TRACE(file.name);
    MapPtr map;
    try {
      map = FromFile(file.path);
    } catch (const GenICam::GenericException& e) {
      ADD_FAILURE() << e.GetDescription();
      continue;
    }
    CMemoryPort port;
    ASSERT_TRUE(map->Connect(&port, "Device"));
    const GenICam::gcstring_vector features = map->GetFeatureNames();
    EXPECT_GT(features.size(), 10u);
    std::map<std::string, int> refusals;  // by kind, for the summary
    size_t read = 0;
    for (const std::string& name : map->GetNodeNames()) {
      const GenApi::SFeatureInfo info = map->Describe(name);
      EXPECT_EQ(info.Name, name);
      if (info.Type == EFeatureType::Category || info.Type == EFeatureType::Port ||
          info.Type == EFeatureType::Command || info.Type == EFeatureType::Other)
        continue;
      // A mode that forbids reading says why.
      if (!GenApi::IsReadable(info.AccessMode)) {
        EXPECT_FALSE(info.AccessReason.empty()) << name;
      }
      try {
        const std::string text = map->GetAsText(name);
        const std::string differs = TextDisagrees(*map, name, info, text);
        EXPECT_EQ(differs, "") << name;
        ++read;
      } catch (const GenICam::GenericException& e) {
        const char* kind = DocumentedRefusal(e);
        if (kind) {
          ++refusals[kind];
        } else {
          ADD_FAILURE() << name << ": " << e.what();
        }
      }
    }
    // The tree and the streamable list, which configuration files are written from.
    EXPECT_FALSE(map->GetCategoryTree().Children.empty());
    for (const GenApi::SStreamableFeature& f : map->GetStreamableFeatures())
      for (const std::string& s : f.Selectors) EXPECT_TRUE(map->HasFeature(s)) << f.Name << " selected by " << s;
    // Every description node has its view for the register-level callers.
    for (const std::string& name : map->GetNodeNames()) ASSERT_NE(map->GetNode(name), nullptr) << name;
    std::string summary;
    for (const auto& kv : refusals) summary += std::string(kv.first) + "=" + std::to_string(kv.second) + " ";
    std::printf("%s: %zu nodes, %zu features, %zu read, refused: %s\n", file.name.c_str(), map->GetNumNodes(),
                features.size(), read, summary.c_str());
  }
}
