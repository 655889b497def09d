// Camera strings as cache path components: the encoded form never leaves its folder on any OS and
// decodes back to the camera's string, so two cameras never share a name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "DeviceControl/DeviceText.h"

namespace {

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The reverse of the encoding: "%" alone is the empty text, "%XX" one byte.
bool Decode(const std::string& encoded, std::string* out) {
  out->clear();
  if (encoded == "%") return true;
  for (size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] != '%') {
      out->push_back(encoded[i]);
      continue;
    }
    if (i + 2 >= encoded.size()) return false;
    const int hi = Hex(encoded[i + 1]);
    const int lo = Hex(encoded[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string name = brindle::devctl::SafePathComponent(text);
  if (name.empty() || name == "." || name == "..") std::abort();
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || c == '/' || c == '\\' || c == ':' || c == '<' || c == '>' || c == '"' ||
        c == '|' || c == '?' || c == '*')
      std::abort();
  }
  if (name.back() == '.' || name.back() == ' ') std::abort();
  std::string decoded;
  if (!Decode(name, &decoded) || decoded != text) std::abort();
  return 0;
}
