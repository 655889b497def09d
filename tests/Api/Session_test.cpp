// The C interface as a host uses it, against virtual cameras: a camera's life, two cameras from
// several threads, the process-wide logger.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/HostSession.h"

using namespace brindle::test;
using Session = HostSession;

namespace {

std::atomic<uint32_t> g_linkLost{0};
std::atomic<void*> g_linkLostUser{nullptr};
void CAML_CALL OnException(uint32_t message, void* user) {
  if (message == CAML_EXCEPTION_LINK_LOST) g_linkLost++;
  g_linkLostUser = user;
}

}  // namespace

TEST_F(Session, TheLifeOfOneCamera) {
  StartCameras({"LIFE1"}, {"--baud-mask", "0x1F"});
  CAML_HANDLE h = Open("LIFE1");
  ASSERT_NE(h, nullptr);
  EXPECT_NE(Api().OX_CamL_IsDeviceConnected(h), 0);

  // Registers: scratch memory round trip, and a read-only feature register.
  const std::vector<uint8_t> data = Pattern(300, 9);
  ASSERT_EQ(Api().OX_CamL_WriteMem(h, data.data(), map::kScratch + 64, 300), CAML_STATUS_OK);
  std::vector<uint8_t> back(300);
  ASSERT_EQ(Api().OX_CamL_ReadMem(h, back.data(), map::kScratch + 64, 300), CAML_STATUS_OK);
  EXPECT_EQ(back, data);
  EXPECT_EQ(Reg32(h, map::kWidthRegister), map::kWidthValue);

  // The description file: too small a buffer, then the whole file.
  std::vector<char> xml(1 << 20);
  uint32_t length = 0;
  EXPECT_EQ(Api().OX_CamL_GetGenICamXML(h, xml.data(), 16, &length), CAML_STATUS_BUFFER_TOO_SMALL);
  ASSERT_EQ(Api().OX_CamL_GetGenICamXML(h, xml.data(), static_cast<uint32_t>(xml.size()), &length), CAML_STATUS_OK);
  EXPECT_NE(std::string(xml.data(), length).find("RegisterDescription"), std::string::npos);
  EXPECT_EQ(Api().OX_CamL_GetGenICamZIP(h, nullptr, 0, nullptr), CAML_STATUS_UNSUPPORTED);

  // Serial link: supported rates, current rate, a change and the time-out.
  uint32_t mask = 0, rate = 0;
  ASSERT_EQ(Api().OX_CamL_GetSupportDeviceBaudrate(h, &mask), CAML_STATUS_OK);
  EXPECT_EQ(mask, 0x1Fu);
  ASSERT_EQ(Api().OX_CamL_GetDeviceBaudrate(h, &rate), CAML_STATUS_OK);
  EXPECT_EQ(rate, static_cast<uint32_t>(CAML_BAUDRATE_9600));
  ASSERT_EQ(Api().OX_CamL_SetDeviceBaudrate(h, CAML_BAUDRATE_115200), CAML_STATUS_OK);
  ASSERT_EQ(Api().OX_CamL_GetDeviceBaudrate(h, &rate), CAML_STATUS_OK);
  EXPECT_EQ(rate, static_cast<uint32_t>(CAML_BAUDRATE_115200));
  EXPECT_EQ(Api().OX_CamL_SetSerialTimeOut(h, 500), CAML_STATUS_OK);
  EXPECT_EQ(Reg32(h, map::kWidthRegister), map::kWidthValue);  // still talking at the new rate

  ASSERT_EQ(Api().OX_CamL_DisConnectDevice(h), CAML_STATUS_OK);
  EXPECT_EQ(Api().OX_CamL_IsDeviceConnected(h), 0);
  ASSERT_EQ(Api().OX_CamL_DestroyHandle(h), CAML_STATUS_OK);
  EXPECT_EQ(Api().OX_CamL_DestroyHandle(h), CAML_STATUS_BAD_HANDLE);
  EXPECT_EQ(Api().OX_CamL_IsDeviceConnected(h), 0);
}

TEST_F(Session, ALostLinkIsReportedOnceThroughTheCallback) {
  StartCameras({"LOST1"});
  CAML_HANDLE h = Open("LOST1");
  ASSERT_NE(h, nullptr);
  int context = 0;
  g_linkLost = 0;
  ASSERT_EQ(Api().OX_CamL_RegisterExceptionCallBack(h, &OnException, &context), CAML_STATUS_OK);
  ASSERT_TRUE(m_cams[0]->Unplug());
  EXPECT_TRUE(Within(std::chrono::seconds(10), [] { return g_linkLost.load() > 0; }));
  EXPECT_EQ(g_linkLostUser.load(), &context);
  EXPECT_TRUE(Within(std::chrono::seconds(2), [&] { return Api().OX_CamL_IsDeviceConnected(h) == 0; }));
  EXPECT_EQ(g_linkLost.load(), 1u);
  EXPECT_EQ(Api().OX_CamL_DestroyHandle(h), CAML_STATUS_OK);
}

