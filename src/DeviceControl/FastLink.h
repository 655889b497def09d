// Fast transfers: a description download or an upgrade's file transfer at the fastest rate both
// ends support, with the link put back to its rate afterwards, whatever happened meanwhile.
#pragma once

#include <cstdint>
#include <string>

class CDeviceControl;

namespace brindle::devctl {

// The rate a Camera Link GenCP camera listens at after power-on (and after a restart).
constexpr uint32_t kDefaultLinkRate = 0x1;  // 9600 baud

class CFastLink {
 public:
  // Raises dc's link for `what` ("description download", "upgrade transfer") when dc's fast-transfer
  // setting is on; with it off nothing is sent. Each rate is confirmed with reads, and a rate that
  // fails them gives way to the next common rate below. Never throws.
  CFastLink(CDeviceControl& dc, const char* what);
  // Restore().
  ~CFastLink();
  CFastLink(const CFastLink&) = delete;
  CFastLink& operator=(const CFastLink&) = delete;

  // Puts the link back to the rate it had before, also when the camera restarted meanwhile (it is
  // then found again at its power-on rate) or answers badly at the raised rate. Once only; true when
  // the link is at its old rate (or was never raised).
  bool Restore();
  // The rate bit the transfer runs at; 0 when the link was not raised.
  uint32_t Raised() const { return m_nRaised; }

 private:
  // Sets rate and confirms it; false (with the camera found again) when it does not hold.
  bool TryRate(uint32_t rate);
  // Finds the camera when a change went wrong, at the rates it may be at; puts it at m_nPrior.
  bool FindAgain(uint32_t tried, uint32_t windowMs);
  void WriteMarker();
  void RemoveMarker();

  CDeviceControl& m_dc;
  std::string m_strWhat;
  uint32_t m_nPrior = 0;   // the rate the link had
  uint32_t m_nRaised = 0;  // the rate it runs at for the transfer
  bool m_bPaused = false;  // the heartbeat is told the link may drop
  std::string m_strMarker;
};

// The rate bit a marker of an unfinished fast transfer names for port (0: none, or not readable).
// A marker lives beside the cameras' cache folders while a transfer runs at a raised rate; one that
// outlives its process tells a later discovery where the camera may still listen.
uint32_t MarkedRate(const std::string& port);

}  // namespace brindle::devctl
