#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "Api/HandleRegistry.h"
#include "Brindle.h"
#include "Manager/Manager.h"

namespace {

CamL_DEV_INFO Info(const char* port, const char* serial) {
  CamL_DEV_INFO info{};
  std::memcpy(info.chPortName, port, strnlen(port, sizeof(info.chPortName)));
  std::memcpy(info.chSerialNumber, serial, strnlen(serial, sizeof(info.chSerialNumber)));
  return info;
}

CAML_HANDLE Create(const char* port = "COM3", const char* serial = "00A1") {
  CAML_HANDLE h = nullptr;
  const CamL_DEV_INFO info = Info(port, serial);
  EXPECT_EQ(OX_CamL_CreateHandle(&h, 0, &info), CAML_STATUS_OK);
  EXPECT_NE(h, nullptr);
  return h;
}

}  // namespace

TEST(Registry, CreateDestroyCreateReusesTheSlotAndItsLock) {
  CAML_HANDLE first = Create();
  const size_t slots = brindle::api::SlotCount();
  brindle::rt::CLock* lock1 = nullptr;
  ASSERT_EQ(brindle::api::EnterHandle(first, &lock1), brindle::api::PeekManager(first));
  lock1->Leave();
  ASSERT_EQ(OX_CamL_DestroyHandle(first), CAML_STATUS_OK);

  CAML_HANDLE second = Create();
  brindle::rt::CLock* lock2 = nullptr;
  ASSERT_NE(brindle::api::EnterHandle(second, &lock2), nullptr);
  lock2->Leave();
  EXPECT_EQ(lock1, lock2);
  EXPECT_EQ(brindle::api::SlotCount(), slots);
  EXPECT_EQ(OX_CamL_DestroyHandle(second), CAML_STATUS_OK);
}

TEST(Registry, DestroyedNullAndUnknownHandlesAreRejected) {
  CAML_HANDLE h = Create();
  CAML_HANDLE keep = Create("COM4", "B");  // a live neighbour must not be matched instead
  ASSERT_EQ(OX_CamL_DestroyHandle(h), CAML_STATUS_OK);
  ASSERT_GT(brindle::api::SlotCount(), 1u);  // a free slot now exists: its manager is null
  int unknown = 0;
  for (CAML_HANDLE bad : {h, static_cast<CAML_HANDLE>(nullptr), static_cast<CAML_HANDLE>(&unknown)}) {
    uint32_t v = 0;
    EXPECT_EQ(OX_CamL_DestroyHandle(bad), CAML_STATUS_BAD_HANDLE);
    EXPECT_EQ(OX_CamL_GetGenICamZIP(bad, nullptr, 0, nullptr), CAML_STATUS_BAD_HANDLE);
    EXPECT_EQ(OX_CamL_GetDeviceBaudrate(bad, &v), CAML_STATUS_BAD_HANDLE);
    EXPECT_EQ(OX_CamL_IsDeviceConnected(bad), 0);
  }
  EXPECT_EQ(OX_CamL_GetGenICamZIP(keep, nullptr, 0, nullptr), CAML_STATUS_UNSUPPORTED);
  EXPECT_EQ(OX_CamL_DestroyHandle(keep), CAML_STATUS_OK);
}

TEST(Registry, FailedSetUpLeavesOutputUntouchedAndSlotFree) {
  CAML_HANDLE warm = Create();
  ASSERT_EQ(OX_CamL_DestroyHandle(warm), CAML_STATUS_OK);
  const size_t slots = brindle::api::SlotCount();

  int sentinel = 0;
  CAML_HANDLE out = &sentinel;
  EXPECT_EQ(OX_CamL_CreateHandle(&out, 0, nullptr), CAML_STATUS_BAD_HANDLE);  // set-up refuses
  EXPECT_EQ(out, static_cast<CAML_HANDLE>(&sentinel));
  EXPECT_EQ(brindle::api::SlotCount(), slots);

  const CamL_DEV_INFO info = Info("COM1", "S");
  EXPECT_EQ(OX_CamL_CreateHandle(nullptr, 0, &info), CAML_STATUS_BAD_PARAMETER);
  EXPECT_EQ(brindle::api::SlotCount(), slots);

  CAML_HANDLE next = Create();
  EXPECT_EQ(brindle::api::SlotCount(), slots);  // the slot was free again
  EXPECT_EQ(OX_CamL_DestroyHandle(next), CAML_STATUS_OK);
}

