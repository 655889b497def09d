/*
 * Carries log records from their callers to a rotating file or, over a loopback UDP link, to a
 * collector service. Push, or ReserveRecord followed by CommitRecord, fills a ring slot without
 * touching the disk. The writer thread empties the ring in WriterLoop, rotates the file at its
 * size limit and looks at the ini file from time to time. m_csLock covers the file names and their
 * count, while the level, the size limit and the running flag are atomics. Start prepares
 * everything before the thread runs, and Teardown waits for the thread before it takes anything
 * apart.
 */
#include "Log/LogSink.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "Log/LogConfig.h"
#include "Log/RecordRing.h"
#include "Log/UdpLink.h"
#include "Platform/FileSystem.h"
#include "Platform/UdpSocket.h"

using brindle::rt::CEvent;
using brindle::rt::CLockGuard;

namespace {

constexpr uint32_t kIdleWaitMs = 5;
// An idle loop waits up to 5 ms a turn, so 300 turns take about 1.5 s; under load each record is a
// turn and the look comes sooner.
constexpr uint32_t kConfigCheckPeriod = 300;  // loop iterations between two looks at the ini file
// Smaller differences in modification time do not count as a change.
constexpr int64_t kConfigTimeSlack = 2;        // seconds
constexpr uint16_t kSocketVersion = 0x0202;   // 2.2
constexpr int32_t kSocketVersionMismatch = 10091;
constexpr int32_t kSocketLibraryFailed = -1;
// Seconds between 1601-01-01 (the file-time epoch) and 1970-01-01.
constexpr int64_t kFileTimeEpochOffset = 11644473600LL;

// Cuts text that does not fit and always ends it with a zero; size must be at least 1.
void CopyText(char* field, size_t size, const char* text) {
  const size_t n = std::strlen(text);
  const size_t k = n < size - 1 ? n : size - 1;
  std::memcpy(field, text, k);
  field[k] = '\0';
}

}  // namespace

// Acquires nothing: files, ring, events and thread come with Start. The file count, ring
// dimensions and link mode set here are what Start uses unless they are changed before it.
CLogSink::CLogSink()
    : m_pLogFile(nullptr), m_pLink(nullptr), m_stServiceStatus{}, m_pRing(nullptr), m_bRunning(0),
      m_hWriterThread(nullptr), m_pExitEvent(nullptr), m_chBaseName{}, m_chFileNames{}, m_nFileCount(2),
      m_nFileSizeLimit(20 * kMiB), m_pWakeEvent(nullptr), m_hServiceManager(nullptr), m_hService(nullptr),
      m_chLogDir{}, m_nRingSlots(1024), m_nSlotSize(1024), m_nLinkMode(kLinkModeService), m_chIniPath{},
      m_nLevel(4), m_chLevelKey{}, m_pfnLevelCallBack(nullptr), m_pCallBackContext(nullptr),
      m_bSocketLibrary(false), m_nConfigChecks(0) {}

CLogSink::~CLogSink() { Teardown(); }

// Never waits for room. The argument check comes after the reservation because the limit is the
// slot's capacity; returning there without a commit leaves the slot unpublished.
int32_t CLogSink::Push(const char* record, uint32_t length) {
  if (m_pRing == nullptr || m_bRunning.load(std::memory_order_acquire) == 0) return LOG_RESULT_NOT_RUNNING;
  uint32_t capacity = 0;
  char* buffer = ReserveRecord(&capacity);
  if (buffer == nullptr) return LOG_RESULT_NO_MEMORY;  // full: the record is dropped
  if (record == nullptr || length > capacity) return LOG_RESULT_BAD_ARGUMENT;
  std::memcpy(buffer, record, length);
  CommitRecord(length);
  return LOG_RESULT_OK;
}

// Lets a caller write its record straight into the slot and save a copy. Nothing is queued until
// CommitRecord; on null, *capacity is not set.
char* CLogSink::ReserveRecord(uint32_t* capacity) {
  if (m_pRing == nullptr || m_bRunning.load(std::memory_order_acquire) == 0) return nullptr;
  CRecordRing::Slot* slot = m_pRing->ProducerSlot();
  if (slot == nullptr) return nullptr;
  *capacity = slot->nCapacity;
  return slot->pBuffer;
}

