#include "Log/Logger.h"

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>

#include "Log/FailureReason.h"
#include "Log/LogSink.h"
#include "Log/LogTap.h"
#include "Log/WireLog.h"
#include "Platform/Environment.h"
#include "Platform/FileSystem.h"

using brindle::rt::CLockGuard;

namespace {

constexpr size_t kRecordSize = 1024;
constexpr size_t kMaxRecord = kRecordSize - 1;  // 1021 characters, CR, LF

const char* LevelName(int32_t level) {
  static const char* const kNames[] = {"Fatal", "Error", "Warning", "Info", "Debug", "Trace"};
  return (level >= 1 && level <= 6) ? kNames[level - 1] : "Trace";
}

// "A::B::C" gives "C"; null gives "". One pass, no search from the start for every part.
const char* ShortFunctionName(const char* name) {
  if (name == nullptr) return "";
  const char* last = name;
  for (const char* p = name; *p != '\0'; ++p) {
    if (p[0] == ':' && p[1] == ':') last = p + 2;
  }
  return last;
}

// The file name part of a source path: after the last backslash, or, in a path written without
// backslashes (as compilers on POSIX hosts give it), after the last slash.
const char* ShortSourceName(const char* path) {
  if (const char* b = std::strrchr(path, '\\')) return b + 1;
  if (const char* s = std::strrchr(path, '/')) return s + 1;
  return path;
}

// Builds a record in a 1024-byte buffer: at most 1021 characters of header and message (what does
// not fit is cut), then CR LF and a terminating zero.
class RecordText {
 public:
  explicit RecordText(char* buffer) : m_buf(buffer) {}

  void Char(char c) {
    if (m_len < kMaxText) m_buf[m_len++] = c;
  }
  void Text(const char* s) { Bytes(s, std::strlen(s)); }
  void Bytes(const char* s, size_t n) {
    const size_t k = n < kMaxText - m_len ? n : kMaxText - m_len;
    std::memcpy(m_buf + m_len, s, k);
    m_len += k;
  }
  template <size_t N>
  void Literal(const char (&s)[N]) {
    Bytes(s, N - 1);
  }
  // Left-aligned, blanks up to width.
  void Padded(const char* s, size_t width) {
    const size_t start = m_len;
    Text(s);
    while (m_len - start < width) Char(' ');
  }
  // printf's %0<width>d (width 0: %d).
  void Number(int32_t value, int width) {
    char digits[12];
    int n = 0;
    uint32_t v = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    if (value < 0) {
      Char('-');
      --width;
    }
    for (int pad = width - n; pad > 0; --pad) Char('0');
    while (n > 0) Char(digits[--n]);
  }
  void Formatted(const char* format, va_list args) {
    // One pass in the common case; a conversion the short path does not do sends the whole
    // message to vsnprintf, with the arguments from the start.
    va_list again;
    va_copy(again, args);
    const size_t start = m_len;
    if (FastFormat(format, args)) {
      va_end(again);
      return;
    }
    m_len = start;
    // The room left includes the terminating zero that vsnprintf always writes.
    const size_t room = kMaxText + 1 - m_len;
    const int n = std::vsnprintf(m_buf + m_len, room, format, again);
    va_end(again);
    if (n > 0) m_len += static_cast<size_t>(n) < room - 1 ? static_cast<size_t>(n) : room - 1;
    m_mayHoldZero = true;  // a %c of 0 among conversions of every kind
  }

  // The text up to its first zero (a %c of a zero byte ends it there).
  size_t Length() const {
    if (!m_mayHoldZero) return m_len;
    const void* zero = std::memchr(m_buf, 0, m_len);
    return zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - m_buf) : m_len;
  }

  // Cuts the text at its first zero, then appends CR LF, cutting the text to make room; returns
  // the record's length.
  size_t Finish() {
    m_len = Length();
    if (m_len > kMaxText - 2) m_len = kMaxText - 2;
    m_buf[m_len++] = '\r';
    m_buf[m_len++] = '\n';
    m_buf[m_len] = '\0';
    return m_len;
  }

