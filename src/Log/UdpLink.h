// CUdpLink: the datagram endpoint through which the writer thread sends records to the local log
// collector. Created by the sink when the collector's service runs at start, closed at teardown.
#pragma once

#include <cstdint>

#include "Brindle.h"
#include "Runtime/Runtime.h"

class CUdpLink {
 public:
  static constexpr uint32_t kMaxAddresses = 32;
  static constexpr uint32_t kNoAddress = 0xFFFFFFFFu;

  // Fills the address table, binds to address:port and reads the bound port back. A failing step
  // ends the construction; the link stays usable all the same (sends fail without a socket).
  CUdpLink(uint32_t bindAddress, uint16_t port);
  CUdpLink(const CUdpLink&) = delete;
  CUdpLink& operator=(const CUdpLink&) = delete;

  // 0, CAML_STATUS_BAD_PARAMETER (not an address of this machine), CAML_STATUS_SOCKET_FAILED,
  // CAML_STATUS_BIND_FAILED, or kOptionFailed when a socket option cannot be set.
  CAML_STATUS Bind(uint32_t address);
  // One datagram; *length in: bytes to send, out: bytes sent. 0, CAML_STATUS_NOT_READY,
  // CAML_STATUS_SEND_FAILED.
  CAML_STATUS Send(const void* data, uint32_t* length, uint32_t address, uint16_t port);
  // Closes the socket and destroys the link (it must come from new).
  void Close();

  static constexpr CAML_STATUS kOptionFailed = 0xFFFFFFFFu;  // -1

  int32_t m_nSocket;
  uint32_t m_nBoundAddress;
  uint16_t m_nPort;
  uint32_t m_nAddressCount;
  uint32_t m_nLocalAddresses[kMaxAddresses];
  brindle::rt::CLock m_csLock{brindle::rt::ELockRank::kLink};

 private:
  ~CUdpLink();
  bool IsLocalAddress(uint32_t address) const;
};
