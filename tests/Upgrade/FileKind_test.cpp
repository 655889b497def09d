// The upgrade file must be a plain file: a FIFO given as the upgrade file is refused at once with
// the loader's status and record instead of holding the caller in its open.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "../DeviceControl/LogCapture.h"
#include "Platform/FileSystem.h"
#include "Upgrade/Upgrade.h"
#include "support/NonRegularFiles.h"

namespace {

TEST(UpgradeFileKind, FifoAndFolderAreRefusedWithoutWaiting) {
  devctltest::LogCapture log;
  const char* base = std::getenv("BRINDLE_TEST_TMP");
  const std::string dir = std::string(base ? base : ".") + "/upgrade-file-kind";
  brindle::platform::MakeDirectory(dir.c_str());
  const std::string fifo = dir + "/firmware.fifo";
  ASSERT_TRUE(brindle::test::MakeFifo(fifo));
  for (const std::string& path : {fifo, dir}) {
    CUpgradeProc proc;
    proc.m_strFilePath = path;
    auto result = std::async(std::launch::async, [&] { return proc.ReadUpgFile(); });
    if (result.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      ADD_FAILURE() << "reading " << path << " waits";
      FILE* other = std::fopen(brindle::platform::NativePath(fifo.c_str()).c_str(), "r+");  // lets it go
      result.wait();
      if (other) std::fclose(other);
    }
    EXPECT_EQ(result.get(), CAML_STATUS_FILE_ERROR) << path;
    EXPECT_EQ(proc.m_pFileDataBuf, nullptr) << path;
  }
  EXPECT_EQ(log.Count("Error", "open file fail"), 2) << log.Dump();
}

}  // namespace
