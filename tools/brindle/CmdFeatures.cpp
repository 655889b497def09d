// Camera features by name: the category tree with current values, get, set (checked against each
// feature's range before anything is written), commands, descriptions, configuration files.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <thread>

#include "Audit.h"
#include "BrindleExt.h"
#include "FeatureCommands.h"
#include "Output.h"
#include "Status.h"
#include "System.h"

namespace brindle::cli {

namespace {

// The three name tables are indexed with the library's numbers for type, access and visibility, so
// their order has to follow those numbers. Inserting a name in the middle would mislabel whatever
// comes after it.
const char* const kTypeNames[] = {"Integer", "Float",    "Enumeration", "Boolean", "Command",
                                  "String",  "Register", "Category",    "Port",    "Other"};
const char* const kAccessNames[] = {"NI", "NA", "WO", "RO", "RW"};
// This table also works in reverse: VisibilityLevel turns a name into its index, and ReadTree
// compares that index with nVisibility.
const char* const kVisibilityNames[] = {"Beginner", "Expert", "Guru", "Invisible"};

// A number beyond the table gives "?" instead of reading past its end, so a value unknown to this
// program can still be shown.
const char* Name(const char* const* names, size_t count, uint32_t value) {
  return value < count ? names[value] : "?";
}
// Takes the count from the array type, so a table can grow without a separate size to keep in
// step.
template <size_t N>
const char* Name(const char* const (&names)[N], uint32_t value) {
  return Name(names, N, value);
}

// Why the last library call failed: the reason part of the last-error text.
std::string LastReason() {
  // Call this straight after the failed call and before another library call, which may leave a
  // different last error. If the text itself cannot be fetched the result is empty, and callers
  // must cope with that.
  char text[BRINDLE_LAST_ERROR_TEXT_SIZE] = {};
  if (Brindle_GetLastErrorText(text, sizeof text) != CAML_STATUS_OK) return "";
  std::string reason = text;
  // Drops everything through the first "): ". A text such as "Read (12): no such feature" leaves
  // "no such feature"; a text without that mark is kept whole.
  const size_t cut = reason.find("): ");
  if (cut != std::string::npos) reason.erase(0, cut + 3);
  return Printable(reason);
}

// Does nothing on success and throws otherwise. The message reads "what: reason (status)", and
// when there is no reason the status follows the colon directly. The status and the full
// last-error text travel along in the Failure.
void CheckFeature(uint32_t status, const std::string& what) {
  if (status == CAML_STATUS_OK) return;
  const std::string reason = LastReason();
  throw Failure(kExitFailed, what + ": " + (reason.empty() ? "" : reason + " ") + "(" + DescribeStatus(status) + ")",
                status, LastErrorText());
}

// Calls fill(buffer, size, &needed) with a buffer that grows to what the text needs.
template <typename Fill>
uint32_t GetText(std::string& out, Fill&& fill) {
  // Most texts should fit the first attempt. A text that needs 700 bytes fails once, the buffer
  // grows to 700, and the call is made again. There is just one retry: if the text has grown again
  // in between, the too-small status goes back to the caller.
  std::vector<char> buffer(256);
  uint32_t needed = 0;
  uint32_t status = fill(buffer.data(), static_cast<uint32_t>(buffer.size()), &needed);
  if (status == CAML_STATUS_BUFFER_TOO_SMALL && needed > buffer.size()) {
    buffer.resize(needed);
    status = fill(buffer.data(), static_cast<uint32_t>(buffer.size()), &needed);
  }
  // out changes only on success, so on failure a caller still has what was in it before. The text
  // ends at the first zero byte.
  if (status == CAML_STATUS_OK) out.assign(buffer.data());
  return status;
}

// A line break at the end adds no empty last line: "a\nb\n" gives two lines, and an empty text
// gives none. Empty lines in the middle are kept.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// One choice of an enumeration, as Describe parses it from a line of three tab-separated parts.
// available reflects the moment of the reading and may change with the camera's state.
struct Entry {
  std::string symbolic;
  std::string value;
  bool available = false;
};

// A snapshot of what the library says about one feature. entries is filled only for enumerations,
// and after a failed Describe the other members may still be at their defaults.
struct Feature {
  std::string name;
  BRINDLE_FEATURE_INFO info{};
  std::string unit;
  std::vector<Entry> entries;
};

// Returns the status instead of throwing, so that ReadTree can note a failure beside one feature
// and carry on with the rest. MustDescribe is the variant that throws.
uint32_t Describe(CAML_HANDLE h, const std::string& name, Feature* f) {
  f->name = name;
  uint32_t status = Brindle_DescribeFeature(h, name.c_str(), &f->info);
  if (status != CAML_STATUS_OK) return status;
  status = GetText(f->unit, [&](char* b, uint32_t n, uint32_t* need) {
    return Brindle_GetFeatureText(h, name.c_str(), BRINDLE_TEXT_UNIT, b, n, need);
  });
  // One test covers two exits: a failed unit reading returns its error, and a type without entries
  // returns the success status.
  if (status != CAML_STATUS_OK || f->info.nType != BRINDLE_FEATURE_ENUMERATION) return status;
  std::string entries;
  status = GetText(entries, [&](char* b, uint32_t n, uint32_t* need) {
    return Brindle_GetFeatureText(h, name.c_str(), BRINDLE_TEXT_ENTRIES, b, n, need);
  });
  for (const std::string& line : SplitLines(entries)) {
    Entry e;
    const size_t t1 = line.find('\t');
    // If there is no first tab, t1 + 1 wraps round to 0 and the search merely starts at the
    // beginning; the test on the next line then drops the line.
    const size_t t2 = line.find('\t', t1 + 1);
    if (t1 == std::string::npos || t2 == std::string::npos) continue;
    e.symbolic = line.substr(0, t1);
    // For "Mono8", "17" and "1" separated by tabs, the tabs are at 5 and 8, so the value is the 2
    // characters from position 6. Any last part other than "1" counts as not available.
    e.value = line.substr(t1 + 1, t2 - t1 - 1);
    e.available = line.substr(t2 + 1) == "1";
    f->entries.push_back(e);
  }
  return status;
}

Feature MustDescribe(CAML_HANDLE h, const std::string& name);

// Both conditions are needed: the access must allow reading, and the type must have a value at
// all. Commands, categories and ports are left out whatever their access mode says.
bool Readable(const BRINDLE_FEATURE_INFO& info) {
  return (info.nAccessMode == BRINDLE_ACCESS_RO || info.nAccessMode == BRINDLE_ACCESS_RW) &&
         info.nType != BRINDLE_FEATURE_COMMAND && info.nType != BRINDLE_FEATURE_CATEGORY &&
         info.nType != BRINDLE_FEATURE_PORT;
}

// The value arrives as text whatever the feature's type; TypedValue turns it back into a number or
// boolean for JSON. On failure *value is left as it was.
uint32_t Value(CAML_HANDLE h, const std::string& name, std::string* value) {
  return GetText(*value, [&](char* b, uint32_t n, uint32_t* need) {
    return Brindle_GetFeatureValue(h, name.c_str(), b, n, need);
  });
}

// Ten significant digits hide binary rounding, so 0.1 prints as "0.1" and not as a long tail of
// digits. Use it for display only, since digits beyond the tenth are lost.
std::string Number(double v) {
  char text[40];
  std::snprintf(text, sizeof text, "%.10g", v);
  return text;
}

// The range in words for descriptions and refusals. An empty result means that there are no limits
// to test, and Refusal relies on that to skip its checks.
std::string RangeText(const Feature& f) {
  if (!(f.info.nFlags & BRINDLE_FEATURE_HAS_RANGE)) return "";
  if (f.info.nType == BRINDLE_FEATURE_INTEGER) {
    std::string r = std::to_string(f.info.nMin) + ".." + std::to_string(f.info.nMax);
    // A step of 1 allows any integer in the range, so it is not mentioned.
    if (f.info.nInc > 1) r += " in steps of " + std::to_string(f.info.nInc);
    return r;
  }
  if (f.info.nType == BRINDLE_FEATURE_FLOAT) {
    std::string r = Number(f.info.dMin) + ".." + Number(f.info.dMax);
    if (f.info.nFlags & BRINDLE_FEATURE_HAS_FLOAT_INC) r += " in steps of " + Number(f.info.dInc);
    return r;
  }
  return "";
}

// With availableOnly set, entries the camera cannot take at present are skipped, so a refusal
// suggests only choices that were available when the feature was described.
std::string EntryList(const Feature& f, bool availableOnly) {
  std::string list;
  for (const Entry& e : f.entries) {
    if (availableOnly && !e.available) continue;
    if (!list.empty()) list += ", ";
    list += e.symbolic;
  }
  return list;
}

// The range in the tree's few characters: "16..2048 step 16"; "" when there is none to show (an
// integer left at the full 64-bit range says nothing).
std::string CompactRange(const Feature& f) {
  if (!(f.info.nFlags & BRINDLE_FEATURE_HAS_RANGE)) return "";
  if (f.info.nType == BRINDLE_FEATURE_INTEGER) {
    // Only the exact pair of 64-bit limits is treated as no range; if just one side is at its
    // limit, the other side is still worth showing.
    if (f.info.nMin == INT64_MIN && f.info.nMax == INT64_MAX) return "";
    std::string r = std::to_string(f.info.nMin) + ".." + std::to_string(f.info.nMax);
    if (f.info.nInc > 1) r += " step " + std::to_string(f.info.nInc);
    return r;
  }
  if (f.info.nType == BRINDLE_FEATURE_FLOAT) {
    // The largest double is about 1.797e308, so an upper limit from 1.7e308 on is taken as "no
    // limit", just like an infinite one. Printing it would fill the line and tell the reader
    // nothing.
    if (!std::isfinite(f.info.dMin) || !std::isfinite(f.info.dMax) || f.info.dMax >= 1.7e308) return "";
    std::string r = Number(f.info.dMin) + ".." + Number(f.info.dMax);
    if (f.info.nFlags & BRINDLE_FEATURE_HAS_FLOAT_INC) r += " step " + Number(f.info.dInc);
    return r;
  }
  return "";
}

// A value as JSON of its type: integers as numbers (as strings beyond what a double holds
// exactly), floats as numbers, booleans as true/false, the rest as strings.
void TypedValue(Json& json, uint32_t type, const std::string& text) {
  // 2^53 is 9007199254740992. Up to there a double holds each integer exactly; 9007199254740993
  // would be rounded by a reader that uses doubles, so it is written as a string.
  constexpr int64_t kExactInDouble = int64_t{1} << 53;
  // strtoll sets errno on overflow but does not clear it on success, so an old error would
  // otherwise make a good number look bad.
  errno = 0;
  char* end = nullptr;
  switch (type) {
    case BRINDLE_FEATURE_INTEGER: {
      // Base 0 reads the prefix: "0x10" is written as the number 16. The test of *end below
      // refuses text with anything left over, such as "12 px", which then goes out as a string.
      const long long v = std::strtoll(text.c_str(), &end, 0);
      if (!text.empty() && errno == 0 && *end == '\0' && v <= kExactInDouble && v >= -kExactInDouble) {
        json.Number(v);
        return;
      }
      break;
    }
    case BRINDLE_FEATURE_FLOAT: {
      const double v = std::strtod(text.c_str(), &end);
      // strtod also accepts forms that JSON has no number for, such as "0x1p3", "inf" and "nan".
      // Limiting the characters keeps those out, because Raw writes the text as it stands. Raw is
      // used so that the digits remain those the library gave.
      const bool plain = text.find_first_not_of("0123456789+-.eE") == std::string::npos;
      if (!text.empty() && *end == '\0' && std::isfinite(v) && plain) {
        json.Raw(text);
        return;
      }
      break;
    }
    case BRINDLE_FEATURE_BOOLEAN:
      if (text == "1" || text == "true" || text == "True") {
        json.Bool(true);
        return;
      }
      if (text == "0" || text == "false" || text == "False") {
        json.Bool(false);
        return;
      }
      break;
    default:
      break;
  }
  // Reached by the types without a case of their own and by any value that did not parse as its
  // type, so no value is dropped.
  json.String(text);
}

// The cast to unsigned char matters: tolower is undefined for negative values, which a plain char
// can hold for bytes above 127.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// " (did you mean Width or Height?)" for a name the camera does not have, from the features it
// does have; "" when none is near.
std::string NearestNames(CAML_HANDLE h, const std::string& name) {
  std::string list;
  const auto fill = [&](char* b, uint32_t n, uint32_t* need) {
    return Brindle_ListFeatures(h, nullptr, BRINDLE_LIST_FLAT, b, n, need);
  };
  // The hint is an extra on top of an error that is already being reported, so a failure to list
  // the features yields no hint and no second error.
  if (GetText(list, fill) != CAML_STATUS_OK) return "";
  const std::string wanted = Lower(name);
  // The tolerance grows with the length but is at least 2: a 5-letter name gives 5 / 4 = 1 and so
  // gets 2, while a 16-letter name gets 4. "Widht" can thus still find "Width".
  const size_t allowed = std::max<size_t>(2, wanted.size() / 4);
  std::vector<std::pair<size_t, std::string>> near;
  for (const std::string& candidate : SplitLines(list)) {
    // Both sides are in lower case, so a name that is wrong only in its capitals has distance 0
    // and comes first.
    const size_t d = EditDistance(wanted, Lower(candidate));
    if (d <= allowed) near.emplace_back(d, candidate);
  }
  if (near.empty()) return "";
  // Pairs sort by distance and then by name, so the closest candidates come first and ties are
  // alphabetical. The loop below takes at most three.
  std::sort(near.begin(), near.end());
  std::string text = " (did you mean ";
  for (size_t i = 0; i < near.size() && i < 3; ++i) text += (i ? " or " : "") + near[i].second;
  return text + "?)";
}

// CheckFeature for a call that names a feature: a name the camera lacks gets the nearest names.
void CheckNamed(CAML_HANDLE h, uint32_t status, const std::string& name, const std::string& what) {
  if (status == CAML_STATUS_OK) return;
  // Both texts are fetched before NearestNames runs, because that makes library calls of its own
  // and could replace the error being reported.
  const std::string reason = LastReason();
  const std::string lastError = LastErrorText();
  // The hint depends on the wording of the library's reason. If that wording changes, the error is
  // still reported but without suggestions.
  const std::string hint = reason.find("no such feature") != std::string::npos ? NearestNames(h, name) : "";
  throw Failure(kExitFailed,
                what + ": " + (reason.empty() ? "" : reason + " ") + "(" + DescribeStatus(status) + ")" + hint, status,
                lastError);
}

// For callers that cannot go on without the description. The Feature is returned only when
// Describe succeeded in full, including the entries of an enumeration.
Feature MustDescribe(CAML_HANDLE h, const std::string& name) {
  Feature f;
  CheckNamed(h, Describe(h, name, &f), name, "describing " + name);
  return f;
}

// Base 0 lets a user write 0x40 for 64; it also means that a leading 0 selects octal, so "010" is
// 8. *v is set only when the whole text was a number that fits.
bool ParseInt(const std::string& text, int64_t* v) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long long n = std::strtoll(text.c_str(), &end, 0);
  // Two different failures: errno reports a number too large for 64 bits, and *end reports text
  // after the number, as in "12abc".
  if (errno != 0 || *end != '\0') return false;
  *v = n;
  return true;
}

// Unlike ParseInt, this writes *v even when it returns false, so the result must be tested before
// v is used. "inf" and "nan" parse but are refused as not finite.
bool ParseFloat(const std::string& text, double* v) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  *v = std::strtod(text.c_str(), &end);
  return errno == 0 && *end == '\0' && std::isfinite(*v);
}

