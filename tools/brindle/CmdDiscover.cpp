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

void AddDevice(Json& json, const CamL_DEV_INFO& info) {
  json.BeginObject()
      .Field("port", FieldText(info.chPortName))
      .Field("manufacturer", FieldText(info.chManufacturerName))
      .Field("model", FieldText(info.chModelName))
      .Field("family", FieldText(info.chFamilyName))
      .Field("version", FieldText(info.chDeviceVersion))
      .Field("serialNumber", FieldText(info.chSerialNumber))
      .EndObject();
}

int RunList(const Options& options) {
  const std::string port = options.port.empty() ? "" : ResolvePort(options.port);
  Discovery found = Discover(options, port);
  CamL_DEV_INFO_LIST& list = found.list;
  if (!options.serial.empty()) {
    uint32_t kept = 0;
    for (uint32_t i = 0; i < list.nDeviceNum; ++i) {
      if (FieldText(list.stDevInfo[i].chSerialNumber) == options.serial) list.stDevInfo[kept++] = list.stDevInfo[i];
    }
    list.nDeviceNum = kept;
  }
  if (list.nDeviceNum == 0) {
    std::string what = "no camera found";
    if (!port.empty()) what += " on port " + Printable(port);
    if (!options.serial.empty()) what += " with serial number " + Printable(options.serial);
    throw Failure(kExitNoCamera, what + BusyText(found.busyPorts));
  }
  if (options.json) {
    Json json;
    json.BeginObject().Key("devices").BeginArray();
    for (uint32_t i = 0; i < list.nDeviceNum; ++i) AddDevice(json, list.stDevInfo[i]);
    json.EndArray().Key("busyPorts").BeginArray();
    for (const std::string& busy : found.busyPorts) json.String(busy);
    json.EndArray().EndObject().Print();
    return kExitOk;
  }
  for (const std::string& busy : found.busyPorts) {
    std::fprintf(stderr, "brindle: warning: port %s is in use by another program; not probed\n",
                 Printable(busy).c_str());
  }
  std::vector<std::vector<std::string>> rows{{"#", "Port", "Manufacturer", "Model", "Family", "Version", "Serial"}};
  for (uint32_t i = 0; i < list.nDeviceNum; ++i) {
    const CamL_DEV_INFO& d = list.stDevInfo[i];
    rows.push_back({std::to_string(i), Printable(FieldText(d.chPortName)), Printable(FieldText(d.chManufacturerName)),
                    Printable(FieldText(d.chModelName)), Printable(FieldText(d.chFamilyName)),
                    Printable(FieldText(d.chDeviceVersion)), Printable(FieldText(d.chSerialNumber))});
  }
  PrintTable(rows);
  return kExitOk;
}

// What the library would silently pass over: a serial-library folder that is not there or holds
// nothing it can load, and extra ports that do not exist.
std::vector<std::string> PortWarnings() {
  std::vector<std::string> warnings;
  std::string source;
  const std::string folder = ClSerialFolder(&source);
  std::error_code error;
  if (!folder.empty() && !std::filesystem::is_directory(folder, error)) {
    warnings.push_back(source + " names " + Printable(folder) + ", which is no folder");
  } else if (!folder.empty()) {
    size_t candidates = 0, usable = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
      const std::string name = entry.path().filename().string();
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
      warnings.push_back(source + " folder " + Printable(folder) + " holds no loadable Camera Link serial library (" +
                         ClSerialLibraryPattern() + (candidates == 0 ? ", none found)" : ")"));
    }
  }
  if (const char* extra = std::getenv("BRINDLE_SERIAL_PORTS")) {
    std::string text = extra;
    size_t start = 0;
    while (start <= text.size()) {
      size_t end = text.find(';', start);
      if (end == std::string::npos) end = text.size();
      std::string item = text.substr(start, end - start);
      const size_t first = item.find_first_not_of(" \t\r\n");
      if (first != std::string::npos) {
        item = item.substr(first, item.find_last_not_of(" \t\r\n") - first + 1);
        if (!PortExists(item)) warnings.push_back("BRINDLE_SERIAL_PORTS names " + Printable(item) + ", which does not exist");
      }
      start = end + 1;
    }
  }
  return warnings;
}

