// Running out of memory never throws out of the library, and never ends the process from one of its
// threads. This program replaces the allocation functions: when armed with N, the Nth allocation
// from then on (on any thread) fails, once, as an exhausted heap would (std::bad_alloc, or null
// for the nothrow forms). Each export is then called with N = 1, 2, ... until it no longer reaches
// the Nth allocation, against a virtual camera.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "Brindle.h"
#include "BrindleExt.h"
#include "CamSimMap.h"
#include "Platform/Environment.h"
#include "Runtime/Runtime.h"
#include "support/CamSim.h"

namespace {

// -1: nothing armed. N > 0: the Nth allocation from now fails, and the count is disarmed.
std::atomic<long> g_countdown{-1};

bool FailThisOne() {
  long n = g_countdown.load(std::memory_order_relaxed);
  while (n > 0) {
    if (g_countdown.compare_exchange_weak(n, n == 1 ? -1 : n - 1, std::memory_order_relaxed)) return n == 1;
  }
  return false;
}

void* Allocate(std::size_t size) { return std::malloc(size != 0 ? size : 1); }

}  // namespace

// These are the allocator: new takes from malloc and delete gives back to free, which GCC, seeing
// both inlined into one caller, would take for a mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size) {
  void* p = FailThisOne() ? nullptr : Allocate(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return FailThisOne() ? nullptr : Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return ::operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

namespace map = brindle::camsim::map;

// Calls `call` with the Nth allocation failing, for N = 1, 2, ... until the call makes fewer than
// N allocations. `after` runs unarmed after each call (clean-up, and a check that the library
// still works). True when no exception left the library.
bool EveryAllocationFails(const char* what, const std::function<CAML_STATUS()>& call,
                          const std::function<void()>& after) {
  for (long n = 1;; ++n) {
    g_countdown = n;
    try {
      call();
    } catch (...) {
      g_countdown = -1;
      ADD_FAILURE() << what << ": an exception left the library at allocation " << n;
      return false;
    }
    const bool reached = g_countdown.exchange(-1) == -1;
    after();
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << what << " at allocation " << n;
      return false;
    }
    if (!reached) {
      std::printf("%s: %ld allocations\n", what, n - 1);
      return true;
    }
  }
}

class AllocFailure : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* root = std::getenv("BRINDLE_TEST_TMP");
    m_dir = (root != nullptr ? std::filesystem::path(root) : std::filesystem::temp_directory_path()) /
            ("allocfailure-" + std::to_string(brindle::rt::CurrentProcessId()));
    std::filesystem::remove_all(m_dir);
    std::filesystem::create_directories(m_dir);
    brindle::platform::SetEnv("ALLUSERSPROFILE", m_dir.string().c_str());
    ASSERT_TRUE(m_cam.Start({"--serial", "OOM1"})) << m_cam.Error();
    brindle::platform::SetEnv("BRINDLE_SERIAL_PORTS", m_cam.Port().c_str());
    std::memcpy(m_ports.chPortName[0], m_cam.Port().data(), m_cam.Port().size());
    m_ports.nPortNum = 1;
    ASSERT_EQ(OX_CamL_SetEnumSerialPorts(&m_ports), CAML_STATUS_OK);
    CamL_DEV_INFO_LIST list{};
    ASSERT_EQ(OX_CamL_EnumDevice(&list), CAML_STATUS_OK);
    ASSERT_EQ(list.nDeviceNum, 1u);
    m_info = list.stDevInfo[0];
  }

  CAML_HANDLE Connected() {
    CAML_HANDLE h = nullptr;
    EXPECT_EQ(OX_CamL_CreateHandle(&h, 0, &m_info), CAML_STATUS_OK);
    EXPECT_EQ(OX_CamL_ConnectDevice(h), CAML_STATUS_OK);
    return h;
  }

  // The handle still answers once the heap is back.
  void StillWorks(CAML_HANDLE h) {
    uint32_t word = 0;
    EXPECT_EQ(OX_CamL_ReadMem(h, &word, map::kWidthRegister, 4), CAML_STATUS_OK);
  }

  std::filesystem::path m_dir;
  brindle::test::CamSim m_cam;
  CamL_SERIAL_PORT_LIST m_ports{};
  CamL_DEV_INFO m_info{};
};

}  // namespace

