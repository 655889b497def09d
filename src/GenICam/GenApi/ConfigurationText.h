// The text of a saved configuration taken apart before anything reaches a camera: its lines, the
// camera it was saved from, and the setting lines with their names and values.
#pragma once

#include <cstddef>
#include <vector>

#include "GenICam/GCBase.h"

namespace GenApi {

// A load takes at most this many lines (comments and blank lines included); real cameras' files
// hold hundreds.
constexpr size_t kMaxConfigurationLines = 65536;

struct SConfigurationLine {
  size_t LineNumber = 0;     // 1 for the first line of the text
  GenICam::gcstring Name;    // blanks around it removed
  GenICam::gcstring Value;   // everything after the tab, as written
  GenICam::gcstring Problem; // not empty: the line is malformed and says why
};

struct SConfigurationText {
  size_t LineCount = 0;
  bool TooLong = false;  // more than kMaxConfigurationLines lines: nothing else is filled in
  // From the "# Device = Manufacturer::Model -- serial number S -- device version V" comment.
  bool HasDeviceLine = false;
  GenICam::gcstring Manufacturer;
  GenICam::gcstring Model;
  std::vector<SConfigurationLine> Settings;  // in file order; blank and comment lines left out
};

// CR, LF and CRLF all end a line; a UTF-8 byte-order mark at the start is skipped.
SConfigurationText ParseConfigurationText(const GenICam::gcstring& text);

// Spaces and tabs removed at both ends.
GenICam::gcstring TrimBlanks(const GenICam::gcstring& text);

}  // namespace GenApi