int RunPorts(const Options& options) {
  CamL_SERIAL_PORT_LIST ports{};
  Check(OX_CamL_GetSerialPortList(&ports), "listing the serial ports");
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
  if (count == 0) std::fprintf(stderr, "No serial port found.\n");
  for (uint32_t i = 0; i < count; ++i) std::printf("%s\n", Printable(FieldText(ports.chPortName[i])).c_str());
  return kExitOk;
}

int RunVersion(const Options& options) {
  const uint32_t sdk = OX_CamL_GetSDKVersion();
  const uint32_t driver = OX_CamL_GetDriverVersion();
  if (options.json) {
    Json json;
    json.BeginObject().Field("sdkVersion", VersionText(sdk)).Field("sdkVersionValue", sdk);
    json.Field("driverVersion", driver).EndObject().Print();
    return kExitOk;
  }
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", sdk);
  PrintValue("SdkVersion", VersionText(sdk) + " (" + hex + ")");
  PrintValue("DriverVersion", std::to_string(driver));
  return kExitOk;
}

int RunInfo(const Options& options) {
  Camera camera(options);
  camera.Connect();
  const CamL_DEV_INFO& d = camera.Info();
  uint32_t rate = 0;
  uint32_t mask = 0;
  uint32_t xmlLength = 0;
  Check(OX_CamL_GetDeviceBaudrate(camera.Handle(), &rate), "reading the baud rate");
  Check(OX_CamL_GetSupportDeviceBaudrate(camera.Handle(), &mask), "reading the supported baud rates");
  std::vector<char> xml(16u << 20);  // the largest description the library accepts
  Check(OX_CamL_GetGenICamXML(camera.Handle(), xml.data(), static_cast<uint32_t>(xml.size()), &xmlLength),
        "reading the GenICam XML");
  const bool connected = camera.IsConnected();
  if (options.json) {
    Json json;
    json.BeginObject()
        .Field("port", FieldText(d.chPortName))
        .Field("manufacturer", FieldText(d.chManufacturerName))
        .Field("model", FieldText(d.chModelName))
        .Field("family", FieldText(d.chFamilyName))
        .Field("version", FieldText(d.chDeviceVersion))
        .Field("serialNumber", FieldText(d.chSerialNumber))
        .FieldBool("connected", connected)
        .Field("baudrate", BaudRateOfBit(rate))
        .Key("supportedBaudrates")
        .BeginArray();
    for (const uint32_t r : BaudRatesOfMask(mask)) json.Number(r);
    json.EndArray().Field("xmlLength", xmlLength).EndObject().Print();
    return kExitOk;
  }
  PrintValue("Port", Printable(FieldText(d.chPortName)));
  PrintValue("Manufacturer", Printable(FieldText(d.chManufacturerName)));
  PrintValue("Model", Printable(FieldText(d.chModelName)));
  PrintValue("Family", Printable(FieldText(d.chFamilyName)));
  PrintValue("Version", Printable(FieldText(d.chDeviceVersion)));
  PrintValue("SerialNumber", Printable(FieldText(d.chSerialNumber)));
  PrintValue("Connected", connected ? "true" : "false");
  PrintValue("Baudrate", BaudRateText(rate));
  PrintValue("SupportedBaudrates", BaudRatesText(mask));
  PrintValue("XmlLength", std::to_string(xmlLength));
  return kExitOk;
}

const CommandFile kCommands(10, [](CommandTable& table) {
  const Options& options = table.Opts();
  table.SetDefault([&options] { return RunList(options); });
  table.Add("list", "Discover cameras (the default)", [&options] { return RunList(options); });
  // A scan costs one probe time-out per rate on every empty port.
  table.Add("scan", "Discover cameras at every baud rate on every port (slower: for cameras left at another rate)",
            [&table] {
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
