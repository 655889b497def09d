// Fixture of the host tests: the library loaded by name at run time (every call made through a
// looked-up pointer), virtual cameras on serial lines behind it, a scratch directory per test.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CamSimMap.h"
#include "Platform/Environment.h"
#include "Runtime/Runtime.h"
#include "Upgrade/UpgradePacket.h"
#include "support/CamSim.h"
#include "support/HostLibrary.h"

namespace brindle::test {

namespace map = brindle::camsim::map;
using Clock = std::chrono::steady_clock;

inline const BrindleApi& Api() {
  static BrindleApi api;
  static const bool loaded = [] {
    std::string error;
    const bool ok = api.Load(error);
    if (!ok) ADD_FAILURE() << error;
    return ok;
  }();
  (void)loaded;
  return api;
}

// The calling thread's last-error text.
inline std::string LastErrorText() {
  char text[BRINDLE_LAST_ERROR_TEXT_SIZE] = {};
  Api().Brindle_GetLastErrorText(text, sizeof text);
  return text;
}

inline std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> bytes(n);
  uint32_t x = seed;
  for (auto& b : bytes) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(x >> 24);
  }
  return bytes;
}

template <typename Pred>
bool Within(std::chrono::seconds bound, Pred done) {
  const auto until = Clock::now() + bound;
  while (!done()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class HostSession : public ::testing::Test {
 protected:
  // A feature's value as text, and a write from text; a failure is the test's, with the reason.
  static std::string Value(CAML_HANDLE h, const char* name) {
    char text[256] = {};
    uint32_t needed = 0;
    EXPECT_EQ(Api().Brindle_GetFeatureValue(h, name, text, sizeof text, &needed), CAML_STATUS_OK)
        << name << ": " << LastErrorText();
    return text;
  }

  static void Set(CAML_HANDLE h, const char* name, const char* value) {
    EXPECT_EQ(Api().Brindle_SetFeatureValue(h, name, value), CAML_STATUS_OK)
        << name << "=" << value << ": " << LastErrorText();
  }

  void SetUp() override {
    ASSERT_NE(Api().OX_CamL_CreateHandle, nullptr);
    const char* root = std::getenv("BRINDLE_TEST_TMP");
    m_dir = (root != nullptr ? std::filesystem::path(root) : std::filesystem::temp_directory_path()) /
            ("session-" + std::to_string(brindle::rt::CurrentProcessId()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(m_dir);
    std::filesystem::create_directories(m_dir);
    // The description-file cache of this test only.
    brindle::platform::SetEnv("ALLUSERSPROFILE", m_dir.string().c_str());
  }

  // Starts one camera per serial number and limits discovery to their ports.
  void StartCameras(const std::vector<std::string>& serials, const std::vector<std::string>& options = {}) {
    CamL_SERIAL_PORT_LIST ports{};
    std::string env;
    for (const std::string& serial : serials) {
      auto cam = std::make_unique<CamSim>();
      std::vector<std::string> args = options;
      args.insert(args.end(), {"--serial", serial});
      ASSERT_TRUE(cam->Start(args)) << cam->Error();
      std::memcpy(ports.chPortName[ports.nPortNum++], cam->Port().data(), cam->Port().size());
      env += cam->Port() + ";";
      m_cams.push_back(std::move(cam));
    }
    brindle::platform::SetEnv("BRINDLE_SERIAL_PORTS", env.c_str());
    ASSERT_EQ(Api().OX_CamL_SetEnumSerialPorts(&ports), CAML_STATUS_OK);
  }

  // Discovery, then a handle for the camera with this serial number, connected when asked.
  CAML_HANDLE Open(const std::string& serial, bool connect = true, uint32_t logFlag = 0) {
    CamL_DEV_INFO_LIST list{};
    EXPECT_EQ(Api().OX_CamL_EnumDevice(&list), CAML_STATUS_OK);
    for (uint32_t i = 0; i < list.nDeviceNum; ++i) {
      const CamL_DEV_INFO& info = list.stDevInfo[i];
      if (std::string(info.chSerialNumber, strnlen(info.chSerialNumber, sizeof info.chSerialNumber)) != serial)
        continue;
      CAML_HANDLE h = nullptr;
      EXPECT_EQ(Api().OX_CamL_CreateHandle(&h, logFlag, &info), CAML_STATUS_OK);
      if (h != nullptr && connect) {
        EXPECT_EQ(Api().OX_CamL_ConnectDevice(h), CAML_STATUS_OK);
      }
      return h;
    }
    ADD_FAILURE() << "camera " << serial << " not found among " << list.nDeviceNum;
    return nullptr;
  }

  uint32_t Reg32(CAML_HANDLE h, uint64_t address) {
    uint8_t word[4] = {};
    EXPECT_EQ(Api().OX_CamL_ReadMem(h, word, address, 4), CAML_STATUS_OK);
    return brindle::upgrade::LoadBigEndian32(word);
  }

  std::string WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::filesystem::path path = m_dir / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path.string();
  }

  // Polls the upgrade as a host does until it has ended; returns its status.
  uint32_t AwaitUpgrade(CAML_HANDLE h, uint32_t* progress) {
    uint32_t status = 0;
    const bool ended = Within(std::chrono::seconds(20), [&] {
      status = Api().OX_CamL_GetUpgradeProcess(h, progress);
      return status != 0 || *progress == 100;
    });
    EXPECT_TRUE(ended);
    return status;
  }

  std::filesystem::path m_dir;
  std::vector<std::unique_ptr<CamSim>> m_cams;
};

}  // namespace brindle::test