// Must follow a ReserveRecord that returned a buffer, with a length within its capacity: neither
// is checked here.
void CLogSink::CommitRecord(uint32_t length) {
  CRecordRing::Slot* slot = m_pRing->ProducerSlot();
  // The writer reads a slot only up to its length (and its first zero); one zero behind the record
  // leaves it reading exactly what a fully cleared slot would give.
  if (length < slot->nCapacity) slot->pBuffer[length] = '\0';
  // The length has to be in place before Commit, as the writer may read the slot from then on.
  slot->nLength = length;
  m_pRing->Commit();
  m_pRing->PrepareNext();
  // Only a writer that waits needs the wake. Without a fence between the two sides a wake can be
  // missed in a narrow race; the writer then takes the record at the end of its idle wait (5 ms).
  if (m_bWriterIdle.load(std::memory_order_seq_cst) != 0 && m_pWakeEvent != nullptr) m_pWakeEvent->Set();
}

// Clears the whole table first, so that names beyond a smaller count do not linger. Base name
// "app" with count 2 gives "app_00.log" and "app_01.log"; without a base name the table stays
// empty until Start.
void CLogSink::BuildNamesForCount(uint32_t count) {
  std::memset(m_chFileNames, 0, sizeof m_chFileNames);
  if (m_chBaseName[0] == '\0') return;
  for (uint32_t k = 0; k < count && k < kMaxFiles; ++k)
    std::snprintf(m_chFileNames[k], sizeof m_chFileNames[k], "%s_0%u.log", m_chBaseName, k);
}

int32_t CLogSink::BuildFileNames(const char* baseName) {
  if (baseName == nullptr) return LOG_RESULT_BAD_ARGUMENT;
  const size_t n = std::strlen(baseName);
  if (n == 0 || n > 127) return LOG_RESULT_BAD_ARGUMENT;
  CopyText(m_chBaseName, sizeof m_chBaseName, baseName);
  BuildNamesForCount(m_nFileCount);
  return LOG_RESULT_OK;
}

// Takes the lock so that the writer, which rotates under the same lock, never sees a count and a
// table that disagree.
int32_t CLogSink::SetFileCount(int32_t count) {
  if (count < 2 || count > static_cast<int32_t>(kMaxFiles)) return LOG_RESULT_BAD_ARGUMENT;
  CLockGuard lock(m_csLock);
  const uint32_t n = static_cast<uint32_t>(count);
  // Whenever the count changes, running or not: a reload while the sink drains at teardown must
  // not leave a table that the next rotation cannot use.
  if (n != m_nFileCount) BuildNamesForCount(n);
  m_nFileCount = n;
  return LOG_RESULT_OK;
}

int32_t CLogSink::SetFileSize(int32_t mebibytes) {
  if (mebibytes < 10 || mebibytes > 200) return LOG_RESULT_BAD_ARGUMENT;
  m_nFileSizeLimit.store(static_cast<uint64_t>(mebibytes) * kMiB, std::memory_order_relaxed);
  return LOG_RESULT_OK;
}

// Goes from the oldest name down so that no file is overwritten before it has moved. With three
// files, _01 becomes _02 (the old _02 is removed), then _00 becomes _01, which frees _00. The log
// file must be closed and m_csLock held by the caller.
int32_t CLogSink::Rotate() {
  const uint32_t n = m_nFileCount;
  char from[512];
  char to[512];
  for (int32_t k = static_cast<int32_t>(n) - 2; k >= 0; --k) {
    if (m_chFileNames[k][0] == '\0') continue;
    std::snprintf(from, sizeof from, "%s\\%s", m_chLogDir, m_chFileNames[k]);
    // A gap in the series is normal while fewer files than the count have been written.
    if (!brindle::platform::PathExists(from)) continue;
    std::snprintf(to, sizeof to, "%s\\%s", m_chLogDir, m_chFileNames[k + 1]);
    if (brindle::platform::PathExists(to)) brindle::platform::RemoveFile(to);
    if (!brindle::platform::RenameFile(from, to)) return LOG_RESULT_BAD_ARGUMENT;
  }
  return LOG_RESULT_OK;
}

