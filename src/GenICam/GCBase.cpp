/*
 * Builds the exceptions of the library and the printf-style helpers that throw them. Each helper
 * formats its arguments through VFormat and throws its own exception type with the source file and
 * line it was given. The base constructor composes the full message once, when the exception is
 * created.
 */
#include "GenICam/GCBase.h"

#include <cstdarg>
#include <cstdio>

namespace GenICam {

namespace {

// Cuts at the last slash or backslash, so "/a/b.cpp" gives "b.cpp"; null gives empty text.
std::string BaseName(const char* path) {
  std::string s = path ? path : "";
  const auto pos = s.find_last_of("/\\");
  return pos == std::string::npos ? s : s.substr(pos + 1);
}

// Text beyond 1023 characters is cut off, and a formatting error gives empty text instead of a
// failure.
std::string VFormat(const char* format, va_list args) {
  char buffer[1024];
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  return n < 0 ? std::string() : std::string(buffer);
}

}  // namespace

GenericException::GenericException(const char* description, const char* sourceFile, unsigned int sourceLine)
    : GenericException(description, sourceFile, sourceLine, "GenericException") {}

// m_what is built from m_description and m_sourceFile, so the class must declare both before it.
// exceptionType must not be null, unlike the other two texts.
GenericException::GenericException(const char* description, const char* sourceFile, unsigned int sourceLine,
                                   const char* exceptionType)
    : m_description(description ? description : ""),
      m_sourceFile(BaseName(sourceFile)),
      m_sourceLine(sourceLine),
      m_what(std::string(exceptionType) + ": " + m_description + " : thrown in " + m_sourceFile + ", line " +
             std::to_string(sourceLine)) {}

void ThrowRuntime(const char* sourceFile, unsigned int line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = VFormat(format, args);
  // Comes before the throw, which leaves the function and would skip it.
  va_end(args);
  throw RuntimeException(text.c_str(), sourceFile, line);
}

void ThrowAccess(const char* sourceFile, unsigned int line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = VFormat(format, args);
  va_end(args);
  throw AccessException(text.c_str(), sourceFile, line);
}

void ThrowTimeout(const char* sourceFile, unsigned int line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = VFormat(format, args);
  va_end(args);
  throw TimeoutException(text.c_str(), sourceFile, line);
}

void ThrowOutOfRange(const char* sourceFile, unsigned int line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = VFormat(format, args);
  va_end(args);
  throw OutOfRangeException(text.c_str(), sourceFile, line);
}

void ThrowInvalidArgument(const char* sourceFile, unsigned int line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = VFormat(format, args);
  va_end(args);
  throw InvalidArgumentException(text.c_str(), sourceFile, line);
}

// Variable arguments cannot be passed on through another "...", so each helper opens and closes
// its own list. Text from outside belongs in an argument, not in format, where a percent sign
// would start a conversion.
void ThrowLogicalError(const char* sourceFile, unsigned int line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = VFormat(format, args);
  va_end(args);
  throw LogicalErrorException(text.c_str(), sourceFile, line);
}

}  // namespace GenICam