// Why value cannot be written to f now, or "" when it can.
std::string Refusal(const Feature& f, const std::string& value) {
  // Judges from the snapshot in f and asks the camera nothing. The texts are made to follow the
  // feature's name: SetValues puts "Width " in front of "5000 is outside the range 16..2048 in
  // steps of 16".
  const uint32_t access = f.info.nAccessMode;
  if (f.info.nType == BRINDLE_FEATURE_COMMAND) return "is a command: run it with brindle exec " + f.name;
  if (f.info.nType == BRINDLE_FEATURE_CATEGORY) return "is a category";
  // Write-only features pass as well; not being able to read the old value is no reason to refuse
  // a new one.
  if (access != BRINDLE_ACCESS_RW && access != BRINDLE_ACCESS_WO) {
    return std::string("cannot be written now (access ") + Name(kAccessNames, access) + ")";
  }
  const std::string range = RangeText(f);
  switch (f.info.nType) {
    case BRINDLE_FEATURE_INTEGER: {
      int64_t v = 0;
      if (!ParseInt(value, &v)) return "takes an integer, not " + value;
      // The limits are tested before the increment, so the subtraction in the next test starts
      // from a value known to be at least nMin.
      if (!range.empty() && (v < f.info.nMin || v > f.info.nMax)) return value + " is outside the range " + range;
      // Steps count from nMin, not from zero. With a range from 4 in steps of 8, 12 is accepted
      // because 12 - 4 = 8, while 16 is refused because 12 % 8 leaves 4.
      if (!range.empty() && f.info.nInc > 1 && (v - f.info.nMin) % f.info.nInc != 0) {
        return value + " is off the increment: the range is " + range;
      }
      return "";
    }
    case BRINDLE_FEATURE_FLOAT: {
      double v = 0;
      if (!ParseFloat(value, &v)) return "takes a number, not " + value;
      // Floats are tested against the limits alone. A step, where the feature has one, appears in
      // the text but decides nothing here.
      if (!range.empty() && (v < f.info.dMin || v > f.info.dMax)) return value + " is outside the range " + range;
      return "";
    }
    case BRINDLE_FEATURE_ENUMERATION:
      // An entry is matched by its symbolic name, capitals included; its numeric value is not
      // accepted in place of the name. A known entry that is unavailable gets a different answer
      // from an unknown one.
      for (const Entry& e : f.entries) {
        if (e.symbolic != value) continue;
        return e.available ? "" : value + " is not available now (available: " + EntryList(f, true) + ")";
      }
      return "has no entry " + value + " (entries: " + EntryList(f, true) + ")";
    case BRINDLE_FEATURE_BOOLEAN:
      if (value == "0" || value == "1" || value == "true" || value == "false") return "";
      return "takes 1, 0, true or false, not " + value;
    // Strings, registers and the remaining types have no rule here, so the library decides when
    // the value is written.
    default:
      return "";
  }
}