// Mode 1 appends and mode 0 starts an empty file. The member is simply overwritten, so an open log
// file must be closed first.
int32_t CLogSink::OpenLogFile(const char* name, uint32_t mode) {
  if (name == nullptr || mode > 1) return LOG_RESULT_BAD_ARGUMENT;
  if (std::strlen(name) >= 128) return LOG_RESULT_NAME_TOO_LONG;
  // Create the directory level by level. An empty prefix (a path starting at the root) exists.
  char prefix[256];
  // For "C:\logs\app" this tries "C:" and "C:\logs"; the full path, which has no separator behind
  // it, is made after the loop.
  for (size_t i = 0; m_chLogDir[i] != '\0'; ++i) {
    if (m_chLogDir[i] != '\\' && m_chLogDir[i] != '/') continue;
    if (i == 0) continue;
    std::memcpy(prefix, m_chLogDir, i);
    prefix[i] = '\0';
    if (!brindle::platform::PathExists(prefix) && !brindle::platform::MakeDirectory(prefix)) break;
  }
  if (!brindle::platform::PathExists(m_chLogDir)) brindle::platform::MakeDirectory(m_chLogDir);
  char path[512];
  std::snprintf(path, sizeof path, "%s\\%s", m_chLogDir, name);
  FILE* file = brindle::platform::OpenFile(path, mode == 1 ? "ab+" : "wb+");
  if (file == nullptr) return LOG_RESULT_NO_MEMORY;
  m_pLogFile = file;
  return LOG_RESULT_OK;
}

// The manager handle is kept for Teardown, the service handle only for the query. If the service
// cannot be opened, the answer rests on the status Start has just reset, not on one from an
// earlier run.
bool CLogSink::CollectorRunning() {
  if (m_hServiceManager == nullptr) m_hServiceManager = brindle::platform::OpenServiceManager();
  if (m_hServiceManager == nullptr) return false;
  m_hService = brindle::platform::OpenServiceForQuery(m_hServiceManager, kServiceName);
  if (m_hService != nullptr) {
    brindle::platform::QueryServiceState(m_hService, &m_stServiceStatus);
    brindle::platform::CloseServiceForQuery(m_hService);
    m_hService = nullptr;
  }
  return m_stServiceStatus.currentState == brindle::platform::kServiceRunning;
}

int32_t CLogSink::StartLink() {
  if (m_pLink != nullptr) return LOG_RESULT_OK;
  uint16_t version = 0;
  if (!brindle::platform::SocketLibraryStart(kSocketVersion, &version)) return kSocketLibraryFailed;
  // Only the exact version is accepted. The library is released at once here because
  // m_bSocketLibrary, which tells Teardown to do so, is not yet set.
  if (version != kSocketVersion) {
    brindle::platform::SocketLibraryRelease();
    return kSocketVersionMismatch;
  }
  m_bSocketLibrary = true;
  m_pLink = new (std::nothrow) CUdpLink(brindle::platform::kLoopbackAddress, kLinkBindPort);
  return m_pLink == nullptr ? LOG_RESULT_NO_MEMORY : LOG_RESULT_OK;
}

