// Runs in a process of its own: nothing here may create a handle.
#include <gtest/gtest.h>

#include "Api/HandleRegistry.h"
#include "Brindle.h"

// Calls the API before any handle exists and checks that refusing a handle, or answering a call
// that needs none, does not create the handle registry as a side effect.
TEST(NoRegistry, HandleCallsAnswerBadHandleAndCreateNothing) {
  int fake = 0;
  CAML_HANDLE handles[] = {nullptr, &fake};
  for (CAML_HANDLE h : handles) {
    uint32_t value = 0;
    EXPECT_EQ(OX_CamL_DestroyHandle(h), CAML_STATUS_BAD_HANDLE);
    EXPECT_EQ(OX_CamL_ConnectDevice(h), CAML_STATUS_BAD_HANDLE);
    EXPECT_EQ(OX_CamL_GetUpgradeProcess(h, &value), CAML_STATUS_BAD_HANDLE);
    EXPECT_EQ(OX_CamL_IsDeviceConnected(h), 0);
  }
  EXPECT_EQ(brindle::api::PeekRegistry(), nullptr);
}

TEST(NoRegistry, LibraryLevelCallsNeedNoHandle) {
  EXPECT_EQ(OX_CamL_GetSDKVersion(), 0x04040102u);
  EXPECT_EQ(OX_CamL_GetDriverVersion(), 0u);
  int junk = 0;
  EXPECT_EQ(OX_CamL_StartAcquisition(&junk), CAML_STATUS_UNSUPPORTED);
  EXPECT_EQ(OX_CamL_StopAcquisition(nullptr), CAML_STATUS_UNSUPPORTED);
  // Null pointers and zero sizes still give UNSUPPORTED, not BAD_PARAMETER: the arguments do not
  // change the answer.
  EXPECT_EQ(OX_CamL_GetOneFrameTimeout(&junk, nullptr, 0, nullptr, 0), CAML_STATUS_UNSUPPORTED);
  EXPECT_EQ(brindle::api::PeekRegistry(), nullptr);
}
