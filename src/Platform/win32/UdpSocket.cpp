/*
 * Wraps Winsock for IPv4 UDP. SocketLibraryStart must succeed before the other calls work, and
 * each success needs its own SocketLibraryRelease. Sockets travel as 32-bit integers, and
 * addresses and ports are in host byte order, converted at the system call. Most failures come
 * back as false, with the reason available from SocketLastError.
 */
#include "Platform/UdpSocket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace brindle::platform {

namespace {

bool OptionName(SocketOption option, int* name) {
  switch (option) {
    case SocketOption::Broadcast: *name = SO_BROADCAST; return true;
    case SocketOption::ReuseAddress: *name = SO_REUSEADDR; return true;
    case SocketOption::ReceiveBuffer: *name = SO_RCVBUF; return true;
  }
  return false;
}

sockaddr_in MakeAddress(uint32_t address, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(address);
  a.sin_port = htons(port);
  return a;
}

// The step through uint32_t prevents sign extension: a value with the top bit set would otherwise
// gain 32 one bits in a 64-bit SOCKET.
SOCKET AsSocket(int32_t s) { return static_cast<SOCKET>(static_cast<uint32_t>(s)); }

}  // namespace

bool SocketLibraryStart(uint16_t version, uint16_t* gotVersion) {
  WSADATA data{};
  if (WSAStartup(version, &data) != 0) return false;
  // The version Winsock agreed to use, which can be lower than the one requested.
  if (gotVersion != nullptr) *gotVersion = data.wVersion;
  return true;
}

void SocketLibraryRelease() { WSACleanup(); }

int32_t UdpSocketOpen() {
  const SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  // Socket handles are small kernel handle values; they fit the 32-bit field.
  return s == INVALID_SOCKET ? kNoSocket : static_cast<int32_t>(s);
}

void SocketClose(int32_t socket) {
  if (socket != kNoSocket) closesocket(AsSocket(socket));
}

bool SocketSetOption(int32_t socket, SocketOption option, int32_t value) {
  int name = 0;
  if (!OptionName(option, &name)) return false;
  const int v = value;
  return setsockopt(AsSocket(socket), SOL_SOCKET, name, reinterpret_cast<const char*>(&v), sizeof v) == 0;
}

bool SocketGetOption(int32_t socket, SocketOption option, int32_t* value) {
  int name = 0;
  if (value == nullptr || !OptionName(option, &name)) return false;
  int v = 0;
  int len = sizeof v;
  if (getsockopt(AsSocket(socket), SOL_SOCKET, name, reinterpret_cast<char*>(&v), &len) != 0) return false;
  *value = v;
  return true;
}

bool SocketBind(int32_t socket, uint32_t address, uint16_t port) {
  const sockaddr_in a = MakeAddress(address, port);
  return bind(AsSocket(socket), reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
}

// Useful after binding to port 0, where the system picks the port. An unbound socket gives false.
bool SocketLocalPort(int32_t socket, uint16_t* port) {
  sockaddr_in a{};
  int len = sizeof a;
  if (port == nullptr || getsockname(AsSocket(socket), reinterpret_cast<sockaddr*>(&a), &len) != 0) return false;
  *port = ntohs(a.sin_port);
  return true;
}

bool SocketSendTo(int32_t socket, const void* data, uint32_t length, uint32_t address, uint16_t port,
                  uint32_t* sent) {
  const sockaddr_in a = MakeAddress(address, port);
  const int n = sendto(AsSocket(socket), static_cast<const char*>(data), static_cast<int>(length), 0,
                       reinterpret_cast<const sockaddr*>(&a), sizeof a);
  if (n == SOCKET_ERROR) return false;
  if (sent != nullptr) *sent = static_cast<uint32_t>(n);
  return true;
}

// Waits for one datagram and reads it. A time-out and an error both return false and leave
// *received alone, while an empty datagram returns true with 0. A datagram larger than the buffer
// makes recv fail and also gives false.
bool SocketReceive(int32_t socket, void* buffer, uint32_t size, uint32_t timeoutMs, uint32_t* received) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(AsSocket(socket), &readable);
  // Splits milliseconds into seconds and microseconds: 2500 becomes 2 and 500000. Zero only polls.
  timeval wait{static_cast<long>(timeoutMs / 1000), static_cast<long>(timeoutMs % 1000) * 1000};
  // Winsock ignores the first argument, so no highest descriptor is needed.
  if (select(0, &readable, nullptr, nullptr, &wait) <= 0) return false;
  const int n = recv(AsSocket(socket), static_cast<char*>(buffer), static_cast<int>(size), 0);
  if (n == SOCKET_ERROR) return false;
  if (received != nullptr) *received = static_cast<uint32_t>(n);
  return true;
}

// The code belongs to the calling thread, so read it before making another socket call there.
int32_t SocketLastError() { return WSAGetLastError(); }

bool LocalHostName(char* buffer, size_t size) {
  if (buffer == nullptr || size == 0 || gethostname(buffer, static_cast<int>(size)) != 0) return false;
  buffer[size - 1] = '\0';
  return true;
}

uint32_t HostAddresses(const char* hostName, uint32_t* addresses, uint32_t capacity) {
  if (hostName == nullptr || addresses == nullptr) return 0;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Naming one socket type keeps an address from being returned once for each type.
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(hostName, nullptr, &hints, &list) != 0) return 0;
  uint32_t count = 0;
  // Stops at capacity, so a result equal to capacity can mean that more addresses exist.
  for (addrinfo* p = list; p != nullptr && count < capacity; p = p->ai_next) {
    if (p->ai_family != AF_INET) continue;
    addresses[count++] = ntohl(reinterpret_cast<const sockaddr_in*>(p->ai_addr)->sin_addr.s_addr);
  }
  freeaddrinfo(list);
  return count;
}

}  // namespace brindle::platform