int VisibilityLevel(const std::string& text) {
  // The bound must equal the number of names in kVisibilityNames. Only the table's name is put in
  // lower case, so the user's text has to be in lower case already.
  for (uint32_t i = 0; i < 4; ++i) {
    std::string name = kVisibilityNames[i];
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == text) return static_cast<int>(i);
  }
  throw Failure(kExitUsage, "visibility must be beginner, expert, guru or invisible: " + text);
}

// One line of the tree: the feature with its value, unit and state.
struct TreeItem {
  // A non-empty problem means that the description or the value could not be read. The item stays
  // in the list all the same, so that the output shows the failure in its place.
  int depth = 0;
  Feature feature;
  std::string value;
  std::string problem;
};

// A failed call on a camera whose link is gone ends the run: every further call would fail the same.
void StopIfLinkLost(const Camera& camera) {
  // Meant for the error path only. If the camera is still connected it returns, and the caller
  // goes on to deal with the failure of that one feature.
  if (OX_CamL_IsDeviceConnected(camera.Handle()) == 0)
    throw Failure(kExitLinkLost, "lost the link to " + camera.Port());
}

// kind is matched as exact text against what ParseReport delivers, such as "not set" or "not
// saved". A misspelt kind gives an empty list, which callers take as good news.
std::vector<std::string> NamesOf(const std::vector<ReportLine>& report, const std::string& kind) {
  std::vector<std::string> names;
  for (const ReportLine& line : report)
    if (line.kind == kind) names.push_back(line.name);
  return names;
}

std::string Joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

// Writes the key even when no line is of this kind, so a reader finds an empty array instead of a
// missing key.
void AddReport(Json& json, const char* key, const std::vector<ReportLine>& report, const std::string& kind) {
  json.Key(key).BeginArray();
  for (const ReportLine& line : report)
    if (line.kind == kind) json.BeginObject().Field("name", line.name).Field("reason", line.text).EndObject();
  json.EndArray();
}

// The setting lines of a saved file (neither comments nor blank lines).
size_t CountSettings(const std::string& path) {
  // Used after a save to count what really is in the file, independent of what the library
  // reported.
  std::string why;
  std::FILE* file = OpenRegularFile(path, "rb", &why);
  if (file == nullptr) throw Failure(kExitFailed, "cannot read back " + path + ": " + why);
  size_t settings = 0;
  bool lineStart = true;
  for (int c; (c = std::fgetc(file)) != EOF;) {
    // Only the first character of a line decides. "# saved", "Width 640" and an empty line
    // together count as 1. The test for a carriage return covers blank lines that end in CR LF.
    if (lineStart && c != '#' && c != '\n' && c != '\r') ++settings;
    lineStart = c == '\n';
  }
  std::fclose(file);
  return settings;
}

}  // namespace

