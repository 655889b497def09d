// Brindle_GetLastErrorText as a host uses it: the reason a call failed, per thread, from a virtual
// camera that refuses addresses, protects registers and goes silent. The logger is not started:
// the reasons do not depend on it.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "support/HostSession.h"

using namespace brindle::test;
using LastError = HostSession;

namespace {

std::string LastText() {
  char text[BRINDLE_LAST_ERROR_TEXT_SIZE] = {};
  EXPECT_EQ(Api().Brindle_GetLastErrorText(text, sizeof text), CAML_STATUS_OK);
  EXPECT_EQ(Api().Brindle_GetLastErrorLength(), std::strlen(text));
  return text;
}

bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

TEST_F(LastError, CameraRefusalsAndTimeOutsAreNamed) {
  StartCameras({"ERR1"});
  CAML_HANDLE h = Open("ERR1");
  ASSERT_NE(h, nullptr);
  uint8_t word[4] = {};

  // An address the camera does not have, a read-only register: both DEVICE_ERROR, told apart here.
  ASSERT_EQ(Api().OX_CamL_ReadMem(h, word, 0x7FF00000, 4), CAML_STATUS_DEVICE_ERROR);
  std::string text = LastText();
  EXPECT_TRUE(StartsWith(text, "OX_CamL_ReadMem: CAML_STATUS_DEVICE_ERROR (0x80000100): ")) << text;
  EXPECT_NE(text.find("GENCP_INVALID_ADDRESS"), std::string::npos) << text;

  ASSERT_EQ(Api().OX_CamL_WriteMem(h, word, map::kWidthRegister, 4), CAML_STATUS_DEVICE_ERROR);
  text = LastText();
  EXPECT_TRUE(StartsWith(text, "OX_CamL_WriteMem: CAML_STATUS_DEVICE_ERROR (0x80000100): ")) << text;
  EXPECT_NE(text.find("GENCP_WRITE_PROTECT"), std::string::npos) << text;

  // A successful call leaves the text alone; a failing one on another thread has its own.
  EXPECT_EQ(Reg32(h, map::kWidthRegister), map::kWidthValue);
  EXPECT_EQ(LastText(), text);
  std::string other = "unset";
  std::thread([&] {
    other = LastText();
    EXPECT_EQ(Api().OX_CamL_SetLogDebugLevel(99), CAML_STATUS_BAD_PARAMETER);
    EXPECT_TRUE(StartsWith(LastText(), "OX_CamL_SetLogDebugLevel: CAML_STATUS_BAD_PARAMETER (0x80000004): "));
  }).join();
  EXPECT_EQ(other, "");
  EXPECT_EQ(LastText(), text);

  // A camera that no longer answers: the time-out and its length.
  ASSERT_EQ(Api().OX_CamL_SetSerialTimeOut(h, 200), CAML_STATUS_OK);
  ASSERT_TRUE(m_cams[0]->Unplug());
  ASSERT_NE(Api().OX_CamL_ReadMem(h, word, map::kWidthRegister, 4), CAML_STATUS_OK);
  text = LastText();
  EXPECT_TRUE(StartsWith(text, "OX_CamL_ReadMem: ")) << text;
  EXPECT_NE(text.find("within 200 ms"), std::string::npos) << text;
  EXPECT_NE(text.find("time-out"), std::string::npos) << text;
  ASSERT_TRUE(m_cams[0]->Replug());
  EXPECT_EQ(Api().OX_CamL_DestroyHandle(h), CAML_STATUS_OK);
}

TEST_F(LastError, StatusesWithoutARecordGetASentence) {
  int unknown = 0;
  CAML_HANDLE bad = &unknown;
  ASSERT_EQ(Api().OX_CamL_DestroyHandle(bad), CAML_STATUS_BAD_HANDLE);
  EXPECT_EQ(LastText(),
            "OX_CamL_DestroyHandle: CAML_STATUS_BAD_HANDLE (0x80000000): the handle is not a live handle of this "
            "library (never created, already destroyed, or its set-up failed)");
  EXPECT_EQ(Api().OX_CamL_IsDeviceConnected(bad), 0);
  EXPECT_TRUE(StartsWith(LastText(), "OX_CamL_IsDeviceConnected: CAML_STATUS_BAD_HANDLE"));
  EXPECT_EQ(Api().OX_CamL_StartAcquisition(nullptr), CAML_STATUS_UNSUPPORTED);
  EXPECT_TRUE(StartsWith(LastText(), "OX_CamL_StartAcquisition: CAML_STATUS_UNSUPPORTED (0x80000001): "));
  EXPECT_EQ(Api().OX_CamL_CreateHandle(nullptr, 0, nullptr), CAML_STATUS_BAD_PARAMETER);
  EXPECT_NE(LastText().find("phHandle is null"), std::string::npos);
}

TEST_F(LastError, TheTextIsCutSafelyAndAlwaysEnded) {
  ASSERT_EQ(Api().OX_CamL_SetCamLinkLogPath(nullptr), CAML_STATUS_BAD_PARAMETER);
  const std::string full = LastText();
  ASSERT_GT(full.size(), 20u);
  struct Case {
    uint32_t size;
    std::string want;
  };
  for (const Case& c : {Case{1, ""}, Case{2, full.substr(0, 1)}, Case{11, full.substr(0, 10)},
                        Case{static_cast<uint32_t>(full.size()), full.substr(0, full.size() - 1)},
                        Case{static_cast<uint32_t>(full.size() + 1), full}}) {
    char buffer[BRINDLE_LAST_ERROR_TEXT_SIZE + 8];
    std::memset(buffer, 'X', sizeof buffer);
    ASSERT_EQ(Api().Brindle_GetLastErrorText(buffer, c.size), CAML_STATUS_OK);
    EXPECT_EQ(std::string(buffer), c.want) << c.size;
    EXPECT_EQ(buffer[c.size], 'X') << "wrote past the size " << c.size;
  }
  char one = 'X';
  EXPECT_EQ(Api().Brindle_GetLastErrorText(nullptr, 16), CAML_STATUS_BAD_PARAMETER);
  EXPECT_EQ(Api().Brindle_GetLastErrorText(&one, 0), CAML_STATUS_BAD_PARAMETER);
  EXPECT_EQ(one, 'X');
  EXPECT_EQ(LastText(), full);  // a refused read does not replace the text
}
