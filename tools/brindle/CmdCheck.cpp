// brindle check STATION.toml: a station described as a file (for each position its port, serial
// number, model, expected firmware version and configuration file) against the cameras there.
// Each position is found, its identity compared, its configuration compared with its file without
// writing; --apply then loads the files that differ, after a confirmation.
#include <toml++/toml.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "Audit.h"
#include "BrindleExt.h"
#include "CommandTable.h"
#include "ConfigReport.h"
#include "Output.h"
#include "Status.h"
#include "System.h"

namespace brindle::cli {

namespace {

// Station files are a screenful; this bounds what is read.
constexpr long kMaxStationFile = 1L << 20;

// One [position.NAME] table. An empty string stands for a key that was not given, and ParseStation
// makes sure that port and serial are not both empty.
struct Position {
  std::string name;
  std::string port;
  std::string serial;
  std::string model;
  std::string firmware;
  std::string configuration;  // as written in the file
  std::string configurationPath;  // relative to the station file's folder
};

// The findings point into positions, so the vector must not grow or move once checking has begun.
struct Station {
  std::string name;
  std::vector<Position> positions;
};

// One setting on which camera and file disagree, with both values as text from the dry-run report.
struct Difference {
  std::string name;
  std::string camera;
  std::string file;
};

// What was found at one position.
struct Finding {
  // Points into Station::positions; the station has to outlive the finding.
  const Position* position = nullptr;
  std::string state = "ok";  // "ok", "differs", "missing", "error"
  std::string port;          // where the camera was found
  std::string serial;
  std::string model;
  std::string firmware;
  // A single entry here keeps Confirm and Apply from loading this position's file.
  std::vector<std::string> problems;  // identity that differs, settings that could not be compared
  std::vector<Difference> differences;
  bool applied = false;
};

// Filled by the command line parser and read by RunCheck once parsing is done.
struct CheckArgs {
  std::string file;
  bool apply = false;
  bool yes = false;
};

std::string ReadStationFile(const std::string& path) {
  std::string why;
  std::FILE* file = OpenRegularFile(path, "rb", &why);
  if (file == nullptr) throw Failure(kExitFailed, "cannot open the station file " + path + ": " + why);
  std::string text;
  char chunk[8192];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
    text.append(chunk, n);
    // Checked after each chunk, so memory stays within the limit plus 8 KiB however large the file
    // is. A file of exactly 1 MiB still passes.
    if (text.size() > static_cast<size_t>(kMaxStationFile)) {
      // The handle is a plain FILE pointer, so it has to be closed by hand before the throw.
      std::fclose(file);
      throw Failure(kExitFailed, "the station file " + path + " is larger than 1 MiB");
    }
  }
  std::fclose(file);
  return text;
}

// A missing key gives an empty string, while a value of another type, such as port = 3, is a
// failure that names the table and the key.
std::string Text(const toml::table& table, const char* key, const std::string& where) {
  const toml::node* node = table.get(key);
  if (node == nullptr) return "";
  if (!node->is_string()) throw Failure(kExitFailed, where + ": " + key + " must be a string");
  return **node->as_string();
}

// [station] name = "..."; [position.NAME] port, serial, model, firmware, configuration.
Station ParseStation(const std::string& path) {
  const std::string text = ReadStationFile(path);
  toml::table root;
  try {
    root = toml::parse(text, path);
  } catch (const toml::parse_error& e) {
    const auto& where = e.source().begin;
    // Gives the place as path:line:column, for example "line.toml:3:8: " and then the parser's
    // description.
    throw Failure(kExitFailed, path + ":" + std::to_string(where.line) + ":" + std::to_string(where.column) + ": " +
                                   std::string(e.description()));
  }
  Station station;
  if (const toml::table* s = root["station"].as_table()) station.name = Text(*s, "name", path + ": [station]");
  const toml::table* positions = root["position"].as_table();
  if (positions == nullptr || positions->empty())
    throw Failure(kExitFailed, path + ": no [position.NAME] table: a station needs at least one position");
  // Empty for a bare "line.toml", and configuration paths are then used as written.
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  for (const auto& [key, node] : *positions) {
    const std::string where = path + ": [position." + std::string(key.str()) + "]";
    const toml::table* t = node.as_table();
    if (t == nullptr) throw Failure(kExitFailed, where + " must be a table");
    for (const auto& [field, value] : *t) {
      const std::string f(field.str());
      // A misspelt key has to stop the run: if "firmwear" were ignored, the firmware would go
      // unchecked and the position could still be reported as ok.
      if (f != "port" && f != "serial" && f != "model" && f != "firmware" && f != "configuration")
        throw Failure(kExitFailed, where + ": unknown key " + f + " (port, serial, model, firmware, configuration)");
      (void)value;
    }
    Position p;
    p.name = std::string(key.str());
    p.port = Text(*t, "port", where);
    p.serial = Text(*t, "serial", where);
    p.model = Text(*t, "model", where);
    p.firmware = Text(*t, "firmware", where);
    p.configuration = Text(*t, "configuration", where);
    if (p.port.empty() && p.serial.empty()) throw Failure(kExitFailed, where + ": give the port, the serial number or both");
    if (!p.configuration.empty()) {
      const std::filesystem::path c(p.configuration);
      // With the station file "st/line.toml", the configuration "cam.txt" becomes "st/cam.txt"; an
      // absolute path stays as it is.
      p.configurationPath = (c.is_absolute() || folder.empty() ? c : folder / c).string();
    }
    station.positions.push_back(p);
  }
  return station;
}

// The camera's configuration against the position's file, nothing written.
void CompareConfiguration(const Camera& camera, Finding& finding) {
  // The vector starts zeroed, so ParseReport gets an empty text if the library writes no report.
  std::vector<char> buffer(1u << 20);
  uint32_t failed = 0;
  uint32_t needed = 0;
  const uint32_t status =
      Brindle_LoadFeaturesWith(camera.Handle(), finding.position->configurationPath.c_str(), BRINDLE_LOAD_DRY_RUN,
                               &failed, buffer.data(), static_cast<uint32_t>(buffer.size()), &needed);
  const std::vector<ReportLine> report = ParseReport(buffer.data());
  bool compared = false;
  for (const ReportLine& line : report) {
    if (line.kind == "differs") finding.differences.push_back({line.name, line.text, line.more});
    // In a dry run "not set" means that the setting could not be compared. It counts as a problem
    // and so rules out --apply for this position.
    if (line.kind == "not set") finding.problems.push_back("not compared: " + line.name + ": " + line.text);
    compared = compared || line.kind == "differs" || line.kind == "not set";
  }
  // A failed status gets its own message only if no report line explains it; otherwise the same
  // failure would be listed twice.
  if (status != CAML_STATUS_OK && !compared)
    finding.problems.push_back(FailureText("configuration " + finding.position->configuration, status, LastErrorText()));
}

// Port and serial are replaced even by empty values, and the name is cleared, so a camera chosen
// in the shared options cannot leak into a position.
Options PositionOptions(const Options& shared, const Position& p) {
  Options o = shared;
  o.port = p.port;
  o.serial = p.serial;
  o.name.clear();
  return o;
}

// An empty expectation is not checked. If the file says "A1" and the camera "B2", the problem
// reads "the model is B2, the station file says A1".
void Expect(Finding& f, const char* what, const std::string& expected, const std::string& found) {
  if (!expected.empty() && expected != found)
    f.problems.push_back(std::string(what) + " is " + Printable(found) + ", the station file says " + Printable(expected));
}

// Turns a Failure into a finding instead of passing it on, so one absent camera does not keep the
// remaining positions from being checked.
Finding CheckPosition(const Options& shared, const Position& p) {
  Finding f;
  f.position = &p;
  const Options options = PositionOptions(shared, p);
  try {
    // One camera at a time: each position's camera is let go before the next one is looked for.
    Camera camera(options);
    camera.Connect();
    const CamL_DEV_INFO& info = camera.Info();
    f.port = camera.Port();
    f.serial = FieldText(info.chSerialNumber);
    f.model = FieldText(info.chModelName);
    f.firmware = FieldText(info.chDeviceVersion);
    Expect(f, "the model", p.model, f.model);
    Expect(f, "the firmware version", p.firmware, f.firmware);
    if (!p.configuration.empty()) CompareConfiguration(camera, f);
  } catch (const Failure& failure) {
    // Whatever was read before the failure stays in the finding and is still printed.
    f.state = failure.ExitCode() == kExitNoCamera ? "missing" : "error";
    f.problems.push_back(failure.what());
    // Returns here because the problem just added would otherwise turn the state into "differs"
    // below.
    return f;
  }
  if (!f.problems.empty() || !f.differences.empty()) f.state = "differs";
  return f;
}

// Loads each differing position's file whose camera is otherwise as described.
void Apply(const Options& shared, std::vector<Finding>& findings) {
  const AuditLog audit = AuditLog::ForRun(shared);
  for (Finding& f : findings) {
    // This must match the test in Confirm, or files would be loaded at positions the user was not
    // asked about. A wrong model or firmware is a problem, so such a camera is passed over.
    if (f.differences.empty() || !f.problems.empty()) continue;
    const Options options = PositionOptions(shared, *f.position);  // the camera keeps a reference
    Camera camera(options);
    camera.Connect();
    std::vector<char> buffer(1u << 20);
    uint32_t failed = 0;
    uint32_t needed = 0;
    const uint32_t status =
        Brindle_LoadFeaturesWith(camera.Handle(), f.position->configurationPath.c_str(), 0, &failed, buffer.data(),
                                 static_cast<uint32_t>(buffer.size()), &needed);
    // Names of the settings the camera did not take, used below to leave them out of the audit.
    std::vector<std::string> notSet;
    for (const ReportLine& line : ParseReport(buffer.data()))
      if (line.kind == "not set") {
        notSet.push_back(line.name);
        f.problems.push_back("not set: " + line.name + ": " + line.text);
      }
    if (status != CAML_STATUS_OK && notSet.empty())
      f.problems.push_back(FailureText("loading " + f.position->configuration, status, LastErrorText()));
    for (const Difference& d : f.differences) {
      bool refused = false;
      for (const std::string& n : notSet) refused = refused || n == d.name;
      // The old value comes from the dry run in CheckPosition. If Width and Gain differed and Gain
      // came back as "not set", only Width gets a line.
      if (!refused) audit.RecordOrWarn(f.serial, "load " + f.position->configurationPath + ": " + d.name, d.camera, d.file);
    }
    f.applied = status == CAML_STATUS_OK;
    if (f.applied) {
      // Has to come after the audit loop, which still needs the old and new values.
      f.differences.clear();
      f.state = "ok";
    }
  }
}

// Returns false without asking when no position qualifies, even with --yes. Otherwise --yes skips
// the question.
bool Confirm(const std::vector<Finding>& findings, bool yes) {
  std::string positions;
  for (const Finding& f : findings)
    if (!f.differences.empty() && f.problems.empty()) positions += (positions.empty() ? "" : ", ") + f.position->name;
  if (positions.empty()) return false;
  if (yes) return true;
  // The question goes to stderr so that it does not mix with the JSON on stdout.
  std::fprintf(stderr, "Load the configuration files of %s? [y/N] ", positions.c_str());
  std::fflush(stderr);
  std::string answer;
  // At the end of input the answer stays empty, which counts as no.
  std::getline(std::cin, answer);
  // tolower is undefined for negative values other than EOF, hence the cast to unsigned char.
  for (char& c : answer) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return answer == "y" || answer == "yes";
}

void PrintText(const Station& station, const std::vector<Finding>& findings) {
  if (!station.name.empty()) std::printf("Station %s\n", Printable(station.name).c_str());
  for (const Finding& f : findings) {
    std::string head = f.position->name + ": " + f.state;
    // Without a serial number, as when no camera was found, the line ends after the state.
    if (!f.serial.empty()) head += " (" + Printable(f.serial) + " on " + f.port + ", " + Printable(f.model) + " " + Printable(f.firmware) + ")";
    if (f.applied) head += ", configuration loaded";
    std::printf("%s\n", head.c_str());
    for (const std::string& p : f.problems) std::printf("  %s\n", Printable(p).c_str());
    for (const Difference& d : f.differences)
      std::printf("  %s: camera %s, file %s\n", Printable(d.name).c_str(), Printable(d.camera).c_str(),
                  Printable(d.file).c_str());
  }
}

// Carries the same findings as PrintText, with empty strings and arrays where there is nothing to
// tell, so a reader finds the same keys for each position.
void PrintJson(const Station& station, const std::vector<Finding>& findings, bool asDescribed) {
  Json json;
  json.BeginObject().Field("station", station.name).FieldBool("asDescribed", asDescribed).Key("positions").BeginArray();
  for (const Finding& f : findings) {
    json.BeginObject().Field("name", f.position->name).Field("state", f.state);
    json.Field("port", f.port).Field("serialNumber", f.serial).Field("model", f.model).Field("firmware", f.firmware);
    json.FieldBool("applied", f.applied).Key("problems").BeginArray();
    for (const std::string& p : f.problems) json.String(p);
    json.EndArray().Key("differences").BeginArray();
    for (const Difference& d : f.differences)
      json.BeginObject().Field("name", d.name).Field("camera", d.camera).Field("file", d.file).EndObject();
    json.EndArray().EndObject();
  }
  json.EndArray().EndObject().Print();
}

// Checks all positions before anything is loaded, so the question in Confirm can name the whole
// set at once.
int RunCheck(const Options& options, const CheckArgs& args) {
  const Station station = ParseStation(args.file);
  std::vector<Finding> findings;
  for (const Position& p : station.positions) findings.push_back(CheckPosition(options, p));
  if (args.apply && Confirm(findings, args.yes)) Apply(options, findings);
  bool asDescribed = true;
  // Worked out after Apply, so a position whose file was loaded successfully counts as ok. One
  // "missing" or "error" is enough to make the exit code kExitDiffers.
  for (const Finding& f : findings) asDescribed = asDescribed && f.state == "ok";
  if (options.json) PrintJson(station, findings, asDescribed);
  else PrintText(station, findings);
  return asDescribed ? kExitOk : kExitDiffers;
}

const CommandFile kCommands(70, [](CommandTable& table) {
  const Options& options = table.Opts();
  // Shared because the parser fills it after this function has returned; the callback's copy of
  // the pointer keeps it alive until then.
  auto args = std::make_shared<CheckArgs>();
  CLI::App* check = table.Add("check",
                              "Check a station against its description file: each position's camera, model, firmware "
                              "and configuration",
                              [&options, args] { return RunCheck(options, *args); });
  check->add_option("station", args->file, "Station file (TOML)")->required();
  check->add_flag("--apply", args->apply, "Load the configuration files that differ, after a confirmation");
  // Has no effect without --apply, since Confirm is not reached then.
  check->add_flag("--yes", args->yes, "Do not ask before --apply loads (scripts)");
});

}  // namespace

}  // namespace brindle::cli
