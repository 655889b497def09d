/*
 * Turns moved bytes into one-line text records for a process-wide tap, and reads such lines back.
 * Record asks the tap first and calls Format only when records are wanted. Parse depends on the
 * wording Format writes, so the two must change together.
 */
#include "GenICam/WireTrace.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace brindle::wire {

namespace {
std::atomic<const Tap*> g_tap{nullptr};
}  // namespace

// The release store pairs with the acquire loads, so a thread that sees the pointer also sees the
// tap's fields filled in before this call.
void InstallTap(const Tap* tap) { g_tap.store(tap, std::memory_order_release); }

bool Tracing() {
  const Tap* tap = g_tap.load(std::memory_order_acquire);
  return tap != nullptr && tap->wanted();
}

std::string Format(Direction direction, const char* what, const uint8_t* data, size_t size) {
  std::string line = direction == Direction::kToCamera ? "TX " : "RX ";
  if (what != nullptr && *what != '\0') line += std::string(what) + " ";
  line += std::to_string(size) + (size == 1 ? " byte:" : " bytes:");
  const size_t shown = size < kMaxShownBytes ? size : kMaxShownBytes;
  char hex[4];
  for (size_t i = 0; i < shown; ++i) {
    std::snprintf(hex, sizeof hex, " %02X", data[i]);
    line += hex;
  }
  if (shown < size) line += " ... (+" + std::to_string(size - shown) + " more)";
  return line;
}

void Record(Direction direction, const std::string& port, const char* what, const uint8_t* data, size_t size) noexcept {
  // Loaded once: a tap exchanged meanwhile cannot leave the check and the call with different
  // pointers.
  const Tap* tap = g_tap.load(std::memory_order_acquire);
  if (tap == nullptr || !tap->wanted()) return;
  try {
    const std::string line = Format(direction, what, data, size);
    tap->record(port.c_str(), line.c_str());
  } catch (...) {  // out of memory: the trace loses a record, the exchange goes on
  }
}

bool Parse(const std::string& text, Direction& direction, std::vector<uint8_t>& shown, size_t& total) {
  for (size_t at = text.find("X "); at != std::string::npos; at = text.find("X ", at + 1)) {
    if (at == 0 || (text[at - 1] != 'T' && text[at - 1] != 'R')) continue;
    // The T or R must start the text or follow a space, colon or bracket, so "FTX " is passed
    // over.
    if (at >= 2 && text[at - 2] != ' ' && text[at - 2] != ':' && text[at - 2] != '[') continue;
    const size_t bytes = text.find(" byte", at);
    const size_t colon = bytes == std::string::npos ? bytes : text.find(':', bytes);
    if (colon == std::string::npos) continue;
    // Walks back over the digits before " byte": "TX raw 28 bytes:" gives 28.
    size_t count = bytes;
    while (count > at && text[count - 1] >= '0' && text[count - 1] <= '9') --count;
    if (count == bytes) continue;
    direction = text[at - 1] == 'T' ? Direction::kToCamera : Direction::kFromCamera;
    total = std::strtoull(text.c_str() + count, nullptr, 10);
    shown.clear();
    // Ends at the first group that is not a space and two hex digits, such as " ... (+4 more)"; a
    // 100-byte record then gives 96 bytes in shown and 100 in total.
    for (size_t i = colon + 1; i + 2 < text.size() && text[i] == ' ' && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                               std::isxdigit(static_cast<unsigned char>(text[i + 2]));
         i += 3)
      shown.push_back(static_cast<uint8_t>(std::strtoul(text.substr(i + 1, 2).c_str(), nullptr, 16)));
    return true;
  }
  return false;
}

}  // namespace brindle::wire
