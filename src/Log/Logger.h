// CLogger: the one process-wide logger. Records are formatted on the caller's thread and handed to
// the sink, whose writer thread puts them in the rotating files or sends them to the log collector.
#pragma once

#include <atomic>
#include <cstdint>

#include "Brindle.h"
#include "Platform/Environment.h"
#include "Runtime/Runtime.h"

class CLogSink;

// Logger results (signed); only LOG_RESULT_RUNNING (-3) and LOG_RESULT_BAD_ARGUMENT (-5), both
// defined in Brindle.h, ever leave the library.
constexpr int32_t LOG_RESULT_OK = 0;
constexpr int32_t LOG_RESULT_NOT_RUNNING = -2;
constexpr int32_t LOG_RESULT_NO_MEMORY = -6;
constexpr int32_t LOG_RESULT_NAME_TOO_LONG = -7;
static_assert(LOG_RESULT_RUNNING == -3 && LOG_RESULT_BAD_ARGUMENT == -5, "results shared with the public header");

enum LogLevel : int32_t {
  LOG_LEVEL_FATAL = 1,
  LOG_LEVEL_ERROR = 2,
  LOG_LEVEL_WARNING = 3,
  LOG_LEVEL_INFO = 4,
  LOG_LEVEL_DEBUG = 5,
  LOG_LEVEL_TRACE = 6,
};

using LogLevelCallBack = void (*)(uint32_t level, const char* key, void* context);

class CLogger {
 public:
  CLogger();
  ~CLogger();
  CLogger(const CLogger&) = delete;
  CLogger& operator=(const CLogger&) = delete;

  // Formats and queues one record; never reports anything to the caller.
  void Write(int32_t level, const char* sourceFile, int32_t line, const char* functionName, const char* devId,
             const char* format, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 7, 8)))
#endif
      ;

  int32_t Init();
  int32_t Stop();
  // Stop, then destroy the sink (process exit).
  void Shutdown();
  int32_t SetLevel(uint32_t level);
  // True when a record of this level would be written now (started, level not above the current one).
  bool Takes(int32_t level) const {
    const CLogSink* live = m_pLiveSink.load(std::memory_order_acquire);
    return live != nullptr && level <= static_cast<int32_t>(LiveLevel(live));
  }
  // Configuration (LogConfig.cpp).
  int32_t SetNames(const char* directory, const char* baseName);
  int32_t SetModuleName(const char* name);
  int32_t SetLinkMode(uint32_t mode);
  int32_t RegisterLevelCallBack(LogLevelCallBack callback, const char* key, void* context);
  int32_t LoadConfig(const char* iniPath);

  uint32_t m_bStarted;
  uint32_t m_nFileCount;
  uint32_t m_nFileSize;
  char m_chLogDir[256];
  char m_chBaseName[128];
  uint32_t m_nLinkMode;
  uint32_t m_nLevel;
  char m_chProcessName[260];
  uint32_t m_nProcessId;
  char m_chModuleName[128];
  brindle::rt::CLock m_csLock{brindle::rt::ELockRank::kLogger};
  CLogSink* m_pSink;
  uint32_t m_nRingSlots;
  char m_chLevelKey[64];
  LogLevelCallBack m_pfnLevelCallBack;
  char m_chIniPath[256];
  void* m_pCallBackContext;
  // Serialises Init and Stop, taken before the logger lock. Stop waits for the writer thread with
  // only this lock held, so a writer inside the level callback can still take the logger lock for
  // its record, and a concurrent Init waits here until the sink is idle again.
  brindle::rt::CLock m_csControl{brindle::rt::ELockRank::kLogControl};

 private:
  void DestroySink();
  static uint32_t LiveLevel(const CLogSink* sink);
  // The sink while the logger is started, else null: the level check of Write without a lock.
  std::atomic<const CLogSink*> m_pLiveSink{nullptr};
  // The parts of every record's header fixed for a run, built by Init: "  Source-Line:<module>(" and
  // ")  ProcessName:<process>(<id>)     Description:[".
  char m_chHeaderModule[160];
  uint32_t m_nHeaderModuleLength;
  char m_chHeaderProcess[320];
  uint32_t m_nHeaderProcessLength;
  // The time stamp text of the last record and its time, under m_csLock.
  brindle::platform::LocalTime m_stStampTime;
  char m_chStamp[48];
  uint32_t m_nStampLength;
};

// The process-wide logger, created on first use (thread-safe). At process exit its sink is torn
// down and destroyed; the object itself stays, not started, so that a late record is dropped.
CLogger* GetLogger();

// Writes a record with this file, line and the given qualified function name, e.g.
//   BRINDLE_LOG(LOG_LEVEL_ERROR, "CDeviceControl::ConnectDevice", m_chDevName, "[ConnectDevice] Fail:%s", d);
#define BRINDLE_LOG(level, function, devId, ...) \
  GetLogger()->Write((level), __FILE__, __LINE__, (function), (devId), __VA_ARGS__)