 private:
  // The conversions most records use (%d %i %u %x %X %s %c %%, with '-' or '0', a width, a
  // precision for %s, and l, ll or z) are done here with printf's exact output; any other format
  // goes to vsnprintf.
  struct Conversion {
    bool minus = false, zero = false, hasPrecision = false;
    int width = 0, precision = 0, length = 0;  // length: 0 none, 1 l, 2 ll, 3 z
    char conversion = 0;
  };
  static const char* ParseConversion(const char* f, Conversion* conv) {
    for (;; ++f) {
      if (*f == '-') conv->minus = true;
      else if (*f == '0') conv->zero = true;
      else break;
    }
    while (*f >= '0' && *f <= '9' && conv->width < 10000) conv->width = conv->width * 10 + (*f++ - '0');
    if (*f == '.') {
      conv->hasPrecision = true;
      ++f;
      while (*f >= '0' && *f <= '9' && conv->precision < 10000) conv->precision = conv->precision * 10 + (*f++ - '0');
    }
    if (*f == 'l') {
      conv->length = 1;
      if (*++f == 'l') {
        conv->length = 2;
        ++f;
      }
    } else if (*f == 'z') {
      conv->length = 3;
      ++f;
    }
    conv->conversion = *f;
    return f;
  }
  // The conversions the short path does: d i u x X without a precision, s c without '0' or a
  // length, c without a precision.
  static bool FastConversion(const Conversion& conv) {
    const char c = conv.conversion;
    const bool integer = c == 'd' || c == 'i' || c == 'u' || c == 'x' || c == 'X';
    const bool text = c == 's' || c == 'c';
    if (!integer && !text) return false;
    if (integer && conv.hasPrecision) return false;
    if (text && (conv.zero || conv.length != 0 || (c == 'c' && conv.hasPrecision))) return false;
    return true;
  }
  void Pad(int count, char c) {
    for (; count > 0; --count) Char(c);
  }
  void Field(const char* sign, const char* body, size_t n, const Conversion& conv) {
    const int used = static_cast<int>(std::strlen(sign) + n);
    const int pad = conv.width > used ? conv.width - used : 0;
    if (conv.minus) {
      Text(sign);
      Bytes(body, n);
      Pad(pad, ' ');
    } else if (conv.zero) {
      Text(sign);
      Pad(pad, '0');
      Bytes(body, n);
    } else {
      Pad(pad, ' ');
      Text(sign);
      Bytes(body, n);
    }
  }
  // False, with part of the text written, at the first conversion it does not do.
  bool FastFormat(const char* f, va_list args) {
    while (*f != '\0' && m_len < kMaxText) {
      const char* next = std::strchr(f, '%');
      if (next == nullptr) {
        Text(f);
        return true;
      }
      Bytes(f, static_cast<size_t>(next - f));
      if (next[1] == '%') {
        Char('%');
        f = next + 2;
        continue;
      }
      Conversion conv;
      f = ParseConversion(next + 1, &conv);
      if (!FastConversion(conv)) return false;
      ++f;
      char digits[24];
      size_t n = 0;
      const char* sign = "";
      switch (conv.conversion) {
        case 's': {
          const char* str = va_arg(args, const char*);
          if (str == nullptr) str = "(null)";
          size_t len = 0;
          while (str[len] != '\0' && (!conv.hasPrecision || len < static_cast<size_t>(conv.precision))) ++len;
          Field("", str, len, conv);
          continue;
        }
        case 'c': {
          const char ch = static_cast<char>(va_arg(args, int));
          if (ch == '\0') m_mayHoldZero = true;
          Field("", &ch, 1, conv);
          continue;
        }
        case 'd':
        case 'i': {
          long long v = conv.length == 0   ? va_arg(args, int)
                        : conv.length == 1 ? va_arg(args, long)
                        : conv.length == 2 ? va_arg(args, long long)
                                           : static_cast<long long>(va_arg(args, ptrdiff_t));
          unsigned long long u = v < 0 ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
          if (v < 0) sign = "-";
          n = Digits(u, 10, false, digits);
          break;
        }
        default: {  // u x X
          unsigned long long u = conv.length == 0   ? va_arg(args, unsigned int)
                                 : conv.length == 1 ? va_arg(args, unsigned long)
                                 : conv.length == 2 ? va_arg(args, unsigned long long)
                                                    : va_arg(args, size_t);
          n = Digits(u, conv.conversion == 'u' ? 10 : 16, conv.conversion == 'X', digits);
          break;
        }
      }
      Field(sign, digits, n, conv);
    }
    return true;
  }
  static size_t Digits(unsigned long long v, unsigned base, bool upper, char* out) {
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char tmp[24];
    size_t n = 0;
    do {
      tmp[n++] = set[v % base];
      v /= base;
    } while (v != 0);
    for (size_t i = 0; i < n; ++i) out[i] = tmp[n - 1 - i];
    return n;
  }

