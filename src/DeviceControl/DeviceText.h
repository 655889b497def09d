// Small text rules of device control: fixed fields that may lack a terminating zero, camera strings
// that become path components, and the baud-rate choice. Pure functions, no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace brindle::devctl {

// Length of a fixed text field: up to its first zero, never past its size.
inline size_t FieldLen(const char* field, size_t size) {
  const void* zero = std::memchr(field, 0, size);
  return zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - field) : size;
}

template <size_t N>
std::string FieldText(const char (&field)[N]) {
  return std::string(field, FieldLen(field, N));
}

// Copies text into a field without a terminating zero; the caller has checked that it fits.
inline void CopyToField(char* field, size_t size, const std::string& text) {
  std::memcpy(field, text.data(), text.size() < size ? text.size() : size);
}

// A camera string (serial number, XML identifier) as one file or directory name that stays inside
// its parent on every OS: '%' and every byte that is a separator, a drive colon, a control
// character, a character Windows refuses in names, or a trailing dot or blank becomes "%XX" (upper
// hex); an empty text becomes "%", "." and ".." become "%2E" and "%2E%2E", and a Windows device
// name (CON, NUL, COM1, ...) gets its first letter escaped. Plain names stay unchanged, and the form
// decodes back to the original, so two cameras never share a name.
std::string SafePathComponent(const std::string& text);

// The rate the setter sends for enBaudrate given the port's supported mask; false when refused.
bool ChooseBaudTarget(uint32_t enBaudrate, uint32_t mask, uint32_t* target);

}  // namespace brindle::devctl
