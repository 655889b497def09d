// IPv4 datagram sockets: Windows Sockets 2.2 on Windows, BSD sockets on POSIX. Addresses and ports
// are in host byte order here; the conversion to network order happens inside.
#pragma once

#include <cstddef>
#include <cstdint>

namespace brindle::platform {

constexpr int32_t kNoSocket = -1;
constexpr uint32_t kLoopbackAddress = 0x7F000001u;  // 127.0.0.1

// Starts the socket library with the version asked for (major in the low byte, as MAKEWORD);
// *gotVersion receives the version it started with. False when it does not start. POSIX: always
// starts, with the version asked for.
bool SocketLibraryStart(uint16_t version, uint16_t* gotVersion);
void SocketLibraryRelease();

int32_t UdpSocketOpen();  // kNoSocket on failure
void SocketClose(int32_t socket);

enum class SocketOption { Broadcast, ReuseAddress, ReceiveBuffer };
bool SocketSetOption(int32_t socket, SocketOption option, int32_t value);
bool SocketGetOption(int32_t socket, SocketOption option, int32_t* value);

bool SocketBind(int32_t socket, uint32_t address, uint16_t port);
bool SocketLocalPort(int32_t socket, uint16_t* port);
// One datagram, no flags; *sent receives the bytes sent.
bool SocketSendTo(int32_t socket, const void* data, uint32_t length, uint32_t address, uint16_t port,
                  uint32_t* sent);
// Waits at most timeoutMs for one datagram and copies up to size bytes of it; *received gets its
// length. False on time-out or error.
bool SocketReceive(int32_t socket, void* buffer, uint32_t size, uint32_t timeoutMs, uint32_t* received);
// The platform's last socket error code (WSAGetLastError / errno).
int32_t SocketLastError();

bool LocalHostName(char* buffer, size_t size);
// IPv4 addresses of a host name, at most capacity of them; returns how many were stored.
uint32_t HostAddresses(const char* hostName, uint32_t* addresses, uint32_t capacity);

}  // namespace brindle::platform