// One function serves the seven commands and finds out from the stored command pointers which was
// chosen. It captures this, and the options are bound to members, so the object must neither move
// nor die while the table is in use. Commands may share members, as save, load and diff do with
// m_file, because RunChosenCommand runs just one of them.
FeatureCommands::FeatureCommands(CommandTable& table) : m_options(table.Opts()) {
  const auto run = [this] { return RunChosenCommand(); };
  m_features = table.Add("features", "Show the camera's features: the category tree with current values", run);
  m_features->add_option("category", m_category, "Show only this category (default: all)");
  m_features->add_option("--find", m_find, "Only the features whose name or display name holds TEXT (any case)")
      ->type_name("TEXT");
  m_features->add_option("--visibility", m_visibility,
                         "Show features up to this level: beginner, expert, guru (default) or invisible");
  m_get = table.Add("get", "Read features: one \"Name = value\" line each", run);
  m_get->add_option("names", m_names, "Feature names")->required();
  m_set = table.Add("set", "Write features, in order, after checking every value against its range", run);
  m_set->add_option("assignments", m_assignments, "NAME=VALUE pairs")->required();
  m_exec = table.Add("exec", "Run a command feature and wait until the camera has done it", run);
  m_exec->add_option("name", m_command, "Command feature")->required();
  m_exec->add_option("--timeout", m_execTimeout, "Seconds to wait for the command to be done (default 5)")
      ->check(CLI::Range(0.0, 3600.0));
  m_exec->add_flag("--no-wait", m_noWait, "Return once the command is written");
  m_describe = table.Add("describe", "Show everything the description says about a feature", run);
  m_describe->add_option("name", m_feature, "Feature name")->required();
  m_save = table.Add("save", "Save the camera's configuration (every streamable setting, locked or not) to a file", run);
  m_save->add_option("file", m_file, "File to write")->required();
  m_save->add_flag("--partial", m_partial, "Write the file even when settings could not be saved (they are named)");
  m_load = table.Add("load", "Load a configuration file into the camera; lists what could not be set", run);
  m_load->add_option("file", m_file, "File to read")->required();
  // This flag sends load to CompareConfiguration, so with it neither the settings nor the user set
  // are written.
  m_load->add_flag("--dry-run", m_dryRun, "Only show where the camera differs from the file (as brindle diff)");
  m_load->add_flag("--force", m_force, "Load a file saved from another camera model");
  m_load->add_option("--persist", m_persist,
                     "Also store the settings in this user set and make it the one the camera starts with")
      ->type_name("USERSET");
  m_load->add_flag("--yes", m_yes, "Do not ask before storing the settings in the user set (scripts)");
  m_diff = table.Add("diff", "Show where the camera differs from a configuration file, writing nothing", run);
  m_diff->add_option("file", m_file, "Configuration file")->required();
  m_diff->add_flag("--force", m_force, "Compare with a file saved from another camera model");
}

namespace {

std::vector<std::pair<std::string, std::string>> ParseAssignments(const std::vector<std::string>& assignments) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const std::string& a : assignments) {
    // The first '=' divides the pair, so "A=b=c" sets A to "b=c", and "A=" is an accepted pair
    // with an empty value. "=5" has no name and is refused.
    const size_t eq = a.find('=');
    if (eq == std::string::npos || eq == 0) throw Failure(kExitUsage, "not NAME=VALUE: " + a);
    // Order and duplicates are kept, because SetValues writes the pairs in the order given and one
    // setting may depend on an earlier one.
    pairs.emplace_back(a.substr(0, eq), a.substr(eq + 1));
  }
  return pairs;
}

// The tree's items down to the visibility asked for; a category that is hidden or not implemented
// is left out with everything below it.
std::vector<TreeItem> ReadTree(const Camera& camera, const std::string& category, int visibility) {
  // The library lists the tree as lines with one leading tab per level. Each line is turned into
  // an item by describing the feature and, where possible, reading its value, so one tree costs
  // several library calls per feature.
  const CAML_HANDLE h = camera.Handle();
  std::string list;
  CheckFeature(GetText(list, [&](char* b, uint32_t n, uint32_t* need) {
                 return Brindle_ListFeatures(h, category.empty() ? nullptr : category.c_str(), BRINDLE_LIST_TREE, b,
                                             n, need);
               }),
               "listing the features");
  std::vector<TreeItem> items;
  // If a category at depth 1 is left out, the lines at depth 2 and below are skipped until a line
  // at depth 1 or 0 comes, which ends the skipping and is judged afresh. -1 means that nothing is
  // being skipped.
  int hiddenBelow = -1;  // depth of a category left out with everything below it
  for (const std::string& line : SplitLines(list)) {
    TreeItem item;
    while (item.depth < static_cast<int>(line.size()) && line[static_cast<size_t>(item.depth)] == '\t') ++item.depth;
    if (hiddenBelow >= 0 && item.depth > hiddenBelow) continue;
    hiddenBelow = -1;
    const std::string name = line.substr(static_cast<size_t>(item.depth));
    const uint32_t status = Describe(h, name, &item.feature);
    // One failing feature does not end the listing: it is kept with the reason as its problem.
    // Only a lost link stops the run, as the remaining features would fail too.
    if (status != CAML_STATUS_OK) {
      StopIfLinkLost(camera);
      item.feature.name = name;
      item.problem = LastReason();
    } else if (static_cast<int>(item.feature.info.nVisibility) > visibility) {
      hiddenBelow = item.depth;
      continue;
    } else if (item.feature.info.nAccessMode == BRINDLE_ACCESS_NI) {
      hiddenBelow = item.depth;
      continue;  // not implemented on this camera
    } else if (Readable(item.feature.info)) {
      // The description succeeded but the value did not, so the item keeps its type and access and
      // carries the problem beside them.
      if (Value(h, name, &item.value) != CAML_STATUS_OK) {
        StopIfLinkLost(camera);
        item.problem = LastReason();
      }
    }
    items.push_back(item);
  }
  return items;
}

// "Width = 640 px  (Integer, RW, 16..2048 step 16)": the value with its unit, then type, access and
// range; a category is its name alone.
std::string TreeLine(const TreeItem& it, bool indent = true) {
  // Two spaces per level. ShowFound turns the indent off, since its matches are listed without the
  // categories above them.
  std::string line(indent ? static_cast<size_t>(it.depth) * 2 : 0, ' ');
  line += it.feature.name;
  const BRINDLE_FEATURE_INFO& info = it.feature.info;
  // The problem is handled first because after a failed Describe the type and access may still be
  // zero and would print as if they were real.
  if (!it.problem.empty()) return line + " ! " + it.problem;
  if (info.nType == BRINDLE_FEATURE_CATEGORY) return line;
  if (Readable(info)) {
    // The unit is added only together with a value. A write-only feature therefore shows its type,
    // access and range but neither value nor unit.
    line += " = " + Printable(it.value);
    if (!it.feature.unit.empty()) line += " " + it.feature.unit;
  }
  line += std::string("  (") + Name(kTypeNames, info.nType) + ", " + Name(kAccessNames, info.nAccessMode);
  const std::string range = CompactRange(it.feature);
  if (!range.empty()) line += ", " + range;
  return line + ")";
}