// Each stage runs only if the ones before succeeded, and a failure at any point ends in Teardown,
// which copes with whatever part exists.
int32_t CLogSink::Start(const char* directory, const char* baseName) {
  int32_t result = LOG_RESULT_OK;
  {
    CLockGuard lock(m_csLock);
    result = BuildFileNames(baseName);
  }
  if (result == LOG_RESULT_OK && (directory == nullptr || std::strlen(directory) >= sizeof m_chLogDir))
    result = LOG_RESULT_BAD_ARGUMENT;
  if (result == LOG_RESULT_OK) {
    CopyText(m_chLogDir, sizeof m_chLogDir, directory);
    m_pWakeEvent = new (std::nothrow) CEvent();
    if (m_pWakeEvent == nullptr || !m_pWakeEvent->Valid()) result = LOG_RESULT_NO_MEMORY;
  }
  if (result == LOG_RESULT_OK) {
    m_stServiceStatus = brindle::platform::ServiceStatus{};
    // The choice between link and file is made once, here. If the collector runs but the link
    // fails, Start fails too and does not turn to a file.
    if (m_nLinkMode == kLinkModeService && CollectorRunning()) {
      result = StartLink();
    } else {
      CLockGuard lock(m_csLock);
      // Appends, so a restart continues the newest file of the last run.
      result = OpenLogFile(m_chFileNames[0], 1);
    }
  }
  if (result == LOG_RESULT_OK) {
    delete m_pRing;
    m_pRing = new (std::nothrow) CRecordRing();
    if (m_pRing == nullptr || m_pRing->Create(m_nRingSlots, m_nSlotSize) != LOG_RESULT_OK)
      result = LOG_RESULT_NO_MEMORY;
  }
  if (result == LOG_RESULT_OK) {
    // Has to be set before the thread starts: a writer that found it 0 with an empty ring would
    // leave at once.
    m_bRunning.store(1, std::memory_order_release);
    m_pExitEvent = new (std::nothrow) CEvent();
    if (m_pExitEvent == nullptr || !m_pExitEvent->Valid()) result = LOG_RESULT_NO_MEMORY;
  }
  if (result == LOG_RESULT_OK) {
    m_hWriterThread = brindle::rt::StartThread(&CLogSink::WriterThread, this);
    if (m_hWriterThread == nullptr) result = LOG_RESULT_NO_MEMORY;
  }
  if (result != LOG_RESULT_OK) Teardown();
  return result;
}

// Works on a sink that is fully, partly or not at all started, and again after itself, since each
// resource is tested and then cleared. File, link, ring and wake event go only after the writer
// has finished with them.
void CLogSink::Teardown() {
  m_bRunning.store(0, std::memory_order_release);
  // Ends an idle wait early, so the writer sees the cleared flag without sitting out its timeout.
  if (m_pWakeEvent != nullptr) m_pWakeEvent->Set();
  // The writer leaves its loop only with the ring empty: every record queued so far gets out.
  if (m_hWriterThread != nullptr && m_pExitEvent != nullptr)
    brindle::rt::WaitThreadOrEvent(m_hWriterThread, *m_pExitEvent);
  else if (m_hWriterThread != nullptr)
    brindle::rt::WaitThread(m_hWriterThread);
  delete m_pExitEvent;
  m_pExitEvent = nullptr;
  if (m_pLogFile != nullptr) {
    std::fclose(m_pLogFile);
    m_pLogFile = nullptr;
  }
  if (m_pLink != nullptr) {
    m_pLink->Close();
    m_pLink = nullptr;
  }
  if (m_bSocketLibrary) {
    brindle::platform::SocketLibraryRelease();
    m_bSocketLibrary = false;
  }
  if (m_hService != nullptr) {
    brindle::platform::CloseServiceForQuery(m_hService);
    m_hService = nullptr;
  }
  if (m_hServiceManager != nullptr) {
    brindle::platform::CloseServiceManager(m_hServiceManager);
    m_hServiceManager = nullptr;
  }
  if (m_hWriterThread != nullptr) {
    // Lets a writer that has just set its exit event return out of its procedure.
    brindle::rt::SleepMs(2);
    brindle::rt::CloseThread(m_hWriterThread);
    m_hWriterThread = nullptr;
  }
  delete m_pWakeEvent;
  m_pWakeEvent = nullptr;
  delete m_pRing;
  m_pRing = nullptr;
}

// 0 stands for "no usable file": no path set, not readable, or no time to be had. The epoch offset
// keeps a real time of 1970-01-01 from looking like that.
int64_t CLogSink::IniModTime() const {
  if (m_chIniPath[0] == '\0') return 0;
  FILE* probe = brindle::platform::OpenFile(m_chIniPath, "rb");
  if (probe == nullptr) return 0;
  std::fclose(probe);
  int64_t seconds = 0;
  if (!brindle::platform::FileModTime(m_chIniPath, &seconds)) return 0;
  return seconds + kFileTimeEpochOffset;
}

