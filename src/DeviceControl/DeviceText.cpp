/*
 * Turns camera text into names the file system accepts and picks the baud-rate bit to send.
 * SafePathComponent settles the whole-name cases first, then walks the bytes and escapes those
 * that MustEscape, the trailing run or a device name calls for. Nothing here keeps state, so calls
 * need no order or lock.
 */
#include "DeviceControl/DeviceText.h"

#include <cctype>

#include "Brindle.h"

namespace brindle::devctl {

namespace {

bool MustEscape(unsigned char c) {
  if (c < 0x20 || c == 0x7F) return true;
  switch (c) {
    case '%':
    case '/':
    case '\\':
    case ':':
    case '<':
    case '>':
    case '"':
    case '|':
    case '?':
    case '*':
      return true;
    default:
      return false;
  }
}

void AppendEscaped(std::string& out, unsigned char c) {
  static const char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 0xF];
}

// CON, PRN, AUX, NUL, COM1-9, LPT1-9, alone or before an extension: Windows opens the device.
bool IsDeviceName(const std::string& text) {
  // Without a dot, find gives npos and the whole text is the base. "con .txt" is cut to "con ",
  // then trimmed and raised to "CON", which matches.
  std::string base = text.substr(0, text.find('.'));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (char& c : base) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL") return true;
  return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) && base[3] >= '1' &&
         base[3] <= '9';
}

}  // namespace

std::string SafePathComponent(const std::string& text) {
  if (text.empty()) return "%";
  if (text == ".") return "%2E";
  if (text == "..") return "%2E%2E";
  std::string out;
  out.reserve(text.size());
  const bool device = IsDeviceName(text);
  // Ends as the length without the trailing run: "a. " gives 1, so the result is "a%2E%20", while
  // a dot inside the name stays.
  size_t trailing = text.size();  // dots and blanks at the end are dropped by Windows
  while (trailing > 0 && (text[trailing - 1] == '.' || text[trailing - 1] == ' ')) --trailing;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (MustEscape(c) || i >= trailing || (device && i == 0))
      AppendEscaped(out, c);
    else
      out += static_cast<char>(c);
  }
  return out;
}

bool ChooseBaudTarget(uint32_t enBaudrate, uint32_t mask, uint32_t* target) {
  if (enBaudrate == CAML_BAUDRATE_HIGHEST) {
    // Highest bit first: mask 0x13 gives 0x10. An empty mask falls through to 115200 and still
    // succeeds.
    for (uint32_t bit = 0x80; bit != 0; bit >>= 1) {
      if ((mask & bit) != 0) {
        *target = bit;
        return true;
      }
    }
    *target = CAML_BAUDRATE_115200;
    return true;
  }
  const uint32_t m = enBaudrate & mask;
  if (m >= 1 && m <= 255) {
    *target = enBaudrate;
    return true;
  }
  return false;
}

}  // namespace brindle::devctl