// One tree item as JSON fields (name, type, access, typed value, unit, range, error).
void ItemFields(Json& json, const TreeItem& it) {
  // Adds fields to an object the caller has opened and will close, so PrintTreeJson and ShowFound
  // can each append fields of their own.
  const BRINDLE_FEATURE_INFO& info = it.feature.info;
  json.Field("name", it.feature.name);
  // After a failed description type and access are both still 0, which the name tables would show
  // as "Integer" and "NI". They are left out in that case and kept when the problem came from
  // reading the value.
  if (it.problem.empty() || info.nType != 0 || info.nAccessMode != 0) {
    json.Field("type", Name(kTypeNames, info.nType)).Field("access", Name(kAccessNames, info.nAccessMode));
  }
  if (Readable(info) && it.problem.empty()) {
    json.Key("value");
    TypedValue(json, info.nType, it.value);
  }
  if (!it.feature.unit.empty()) json.Field("unit", it.feature.unit);
  const std::string range = CompactRange(it.feature);
  if (!range.empty()) json.Field("range", range);
  if (!it.problem.empty()) json.Field("error", it.problem);
}

// Nested as the tree is: each item's children follow it one level deeper.
void PrintTreeJson(const std::vector<TreeItem>& items) {
  Json json;
  // Holds the depths of the categories whose object and children array are still open, outermost
  // first.
  std::vector<int> open;
  for (const TreeItem& it : items) {
    // Before an item is written, categories at its depth or deeper are closed. With 0 and 1 open,
    // another item at depth 1 closes the 1 and lands in the children of the category at 0.
    while (!open.empty() && open.back() >= it.depth) {
      json.EndArray().EndObject();
      open.pop_back();
    }
    const BRINDLE_FEATURE_INFO& info = it.feature.info;
    json.BeginObject();
    ItemFields(json, it);
    // A category's object stays open to receive its children and is closed by a later item or by
    // the loop after this one; any other feature is finished at once.
    if (info.nType == BRINDLE_FEATURE_CATEGORY) {
      json.Key("children").BeginArray();
      open.push_back(it.depth);
    } else {
      json.EndObject();
    }
  }
  while (!open.empty()) {
    json.EndArray().EndObject();
    open.pop_back();
  }
  // With no items nothing has been written yet, so an empty array is put out to keep the output
  // valid JSON.
  if (items.empty()) json.BeginArray().EndArray();
  json.Print();
}

