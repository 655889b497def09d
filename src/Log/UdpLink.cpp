/*
 * Owns one datagram socket and sends single messages through it. Construction collects the
 * machine's own addresses, against which Bind checks the requested one before it opens and binds a
 * socket. Replacing, using and closing the socket happen under one lock, so Send does not meet a
 * half-replaced socket. Close also destroys the object, so it must be the last call.
 */
#include "Log/UdpLink.h"

#include <cstdio>

#include "Platform/UdpSocket.h"

using brindle::rt::CLockGuard;
namespace platform = brindle::platform;

namespace {
constexpr int32_t kBufferBytes = 10485760;  // 10 MiB; also the (non-zero) address-reuse value
constexpr size_t kHostNameSize = 256;
}  // namespace

CUdpLink::CUdpLink(uint32_t bindAddress, uint16_t port)
    : m_nSocket(platform::kNoSocket), m_nBoundAddress(kNoAddress), m_nPort(port), m_nAddressCount(0),
      m_nLocalAddresses{} {
  char host[kHostNameSize + 1] = {};
  // Leaving here means no socket was opened, so Send answers CAML_STATUS_NOT_READY until a later
  // Bind opens one.
  if (!platform::LocalHostName(host, sizeof host)) return;  // CAML_STATUS_HOST_NAME_FAILED
  m_nAddressCount = platform::HostAddresses(host, m_nLocalAddresses, kMaxAddresses);
  if (Bind(bindAddress) != CAML_STATUS_OK) return;
  CLockGuard lock(m_csLock);
  uint16_t bound = 0;
  // When port 0 was asked for, the system picks one at bind time; storing it makes a later Bind
  // ask for the same port.
  if (platform::SocketLocalPort(m_nSocket, &bound)) m_nPort = bound;
}

CUdpLink::~CUdpLink() = default;

bool CUdpLink::IsLocalAddress(uint32_t address) const {
  // Address 0 stands for all local interfaces and, like loopback, is accepted without being in the
  // table.
  if (address == 0 || address == platform::kLoopbackAddress) return true;
  for (uint32_t i = 0; i < m_nAddressCount; ++i)
    if (m_nLocalAddresses[i] == address) return true;
  return false;
}

CAML_STATUS CUdpLink::Bind(uint32_t address) {
  // Before the first successful bind m_nBoundAddress is kNoAddress, so without the second test a
  // request for that value would pass as already bound.
  if (address == m_nBoundAddress && address != kNoAddress) return CAML_STATUS_OK;
  if (!IsLocalAddress(address)) return CAML_STATUS_BAD_PARAMETER;
  CLockGuard lock(m_csLock);
  // The address counts as bound only once the bind has succeeded, so that asking again after a
  // failure tries again instead of reporting success.
  m_nBoundAddress = kNoAddress;
  // A failed attempt can leave its socket open; closing it here keeps the handle from leaking.
  if (m_nSocket != platform::kNoSocket) platform::SocketClose(m_nSocket);
  m_nSocket = platform::UdpSocketOpen();
  if (m_nSocket == platform::kNoSocket) return CAML_STATUS_SOCKET_FAILED;
  // Address reuse must be set before the bind to have an effect on it.
  if (!platform::SocketSetOption(m_nSocket, platform::SocketOption::Broadcast, 1) ||
      !platform::SocketSetOption(m_nSocket, platform::SocketOption::ReuseAddress, kBufferBytes))
    return kOptionFailed;
  int32_t size = 0;
  if (!platform::SocketGetOption(m_nSocket, platform::SocketOption::ReceiveBuffer, &size))
    std::printf("get recv socket opt fail errcode = [%d]\n", platform::SocketLastError());
  // A refused buffer size is only printed, and the bind goes on.
  if (!platform::SocketSetOption(m_nSocket, platform::SocketOption::ReceiveBuffer, kBufferBytes))
    std::printf("set recv socket opt fail errcode = [%d]\n", platform::SocketLastError());
  if (!platform::SocketGetOption(m_nSocket, platform::SocketOption::ReceiveBuffer, &size))
    std::printf("get recv socket opt fail errcode = [%d]\n", platform::SocketLastError());
  if (!platform::SocketBind(m_nSocket, address, m_nPort)) return CAML_STATUS_BIND_FAILED;
  m_nBoundAddress = address;
  return CAML_STATUS_OK;
}

CAML_STATUS CUdpLink::Send(const void* data, uint32_t* length, uint32_t address, uint16_t port) {
  CLockGuard lock(m_csLock);
  if (m_nSocket == platform::kNoSocket || length == nullptr || *length == 0 || data == nullptr)
    return CAML_STATUS_NOT_READY;
  uint32_t sent = 0;
  // On failure *length keeps the requested size, as it is overwritten only after a successful
  // send.
  if (!platform::SocketSendTo(m_nSocket, data, *length, address, port, &sent)) {
    (void)platform::SocketLastError();
    return CAML_STATUS_SEND_FAILED;
  }
  *length = sent;
  return CAML_STATUS_OK;
}

void CUdpLink::Close() {
  {
    CLockGuard lock(m_csLock);
    if (m_nSocket != platform::kNoSocket) platform::SocketClose(m_nSocket);
    m_nSocket = platform::kNoSocket;
  }
  // The block above ends first because the guard would otherwise unlock a lock that was already
  // destroyed.
  delete this;
}
