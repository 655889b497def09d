// The datagram endpoint against a receiver of our own on the loopback interface (ports chosen by
// the system, so that tests running at the same time never meet).
#include "Log/UdpLink.h"

#include <gtest/gtest.h>

#include <string>

#include "Platform/UdpSocket.h"

namespace platform = brindle::platform;

namespace {

class UdpLinkTest : public testing::Test {
 protected:
  void SetUp() override {
    uint16_t version = 0;
    ASSERT_TRUE(platform::SocketLibraryStart(0x0202, &version));
    receiver = platform::UdpSocketOpen();
    ASSERT_NE(receiver, platform::kNoSocket);
    ASSERT_TRUE(platform::SocketBind(receiver, platform::kLoopbackAddress, 0));
    ASSERT_TRUE(platform::SocketLocalPort(receiver, &receiverPort));
  }
  void TearDown() override {
    platform::SocketClose(receiver);
    platform::SocketLibraryRelease();
  }
  std::string Receive() {
    char buf[2048];
    uint32_t n = 0;
    if (!platform::SocketReceive(receiver, buf, sizeof buf, 5000, &n)) return "<nothing>";
    return std::string(buf, n);
  }

  int32_t receiver = platform::kNoSocket;
  uint16_t receiverPort = 0;
};

}  // namespace

TEST_F(UdpLinkTest, OneRecordIsOneDatagramOfExactlyItsBytes) {
  CUdpLink* link = new CUdpLink(platform::kLoopbackAddress, 0);
  ASSERT_NE(link->m_nSocket, platform::kNoSocket);
  EXPECT_EQ(link->m_nBoundAddress, platform::kLoopbackAddress);
  EXPECT_NE(link->m_nPort, 0u);  // the port the system bound, read back
  const std::string records[] = {"Info    first\r\n", std::string(1021, 'z') + "\r\n", "x"};
  for (const std::string& r : records) {
    uint32_t length = static_cast<uint32_t>(r.size());
    ASSERT_EQ(link->Send(r.data(), &length, platform::kLoopbackAddress, receiverPort), CAML_STATUS_OK);
    EXPECT_EQ(length, r.size());
  }
  for (const std::string& r : records) EXPECT_EQ(Receive(), r);
  uint32_t zero = 0;
  EXPECT_EQ(link->Send("x", &zero, platform::kLoopbackAddress, receiverPort), CAML_STATUS_NOT_READY);
  EXPECT_EQ(link->Send("x", nullptr, platform::kLoopbackAddress, receiverPort), CAML_STATUS_NOT_READY);
  // Binding again to the same address changes nothing; a foreign address is refused.
  const int32_t socketBefore = link->m_nSocket;
  EXPECT_EQ(link->Bind(platform::kLoopbackAddress), CAML_STATUS_OK);
  EXPECT_EQ(link->m_nSocket, socketBefore);
  EXPECT_EQ(link->Bind(0xCB007107u), CAML_STATUS_BAD_PARAMETER);  // 203.0.113.7
  link->Close();
}

TEST_F(UdpLinkTest, TwoLinksShareOnePortAndBothDeliver) {
  CUdpLink* first = new CUdpLink(platform::kLoopbackAddress, 0);
  ASSERT_NE(first->m_nPort, 0u);
  CUdpLink* second = new CUdpLink(platform::kLoopbackAddress, first->m_nPort);
  EXPECT_EQ(second->m_nBoundAddress, platform::kLoopbackAddress);
  EXPECT_EQ(second->m_nPort, first->m_nPort);
  uint32_t a = 5, b = 6;
  EXPECT_EQ(first->Send("first", &a, platform::kLoopbackAddress, receiverPort), CAML_STATUS_OK);
  EXPECT_EQ(Receive(), "first");
  EXPECT_EQ(second->Send("second", &b, platform::kLoopbackAddress, receiverPort), CAML_STATUS_OK);
  EXPECT_EQ(Receive(), "second");
  first->Close();
  second->Close();
}

// A port held by a socket without address reuse cannot be shared: the bind fails, the socket stays
// open and still delivers from a port of the system's choice, and asking again fails again.
TEST_F(UdpLinkTest, FailedBindStillSends) {
  const int32_t holder = platform::UdpSocketOpen();
  ASSERT_TRUE(platform::SocketBind(holder, platform::kLoopbackAddress, 0));
  uint16_t held = 0;
  ASSERT_TRUE(platform::SocketLocalPort(holder, &held));
  CUdpLink* link = new CUdpLink(platform::kLoopbackAddress, held);
  ASSERT_NE(link->m_nSocket, platform::kNoSocket);
  EXPECT_EQ(link->m_nPort, held);
  EXPECT_EQ(link->Bind(platform::kLoopbackAddress), CAML_STATUS_BIND_FAILED);
  uint32_t n = 4;
  EXPECT_EQ(link->Send("late", &n, platform::kLoopbackAddress, receiverPort), CAML_STATUS_OK);
  EXPECT_EQ(Receive(), "late");
  link->Close();
  platform::SocketClose(holder);
}