// Polls until the command says it is done or the time is up; false when it is not done.
bool WaitUntilDone(CAML_HANDLE h, const std::string& command, std::chrono::steady_clock::time_point until) {
  // The camera is asked before the clock is looked at, so a command that is done is recognised
  // even if the time has just run out, and at least one question is put. A failed question throws;
  // false means nothing but "time is up".
  for (;;) {
    uint8_t done = 0;
    CheckFeature(Brindle_IsCommandDone(h, command.c_str(), &done), "asking whether " + command + " is done");
    if (done != 0) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    // The short pause keeps the loop from flooding the link with questions, at the price of
    // noticing the end up to about 5 ms late.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Every row of a description, in the order shown; empty rows are left out when printed.
std::vector<std::pair<std::string, std::string>> DescriptionRows(CAML_HANDLE h, const std::string& name) {
  const Feature f = MustDescribe(h, name);
  // Both helpers throw on failure, so a description is either complete or an error. The value at
  // the end is the exception: its failure becomes a row.
  auto text = [&](uint32_t which) {
    std::string out;
    CheckFeature(GetText(out, [&](char* b, uint32_t n, uint32_t* need) {
                   return Brindle_GetFeatureText(h, name.c_str(), which, b, n, need);
                 }),
                 "describing " + name);
    return out;
  };
  // The library separates the names in such a list by line breaks; joining them with commas puts
  // them into one row.
  auto joined = [&](uint32_t which) {
    std::string out;
    for (const std::string& s : SplitLines(text(which))) out += (out.empty() ? "" : ", ") + s;
    return out;
  };
  const BRINDLE_FEATURE_INFO& info = f.info;
  // DescribeFeature turns these labels into JSON keys and treats "Value" and "Streamable"
  // specially by name, so renaming a row also changes the JSON.
  std::vector<std::pair<std::string, std::string>> rows = {
      {"Name", name},
      {"Type", Name(kTypeNames, info.nType)},
      {"Node", text(BRINDLE_TEXT_NODE_TYPE)},
      {"Access", Name(kAccessNames, info.nAccessMode)},
      {"Visibility", Name(kVisibilityNames, info.nVisibility)},
      {"DisplayName", text(BRINDLE_TEXT_DISPLAY_NAME)},
      {"ToolTip", text(BRINDLE_TEXT_TOOLTIP)},
      {"Description", text(BRINDLE_TEXT_DESCRIPTION)},
      {"Unit", f.unit},
      {"Range", RangeText(f)},
      {"Streamable", info.nFlags & BRINDLE_FEATURE_STREAMABLE ? "yes" : "no"},
  };
  std::string entries;
  for (const Entry& e : f.entries) {
    if (!entries.empty()) entries += ", ";
    entries += e.symbolic + "=" + e.value + (e.available ? "" : " (not available)");
  }
  rows.emplace_back("Entries", entries);
  rows.emplace_back("Selects", joined(BRINDLE_TEXT_SELECTED));
  rows.emplace_back("SelectedBy", joined(BRINDLE_TEXT_SELECTING));
  if (info.nType == BRINDLE_FEATURE_CATEGORY) rows.emplace_back("Features", joined(BRINDLE_TEXT_CHILDREN));
  // A negative time means that none is given; 0 is a real value and is shown.
  if (info.nPollingTimeMs >= 0) rows.emplace_back("PollingTime", std::to_string(info.nPollingTimeMs) + " ms");
  if (Readable(info)) {
    std::string value;
    if (Value(h, name, &value) == CAML_STATUS_OK) rows.emplace_back("Value", value);
    else rows.emplace_back("Value", "! " + LastReason());
  }
  return rows;
}

// The features whose name or display name holds the text (any case), each with its category.
int ShowFound(const Camera& camera, const std::vector<TreeItem>& items, const std::string& find, bool asJson) {
  const std::string wanted = Lower(find);
  std::vector<std::string> path;  // the categories above the current item
  Json json;
  json.BeginArray();
  size_t found = 0;
  for (const TreeItem& it : items) {
    // Cuts the path back to the categories above this item. At depth 2 the first two names stay
    // and anything deeper, left from an earlier branch, goes.
    path.resize(std::min(path.size(), static_cast<size_t>(it.depth)));
    const bool category = it.feature.info.nType == BRINDLE_FEATURE_CATEGORY;
    std::string display;
    // The status is ignored on purpose of the search: if the display name cannot be read it stays
    // empty, and the match rests on the feature's name.
    GetText(display, [&](char* b, uint32_t n, uint32_t* need) {
      return Brindle_GetFeatureText(camera.Handle(), it.feature.name.c_str(), BRINDLE_TEXT_DISPLAY_NAME, b, n, need);
    });
    const bool match = Lower(it.feature.name).find(wanted) != std::string::npos ||
                       Lower(display).find(wanted) != std::string::npos;
    // Taken before the category adds itself to the path, so a category that matches is shown under
    // its parent and not under itself.
    const std::string where = path.empty() ? "" : path.back();
    // Categories go on the path before the match is tested, because one that does not match may
    // still hold features that do.
    if (category) path.push_back(it.feature.name);
    if (!match) continue;
    ++found;
    if (asJson) {
      json.BeginObject();
      ItemFields(json, it);
      if (display != it.feature.name) json.Field("displayName", display);
      json.Field("category", where).EndObject();
    } else {
      std::string line = TreeLine(it, false);
      if (display != it.feature.name && !display.empty()) line += "  \"" + Printable(display) + "\"";
      if (!where.empty()) line += "  in " + where;
      std::printf("%s\n", line.c_str());
    }
  }
  json.EndArray();
  if (asJson) json.Print();
  // Finding nothing counts as a failure, so a script can test the exit code. With JSON the empty
  // array has already been printed by then.
  if (found != 0) return kExitOk;
  if (!asJson) std::fprintf(stderr, "brindle: no feature name or display name holds '%s'\n", Printable(find).c_str());
  return kExitFailed;
}

}  // namespace

int FeatureCommands::RunChosenCommand() {
  // The visibility is parsed for every command, not just for features, so m_visibility must always
  // hold a valid name, including when the option is not given.
  const int visibility = VisibilityLevel(m_visibility);
  // Everything that can be checked without a camera is checked before one is opened.
  const auto assignments = ParseAssignments(m_assignments);

  // One connection serves the whole run, and the chosen method borrows it by reference.
  Camera camera(m_options);
  camera.Connect();
  // A command pointer tests true when that command was given. load has no test and is what remains
  // at the end, so a new command needs its own test above that line.
  if (*m_features) return ShowTree(camera, visibility);
  if (*m_get) return GetValues(camera);
  if (*m_set) return SetValues(camera, assignments);
  if (*m_exec) return ExecuteCommand(camera);
  if (*m_describe) return DescribeFeature(camera);
  if (*m_save) return SaveConfiguration(camera);
  if (*m_diff || m_dryRun) return CompareConfiguration(camera);
  return LoadConfiguration(camera);
}

int FeatureCommands::ShowTree(Camera& camera, int visibility) {
  // With --find the same items are searched, so the category and visibility options limit the
  // search as well.
  std::vector<TreeItem> items = ReadTree(camera, m_category, visibility);
  if (!m_find.empty()) return ShowFound(camera, items, m_find, m_options.json);
  if (m_options.json) {
    PrintTreeJson(items);
    return kExitOk;
  }
  for (const TreeItem& it : items) std::printf("%s\n", TreeLine(it).c_str());
  return kExitOk;
}

int FeatureCommands::GetValues(Camera& camera) {
  // One unreadable name does not stop the others. Good values are printed as they come, while
  // failures are collected for the end and turn the exit code into kExitFailed.
  const CAML_HANDLE h = camera.Handle();
  Json json;
  json.BeginObject();
  std::vector<std::string> failures;
  Json failed;  // with --json the failures go into the one document too
  failed.BeginArray();
  for (const std::string& name : m_names) {
    std::string value;
    const uint32_t status = Value(h, name, &value);
    if (status != CAML_STATUS_OK) {
      StopIfLinkLost(camera);
      // Both texts are saved before NearestNames below makes further library calls.
      const std::string lastError = LastErrorText();
      const std::string reason = LastReason();
      const std::string hint = reason.find("no such feature") != std::string::npos ? NearestNames(h, name) : "";
      failures.push_back(name + ": " + reason + " (" + DescribeStatus(status) + ")" + hint);
      failed.BeginObject().Field("name", name);
      AddStatus(failed, status);
      failed.Field("lastError", lastError).EndObject();
      continue;
    }
    if (m_options.json) {
      BRINDLE_FEATURE_INFO info{};
      // The type only decides how the value is written, and its status is not checked: TypedValue
      // writes a string when the text does not fit the type.
      Brindle_DescribeFeature(h, name.c_str(), &info);
      json.Key(name);
      TypedValue(json, info.nType, value);
    } else {
      PrintValue(name.c_str(), Printable(value));
    }
  }
  failed.EndArray();
  // The failures join the values in the same object under "error", "exitCode" and "failed". The
  // ready-made array goes in through Raw, because as a string it would be quoted.
  if (m_options.json && !failures.empty()) {
    json.Field("error", std::to_string(failures.size()) + " of " + std::to_string(m_names.size()) +
                            " features could not be read")
        .Field("exitCode", kExitFailed)
        .Key("failed")
        .Raw(failed.Text());
  }
  if (m_options.json) json.EndObject().Print();
  // stdout may be buffered while stderr usually is not; flushing here keeps the values ahead of
  // the messages when both go to one place.
  std::fflush(stdout);
  for (const std::string& f : failures) std::fprintf(stderr, "brindle: %s\n", f.c_str());
  return failures.empty() ? kExitOk : kExitFailed;
}

int FeatureCommands::SetValues(Camera& camera, const std::vector<std::pair<std::string, std::string>>& assignments) {
  const CAML_HANDLE h = camera.Handle();
  // Every value is checked against its feature's range now, before the first one is written; the
  // values before are kept for the audit.
  std::vector<std::string> before;
  // before and types run parallel to assignments: index i means the same pair in all three, which
  // the writing loop below relies on.
  std::vector<uint32_t> types;
  for (const auto& [name, value] : assignments) {
    const Feature f = MustDescribe(h, name);
    types.push_back(f.info.nType);
    const std::string why = Refusal(f, value);
    // Thrown while still in the checking loop, before the first write, which is what makes
    // "nothing was written" true. Ranges and availability are those of the camera as it is now,
    // not as earlier pairs of the same command would leave it.
    if (!why.empty()) throw Failure(kExitFailed, name + " " + why + "; nothing was written");
    std::string old;
    // A feature without a readable old value is no obstacle to writing; the audit gets "?" in its
    // place.
    if (!Readable(f.info) || Value(h, name, &old) != CAML_STATUS_OK) old = "?";
    before.push_back(old);
  }
  const AuditLog audit = AuditLog::ForRun(m_options);
  const std::string serial = FieldText(camera.Info().chSerialNumber);
  Json json;
  json.BeginObject();
  for (size_t i = 0; i < assignments.size(); ++i) {
    const auto& [name, value] = assignments[i];
    const uint32_t status = Brindle_SetFeatureValue(h, name.c_str(), value.c_str());
    if (status != CAML_STATUS_OK) {
      StopIfLinkLost(camera);
      // Earlier writes are not undone, so the message names them. If the third of A, B and C
      // fails, it reads "setting C (already set: A, B)".
      std::string done;
      for (size_t k = 0; k < i; ++k) done += (k ? ", " : "") + assignments[k].first;
      CheckFeature(status, "setting " + name + (done.empty() ? "" : " (already set: " + done + ")"));
    }
    std::string now;
    // The value is read back so that the output shows what the camera holds now, which need not be
    // spelt as the user wrote it.
    const uint32_t read = Value(h, name, &now);
    // Recorded before the reading is checked: the write has happened, so it belongs in the audit
    // even if the reading fails. The requested value then stands in for the one read.
    audit.RecordOrWarn(serial, "set " + name, before[i], read == CAML_STATUS_OK ? now : value);
    CheckFeature(read, "reading back " + name);
    if (m_options.json) {
      json.Key(name);
      TypedValue(json, types[i], now);
    } else {
      PrintValue(name.c_str(), Printable(now));
    }
  }
  if (m_options.json) json.EndObject().Print();
  return kExitOk;
}

int FeatureCommands::ExecuteCommand(Camera& camera) {
  const CAML_HANDLE h = camera.Handle();
  // A time-out of 0 asks for no wait at all.
  const bool wait = !m_noWait && m_execTimeout > 0;
  // The clock starts before the command is sent, so both the time-out and the reported
  // milliseconds include the sending.
  const auto start = std::chrono::steady_clock::now();
  const uint32_t status = Brindle_ExecuteCommand(h, m_command.c_str());
  // A lost link is reported as such, with its own exit code, before CheckNamed would turn it into
  // an ordinary failure.
  if (status != CAML_STATUS_OK) StopIfLinkLost(camera);
  CheckNamed(h, status, m_command, "running " + m_command);
  // Recorded before the wait, so a command that does not finish in time still leaves its entry.
  AuditLog::ForRun(m_options).RecordOrWarn(FieldText(camera.Info().chSerialNumber), "exec " + m_command, "", "run");
  bool done = false;
  if (wait) {
    // The option is in seconds with a fraction, so 0.25 means 250 ms. The cast is needed because a
    // floating-point duration does not convert to the clock's integer ticks by itself.
    const auto until = std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(m_execTimeout));
    done = WaitUntilDone(h, m_command, start + until);
    if (!done) throw Failure(kExitFailed, m_command + " is not done after " + Number(m_execTimeout) + " s");
  }
  const int64_t ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  if (m_options.json) {
    Json json;
    // "done" is false when there was no wait; this means that nobody asked, not that the command
    // failed. The milliseconds then cover little more than sending it.
    json.BeginObject().Field("command", m_command).FieldBool("done", done).Field("milliseconds", ms).EndObject().Print();
  } else {
    // With a wait, this line is reached only when the command is done, because running out of time
    // has thrown above.
    std::printf("%s %s\n", m_command.c_str(), wait ? ("done in " + std::to_string(ms) + " ms").c_str() : "written");
  }
  return kExitOk;
}