uint32_t CLogSink::WriterThread(void* arg) {
  auto* sink = static_cast<CLogSink*>(arg);
  sink->WriterLoop();
  // Last act: nothing of the sink is touched after this.
  sink->m_pExitEvent->Set();
  return 0;
}

void CLogSink::WriterLoop() {
  int64_t seenTime = IniModTime();
  m_nConfigChecks.fetch_add(1, std::memory_order_release);
  uint32_t counter = 0;
  while (m_bRunning.load(std::memory_order_acquire) != 0 || !m_pRing->Empty()) {
    if (++counter >= kConfigCheckPeriod) {
      const int64_t now = IniModTime();
      const int64_t diff = now > seenTime ? now - seenTime : seenTime - now;
      // A missing file at either look also leads to a reload, so a file that appears later is
      // taken up. After a change too small to count, seenTime stays put and later changes add to
      // it.
      if (seenTime == 0 || now == 0 || diff >= kConfigTimeSlack) {
        ReloadConfig();
        seenTime = now;
      }
      counter = 0;
      // Raised after the reload, with release order, so whoever reads the new count with acquire
      // also sees what the check changed.
      m_nConfigChecks.fetch_add(1, std::memory_order_release);
    }
    const CRecordRing::Slot* slot = m_pRing->ConsumerSlot();
    if (slot == nullptr) {
      m_bWriterIdle.store(1, std::memory_order_seq_cst);
      // Looks again with the flag up: a record committed just before that saw it down and set no
      // event.
      if (m_pRing->Empty()) m_pWakeEvent->Wait(kIdleWaitMs);
      m_bWriterIdle.store(0, std::memory_order_relaxed);
      continue;
    }
    if (m_pLogFile != nullptr) {
      const void* zero = std::memchr(slot->pBuffer, 0, slot->nLength);
      // Text ends at the first zero: a record of length 100 with a zero at index 40 writes 40
      // bytes. The link below sends the full length instead.
      const size_t text = zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - slot->pBuffer) : slot->nLength;
      std::fwrite(slot->pBuffer, 1, text, m_pLogFile);
      std::fflush(m_pLogFile);
      // The position includes what an append found in the file, so earlier runs count towards the
      // limit. The record that crosses it stays in the old file.
      const long position = std::ftell(m_pLogFile);
      if (position >= 0 && static_cast<uint64_t>(position) >= m_nFileSizeLimit.load(std::memory_order_relaxed)) {
        std::fclose(m_pLogFile);
        m_pLogFile = nullptr;
        CLockGuard lock(m_csLock);
        if (Rotate() == LOG_RESULT_OK) OpenLogFile(m_chFileNames[0], 0);
      }
    } else if (m_pLink != nullptr) {
      uint32_t length = slot->nLength;
      m_pLink->Send(slot->pBuffer, &length, brindle::platform::kLoopbackAddress, kCollectorPort);
    }
    // Comes last because the slot's buffer is read until here and may be refilled once released.
    m_pRing->Release();
  }
}

// Applies only accepted entries and leaves the other settings as they are. Called by the writer,
// so the level callback runs on that thread.
int32_t CLogSink::ReloadConfig() {
  if (m_chIniPath[0] == '\0' || !brindle::platform::PathExists(m_chIniPath)) return LOG_RESULT_BAD_ARGUMENT;
  const brindle::log::SLogFileSettings file = brindle::log::ReadLogFileSettings(m_chIniPath, m_chLevelKey);
  if (file.hasLevel) m_nLevel.store(file.level, std::memory_order_relaxed);
  // Comes after the general level and overrides it: LogLevel=3 with 6 under the level key ends at
  // 6. Only this one is reported to the callback.
  if (file.hasKeyLevel) {
    m_nLevel.store(file.keyLevel, std::memory_order_relaxed);
    // No lock is held here: the callback may write records.
    if (m_pfnLevelCallBack != nullptr) m_pfnLevelCallBack(file.keyLevel, m_chLevelKey, m_pCallBackContext);
  }
  if (file.hasFileSize) SetFileSize(file.fileSize);
  if (file.hasFileCount) SetFileCount(file.fileCount);
  return LOG_RESULT_OK;
}
