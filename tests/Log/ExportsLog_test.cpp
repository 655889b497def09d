// The two logging exports, against the process-wide logger.
#include <gtest/gtest.h>

#include <string>

#include "Brindle.h"
#include "Log/LogTestUtil.h"
#include "Log/Logger.h"

// The logger outlives this test, so level 4 is set on it first and again through the export at the
// end, which leaves 4 behind for later tests in the process.
TEST(ExportsLog, SetLogDebugLevelTakes0To7) {
  struct Case {
    uint32_t level;
    CAML_STATUS status;
  };
  const Case cases[] = {{8, CAML_STATUS_BAD_PARAMETER}, {0xFFFFFFFFu, CAML_STATUS_BAD_PARAMETER},
                        {7, CAML_STATUS_OK},            {0, CAML_STATUS_OK}};
  GetLogger()->SetLevel(4);
  for (const Case& c : cases) {
    // Read anew for each case: 8 and 0xFFFFFFFF must leave the 4 in place, while 7 and then 0
    // replace it.
    const uint32_t before = GetLogger()->m_nLevel;
    EXPECT_EQ(OX_CamL_SetLogDebugLevel(c.level), c.status) << c.level;
    EXPECT_EQ(GetLogger()->m_nLevel, c.status == CAML_STATUS_OK ? c.level : before) << c.level;
  }
  OX_CamL_SetLogDebugLevel(4);
}

TEST(ExportsLog, SetCamLinkLogPathNamesTheFilesUntilTheLoggerStarts) {
  const std::string dir = logtest::ScratchDir();
  // Null gets the export's own code; an empty path and one of 256 characters come back as the
  // logger's result cast to CAML_STATUS.
  EXPECT_EQ(OX_CamL_SetCamLinkLogPath(nullptr), CAML_STATUS_BAD_PARAMETER);
  EXPECT_EQ(OX_CamL_SetCamLinkLogPath(""), static_cast<CAML_STATUS>(LOG_RESULT_BAD_ARGUMENT));
  EXPECT_EQ(OX_CamL_SetCamLinkLogPath(std::string(256, 'p').c_str()), static_cast<CAML_STATUS>(LOG_RESULT_BAD_ARGUMENT));
  ASSERT_EQ(OX_CamL_SetCamLinkLogPath(dir.c_str()), CAML_STATUS_OK);
  EXPECT_STREQ(GetLogger()->m_chLogDir, dir.c_str());
  EXPECT_STREQ(GetLogger()->m_chBaseName, "ZoZoz");

  CLogger* logger = GetLogger();
  // Link mode 0 writes files even where a collector service runs, so the records can be read back
  // below.
  ASSERT_EQ(logger->SetLinkMode(0), LOG_RESULT_OK);
  ASSERT_EQ(logger->Init(), LOG_RESULT_OK);
  EXPECT_EQ(OX_CamL_SetCamLinkLogPath("elsewhere"), static_cast<CAML_STATUS>(LOG_RESULT_RUNNING));
  EXPECT_STREQ(logger->m_chLogDir, dir.c_str());
  EXPECT_STREQ(logger->m_chBaseName, "ZoZoz");
  // Level 0 stops every record.
  EXPECT_EQ(OX_CamL_SetLogDebugLevel(0), CAML_STATUS_OK);
  logger->Write(LOG_LEVEL_FATAL, "x\\t", 1, "F", "", "not written");
  EXPECT_EQ(OX_CamL_SetLogDebugLevel(4), CAML_STATUS_OK);
  logger->Write(LOG_LEVEL_INFO, "x\\t", 1, "F", "", "written");
  // Stop writes out what is still queued; reading the file earlier could miss the record.
  ASSERT_EQ(logger->Stop(), LOG_RESULT_OK);
  const std::vector<std::string> lines = logtest::Records(logtest::FileText(dir + "\\ZoZoz_00.log"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("written"), std::string::npos);
}
