// The GenCP client against the virtual camera over a real serial line (a pty, or a COM port mapped
// onto it under Wine): packet splitting, resends, pending acknowledges, time-outs and unplugging.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "GenICam/GCBase.h"
#include "GenICam/GenCP/Client.h"
#include "Platform/SerialPort.h"
#include "support/CamSim.h"

using namespace brindle;
using Clock = std::chrono::steady_clock;
namespace map = brindle::camsim::map;

namespace {

std::unique_ptr<gencp::CClient> OpenClient(const test::CamSim& cam) {
  std::unique_ptr<platform::ISerialPort> port;
  std::string detail;
  const int32_t rc = platform::OpenSerialPort(cam.Port(), port, detail);
  EXPECT_EQ(rc, platform::kSerialOk) << detail;
  if (!port) return nullptr;
  return std::make_unique<gencp::CClient>(std::move(port));
}

long ElapsedMs(Clock::time_point t0) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + 3);
  return v;
}

}  // namespace

TEST(Client, LongTransfersAreSplitIntoPacketsOfAtMost1024Bytes) {
  test::CamSim cam;
  ASSERT_TRUE(cam.Start()) << cam.Error();
  auto client = OpenClient(cam);
  ASSERT_TRUE(client);
  const std::vector<uint8_t> data = Pattern(2500);
  client->Write(map::kScratch + 100, data.data(), data.size());
  EXPECT_EQ(client->Stats().transactions, 3u);  // 1000 + 1000 + 500 data bytes
  std::vector<uint8_t> back(3024);
  client->Read(map::kScratch, back.data(), back.size());
  EXPECT_EQ(client->Stats().transactions, 6u);  // 1008 + 1008 + 1008
  EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin() + 100));
  EXPECT_EQ(client->Stats().resends, 0u);
}

TEST(Client, DeviceStatusBecomesAnExceptionNamingTheCode) {
  test::CamSim cam;
  ASSERT_TRUE(cam.Start()) << cam.Error();
  auto client = OpenClient(cam);
  ASSERT_TRUE(client);
  uint8_t b[4];
  try {
    client->Read(0x7FFFFFF00ull, b, sizeof b);
    FAIL() << "read of an unmapped address succeeded";
  } catch (const GenICam::GenericException& e) {
    EXPECT_NE(std::string(e.GetDescription()).find("GENCP_INVALID_ADDRESS (0x8003)"), std::string::npos)
        << e.GetDescription();
  }
  // The port is still usable afterwards.
  client->Read(map::kScratch, b, sizeof b);
}

TEST(Client, CorruptedAcknowledgesAreRecoveredByResending) {
  test::CamSim cam;
  ASSERT_TRUE(cam.Start({"--corrupt-every", "3"})) << cam.Error();
  auto client = OpenClient(cam);
  ASSERT_TRUE(client);
  client->SetTimeout(2000);
  const std::vector<uint8_t> data = Pattern(64);
  const auto t0 = Clock::now();
  for (int i = 0; i < 6; ++i) {
    client->Write(map::kScratch + 64 * i, data.data(), data.size());
    std::vector<uint8_t> back(64);
    client->Read(map::kScratch + 64 * i, back.data(), back.size());
    EXPECT_EQ(back, data);
  }
  const auto stats = client->Stats();
  EXPECT_GE(stats.resends, 3u);
  EXPECT_GE(stats.corruptPackets, 3u);
  // A damaged answer is asked for again at once, not after a quarter of the time-out.
  EXPECT_LT(ElapsedMs(t0), 2000);
}

TEST(Client, PendingAcknowledgesHoldBackResendsWithinTheBudget) {
  // Two announcements of 150 ms: the answer comes after about 225 ms, past one time-out of 150 ms
  // but inside the budget of two.
  test::CamSim cam;
  ASSERT_TRUE(cam.Start({"--pending-ms", "150", "--pending-count", "2"})) << cam.Error();
  auto client = OpenClient(cam);
  ASSERT_TRUE(client);
  client->SetTimeout(150);
  uint8_t b[4];
  client->Read(map::kScratch, b, sizeof b);
  const auto stats = client->Stats();
  EXPECT_EQ(stats.pendingAcks, 2u);
  EXPECT_EQ(stats.resends, 0u);
}

TEST(Client, ASilentCameraIsAskedOnceMoreAfterTheTimeOutAndThenOnlyOnceUntilItAnswers) {
  test::CamSim cam;
  ASSERT_TRUE(cam.Start()) << cam.Error();
  auto client = OpenClient(cam);
  ASSERT_TRUE(client);
  uint8_t b[4];
  client->Read(map::kScratch, b, sizeof b);
  client->SetTimeout(300);
  // A live camera's first silence gets a resend after the time-out; the reads after it, while the
  // camera stays silent, one time-out each.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(cam.Unplug());
    for (const long budget : {600L, 300L}) {
      const auto stats = client->Stats();
      const auto t0 = Clock::now();
      EXPECT_THROW(client->Read(map::kScratch, b, sizeof b), GenICam::TimeoutException);
      const long ms = ElapsedMs(t0);
      EXPECT_GE(ms, budget - 20) << round;
      EXPECT_LT(ms, budget + 150) << round;
      EXPECT_EQ(client->Stats().resends - stats.resends, budget == 600 ? 1u : 0u) << round;
    }
    // Plugged back, the same port works again, and the next silence is a first one again.
    ASSERT_TRUE(cam.Replug());
    client->Read(map::kScratch, b, sizeof b);
  }
}

TEST(Client, UnplugInTheMiddleOfALongReadDoesNotHang) {
  test::CamSim cam;
  ASSERT_TRUE(cam.Start({"--stop-after-commands", "4"})) << cam.Error();
  auto client = OpenClient(cam);
  ASSERT_TRUE(client);
  client->SetTimeout(300);
  std::vector<uint8_t> big(16 * 1024);
  const auto t0 = Clock::now();
  EXPECT_THROW(client->Read(map::kScratch, big.data(), big.size()), GenICam::TimeoutException);
  EXPECT_LT(ElapsedMs(t0), 2 * 300 + 400);
  EXPECT_EQ(client->Stats().transactions, 5u);  // four answered, the fifth never
}

TEST(Client, LostBytesAreRecoveredQuickly) {
  // Every 150th byte the camera sends is lost: answers arrive torn and must be asked for again.
  test::CamSim cam;
  ASSERT_TRUE(cam.Start({"--drop-every", "150"})) << cam.Error();
  auto client = OpenClient(cam);
  ASSERT_TRUE(client);
  client->SetTimeout(1000);
  client->SetDeviceResponseTime(500);  // resends after silence would come late: the stall must be seen
  const std::vector<uint8_t> data = Pattern(16);
  client->Write(map::kScratch, data.data(), data.size());
  const auto t0 = Clock::now();
  for (int i = 0; i < 40; ++i) {
    std::vector<uint8_t> back(16);
    client->Read(map::kScratch, back.data(), back.size());
    ASSERT_EQ(back, data);
  }
  EXPECT_GE(client->Stats().resends, 3u);
  EXPECT_LT(ElapsedMs(t0), 40 * 20 + 500);
}
