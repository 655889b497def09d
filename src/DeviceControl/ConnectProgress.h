// How far the connect running on a handle has got, and its cancel request. Shared between the handle's
// device control (the connect writes it) and the handle table (any thread reads or cancels it without
// the handle's lock, which the connect holds for its whole run); kept alive by whoever still holds it,
// so a handle destroyed meanwhile leaves nothing dangling.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "Brindle.h"
#include "GenICam/CLProtocol/CCLPort.h"
#include "Runtime/Runtime.h"

namespace brindle::devctl {

class CConnectProgress : public CLProtocol::ITransferObserver {
 public:
  // Phases, as BRINDLE_CONNECT_* of the extension header.
  enum Phase : uint32_t { kIdle = 0, kOpening = 1, kDescription = 2, kBuilding = 3 };
  static constexpr uint32_t kUnknownMs = 0xFFFFFFFFu;

  struct Snapshot {
    uint32_t phase = kIdle;
    uint64_t bytesDone = 0;
    uint64_t bytesTotal = 0;
    uint32_t elapsedMs = 0;
    uint32_t leftMs = kUnknownMs;
    bool fromCache = false;
    CAML_STATUS result = CAML_STATUS_OK;  // of the last connect that ended, while idle
  };

  // ---- the connect's thread ---------------------------------------------------------------------
  // A connect begins: phase opening, nothing read, no cancel request.
  void Begin();
  void SetPhase(Phase phase);
  // The description came from the cache: nothing is downloaded in this connect.
  void SetFromCache(bool fromCache);
  // The connect ended with result: phase idle, the request to cancel (if any) forgotten.
  void End(CAML_STATUS result);
  bool CancelRequested() const { return m_bCancel.load(); }

  // CLProtocol::ITransferObserver (the port calls them on the connect's thread).
  bool KeepGoing() override { return !m_bCancel.load(); }
  void FileStarts(uint64_t size) override;
  void FileBytes(uint64_t bytes) override;

  // ---- any thread -------------------------------------------------------------------------------
  Snapshot Read() const;
  // Asks the running connect to stop at its next packet; false when none is running.
  bool Cancel();

 private:
  using Clock = std::chrono::steady_clock;
  static uint32_t MsBetween(Clock::time_point from, Clock::time_point to);

  mutable brindle::rt::CLock m_lock{brindle::rt::ELockRank::kProgress};  // the fields below
  bool m_bRunning = false;
  bool m_bBegun = false;  // a connect has run on the handle
  uint32_t m_nPhase = kIdle;
  uint64_t m_nDone = 0;
  uint64_t m_nTotal = 0;
  bool m_bFromCache = false;
  CAML_STATUS m_nResult = CAML_STATUS_OK;
  Clock::time_point m_begun{};
  Clock::time_point m_ended{};
  // The download's first packet went out at m_downloadFrom, with m_nDoneBefore bytes read before it
  // (a second file of the same connect, after a zipped one that could not be used).
  Clock::time_point m_downloadFrom{};
  uint64_t m_nDoneBefore = 0;
  bool m_bDownloading = false;
  // Read by the port between packets without the lock.
  std::atomic<bool> m_bCancel{false};
};

// One connect's run: begun on construction, ended (with the result given, else a failure) when
// the scope ends.
class CConnectRun {
 public:
  explicit CConnectRun(CConnectProgress& progress) : m_progress(progress) { m_progress.Begin(); }
  ~CConnectRun() { m_progress.End(m_result); }
  CConnectRun(const CConnectRun&) = delete;
  CConnectRun& operator=(const CConnectRun&) = delete;
  CAML_STATUS Finish(CAML_STATUS result) {
    m_result = result;
    return result;
  }

 private:
  CConnectProgress& m_progress;
  CAML_STATUS m_result = CAML_STATUS_UNKNOWN_ERROR;  // an exception passed
};

}  // namespace brindle::devctl
