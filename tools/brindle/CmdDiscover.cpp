// Commands that find things: cameras (the default), ports, versions, one camera's information.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "CommandTable.h"
#include "Commands.h"
#include "Output.h"
#include "Status.h"
#include "System.h"

namespace brindle::cli {

namespace {

// Appends one object to the array the caller has open, so a call belongs between BeginArray and
// EndArray. The texts pass through FieldText alone; Printable is applied only where RunList puts
// the same fields into its table. nBaudrate holds a bit, not a rate, so BaudRateOfBit must convert
// it before it is written.
void AddCamera(Json& json, const BRINDLE_CAMERA_INFO& camera) {
  const CamL_DEV_INFO& info = camera.stDevInfo;
  json.BeginObject()
      .Field("port", FieldText(camera.chPortName))
      .Field("manufacturer", FieldText(info.chManufacturerName))
      .Field("model", FieldText(info.chModelName))
      .Field("family", FieldText(info.chFamilyName))
      .Field("version", FieldText(info.chDeviceVersion))
      .Field("serialNumber", FieldText(info.chSerialNumber))
      .Field("userDefinedName", FieldText(camera.chUserDefinedName))
      .Field("baudrate", BaudRateOfBit(camera.nBaudrate))
      .EndObject();
}

// Like AddCamera, this adds one object to an open array. It takes the whole discovery result
// besides the port because PortOutcomeText needs both to word the outcome.
void AddPort(Json& json, const BRINDLE_DISCOVERY& result, const BRINDLE_PORT_RESULT& port) {
  json.BeginObject()
      .Field("port", FieldText(port.chPortName))
      .Field("outcome", PortOutcomeName(port.nOutcome))
      .Field("text", PortOutcomeText(result, port))
      .Field("baudrate", BaudRateOfBit(port.nBaudrate))
      .Key("ratesProbed")
      .BeginArray();
  // nRatesProbed is a mask with room for several rates, unlike nBaudrate, so it is expanded into
  // an array of plain numbers.
  for (const uint32_t r : BaudRatesOfMask(port.nRatesProbed)) json.Number(r);
  json.EndArray()
      .Field("damaged", port.nDamaged)
      .Field("pending", port.nPending)
      .Field("detail", FieldText(port.chDetail));
  // A negative nCamera means that no camera belongs to the port, and the key is then left out
  // altogether. Index 0 is a real value and is written, so a reader of the JSON must test for the
  // key and not for zero.
  if (port.nCamera >= 0) json.Field("camera", port.nCamera);
  json.EndObject();
}

// Outcomes worth a word even when cameras were found elsewhere: something is on the port, or the
// port could not be probed. Silence is the common case and goes unsaid.
bool Noteworthy(uint32_t outcome) {
  // The quiet outcomes are listed and anything else counts as noteworthy, so an outcome code added
  // later produces a warning until it is named here.
  return outcome != BRINDLE_PROBE_CAMERA && outcome != BRINDLE_PROBE_NO_ANSWER &&
         outcome != BRINDLE_PROBE_CONNECTED_HERE;
}

// Discovers first, filters second, then prints in one of two forms. Both forms end in
// kExitNoCamera when the filter leaves nothing, even if the discovery itself found cameras.
int RunList(const Options& options) {
  // Without a port option the name stays empty and ResolvePort is not called; the empty name goes
  // on to Discover and NoCameraText as it is.
  const std::string port = options.port.empty() ? "" : ResolvePort(options.port);
  const Discovery found = Discover(options, port);
  const BRINDLE_DISCOVERY& result = *found.result;
  // These pointers lead into the result that found holds, so found has to stay alive until the
  // last row or JSON object is written.
  std::vector<const BRINDLE_CAMERA_INFO*> cameras;
  for (uint32_t i = 0; i < result.nCameraNum; ++i) {
    if (Wanted(options, result.stCameras[i])) cameras.push_back(&result.stCameras[i]);
  }
  // The text doubles as the flag for "no camera": the tests below look at none, not at the vector.
  // NoCameraText therefore has to return a non-empty text, or an empty result would end with
  // kExitOk.
  const std::string none = cameras.empty() ? NoCameraText(options, port, found) : "";
  if (options.json) {
    // One document, also when nothing was found: the ports say why.
    Json json;
    json.BeginObject().Key("devices").BeginArray();
    for (const BRINDLE_CAMERA_INFO* camera : cameras) AddCamera(json, *camera);
    json.EndArray().Key("ports").BeginArray();
    for (uint32_t i = 0; i < result.nPortNum; ++i) AddPort(json, result, result.stPorts[i]);
    json.EndArray().Key("busyPorts").BeginArray();
    // The busy ports appear a second time, as bare names, so that a script can get them without
    // filtering the ports array by outcome. This needs its own pass because the ports array is
    // already closed.
    for (uint32_t i = 0; i < result.nPortNum; ++i) {
      if (result.stPorts[i].nOutcome == BRINDLE_PROBE_BUSY) json.String(FieldText(result.stPorts[i].chPortName));
    }
    json.EndArray();
    // The reason and the exit code go into the same document as the empty device list, so a JSON
    // reader needs no other stream to learn why the run failed.
    if (!none.empty()) json.Field("error", none).Field("exitCode", kExitNoCamera);
    json.EndObject().Print();
    // The exception is still needed for the exit code, but the document above already holds the
    // message, so the failure is marked as reported. It has to come after Print, or the document
    // would be lost.
    if (!none.empty()) throw Failure(kExitNoCamera, none).SetReported(true);
    return kExitOk;
  }
  // Thrown before the loop below, so the separate port warnings appear only when at least one
  // camera is listed.
  if (!none.empty()) throw Failure(kExitNoCamera, none);
  // Warnings go to stderr, which leaves stdout to the table alone.
  for (uint32_t i = 0; i < result.nPortNum; ++i) {
    if (Noteworthy(result.stPorts[i].nOutcome)) {
      std::fprintf(stderr, "brindle: warning: %s\n", PortOutcomeText(result, result.stPorts[i]).c_str());
    }
  }
  // The name column only when some camera has a name.
  bool named = false;
  // One name among the listed cameras is enough to turn the column on; cameras without a name then
  // get an empty-text cell.
  for (const BRINDLE_CAMERA_INFO* camera : cameras) named = named || camera->chUserDefinedName[0] != '\0';
  // The first row is the header. A camera row must have as many cells as the header, so the Name
  // cell is added to both under the same flag.
  std::vector<std::vector<std::string>> rows{{"#", "Port", "Manufacturer", "Model", "Family", "Version", "Serial"}};
  if (named) rows.front().push_back("Name");
  for (size_t i = 0; i < cameras.size(); ++i) {
    const CamL_DEV_INFO& d = cameras[i]->stDevInfo;
    // The number is the position in the filtered list, counted from 0. With three cameras found
    // and the first one filtered out, the second is shown as 0 and the third as 1.
    rows.push_back({std::to_string(i), Printable(FieldText(cameras[i]->chPortName)),
                    Printable(FieldText(d.chManufacturerName)), Printable(FieldText(d.chModelName)),
                    Printable(FieldText(d.chFamilyName)), Printable(FieldText(d.chDeviceVersion)),
                    Printable(FieldText(d.chSerialNumber))});
    if (named) rows.back().push_back(Printable(FieldText(cameras[i]->chUserDefinedName)));
  }
  PrintTable(rows);
  return kExitOk;
}

// What the library would silently pass over: a serial-library folder that is not there or holds
// nothing it can load, and extra ports that do not exist.
std::vector<std::string> PortWarnings() {
  // Warnings are collected and returned, not printed, because RunPorts puts them either into its
  // JSON document or on stderr.
  std::vector<std::string> warnings;
  std::string source;
  const std::string folder = ClSerialFolder(&source);
  std::error_code error;
  // With the error_code overload a path that is missing or cannot be examined gives false and no
  // exception, so it ends in the same warning as a plain file.
  if (!folder.empty() && !std::filesystem::is_directory(folder, error)) {
    warnings.push_back(source + " names " + Printable(folder) + ", which is no folder");
  } else if (!folder.empty()) {
    // candidates counts the files whose name fits, usable those that also load. With two fitting
    // files of which one fails, the counts are 2 and 1 and only that file is named; if both fail,
    // the folder gets a warning of its own as well.
    size_t candidates = 0, usable = 0;
    // If the folder cannot be opened, the error_code constructor yields an end iterator: the loop
    // body does not run, usable stays 0, and the warning after the loop covers the case.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
      const std::string name = entry.path().filename().string();
      // A directory with a fitting name is no library, so it is passed over before it can count as
      // a candidate.
      if (!IsClSerialLibraryName(name) || entry.is_directory(error)) continue;
      ++candidates;
      const std::string problem = ClSerialLoadProblem(entry.path().string());
      if (problem.empty()) {
        ++usable;
      } else {
        warnings.push_back(source + ": " + Printable(name) + " " + Printable(problem) + "; its ports are left out");
      }
    }
    if (usable == 0) {
      // The end of the text tells two cases apart: no fitting file gives the pattern followed by
      // "none found", while files that all failed to load give the pattern alone, since each of
      // them has its own warning already.
      warnings.push_back(source + " folder " + Printable(folder) + " holds no loadable Camera Link serial library (" +
                         ClSerialLibraryPattern() + (candidates == 0 ? ", none found)" : ")"));
    }
  }
  if (const char* extra = std::getenv("BRINDLE_SERIAL_PORTS")) {
    std::string text = extra;
    size_t start = 0;
    // Splits at semicolons. "COM5; ;COM7" is 11 characters long: the items run from 0 to 4, 5 to 6
    // and 7 to 11, then start becomes 12 and the loop ends. That last step past the end is what
    // stops the loop when no semicolon follows.
    while (start <= text.size()) {
      size_t end = text.find(';', start);
      if (end == std::string::npos) end = text.size();
      std::string item = text.substr(start, end - start);
      const size_t first = item.find_first_not_of(" \t\r\n");
      // An item of nothing but white space, as between two semicolons or after a trailing one, is
      // ignored without a warning.
      if (first != std::string::npos) {
        // " COM5 " has its first wanted character at 1 and its last at 4, so 4 characters are
        // kept. The backward search must succeed because the forward one did.
        item = item.substr(first, item.find_last_not_of(" \t\r\n") - first + 1);
        if (!PortExists(item)) warnings.push_back("BRINDLE_SERIAL_PORTS names " + Printable(item) + ", which does not exist");
      }
      start = end + 1;
    }
  }
  return warnings;
}

// Warnings do not affect the exit code: the command returns kExitOk with warnings and also with an
// empty port list. Only a failed listing call ends it through Check.
int RunPorts(const Options& options) {
  CamL_SERIAL_PORT_LIST ports{};
  Check(OX_CamL_GetSerialPortList(&ports), "listing the serial ports");
  // The loops below index chPortName up to count, so the reported number is capped at
  // CAML_MAX_PORTS to stay inside the array.
  const uint32_t count = ports.nPortNum > CAML_MAX_PORTS ? CAML_MAX_PORTS : ports.nPortNum;
  const std::vector<std::string> warnings = PortWarnings();
  if (options.json) {
    Json json;
    json.BeginObject().Key("ports").BeginArray();
    for (uint32_t i = 0; i < count; ++i) json.String(FieldText(ports.chPortName[i]));
    json.EndArray().Key("warnings").BeginArray();
    for (const std::string& warning : warnings) json.String(warning);
    json.EndArray().EndObject().Print();
    return kExitOk;
  }
  for (const std::string& warning : warnings) std::fprintf(stderr, "brindle: warning: %s\n", warning.c_str());
  // The notice goes to stderr, so a script reading stdout sees no lines at all when there are no
  // ports.
  if (count == 0) std::fprintf(stderr, "No serial port found.\n");
  for (uint32_t i = 0; i < count; ++i) std::printf("%s\n", Printable(FieldText(ports.chPortName[i])).c_str());
  return kExitOk;
}

int RunVersion(const Options& options) {
  const uint32_t sdk = OX_CamL_GetSDKVersion();
  const uint32_t driver = OX_CamL_GetDriverVersion();
  if (options.json) {
    Json json;
    // The version is given twice: as dotted text for people, and as the raw number, which can be
    // compared without parsing.
    json.BeginObject().Field("sdkVersion", VersionText(sdk)).Field("sdkVersionValue", sdk);
    json.Field("driverVersion", driver).EndObject().Print();
    return kExitOk;
  }
  // "0x", eight digits and the closing zero take 11 characters, so 16 are enough for a 32-bit
  // value.
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", sdk);
  PrintValue("SdkVersion", VersionText(sdk) + " (" + hex + ")");
  PrintValue("DriverVersion", std::to_string(driver));
  return kExitOk;
}

// Everything is read before the first line is printed, and a failed Check throws, so a failure
// among these reads leaves no half-printed information behind.
int RunInfo(const Options& options) {
  Camera camera(options);
  camera.Connect();
  const CamL_DEV_INFO& d = camera.Info();
  uint32_t rate = 0;
  uint32_t mask = 0;
  uint32_t xmlLength = 0;
  Check(OX_CamL_GetDeviceBaudrate(camera.Handle(), &rate), "reading the baud rate");
  Check(OX_CamL_GetSupportDeviceBaudrate(camera.Handle(), &mask), "reading the supported baud rates");
  // The buffer is 16 * 1048576 = 16777216 bytes. The XML itself is thrown away; only the length
  // that comes back in xmlLength is shown.
  std::vector<char> xml(16u << 20);  // the largest description the library accepts
  Check(OX_CamL_GetGenICamXML(camera.Handle(), xml.data(), static_cast<uint32_t>(xml.size()), &xmlLength),
        "reading the GenICam XML");
  const bool connected = camera.IsConnected();
  const std::string userName = camera.UserDefinedName();
  // Last, so that they count this run's own exchanges too.
  BRINDLE_LINK_STATS link{};
  // The struct is zeroed and then told its own size before the call; keep this order, since
  // zeroing afterwards would wipe the size.
  link.nSize = sizeof link;
  Check(Brindle_GetLinkStats(camera.Handle(), &link), "reading the link statistics");
  if (options.json) {
    Json json;
    json.BeginObject()
        .Field("port", camera.Port())
        .Field("manufacturer", FieldText(d.chManufacturerName))
        .Field("model", FieldText(d.chModelName))
        .Field("family", FieldText(d.chFamilyName))
        .Field("version", FieldText(d.chDeviceVersion))
        .Field("serialNumber", FieldText(d.chSerialNumber))
        .Field("userDefinedName", userName)
        .FieldBool("connected", connected)
        .Field("baudrate", BaudRateOfBit(rate))
        .Key("supportedBaudrates")
        .BeginArray();
    for (const uint32_t r : BaudRatesOfMask(mask)) json.Number(r);
    json.EndArray().Field("xmlLength", xmlLength).Key("link").BeginObject();
    // The names come from LinkCounters here and in the text output below, so a counter added there
    // shows up in both forms.
    for (const LinkCounter& c : LinkCounters(link)) json.Field(c.jsonKey, static_cast<int64_t>(c.value));
    json.EndObject().EndObject().Print();
    return kExitOk;
  }
  PrintValue("Port", camera.Port());
  PrintValue("Manufacturer", Printable(FieldText(d.chManufacturerName)));
  PrintValue("Model", Printable(FieldText(d.chModelName)));
  PrintValue("Family", Printable(FieldText(d.chFamilyName)));
  PrintValue("Version", Printable(FieldText(d.chDeviceVersion)));
  PrintValue("SerialNumber", Printable(FieldText(d.chSerialNumber)));
  PrintValue("UserDefinedName", Printable(userName));
  PrintValue("Connected", connected ? "true" : "false");
  PrintValue("Baudrate", BaudRateText(rate));
  PrintValue("SupportedBaudrates", BaudRatesText(mask));
  PrintValue("XmlLength", std::to_string(xmlLength));
  for (const LinkCounter& c : LinkCounters(link)) PrintValue((std::string("Link") + c.name).c_str(), std::to_string(c.value));
  return kExitOk;
}

// The commands capture references to the table and its options, not copies, so they see the
// options as they stand when a command runs. The table must therefore outlive the registered
// functions.
const CommandFile kCommands(10, [](CommandTable& table) {
  const Options& options = table.Opts();
  table.SetDefault([&options] { return RunList(options); });
  table.Add("list", "Discover cameras (the default)", [&options] { return RunList(options); });
  // A scan costs one probe time-out per rate on every empty port.
  table.Add("scan", "Discover cameras at every baud rate on every port (slower: for cameras left at another rate)",
            [&table] {
              // This flag is all that separates scan from list. It has to be set before RunList,
              // which hands the options to Discover.
              table.Opts().everyRate = true;
              return RunList(table.Opts());
            });
  table.Add("ports", "List the serial ports, with warnings about the settings that add ports",
            [&options] { return RunPorts(options); });
  table.Add("version", "Print the library's versions", [&options] { return RunVersion(options); });
  table.Add("info", "Connect and show the camera's information", [&options] { return RunInfo(options); });
});

}  // namespace

std::string VersionText(uint32_t v) {
  return std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 0xFF) + "." + std::to_string((v >> 8) & 0xFF) +
         "." + std::to_string(v & 0xFF);
}

}  // namespace brindle::cli
