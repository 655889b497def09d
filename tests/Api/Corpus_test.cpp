// A camera offering each real description file (BRINDLE_XML_CORPUS), as XML and as a zip,
// connects through the C interface, and the host gets the very file back.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/Corpus.h"
#include "support/HostSession.h"

using namespace brindle::test;
using CorpusSession = HostSession;

TEST_F(CorpusSession, ACameraOfferingEachRealFileConnectsZippedOrNot) {
  std::string why;
  const std::vector<CorpusFile> files = CorpusFiles(&why);
  if (files.empty()) GTEST_SKIP() << why;
  int n = 0;
  for (const CorpusFile& f : files) {
    std::ifstream in(f.path, std::ios::binary);
    const std::string expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(expected.empty()) << f.path;
    for (const char* as : {"xml", "zip"}) {
      SCOPED_TRACE(f.name + " as " + as);
      const std::string serial = "RC" + std::to_string(++n);
      m_cams.clear();
      StartCameras({serial}, {"--xml", f.unixPath, "--xml-as", as});
      // From the camera first, then from the cache the first connect filled.
      for (const char* source : {"camera", "cache"}) {
        SCOPED_TRACE(source);
        CAML_HANDLE h = Open(serial);
        ASSERT_NE(h, nullptr);
        EXPECT_NE(Api().OX_CamL_IsDeviceConnected(h), 0);
        std::vector<char> xml(expected.size() + 16);
        uint32_t length = 0;
        EXPECT_EQ(Api().OX_CamL_GetGenICamXML(h, xml.data(), static_cast<uint32_t>(expected.size() - 1), &length),
                  CAML_STATUS_BUFFER_TOO_SMALL);
        ASSERT_EQ(Api().OX_CamL_GetGenICamXML(h, xml.data(), static_cast<uint32_t>(xml.size()), &length),
                  CAML_STATUS_OK);
        EXPECT_EQ(std::string(xml.data(), length), expected);
        EXPECT_EQ(Api().OX_CamL_DisConnectDevice(h), CAML_STATUS_OK);
        EXPECT_EQ(Api().OX_CamL_DestroyHandle(h), CAML_STATUS_OK);
      }
    }
  }
}