int FeatureCommands::DescribeFeature(Camera& camera) {
  const std::vector<std::pair<std::string, std::string>> rows = DescriptionRows(camera.Handle(), m_feature);
  if (m_options.json) {
    BRINDLE_FEATURE_INFO info{};
    // The rows carry only text, so the description is read again for the numeric type that
    // TypedValue needs.
    Brindle_DescribeFeature(camera.Handle(), m_feature.c_str(), &info);
    Json json;
    json.BeginObject();
    for (const auto& [k, v] : rows) {
      if (v.empty()) continue;
      // Keys of our own in camelCase: "DisplayName" becomes "displayName".
      std::string key = k;
      key[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(key[0])));
      json.Key(key);
      // A value is written by its type unless it carries the "! " of a failed reading, which goes
      // out as a string. "yes" and "no" become a JSON boolean.
      if (k == "Value" && v.rfind("! ", 0) != 0) TypedValue(json, info.nType, v);
      else if (k == "Streamable") json.Bool(v == "yes");
      else json.String(v);
    }
    json.EndObject().Print();
  } else {
    for (const auto& [k, v] : rows) {
      if (!v.empty()) PrintValue(k.c_str(), Printable(v));
    }
  }
  return kExitOk;
}

int FeatureCommands::SaveConfiguration(Camera& camera) {
  // A vector of this kind starts out filled with zeros, so the buffer reads as an empty report if
  // the call writes nothing into it.
  std::vector<char> buffer(1u << 20);
  uint32_t leftOut = 0;
  uint32_t needed = 0;
  const uint32_t status =
      Brindle_SaveFeaturesWith(camera.Handle(), m_file.c_str(), m_partial ? BRINDLE_SAVE_PARTIAL : 0, &leftOut,
                               buffer.data(), static_cast<uint32_t>(buffer.size()), &needed);
  // A failure with nothing left out is an ordinary error and ends here. With leftOut above 0 the
  // report says which settings were the trouble, so the run goes on to show them and throws at the
  // end.
  if (status != CAML_STATUS_OK && leftOut == 0) {
    StopIfLinkLost(camera);
    CheckFeature(status, "saving the configuration to " + m_file);
  }
  const std::vector<ReportLine> report = ParseReport(buffer.data());
  const std::vector<std::string> notAvailable = NamesOf(report, "not available");
  const bool written = status == CAML_STATUS_OK;
  // Counted only after a successful save: otherwise a file of that name from an earlier run could
  // be counted instead.
  const size_t settings = written ? CountSettings(m_file) : 0;
  if (m_options.json) {
    Json json;
    json.BeginObject().Field("file", m_file).FieldBool("written", written).Field("settings", static_cast<int64_t>(settings));
    AddReport(json, "notSaved", report, "not saved");
    AddReport(json, "notAvailable", report, "not available");
    json.EndObject().Print();
  } else if (written) {
    std::printf("Saved %zu settings to %s\n", settings, m_file.c_str());
    if (!notAvailable.empty())
      std::printf("Not available in the camera's present state, so not saved: %s\n", Printable(Joined(notAvailable)).c_str());
  }
  std::fflush(stdout);
  for (const ReportLine& line : report)
    if (line.kind == "not saved")
      std::fprintf(stderr, "brindle: not saved: %s: %s\n", Printable(line.name).c_str(), Printable(line.text).c_str());
  if (written) return kExitOk;
  // With JSON the document already says "written": false, so the failure is marked as reported and
  // gives just the exit code; in text mode the message has still to be shown.
  throw Failure(kExitFailed,
                std::to_string(leftOut) + " settings could not be saved, so " + m_file +
                    " was not written (--partial writes the others)")
      .SetReported(m_options.json);
}

FeatureCommands::LoadOutcome FeatureCommands::RunLoad(Camera& camera, uint32_t flags, bool showNotes) {
  // Applied here so that load, its dry run and diff treat --force alike.
  if (m_force) flags |= BRINDLE_LOAD_FORCE;
  std::vector<char> buffer(1u << 20);
  uint32_t failed = 0;
  uint32_t needed = 0;
  LoadOutcome outcome;
  outcome.status = Brindle_LoadFeaturesWith(camera.Handle(), m_file.c_str(), flags, &failed, buffer.data(),
                                            static_cast<uint32_t>(buffer.size()), &needed);
  outcome.report = ParseReport(buffer.data());
  // A file that could not be used, or was refused whole: nothing was applied.
  if (outcome.status != CAML_STATUS_OK && NamesOf(outcome.report, "not set").empty()) {
    StopIfLinkLost(camera);
    CheckFeature(outcome.status, (flags & BRINDLE_LOAD_DRY_RUN ? "comparing with " : "loading ") + m_file);
  }
  // LoadConfiguration goes through the same file twice and turns the notes off for the first pass,
  // so that a warning is not printed twice.
  for (const ReportLine& line : outcome.report)
    if (showNotes && line.kind == "note") std::fprintf(stderr, "brindle: warning: %s\n", Printable(line.text).c_str());
  return outcome;
}