  static constexpr size_t kMaxText = kMaxRecord;  // 1023 characters before the zero
  char* m_buf;
  size_t m_len = 0;
  bool m_mayHoldZero = false;  // only a %c can put a zero into the text
};

size_t CopyField(char* out, size_t size, const char* text) {
  const size_t n = std::strlen(text);
  const size_t k = n < size - 1 ? n : size - 1;
  std::memcpy(out, text, k);
  out[k] = '\0';
  return k;
}

}  // namespace

CLogger::CLogger()
    : m_bStarted(0), m_nFileCount(10), m_nFileSize(20), m_chLogDir{}, m_chBaseName{}, m_nLinkMode(2), m_nLevel(4),
      m_chProcessName{}, m_nProcessId(0), m_chModuleName{}, m_pSink(nullptr), m_nRingSlots(1024), m_chLevelKey{},
      m_pfnLevelCallBack(nullptr), m_chIniPath{}, m_pCallBackContext(nullptr), m_chHeaderModule{},
      m_nHeaderModuleLength(0), m_chHeaderProcess{}, m_nHeaderProcessLength(0), m_stStampTime{}, m_chStamp{},
      m_nStampLength(0) {}

CLogger::~CLogger() { Shutdown(); }

void CLogger::Shutdown() {
  Stop();
  CLockGuard control(m_csControl);
  CLockGuard lock(m_csLock);
  DestroySink();
}

void CLogger::DestroySink() {
  if (m_pSink == nullptr) return;
  m_pSink->Teardown();
  delete m_pSink;
  m_pSink = nullptr;
}

namespace {

bool SameTime(const brindle::platform::LocalTime& a, const brindle::platform::LocalTime& b) {
  return a.millisecond == b.millisecond && a.second == b.second && a.minute == b.minute && a.hour == b.hour &&
         a.day == b.day && a.month == b.month && a.year == b.year;
}

}  // namespace