TEST_F(Session, TwoHandlesOnTwoCamerasFromSeveralThreads) {
  StartCameras({"TWO-A", "TWO-B"});
  CAML_HANDLE handles[2] = {Open("TWO-A"), Open("TWO-B")};
  ASSERT_NE(handles[0], nullptr);
  ASSERT_NE(handles[1], nullptr);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      CAML_HANDLE h = handles[t % 2];
      const uint64_t address = map::kScratch + 0x1000 * static_cast<uint64_t>(t);
      for (uint32_t i = 0; i < 40; ++i) {
        const uint32_t value = (static_cast<uint32_t>(t) << 24) | i;
        uint32_t read = 0, progress = 7;
        if (Api().OX_CamL_WriteMem(h, &value, address, 4) != CAML_STATUS_OK ||
            Api().OX_CamL_ReadMem(h, &read, address, 4) != CAML_STATUS_OK || read != value ||
            Api().OX_CamL_GetUpgradeProcess(h, &progress) != CAML_STATUS_NOT_READY || progress != 0 ||
            Api().OX_CamL_IsDeviceConnected(h) == 0)
          failures++;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  for (CAML_HANDLE h : handles) EXPECT_EQ(Api().OX_CamL_DestroyHandle(h), CAML_STATUS_OK);
}

TEST_F(Session, EightCamerasConnectAtOnce) {
  // Eight descriptions parsed on eight threads at the same time (the sanitizer builds watch the XML
  // parser's shared state).
  std::vector<std::string> serials;
  for (int i = 0; i < 8; ++i) serials.push_back("EIGHT-" + std::to_string(i));
  StartCameras(serials);
  std::vector<CAML_HANDLE> handles;
  for (const std::string& serial : serials) handles.push_back(Open(serial, false));
  for (CAML_HANDLE h : handles) ASSERT_NE(h, nullptr);
  std::atomic<int> ready{0};
  std::vector<uint32_t> statuses(handles.size(), 0);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < handles.size(); ++i) {
    threads.emplace_back([&, i] {
      ++ready;
      while (ready.load() < static_cast<int>(handles.size())) std::this_thread::yield();
      statuses[i] = Api().OX_CamL_ConnectDevice(handles[i]);
    });
  }
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < handles.size(); ++i) {
    EXPECT_EQ(statuses[i], CAML_STATUS_OK) << serials[i];
    EXPECT_NE(Api().OX_CamL_IsDeviceConnected(handles[i]), 0) << serials[i];
    EXPECT_EQ(Api().OX_CamL_DestroyHandle(handles[i]), CAML_STATUS_OK);
  }
}

TEST_F(Session, TheLoggerBelongsToTheFirstHandleThatAskedForIt) {
  // While the logger runs it refuses new names (-3); that is how a host can tell.
  StartCameras({"LOG-A", "LOG-B"});
  // Relative log directories land here, and no configuration file is found (the logger's defaults).
  // Only for the library's own reading: Wine itself relies on the variable when it starts programs.
  const std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::current_path(m_dir);
  char windir[1024] = {};
  const bool hadWindir = brindle::platform::GetEnv("WINDIR", windir, sizeof windir);
  brindle::platform::SetEnv("WINDIR", m_dir.string().c_str());
  const std::string logDir = (m_dir / "hostlog").string();
  ASSERT_EQ(Api().OX_CamL_SetCamLinkLogPath(logDir.c_str()), CAML_STATUS_OK);
  CAML_HANDLE quiet = Open("LOG-A", false, 0);
  EXPECT_EQ(Api().OX_CamL_SetCamLinkLogPath(logDir.c_str()), CAML_STATUS_OK);  // flag 0: not started
  CAML_HANDLE first = Open("LOG-A", false, 1);
  CAML_HANDLE second = Open("LOG-B", false, 1);
  EXPECT_EQ(Api().OX_CamL_SetCamLinkLogPath(logDir.c_str()), static_cast<CAML_STATUS>(LOG_RESULT_RUNNING));
  EXPECT_EQ(Api().OX_CamL_DestroyHandle(second), CAML_STATUS_OK);
  EXPECT_EQ(Api().OX_CamL_DestroyHandle(quiet), CAML_STATUS_OK);
  EXPECT_EQ(Api().OX_CamL_SetCamLinkLogPath(logDir.c_str()), static_cast<CAML_STATUS>(LOG_RESULT_RUNNING));
  EXPECT_EQ(Api().OX_CamL_DestroyHandle(first), CAML_STATUS_OK);
  EXPECT_EQ(Api().OX_CamL_SetCamLinkLogPath(logDir.c_str()), CAML_STATUS_OK);  // stopped with its owner
  // The owner's set-up kept the folder the host named and gave the files its base name "Brindle".
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(logDir) / "Brindle_00.log"));
  EXPECT_FALSE(std::filesystem::exists(m_dir / "RoDAVOdi"));
  brindle::platform::SetEnv("WINDIR", hadWindir ? windir : nullptr);
  std::filesystem::current_path(cwd);
}
