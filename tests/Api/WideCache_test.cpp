// The description cache in a folder whose name the ANSI code page cannot hold: a host sets
// ALLUSERSPROFILE to it, the first connect stores the camera's description there and the next one
// is served from it (on Windows through the wide calls, under Wine with a real COM port).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/HostSession.h"
#include "support/WideEnv.h"

using namespace brindle::test;
using WideCache = HostSession;

TEST_F(WideCache, TheCacheLivesInAFolderTheAnsiCodePageCannotName) {
  const std::string name = "Brindl\xC3\xA9-\xE6\x97\xA5\xE6\x9C\xAC";  // UTF-8, as the library keeps paths
  const std::filesystem::path profile = m_dir / std::filesystem::u8path(name);
  std::filesystem::create_directories(profile);
  ASSERT_TRUE(SetEnvUtf8("ALLUSERSPROFILE", m_dir.u8string() + "/" + name));
  StartCameras({"WIDE1"});
  CAML_HANDLE h = Open("WIDE1");
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(Api().OX_CamL_DestroyHandle(h), CAML_STATUS_OK);
  size_t cached = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(profile))
    if (entry.is_regular_file() && entry.path().extension() == ".xml") ++cached;
  EXPECT_EQ(cached, 1u) << "no description cached under " << profile.u8string();
  // The second connect reads the cached file: the camera is not asked for its description again.
  h = Open("WIDE1");
  ASSERT_NE(h, nullptr);
  uint32_t size = 0;
  std::string xml(1024 * 1024, '\0');
  EXPECT_EQ(Api().OX_CamL_GetGenICamXML(h, &xml[0], static_cast<uint32_t>(xml.size()), &size), CAML_STATUS_OK);
  EXPECT_NE(xml.find("RegisterDescription"), std::string::npos);
  EXPECT_EQ(Api().OX_CamL_DestroyHandle(h), CAML_STATUS_OK);
}