void CLogger::Write(int32_t level, const char* sourceFile, int32_t line, const char* functionName, const char* devId,
                    const char* format, ...) {
  // Error and Fatal records are also the calling thread's failure reason, whatever the logger does
  // with them; every other record costs only this check when it is not written. The sink stays
  // allocated until process exit, long after Stop has cleared the pointer.
  // A host's log callback (LogTap.h) takes records of its own level, files or not.
  const bool failure = level == LOG_LEVEL_FATAL || level == LOG_LEVEL_ERROR;
  const bool tapped = brindle::log::TapWants(level) && sourceFile != nullptr;
  const CLogSink* live = m_pLiveSink.load(std::memory_order_acquire);
  const bool filed = live != nullptr && static_cast<int64_t>(level) <=
                                            static_cast<int64_t>(live->m_nLevel.load(std::memory_order_relaxed));
  if (!failure && !tapped && !filed) return;
  char description[kRecordSize];
  size_t descriptionLength = 0;
  const bool described = failure || tapped;
  if (described) {
    RecordText text(description);
    if (format != nullptr) {
      va_list args;
      va_start(args, format);
      text.Formatted(format, args);
      va_end(args);
    }
    descriptionLength = text.Length();
    if (failure) brindle::log::NoteFailureReason(description, descriptionLength);
    if (tapped) {
      brindle::log::TapRecord(level, ShortSourceName(sourceFile), line, ShortFunctionName(functionName), devId,
                              description, descriptionLength);
    }
    if (live == nullptr) return;
  }
  if (sourceFile == nullptr) return;
  // The record is built in place in the queue's next slot, under the lock that owns the fixed
  // header parts and the queue's producer side.
  CLockGuard lock(m_csLock);
  if (!m_bStarted || m_pSink == nullptr) return;  // stopped meanwhile: dropped like a later record
  m_nLevel = m_pSink->m_nLevel.load(std::memory_order_relaxed);
  if (static_cast<int64_t>(level) > static_cast<int64_t>(m_nLevel)) return;
  uint32_t capacity = 0;
  char* slot = m_pSink->ReserveRecord(&capacity);
  if (slot == nullptr) return;  // the queue is full: dropped
  char spare[kRecordSize];
  char* record = capacity >= kRecordSize ? slot : spare;
  // "%-7s %d-%02d-%02d %02d:%02d:%02d:%03d  DevID:%s  Source-Line:%s(%s-L%04d)  ProcessName:%s(%d)
  //  <5 blanks>Description:[%s]", then the message, cut to 1021 characters, then CR LF. Written by
  // hand: a printf of the header costs more than all the rest of a record.
  RecordText text(record);
  text.Padded(LevelName(level), 7);
  text.Char(' ');
  // "YYYY-MM-DD HH:MM:SS:mmm", formatted again only when the millisecond has changed.
  const brindle::platform::LocalTime t = brindle::platform::GetLocalTimeMs();
  if (m_nStampLength == 0 || !SameTime(t, m_stStampTime)) {
    const int n = std::snprintf(m_chStamp, sizeof m_chStamp, "%d-%02d-%02d %02d:%02d:%02d:%03d", t.year, t.month,
                                t.day, t.hour, t.minute, t.second, t.millisecond);
    m_nStampLength = n > 0 ? (static_cast<size_t>(n) < sizeof m_chStamp ? static_cast<uint32_t>(n)
                                                                           : static_cast<uint32_t>(sizeof m_chStamp - 1))
                           : 0;
    m_stStampTime = t;
  }
  text.Bytes(m_chStamp, m_nStampLength);
  text.Literal("  DevID:");
  text.Text(devId != nullptr ? devId : "");
  text.Bytes(m_chHeaderModule, m_nHeaderModuleLength);
  text.Text(ShortSourceName(sourceFile));
  text.Literal("-L");
  text.Number(line, 4);
  text.Bytes(m_chHeaderProcess, m_nHeaderProcessLength);
  text.Text(ShortFunctionName(functionName));
  text.Char(']');
  if (described) {
    text.Bytes(description, descriptionLength);
  } else if (format != nullptr) {
    va_list args;
    va_start(args, format);
    text.Formatted(format, args);
    va_end(args);
  }
  size_t length = text.Finish();
  if (record != slot) {  // a slot smaller than a record (never with the logger's own sink)
    length = length < capacity ? length : capacity;
    std::memcpy(slot, record, length);
  }
  m_pSink->CommitRecord(static_cast<uint32_t>(length));
}

