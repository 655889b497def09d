// Camera strings as cache path components, and the baud-rate choice of the setter.
#include <gtest/gtest.h>

#include <string>

#include "Brindle.h"
#include "DeviceControl/DeviceText.h"

using brindle::devctl::ChooseBaudTarget;
using brindle::devctl::FieldLen;
using brindle::devctl::SafePathComponent;

namespace {

// Decodes the safe form; the test of injectivity is that every case comes back unchanged.
std::string Decode(const std::string& s) {
  // A lone "%" stands for the empty string. It cannot be mistaken for an escape, which has two hex
  // digits behind the sign.
  if (s == "%") return "";
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // An escape needs two more characters. In "100%25" the sign is at index 3 of 6, so 3 + 2 < 6
    // holds and "25" becomes the character 0x25, the percent sign itself.
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

TEST(DeviceText, SafePathComponentKeepsEveryNameInsideItsDirectory) {
  // Dots are escaped only at the end or where the whole name is dots: "../../etc" keeps its dots
  // because its separators are gone. A reserved device name has its first letter escaped, while
  // COM10 passes unchanged.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"SN00A1", "SN00A1"},
      {"Cam-1_v2.xml", "Cam-1_v2.xml"},
      {"", "%"},
      {".", "%2E"},
      {"..", "%2E%2E"},
      {"../../etc", "..%2F..%2Fetc"},
      {"..\\x", "..%5Cx"},
      {"C:evil", "C%3Aevil"},
      {"a\tb\x7f", "a%09b%7F"},
      {"100%", "100%25"},
      {"name.", "name%2E"},
      {"name ", "name%20"},
      {"NUL", "%4EUL"},
      {"com1.xml", "%63om1.xml"},
      {"COM10", "COM10"},
      {"a<b>|?*\"", "a%3Cb%3E%7C%3F%2A%22"},
  };
  for (const Case& c : cases) {
    const std::string safe = SafePathComponent(c.in);
    EXPECT_EQ(safe, c.out) << "for [" << c.in << "]";
    // The round trip shows that no two of these inputs share a safe form, so two cameras cannot
    // land on one path.
    EXPECT_EQ(Decode(safe), c.in) << "for [" << c.in << "]";
    EXPECT_EQ(safe.find_first_of("/\\:"), std::string::npos);
    EXPECT_NE(safe, ".");
    EXPECT_NE(safe, "..");
    EXPECT_FALSE(safe.empty());
  }
}

TEST(DeviceText, FieldLenNeverReadsPastTheField) {
  // There is no zero byte here, so only the size argument ends the scan.
  char full[4] = {'a', 'b', 'c', 'd'};
  char shorter[4] = {'a', 0, 'c', 'd'};
  EXPECT_EQ(FieldLen(full, sizeof(full)), 4u);
  EXPECT_EQ(FieldLen(shorter, sizeof(shorter)), 1u);
}

TEST(DeviceText, BaudTargetChoice) {
  // The target is compared for accepted rates only. CAML_BAUDRATE_HIGHEST takes the top bit among
  // the low eight of the mask, so 0x3F gives 0x20. With none of those bits set, as in 0 or
  // 0xFFFFFF00, it falls back to 0x10.
  struct Case {
    uint32_t rate, mask;
    bool accepted;
    uint32_t target;
  } cases[] = {
      {CAML_BAUDRATE_HIGHEST, 0x3F, true, 0x20},
      {CAML_BAUDRATE_HIGHEST, 0xFF, true, 0x80},
      {CAML_BAUDRATE_HIGHEST, 0x01, true, 0x01},
      {CAML_BAUDRATE_HIGHEST, 0, true, 0x10},
      {CAML_BAUDRATE_HIGHEST, 0xFFFFFF00u, true, 0x10},
      {0x80, 0x1F, false, 0},
      {0x03, 0xFF, true, 0x03},  // several bits, one supported: passed on unchanged
      {0x10, 0x1F, true, 0x10},
      {0, 0xFF, false, 0},
      {0x100, 0xFFFF, false, 0},  // no rate bit
  };
  for (const Case& c : cases) {
    uint32_t target = 0;
    EXPECT_EQ(ChooseBaudTarget(c.rate, c.mask, &target), c.accepted) << std::hex << c.rate << " " << c.mask;
    if (c.accepted) {
      EXPECT_EQ(target, c.target) << std::hex << c.rate << " " << c.mask;
    }
  }
}