TEST(Registry, ManagerNameIsPortAndSerial) {
  CamL_DEV_INFO info = Info("COM3", "00A1");
  CAML_HANDLE h = nullptr;
  ASSERT_EQ(OX_CamL_CreateHandle(&h, 0, &info), CAML_STATUS_OK);
  EXPECT_STREQ(brindle::api::PeekManager(h)->m_chDevName, "COM3(00A1)");
  ASSERT_EQ(OX_CamL_DestroyHandle(h), CAML_STATUS_OK);

  // Fields that fill their 64 bytes have no terminating zero: read no further than the field.
  std::memset(info.chPortName, 'P', sizeof(info.chPortName));
  std::memset(info.chSerialNumber, 'S', sizeof(info.chSerialNumber));
  std::memset(info.chModelName, 'M', sizeof(info.chModelName));
  ASSERT_EQ(OX_CamL_CreateHandle(&h, 0, &info), CAML_STATUS_OK);
  EXPECT_EQ(std::strlen(brindle::api::PeekManager(h)->m_chDevName), 64u + 64u + 2u);
  ASSERT_EQ(OX_CamL_DestroyHandle(h), CAML_STATUS_OK);
}

TEST(Registry, ACallWaitingOnADestroyedHandleNeverReachesTheNextOne) {
  // Destroy while calls wait on the handle, create at once (same slot, perhaps the same memory):
  // the waiters get BAD_HANDLE, and the old value never acts on the new handle, not even with a
  // second destroy (ASan sees any double free).
  for (int round = 0; round < 200; ++round) {
    CAML_HANDLE h = Create();
    brindle::rt::CLock* lock = nullptr;
    ASSERT_NE(brindle::api::EnterHandle(h, &lock), nullptr);  // as if a long call were running
    std::atomic<int> started{0};
    std::vector<std::thread> waiters;
    std::vector<CAML_STATUS> results(3, CAML_STATUS_OK);
    for (size_t i = 0; i < results.size(); ++i) {
      waiters.emplace_back([&, i] {
        started++;
        uint32_t rate = 0;
        results[i] = i == 0 ? OX_CamL_DestroyHandle(h) : OX_CamL_GetDeviceBaudrate(h, &rate);
      });
    }
    while (started.load() < static_cast<int>(results.size())) std::this_thread::yield();
    // Destroy from inside the held frame, as the running call would, then hand the slot on.
    ASSERT_EQ(OX_CamL_DestroyHandle(h), CAML_STATUS_OK);
    CAML_HANDLE next = Create("COM9", "R");
    ASSERT_NE(next, h);
    lock->Leave();
    for (auto& t : waiters) t.join();
    for (CAML_STATUS s : results) EXPECT_EQ(s, CAML_STATUS_BAD_HANDLE);
    EXPECT_EQ(OX_CamL_DestroyHandle(h), CAML_STATUS_BAD_HANDLE);
    ASSERT_NE(brindle::api::PeekManager(next), nullptr);  // untouched by the old value
    ASSERT_EQ(OX_CamL_DestroyHandle(next), CAML_STATUS_OK);
    if (HasFailure()) break;
  }
}

TEST(Registry, HandleValuesAreNeverGivenOutTwice) {
  // Even when the allocator hands the new manager the old one's memory, the value differs.
  CAML_HANDLE previous = Create();
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(OX_CamL_DestroyHandle(previous), CAML_STATUS_OK);
    CAML_HANDLE next = Create();
    EXPECT_NE(next, previous);
    EXPECT_NE(reinterpret_cast<uintptr_t>(next) % 2, 0u);  // never an object's address
    previous = next;
  }
  ASSERT_EQ(OX_CamL_DestroyHandle(previous), CAML_STATUS_OK);
}

TEST(Registry, FreedOnlyWithNoHandleLeft) {
  CAML_HANDLE h = Create();
  EXPECT_FALSE(brindle::api::FreeRegistryIfUnused());
  EXPECT_EQ(brindle::api::PeekManager(h) != nullptr, true);
  ASSERT_EQ(OX_CamL_DestroyHandle(h), CAML_STATUS_OK);
  EXPECT_TRUE(brindle::api::FreeRegistryIfUnused());
  EXPECT_EQ(brindle::api::PeekRegistry(), nullptr);
  EXPECT_EQ(OX_CamL_DestroyHandle(h), CAML_STATUS_BAD_HANDLE);
  CAML_HANDLE again = Create();  // a new registry, and still a value never seen before
  EXPECT_NE(again, h);
  ASSERT_EQ(OX_CamL_DestroyHandle(again), CAML_STATUS_OK);
}

TEST(Registry, ParallelHandlesDoNotBlockEachOther) {
  CAML_HANDLE a = Create("COM1", "A");
  CAML_HANDLE b = Create("COM2", "B");
  brindle::rt::CLock* lockA = nullptr;
  ASSERT_NE(brindle::api::EnterHandle(a, &lockA), nullptr);
  std::thread t([&] { EXPECT_EQ(OX_CamL_GetGenICamZIP(b, nullptr, 0, nullptr), CAML_STATUS_UNSUPPORTED); });
  t.join();  // would hang if b waited for a's lock
  lockA->Leave();
  EXPECT_EQ(OX_CamL_DestroyHandle(a), CAML_STATUS_OK);
  EXPECT_EQ(OX_CamL_DestroyHandle(b), CAML_STATUS_OK);
}