int32_t CLogger::Init() {
  CLockGuard control(m_csControl);
  CLockGuard lock(m_csLock);
  if (m_bStarted) return LOG_RESULT_RUNNING;
  if (m_pSink == nullptr) {
    m_pSink = new (std::nothrow) CLogSink();
    if (m_pSink == nullptr) return LOG_RESULT_NO_MEMORY;
  }
  CLogSink& sink = *m_pSink;
  sink.m_nLevel.store(m_nLevel, std::memory_order_relaxed);
  int32_t result = sink.SetFileCount(static_cast<int32_t>(m_nFileCount));
  if (result == LOG_RESULT_OK) result = sink.SetFileSize(static_cast<int32_t>(m_nFileSize));
  if (result == LOG_RESULT_OK) {
    sink.m_nRingSlots = m_nRingSlots;
    sink.m_nSlotSize = static_cast<uint32_t>(kRecordSize);
    if (m_pfnLevelCallBack != nullptr && m_chLevelKey[0] != '\0') {
      sink.m_pfnLevelCallBack = m_pfnLevelCallBack;
      CopyField(sink.m_chLevelKey, sizeof sink.m_chLevelKey, m_chLevelKey);
      sink.m_pCallBackContext = m_pCallBackContext;
    }
    if (m_chIniPath[0] != '\0') CopyField(sink.m_chIniPath, sizeof sink.m_chIniPath, m_chIniPath);
    sink.m_nLinkMode = m_nLinkMode;
    result = sink.Start(m_chLogDir, m_chBaseName);
  }
  if (result != LOG_RESULT_OK) {
    DestroySink();
    return result;
  }
  char path[260] = {};
  brindle::platform::ProcessPath(path, sizeof path);
  const char* separator = brindle::platform::LastSeparator(path);
  CopyField(m_chProcessName, sizeof m_chProcessName, separator != nullptr ? separator + 1 : "");
  m_nProcessId = brindle::rt::CurrentProcessId();
  int n = std::snprintf(m_chHeaderModule, sizeof m_chHeaderModule, "  Source-Line:%s(", m_chModuleName);
  m_nHeaderModuleLength = static_cast<uint32_t>(n);
  n = std::snprintf(m_chHeaderProcess, sizeof m_chHeaderProcess, ")  ProcessName:%s(%d)     Description:[",
                    m_chProcessName, static_cast<int>(m_nProcessId));
  m_nHeaderProcessLength = static_cast<uint32_t>(n);
  m_bStarted = 1;
  m_pLiveSink.store(m_pSink, std::memory_order_release);
  return LOG_RESULT_OK;
}

int32_t CLogger::Stop() {
  CLockGuard control(m_csControl);
  CLogSink* sink = nullptr;
  {
    CLockGuard lock(m_csLock);
    if (!m_bStarted) return LOG_RESULT_OK;
    m_bStarted = 0;  // from here on no record reaches the sink
    m_pLiveSink.store(nullptr, std::memory_order_release);
    sink = m_pSink;
  }
  // Outside the logger lock: the writer may be inside the level callback, writing a record.
  if (sink != nullptr) sink->Teardown();
  return LOG_RESULT_OK;
}

int32_t CLogger::SetLevel(uint32_t level) {
  CLockGuard lock(m_csLock);
  m_nLevel = level;
  if (m_pSink != nullptr) m_pSink->m_nLevel.store(level, std::memory_order_relaxed);
  return LOG_RESULT_OK;
}

namespace {
// The logger lives in the library's static storage: created without an allocation (nothing to
// fail, nothing left on the heap at unload) and never destroyed, so a record written late (from
// another library's exit code) finds a logger that is not started and is dropped.
alignas(CLogger) unsigned char g_loggerStorage[sizeof(CLogger)];
CLogger* g_pLogger = nullptr;

// At process exit or library unload the sink (thread, files, ring) is torn down and freed. A
// static object rather than atexit: its destructor is tied to this library, so it runs when the
// library unloads, never after.
struct LoggerAtExit {
  LoggerAtExit() = default;
  LoggerAtExit(const LoggerAtExit&) = delete;
  LoggerAtExit& operator=(const LoggerAtExit&) = delete;
  ~LoggerAtExit() {
    if (g_pLogger != nullptr) g_pLogger->Shutdown();
  }
} g_loggerAtExit;
}  // namespace

uint32_t CLogger::LiveLevel(const CLogSink* sink) { return sink->m_nLevel.load(std::memory_order_relaxed); }

CLogger* GetLogger() {
  static CLogger* const logger = [] {
    g_pLogger = new (g_loggerStorage) CLogger();
    brindle::log::InstallWireTap();
    return g_pLogger;
  }();
  return logger;
}
