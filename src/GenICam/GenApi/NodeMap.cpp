/*
 * Looks up a node's values by key with a linear scan, and turns description text into 64-bit
 * integers, decimal or 0x hexadecimal.
 */
#include "GenICam/GenApi/NodeMapImpl.h"

#include <cstring>

namespace GenApi {

// The result points into Values, so changing that vector can leave it dangling.
const GenICam::gcstring* SNode::GetValue(const char* key) const {
  for (const auto& kv : Values)
    if (kv.first == key) return &kv.second;
  return nullptr;
}

// On false, *value is left untouched.
bool ParseInteger(const GenICam::gcstring& text, int64_t* value) {
  size_t i = 0, end = text.size();
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (i < end && blank(text[i])) ++i;
  while (end > i && blank(text[end - 1])) --end;
  bool negative = false;
  if (i < end && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  unsigned base = 10;
  // Needs a digit after the prefix: a bare "0x" stays decimal and fails at the x.
  if (end - i > 2 && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i == end) return false;
  uint64_t magnitude = 0;
  for (; i < end; ++i) {
    const char c = text[i];
    unsigned digit;
    if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
    else return false;
    // Tested before multiplying, since the unsigned product would wrap silently.
    if (magnitude > (UINT64_MAX - digit) / base) return false;
    magnitude = magnitude * base + digit;
  }
  // Hexadecimal may spell a full 64-bit pattern; decimal must fit the signed range.
  if (base == 10 && magnitude > (negative ? uint64_t{1} << 63 : uint64_t{INT64_MAX})) return false;
  // Negation below is done unsigned, so -9223372036854775808 does not overflow; 0xFFFFFFFFFFFFFFFF
  // becomes -1.
  const int64_t v = static_cast<int64_t>(magnitude);
  *value = negative ? static_cast<int64_t>(0 - magnitude) : v;
  return true;
}

}  // namespace GenApi
