// Our stand-in for the GenICam base module: strings, string vectors and the exception family that
// every CLProtocol and GenApi call may throw. Callers catch GenericException by value.
#pragma once

#include <exception>
#include <string>
#include <vector>

namespace GenICam {

using gcstring = std::string;
using gcstring_vector = std::vector<gcstring>;

class GenericException : public std::exception {
 public:
  GenericException(const char* description, const char* sourceFile, unsigned int sourceLine);
  GenericException(const char* description, const char* sourceFile, unsigned int sourceLine,
                   const char* exceptionType);

  // The description alone, e.g. "Port COM3: clSerialInit failed (-10003 port in use)".
  const char* GetDescription() const noexcept { return m_description.c_str(); }
  // Full text: type, description and where it was raised.
  const char* what() const noexcept override { return m_what.c_str(); }
  const char* GetSourceFileName() const noexcept { return m_sourceFile.c_str(); }
  unsigned int GetSourceLine() const noexcept { return m_sourceLine; }

 private:
  std::string m_description;
  std::string m_sourceFile;
  unsigned int m_sourceLine;
  std::string m_what;
};

class RuntimeException : public GenericException {
 public:
  RuntimeException(const char* description, const char* sourceFile, unsigned int sourceLine)
      : GenericException(description, sourceFile, sourceLine, "RuntimeException") {}
};

class AccessException : public GenericException {
 public:
  AccessException(const char* description, const char* sourceFile, unsigned int sourceLine)
      : GenericException(description, sourceFile, sourceLine, "AccessException") {}
};

// Nothing answered in time (a camera that is absent, switched off or unplugged).
class TimeoutException : public GenericException {
 public:
  TimeoutException(const char* description, const char* sourceFile, unsigned int sourceLine)
      : GenericException(description, sourceFile, sourceLine, "TimeoutException") {}
};

// A value outside a feature's range or off its increment.
class OutOfRangeException : public GenericException {
 public:
  OutOfRangeException(const char* description, const char* sourceFile, unsigned int sourceLine)
      : GenericException(description, sourceFile, sourceLine, "OutOfRangeException") {}
};

// A text or argument a feature cannot take (no such enum entry, not a number).
class InvalidArgumentException : public GenericException {
 public:
  InvalidArgumentException(const char* description, const char* sourceFile, unsigned int sourceLine)
      : GenericException(description, sourceFile, sourceLine, "InvalidArgumentException") {}
};

// The description itself is at fault: a formula that divides by zero, a cycle, a node of the wrong
// type where a reference points.
class LogicalErrorException : public GenericException {
 public:
  LogicalErrorException(const char* description, const char* sourceFile, unsigned int sourceLine)
      : GenericException(description, sourceFile, sourceLine, "LogicalErrorException") {}
};

// Builds the description printf-style and records where it was thrown.
[[noreturn]] void ThrowRuntime(const char* sourceFile, unsigned int line, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;
[[noreturn]] void ThrowAccess(const char* sourceFile, unsigned int line, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;
[[noreturn]] void ThrowTimeout(const char* sourceFile, unsigned int line, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;
[[noreturn]] void ThrowOutOfRange(const char* sourceFile, unsigned int line, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;
[[noreturn]] void ThrowInvalidArgument(const char* sourceFile, unsigned int line, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;
[[noreturn]] void ThrowLogicalError(const char* sourceFile, unsigned int line, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

}  // namespace GenICam

#define GC_THROW_RUNTIME(...) ::GenICam::ThrowRuntime(__FILE__, __LINE__, __VA_ARGS__)
#define GC_THROW_ACCESS(...) ::GenICam::ThrowAccess(__FILE__, __LINE__, __VA_ARGS__)
#define GC_THROW_TIMEOUT(...) ::GenICam::ThrowTimeout(__FILE__, __LINE__, __VA_ARGS__)
#define GC_THROW_OUT_OF_RANGE(...) ::GenICam::ThrowOutOfRange(__FILE__, __LINE__, __VA_ARGS__)
#define GC_THROW_INVALID_ARGUMENT(...) ::GenICam::ThrowInvalidArgument(__FILE__, __LINE__, __VA_ARGS__)
#define GC_THROW_LOGICAL_ERROR(...) ::GenICam::ThrowLogicalError(__FILE__, __LINE__, __VA_ARGS__)
