// The wire trace: every exchange on a camera's line (GenCP packets and raw serial bytes) as one
// text line with its direction and a bounded hex dump, so that a 16 MiB download does not become
// a 16 MiB record. The port layer reports what it moved; whoever keeps the trace (the logger at
// level 7, a host's callback) installs the tap. Nothing is formatted while no tap wants records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace brindle::wire {

enum class Direction { kToCamera, kFromCamera };

// Bytes shown per record; the rest is counted.
constexpr size_t kMaxShownBytes = 96;

struct Tap {
  bool (*wanted)();                                   // cheap: is anyone keeping records now?
  void (*record)(const char* port, const char* line);  // one record; must not throw
};

// Installs the tap (null: none). The tap object must outlive every later record.
void InstallTap(const Tap* tap);
// True when a tap is installed and wants records.
bool Tracing();

// Records the bytes moved on port, labelled with what they are ("READMEM_CMD", "raw"); nothing
// when no tap wants records. Never throws.
void Record(Direction direction, const std::string& port, const char* what, const uint8_t* data, size_t size) noexcept;

// "TX READMEM_CMD 28 bytes: 01 00 ..." (RX for bytes from the camera), at most kMaxShownBytes in
// hex, then " ... (+N more)".
std::string Format(Direction direction, const char* what, const uint8_t* data, size_t size);

// Reads a line Format made (anywhere in text); false when text holds none. shown: the bytes the
// line gives; total: how many were moved.
bool Parse(const std::string& text, Direction& direction, std::vector<uint8_t>& shown, size_t& total);

}  // namespace brindle::wire