TEST_F(AllocFailure, DiscoveryHandleSetUpConnectAndTeardown) {
  CamL_DEV_INFO_LIST list{};
  EXPECT_TRUE(EveryAllocationFails(
      "EnumDevice", [&] { return OX_CamL_EnumDevice(&list); },
      [&] {
        ASSERT_EQ(OX_CamL_EnumDevice(&list), CAML_STATUS_OK);
        EXPECT_EQ(list.nDeviceNum, 1u);
      }));
  CAML_HANDLE h = nullptr;
  EXPECT_TRUE(EveryAllocationFails(
      "CreateHandle", [&] { return OX_CamL_CreateHandle(&h, 0, &m_info); },
      [&] {
        if (h != nullptr) {
          EXPECT_EQ(OX_CamL_DestroyHandle(h), CAML_STATUS_OK);
        }
        h = nullptr;
      }));
  // Each failed connect's handle is destroyed, and a new handle then connects and reads.
  ASSERT_EQ(OX_CamL_CreateHandle(&h, 0, &m_info), CAML_STATUS_OK);
  EXPECT_TRUE(EveryAllocationFails(
      "ConnectDevice", [&] { return OX_CamL_ConnectDevice(h); },
      [&] {
        ASSERT_EQ(OX_CamL_DestroyHandle(h), CAML_STATUS_OK);
        h = Connected();
        StillWorks(h);
        ASSERT_EQ(OX_CamL_DisConnectDevice(h), CAML_STATUS_OK);
      }));
  EXPECT_EQ(OX_CamL_DestroyHandle(h), CAML_STATUS_OK);
}

TEST_F(AllocFailure, CallsOnAConnectedHandleAndGlobalCalls) {
  CAML_HANDLE h = Connected();
  std::vector<char> xml(1 << 20);
  uint32_t length = 0, value = 0;
  uint8_t bytes[64] = {};
  CamL_DEV_INFO_LIST list{};
  CamL_SERIAL_PORT_LIST ports{};
  char text[256];
  struct Case {
    const char* what;
    std::function<CAML_STATUS()> call;
  } cases[] = {
      {"ReadMem", [&] { return OX_CamL_ReadMem(h, bytes, map::kScratch, sizeof bytes); }},
      {"ReadMem refused", [&] { return OX_CamL_ReadMem(h, bytes, 0x7FF00000, 4); }},
      {"WriteMem", [&] { return OX_CamL_WriteMem(h, bytes, map::kScratch, sizeof bytes); }},
      {"GetGenICamXML", [&] { return OX_CamL_GetGenICamXML(h, xml.data(), static_cast<uint32_t>(xml.size()), &length); }},
      {"GetDeviceBaudrate", [&] { return OX_CamL_GetDeviceBaudrate(h, &value); }},
      {"GetSupportDeviceBaudrate", [&] { return OX_CamL_GetSupportDeviceBaudrate(h, &value); }},
      {"SetSerialTimeOut", [&] { return OX_CamL_SetSerialTimeOut(h, 800); }},
      {"GetSerialPortList", [&] { return OX_CamL_GetSerialPortList(&ports); }},
      {"SetEnumSerialPorts", [&] { return OX_CamL_SetEnumSerialPorts(&m_ports); }},
      {"EnumDevice", [&] { return OX_CamL_EnumDevice(&list); }},
      {"GetLastErrorText", [&] { return Brindle_GetLastErrorText(text, sizeof text); }},
  };
  for (const Case& c : cases) EXPECT_TRUE(EveryAllocationFails(c.what, c.call, [&] { StillWorks(h); }));
  EXPECT_EQ(OX_CamL_DestroyHandle(h), CAML_STATUS_OK);
}

TEST_F(AllocFailure, AnUpgradeEndsWhateverAllocationFails) {
  // The path is long enough to need the heap; the upgrade's threads allocate too (their records).
  const std::string path = (m_dir / "a-firmware-file-with-a-long-name.bin").string();
  std::ofstream(path, std::ios::binary) << std::string(3 * 980 + 5, 'x');
  CAML_HANDLE h = Connected();
  EXPECT_TRUE(EveryAllocationFails(
      "LocalUpgrade", [&] { return OX_CamL_LocalUpgrade(h, path.c_str()); },
      [&] {
        // Started or not, it ends: never busy for ever.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        uint32_t progress = 0;
        CAML_STATUS status = 0;
        while ((status = OX_CamL_GetUpgradeProcess(h, &progress)) == CAML_STATUS_OK && progress != 100 &&
               std::chrono::steady_clock::now() < until) {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_TRUE(status != CAML_STATUS_OK || progress == 100) << status;
        StillWorks(h);
      }));
  EXPECT_EQ(OX_CamL_DestroyHandle(h), CAML_STATUS_OK);
}