int FeatureCommands::CompareConfiguration(Camera& camera) {
  const LoadOutcome outcome = RunLoad(camera, BRINDLE_LOAD_DRY_RUN);
  size_t differences = 0;
  for (const ReportLine& line : outcome.report) differences += line.kind == "differs" ? 1 : 0;
  // In a dry run "not set" means that a setting could not be compared. The camera counts as the
  // same only if there are no differences and no such settings either.
  const std::vector<std::string> problems = NamesOf(outcome.report, "not set");
  if (m_options.json) {
    Json json;
    json.BeginObject().Field("file", m_file).FieldBool("same", differences == 0 && problems.empty());
    json.Key("differences").BeginArray();
    for (const ReportLine& line : outcome.report)
      if (line.kind == "differs")
        json.BeginObject().Field("name", line.name).Field("camera", line.text).Field("file", line.more).EndObject();
    json.EndArray();
    AddReport(json, "notCompared", outcome.report, "not set");
    json.EndObject().Print();
  } else {
    for (const ReportLine& line : outcome.report)
      if (line.kind == "differs")
        std::printf("%s: camera %s, file %s\n", Printable(line.name).c_str(), Printable(line.text).c_str(),
                    Printable(line.more).c_str());
    // If nothing differs but something could not be compared, neither sentence is printed, since
    // "matches" would claim too much; the lines on stderr then tell what happened.
    if (differences == 0 && problems.empty()) std::printf("The camera matches %s\n", m_file.c_str());
    else if (differences != 0) std::printf("%zu settings differ from %s\n", differences, m_file.c_str());
  }
  std::fflush(stdout);
  for (const ReportLine& line : outcome.report)
    if (line.kind == "not set")
      std::fprintf(stderr, "brindle: not compared: %s: %s\n", Printable(line.name).c_str(), Printable(line.text).c_str());
  // An incomplete comparison outranks a difference, so kExitDiffers tells a script that the
  // comparison was complete and found differences.
  if (!problems.empty()) return kExitFailed;
  return differences == 0 ? kExitOk : kExitDiffers;
}

int FeatureCommands::LoadConfiguration(Camera& camera) {
  // The question comes before anything is written, so answering no leaves the camera as it was.
  if (!m_persist.empty()) ConfirmPersist();
  // What the load is about to change, for the audit: the camera against the file, before.
  const LoadOutcome before = RunLoad(camera, BRINDLE_LOAD_DRY_RUN, false);
  const LoadOutcome outcome = RunLoad(camera, 0);
  const std::vector<std::string> notSet = NamesOf(outcome.report, "not set");
  const AuditLog audit = AuditLog::ForRun(m_options);
  const std::string serial = FieldText(camera.Info().chSerialNumber);
  size_t changed = 0;
  for (const ReportLine& line : before.report) {
    // A setting counts as changed if it differed before and was not refused: with 5 differences of
    // which 2 could not be set, 3 are recorded. line.text is the camera's old value and line.more
    // the file's.
    if (line.kind != "differs" || std::find(notSet.begin(), notSet.end(), line.name) != notSet.end()) continue;
    audit.RecordOrWarn(serial, "load " + m_file + ": " + line.name, line.text, line.more);
    ++changed;
  }
  // Stored only after a load without failures, so a half-applied configuration does not become the
  // one the camera starts with. Persist throws on failure, so the output below can state that the
  // settings were stored.
  if (notSet.empty() && !m_persist.empty()) Persist(camera);
  if (m_options.json) {
    Json json;
    json.BeginObject().Field("file", m_file).FieldBool("ok", notSet.empty()).Field("changed", static_cast<int64_t>(changed));
    json.Key("failed").BeginArray();
    for (const ReportLine& line : outcome.report)
      if (line.kind == "not set") json.BeginObject().Field("name", line.name).Field("reason", line.text).EndObject();
    json.EndArray();
    // Empty when --persist was not given. The key is missing when settings failed, because then
    // nothing was stored.
    if (notSet.empty()) json.Field("persistedIn", m_persist);
    json.EndObject().Print();
  } else if (notSet.empty()) {
    std::printf("Loaded %s (%zu settings changed)\n", m_file.c_str(), changed);
    if (m_persist.empty())
      std::printf("These settings last until the camera is powered off (--persist USERSET keeps them)\n");
    else
      std::printf("Stored in %s, the user set the camera starts with\n", Printable(m_persist).c_str());
  }
  if (notSet.empty()) return kExitOk;
  std::fflush(stdout);
  for (const ReportLine& line : outcome.report)
    if (line.kind == "not set")
      std::fprintf(stderr, "brindle: not set: %s: %s\n", Printable(line.name).c_str(), Printable(line.text).c_str());
  std::fprintf(stderr, "brindle: %zu settings of %s could not be set%s\n", notSet.size(), m_file.c_str(),
               m_persist.empty() ? "" : (", so nothing was stored in " + Printable(m_persist)).c_str());
  return kExitFailed;
}

void FeatureCommands::ConfirmPersist() {
  if (m_yes) return;
  // The question goes to stderr so that it does not end up in the JSON or in redirected output.
  std::fprintf(stderr, "Store the loaded settings in %s and make it the user set the camera starts with? [y/N] ",
               Printable(m_persist).c_str());
  std::fflush(stderr);
  std::string answer;
  // At the end of the input answer stays empty and counts as no, so a run without anyone to answer
  // stops unless --yes is given.
  std::getline(std::cin, answer);
  for (char& c : answer) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (answer == "y" || answer == "yes") return;
  throw Failure(kExitFailed, "nothing was loaded: storing in " + Printable(m_persist) +
                                 " was not confirmed (--yes confirms without asking)");
}

void FeatureCommands::Persist(Camera& camera) {
  const CAML_HANDLE h = camera.Handle();
  const char* defaultFeature = nullptr;
  // Cameras differ in the name of this feature, so both are tried and the first one that can be
  // described is used.
  for (const char* name : {"UserSetDefault", "UserSetDefaultSelector"}) {
    BRINDLE_FEATURE_INFO info{};
    if (Brindle_DescribeFeature(h, name, &info) == CAML_STATUS_OK) {
      defaultFeature = name;
      break;
    }
  }
  if (defaultFeature == nullptr)
    throw Failure(kExitFailed, "the settings were loaded but not stored: the camera has no UserSetDefault feature");
  std::string oldDefault;
  // The status is not checked: the old default is wanted only for the audit, and a failed reading
  // leaves it empty without stopping the storing.
  Value(h, defaultFeature, &oldDefault);
  // The order matters. UserSetSave stores into the set that the selector names, so the selector is
  // written first. The set becomes the default only once the saving is done, so a failed or
  // unfinished save leaves the camera starting with the set it used before.
  CheckFeature(Brindle_SetFeatureValue(h, "UserSetSelector", m_persist.c_str()), "choosing the user set " + m_persist);
  CheckFeature(Brindle_ExecuteCommand(h, "UserSetSave"), "storing the settings in " + m_persist);
  if (!WaitUntilDone(h, "UserSetSave", std::chrono::steady_clock::now() + std::chrono::seconds(10)))
    throw Failure(kExitFailed, "UserSetSave is not done after 10 s");
  CheckFeature(Brindle_SetFeatureValue(h, defaultFeature, m_persist.c_str()),
               "making " + m_persist + " the user set the camera starts with");
  AuditLog::ForRun(m_options).RecordOrWarn(FieldText(camera.Info().chSerialNumber), "persist " + m_persist,
                                           oldDefault, m_persist);
}

namespace {
// Lives as long as the program: the table's run functions point into it.
const CommandFile kCommands(60, [](CommandTable& table) { static FeatureCommands commands(table); });
}  // namespace

}  // namespace brindle::cli
