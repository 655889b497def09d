// CLogSink: owned by the logger. Queues records in the ring and runs the writer thread, which
// appends them to the rotating log files (or sends them over the UDP link when the log collector
// runs), rotates the files and reloads the configuration file when it changes.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "Log/Logger.h"
#include "Platform/Service.h"
#include "Runtime/Runtime.h"

class CRecordRing;
class CUdpLink;

class CLogSink {
 public:
  static constexpr uint32_t kMaxFiles = 10;
  static constexpr uint64_t kMiB = 1048576;
  static constexpr uint32_t kLinkModeService = 2;
  static constexpr const char* kServiceName = "VoZedErevud";
  static constexpr uint16_t kLinkBindPort = 54321;
  static constexpr uint16_t kCollectorPort = 12345;

  CLogSink();
  ~CLogSink();
  CLogSink(const CLogSink&) = delete;
  CLogSink& operator=(const CLogSink&) = delete;

  int32_t Push(const char* record, uint32_t length);
  // Push in two steps, for a producer that builds the record in place: the next slot's buffer and
  // its capacity (null when the sink is not running or the ring is full: the record is dropped),
  // then CommitRecord with the record's length (at most the capacity).
  char* ReserveRecord(uint32_t* capacity);
  void CommitRecord(uint32_t length);
  int32_t SetFileCount(int32_t count);
  int32_t SetFileSize(int32_t mebibytes);
  int32_t Start(const char* directory, const char* baseName);
  void Teardown();
  int32_t Rotate();
  int32_t OpenLogFile(const char* name, uint32_t mode);  // mode 1 append, 0 truncate
  int32_t BuildFileNames(const char* baseName);
  int32_t ReloadConfig();  // writer thread only

  FILE* m_pLogFile;
  CUdpLink* m_pLink;
  brindle::platform::ServiceStatus m_stServiceStatus;
  CRecordRing* m_pRing;
  std::atomic<uint32_t> m_bRunning;
  brindle::rt::ThreadHandle m_hWriterThread;
  brindle::rt::CEvent* m_pExitEvent;
  char m_chBaseName[128];
  char m_chFileNames[kMaxFiles][256];
  uint32_t m_nFileCount;
  std::atomic<uint64_t> m_nFileSizeLimit;
  brindle::rt::CEvent* m_pWakeEvent;
  brindle::platform::ServiceManagerHandle m_hServiceManager;
  brindle::platform::ServiceHandle m_hService;
  char m_chLogDir[256];
  uint32_t m_nRingSlots;
  uint32_t m_nSlotSize;
  uint32_t m_nLinkMode;
  brindle::rt::CLock m_csLock{brindle::rt::ELockRank::kSink};
  char m_chIniPath[256];
  std::atomic<uint32_t> m_nLevel;
  char m_chLevelKey[64];
  LogLevelCallBack m_pfnLevelCallBack;
  void* m_pCallBackContext;
  // One socket-library start to release at teardown.
  bool m_bSocketLibrary;
  // Looks the writer has taken at the ini file's time (the first at its start); lets an observer
  // wait for one to pass.
  std::atomic<uint32_t> m_nConfigChecks;
  // Set by the writer while it waits for records: only then does a new record need to wake it
  // (a wake missed in a race costs at most the writer's idle wait of 5 ms).
  std::atomic<uint32_t> m_bWriterIdle{0};

 private:
  static uint32_t WriterThread(void* arg);
  void WriterLoop();
  void BuildNamesForCount(uint32_t count);
  bool CollectorRunning();
  int32_t StartLink();
  int64_t IniModTime() const;
};
