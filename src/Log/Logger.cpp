// Placeholder until the logger lands: the object exists and takes settings, records are dropped.
#include "Log/Logger.h"

#include <cstring>

CLogger::CLogger()
    : m_bStarted(0), m_nFileCount(10), m_nFileSize(20), m_chLogDir{}, m_chBaseName{}, m_nLinkMode(2), m_nLevel(4),
      m_chProcessName{}, m_nProcessId(0), m_chModuleName{}, m_pSink(nullptr), m_nRingSlots(1024), m_chLevelKey{},
      m_pfnLevelCallBack(nullptr), m_chIniPath{}, m_pCallBackContext(nullptr) {}
CLogger::~CLogger() = default;

void CLogger::Write(int32_t, const char*, int32_t, const char*, const char*, const char*, ...) {}
int32_t CLogger::Init() { return LOG_RESULT_NO_MEMORY; }
int32_t CLogger::Stop() { return 0; }
int32_t CLogger::SetLevel(uint32_t level) {
  m_nLevel = level;
  return 0;
}
int32_t CLogger::SetNames(const char*, const char*) { return LOG_RESULT_BAD_ARGUMENT_; }
int32_t CLogger::SetModuleName(const char*) { return LOG_RESULT_BAD_ARGUMENT_; }
int32_t CLogger::SetLinkMode(uint32_t) { return 0; }
int32_t CLogger::RegisterLevelCallBack(LogLevelCallBack, const char*, void*) { return 0; }
int32_t CLogger::LoadConfig(const char*) { return LOG_RESULT_BAD_ARGUMENT_; }

CLogger* GetLogger() {
  static CLogger logger;
  return &logger;
}
