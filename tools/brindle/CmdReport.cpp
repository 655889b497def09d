// report: one ZIP archive for a support case. What goes in is listed in README.txt inside it and in
// the README; nothing from the environment but the library's own port and folder settings.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "BrindleExt.h"
#include "CommandTable.h"
#include "Commands.h"
#include "Output.h"
#include "System.h"
#include "Status.h"
#include "ZipArchive.h"

namespace brindle::cli {

namespace {

namespace fs = std::filesystem;

// Gather stores lines up to this number and only counts the rest.
constexpr size_t kMaxTraceLines = 400;
constexpr size_t kLogTail = 512 * 1024;  // of each earlier log file
// The contents text names this number and the size of the log tail as well, so a change here has
// to be made in kContents too.
constexpr size_t kAuditLines = 500;
constexpr size_t kEarlierLogs = 2;
// The bootstrap registers up to the SBRM address: versions, names, serial number, capabilities.
constexpr uint32_t kBootstrapBytes = 0x1E0;

struct ReportOptions {
  std::string output;
};

// Local time with its offset from UTC. The buffer starts zeroed, so a failed format would give an
// empty string.
std::string Now() {
  const std::time_t t = std::time(nullptr);
  char text[64] = {};
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %z", std::localtime(&t));
  return text;
}

// A variable that is not set and one that is set to nothing both come back as an empty string, so
// the null from getenv never reaches std::string.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

// The last tail bytes of a regular file ("" for anything else: a FIFO planted among the logs is
// not waited on).
std::string ReadFile(const fs::path& path, size_t tail) {
  std::string why;
  std::FILE* f = OpenRegularFile(path.string(), "rb", &why);
  if (f == nullptr) return "";
  std::string text;
  // Counts every byte read, including those already trimmed away, so that the size of the omitted
  // part can be worked out at the end.
  unsigned long long total = 0;
  char chunk[65536];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0; total += n) {
    text.append(chunk, n);
    // Trimming waits until the text is over twice the tail, so the costly erase at the front does
    // not happen for every chunk. Memory stays within two tails plus one chunk.
    if (text.size() > 2 * tail) text.erase(0, text.size() - tail);  // bounded while reading
  }
  std::fclose(f);
  if (text.size() > tail) text.erase(0, text.size() - tail);
  // For a file of 600000 bytes and a tail of 524288 the loop trims nothing, the cut after it drops
  // 75712 bytes, and the first line reports that number. That line comes on top of the tail.
  const unsigned long long from = total - text.size();
  return from > 0 ? "[... the first " + std::to_string(from) + " bytes left out]\n" + text : text;
}

// Walks back from the end and stops at the newline just before the wanted lines. With "a\nb\nc\n"
// and a count of 2, the third newline from the end stops it and "b\nc\n" is returned. The final
// newline counts as one, so a last line without it comes in addition to the count. Shorter text is
// returned whole.
std::string LastLines(const std::string& text, size_t count) {
  size_t at = text.size();
  for (size_t n = 0; at > 0 && n <= count; --at)
    if (text[at - 1] == '\n' && ++n > count) break;
  return text.substr(at);
}

// The wire trace of the standard exchange, gathered from the library's callback.
struct TraceLines {
  // Guards both the lines and the dropped count, which Gather changes and AddCamera reads.
  std::mutex lock;
  std::vector<std::string> lines;
  size_t dropped = 0;
};

// The context is the TraceLines object given at registration, so that object has to outlive the
// registration. Port and line are copied into a new string, and nothing of the library's memory is
// kept.
void CAML_CALL Gather(const char* port, const char* line, void* context) {
  TraceLines* trace = static_cast<TraceLines*>(context);
  std::lock_guard<std::mutex> guard(trace->lock);
  if (trace->lines.size() >= kMaxTraceLines) {
    ++trace->dropped;
    return;
  }
  trace->lines.push_back(std::string(port) + " " + line);
}

// Needs no camera, so these facts are in the archive even when discovery and connection fail. A
// variable that is not set still gets its line, with nothing after the equals sign.
std::string Versions() {
  std::ostringstream out;
  out << "SdkVersion = " << VersionText(OX_CamL_GetSDKVersion()) << "\n";
  out << "DriverVersion = " << OX_CamL_GetDriverVersion() << "\n";
  out << "PointerBits = " << sizeof(void*) * 8 << "\n";
  out << "ReportTime = " << Now() << "\n";
  // The library's settings from the environment: ports and folders, never anything else.
  for (const char* name : {"BRINDLE_SERIAL_PORTS", "CLSERIALPATH", "ZOZOZ_GENICAM_CLPROTOCOL"})
    out << name << " = " << Printable(Env(name)) << "\n";
  return out.str();
}

// Every listed port and what a discovery over all of them found there; *cameras: how many.
std::string Ports(const Options& options, size_t* cameras) {
  std::ostringstream out;
  *cameras = 0;
  // Changes a copy, so the caller's options keep their own setting for the camera step that
  // follows.
  Options every = options;
  every.everyRate = false;
  Discovery found;
  try {
    found = Discover(every, "");
  } catch (const Failure& f) {
    // A failed discovery becomes the content of ports.txt. The camera count is still 0 then, so
    // RunReport goes on and tries the camera anyway.
    return std::string("# discovery failed: ") + f.what() + "\n";
  }
  const BRINDLE_DISCOVERY& result = *found.result;
  for (uint32_t i = 0; i < result.nPortNum; ++i) {
    const BRINDLE_PORT_RESULT& port = result.stPorts[i];
    std::string outcome = PortOutcomeText(result, port);
    // The index is signed and can be negative. It is tested before the cast, which would turn -1
    // into 4294967295; a port with no valid index keeps the general outcome text.
    if (port.nCamera >= 0 && static_cast<uint32_t>(port.nCamera) < result.nCameraNum) {
      const BRINDLE_CAMERA_INFO& c = result.stCameras[port.nCamera];
      const CamL_DEV_INFO& d = c.stDevInfo;
      outcome = "camera " + FieldText(d.chManufacturerName) + " " + FieldText(d.chModelName) + ", serial number " +
                FieldText(d.chSerialNumber) + ", version " + FieldText(d.chDeviceVersion) +
                (c.chUserDefinedName[0] != '\0' ? ", named " + FieldText(c.chUserDefinedName) : std::string()) +
                ", at " + BaudRateText(c.nBaudrate) + " baud";
    }
    out << Printable(FieldText(port.chPortName)) << " = " << Printable(outcome) << "\n";
  }
  *cameras = result.nCameraNum;
  if (result.nPortNum == 0) out << "# no ports\n";
  return out.str();
}

// The camera's part: identity, link, configuration, description and a short wire trace.
void AddCamera(const Options& options, ZipArchive& zip, std::vector<std::string>& notes) {
  // Declared outside the try block so that the connected camera lives on for the rest of the
  // function.
  std::unique_ptr<Camera> camera;
  try {
    camera = std::make_unique<Camera>(options);
    camera->Connect();
  } catch (const Failure& f) {
    // The reason goes both into camera.txt and into the notes, and the remaining camera files are
    // left out of the archive.
    zip.Add("camera.txt", std::string("# no camera in this report: ") + f.what() + "\n");
    notes.push_back(f.what());
    return;
  }
  const CamL_DEV_INFO& d = camera->Info();
  std::ostringstream out;
  out << "Port = " << camera->Port() << "\n"
      << "Manufacturer = " << Printable(FieldText(d.chManufacturerName)) << "\n"
      << "Model = " << Printable(FieldText(d.chModelName)) << "\n"
      << "Family = " << Printable(FieldText(d.chFamilyName)) << "\n"
      << "Version = " << Printable(FieldText(d.chDeviceVersion)) << "\n"
      << "SerialNumber = " << Printable(FieldText(d.chSerialNumber)) << "\n";
  const CAML_HANDLE h = camera->Handle();

  // The standard exchange, traced: the bootstrap registers and the link's rates.
  TraceLines trace;
  // From here the library holds a pointer to the local trace, so the callback must be cleared
  // before this function ends.
  Check(Brindle_SetWireTraceCallBack(&Gather, &trace), "starting the wire trace");
  std::vector<uint8_t> bootstrap(kBootstrapBytes);
  // These three statuses are stored, not passed to Check: a throw here would skip the call that
  // clears the callback. They are turned into text further down.
  const uint32_t read = OX_CamL_ReadMem(h, bootstrap.data(), 0, kBootstrapBytes);
  uint32_t rate = 0, mask = 0;
  const uint32_t rateStatus = OX_CamL_GetDeviceBaudrate(h, &rate);
  const uint32_t maskStatus = OX_CamL_GetSupportDeviceBaudrate(h, &mask);
  Brindle_SetWireTraceCallBack(nullptr, nullptr);
  out << "Baudrate = " << (rateStatus == CAML_STATUS_OK ? BaudRateText(rate) : DescribeStatus(rateStatus)) << "\n"
      << "SupportedBaudrates = " << (maskStatus == CAML_STATUS_OK ? BaudRatesText(mask) : DescribeStatus(maskStatus))
      << "\n";
  BRINDLE_LINK_STATS link{};
  // The structure carries its own size, which is filled in before the call.
  link.nSize = sizeof link;
  const uint32_t linkStatus = Brindle_GetLinkStats(h, &link);
  if (linkStatus == CAML_STATUS_OK) {
    for (const LinkCounter& c : LinkCounters(link)) out << "Link" << c.name << " = " << c.value << "\n";
  } else {
    out << "# link statistics: " << FailureText("reading them", linkStatus, LastErrorText()) << "\n";
  }
  zip.Add("camera.txt", out.str());
  // The file is written in either case, holding the hex dump or the reason why the registers could
  // not be read.
  zip.Add("bootstrap.txt", read == CAML_STATUS_OK ? HexDump(0, bootstrap.data(), bootstrap.size())
                                                  : FailureText("reading the bootstrap registers", read, LastErrorText()) + "\n");
  {
    std::lock_guard<std::mutex> guard(trace.lock);
    std::string text;
    for (const std::string& line : trace.lines) text += line + "\n";
    // Shows that the trace is cut: 437 lines would appear as 400 lines followed by a count of 37.
    if (trace.dropped > 0) text += "[... " + std::to_string(trace.dropped) + " more lines left out]\n";
    zip.Add("wire-trace.txt", text);
  }

  std::vector<char> xml(16u << 20);
  uint32_t length = 0;
  const uint32_t xmlStatus = OX_CamL_GetGenICamXML(h, xml.data(), static_cast<uint32_t>(xml.size()), &length);
  // A failure leaves this file out and adds a note; the report itself continues.
  if (xmlStatus == CAML_STATUS_OK) zip.Add("description.xml", std::string(xml.data(), length));
  else notes.push_back(FailureText("reading the description", xmlStatus, LastErrorText()));

  uint32_t needed = 0;
  std::string config;
  // The first call passes no buffer and only asks for the size. Both accepted statuses lead to the
  // second call, which fills a buffer of that size.
  uint32_t saveStatus = Brindle_SaveFeaturesToText(h, nullptr, 0, &needed);
  if (saveStatus == CAML_STATUS_BUFFER_TOO_SMALL || saveStatus == CAML_STATUS_OK) {
    config.resize(needed);
    saveStatus = Brindle_SaveFeaturesToText(h, config.data(), needed, &needed);
    // The reported size includes the terminating zero, which does not belong in the file: 101
    // becomes 100 characters. After a failure the text is emptied.
    config.resize(saveStatus == CAML_STATUS_OK && needed > 0 ? needed - 1 : 0);
  }
  if (saveStatus == CAML_STATUS_OK) zip.Add("configuration.txt", config);
  else notes.push_back(FailureText("saving the configuration", saveStatus, LastErrorText()));
}

// The log folder earlier runs wrote to: --log-path, else RoDAVOdi under the current folder.
fs::path LogFolder(const Options& options) { return options.logPath.empty() ? fs::path("RoDAVOdi") : fs::path(options.logPath); }

// Picks the newest matching logs and the end of the audit log. A log folder that does not exist is
// no error: the iterator made with an error code is then simply at its end.
void AddEarlierLogs(const Options& options, ZipArchive& zip) {
  std::error_code ec;
  const fs::path folder = LogFolder(options);
  std::vector<fs::directory_entry> logs;
  for (const fs::directory_entry& e : fs::directory_iterator(folder, ec)) {
    const std::string name = e.path().filename().string();
    if (e.is_regular_file(ec) && name.rfind("Brindle_", 0) == 0 && e.path().extension() == ".log") logs.push_back(e);
  }
  // Newest first, so the loop below can take files from the front. A file whose time cannot be
  // read gets the smallest time value and sorts last.
  std::sort(logs.begin(), logs.end(), [](const fs::directory_entry& a, const fs::directory_entry& b) {
    std::error_code e1, e2;
    return a.last_write_time(e1) > b.last_write_time(e2);
  });
  for (size_t i = 0; i < logs.size() && i < kEarlierLogs; ++i)
    zip.Add("logs/" + logs[i].path().filename().string(), ReadFile(logs[i].path(), kLogTail));
  const fs::path audit = folder / "brindle-audit.log";
  // Two limits apply in turn: at most the last 4 MiB are loaded, and of those the last 500 lines
  // are kept.
  if (fs::is_regular_file(audit, ec)) zip.Add("audit.txt", LastLines(ReadFile(audit, 4u << 20), kAuditLines));
}

// Serves both as README.txt in the archive and as the command's help footer, so it has to follow
// each change to the files or limits of the report.
const char* const kContents = R"(Brindle support bundle

versions.txt       brindle and library versions, the report's time, BRINDLE_SERIAL_PORTS,
                   CLSERIALPATH and ZOZOZ_GENICAM_CLPROTOCOL (no other environment)
ports.txt          every port the library lists and what discovery found there
camera.txt         the camera's identity, link rates and link statistics (or why there is no camera)
bootstrap.txt      the camera's bootstrap registers (hex dump)
wire-trace.txt     the wire trace of reading them and the link rates
description.xml    the camera's GenICam description
configuration.txt  a save of its streamable features
run.log            the library's log of this report (level 5, or --log-level)
logs/              the newest earlier log files of the log folder (at most 512 KiB each)
audit.txt          the last 500 lines of the log folder's brindle-audit.log
notes.txt          what could not be gathered, and why
)";

// Collects all parts in memory and writes the archive at the end. Ports that cannot be discovered
// or a camera that cannot be reached become text in the archive, so a report is still made when
// the hardware does not answer.
int RunReport(const Options& options, const ReportOptions& report) {
  if (report.output.empty()) throw Failure(kExitUsage, "name the archive with -o FILE.zip");
  ZipArchive zip;
  std::vector<std::string> notes;
  zip.Add("README.txt", kContents);
  zip.Add("versions.txt", Versions());

  // This run's log, unless the command line started one already (then it is named in its folder).
  std::error_code ec;
  const bool ownLog = !options.log && options.logPath.empty();
  fs::path runLog;
  CAML_HANDLE logHandle = nullptr;
  if (ownLog) {
    const fs::path folder = fs::temp_directory_path(ec) / ("brindle-report-" + std::to_string(std::time(nullptr)) + "-" +
                                                          std::to_string(reinterpret_cast<uintptr_t>(&zip) & 0xFFFF));
    fs::create_directories(folder, ec);
    if (!ec && OX_CamL_SetCamLinkLogPath(folder.string().c_str()) == CAML_STATUS_OK) {
      // A negative level means none was chosen on the command line; a chosen one is left as it is.
      if (options.logLevel < 0) OX_CamL_SetLogDebugLevel(5);
      CamL_DEV_INFO nothing{};
      // The handle is made from zeroed device information and serves only the log. It has to exist
      // before discovery starts so that discovery is logged. If this or an earlier step of the
      // setup fails, the report goes on without run.log.
      if (OX_CamL_CreateHandle(&logHandle, 1, &nothing) == CAML_STATUS_OK) runLog = folder / "Brindle_00.log";
    }
  }

  size_t cameras = 0;
  zip.Add("ports.txt", Ports(options, &cameras));
  // Stops only when the choice is open: several cameras and no selecting option. With none or one
  // found, AddCamera runs and writes either the camera's data or the reason it has none.
  if (options.port.empty() && options.serial.empty() && options.name.empty() && cameras > 1) {
    const std::string why = std::to_string(cameras) + " cameras found; choose one with --port, --serial or --name";
    zip.Add("camera.txt", "# no camera in this report: " + why + "\n");
    notes.push_back(why);
  } else {
    AddCamera(options, zip, notes);
  }
  AddEarlierLogs(options, zip);
  if (logHandle != nullptr) {
    OX_CamL_DestroyHandle(logHandle);  // stops the logger, which writes out every record first
    zip.Add("run.log", ReadFile(runLog, 16u << 20));
    // The temporary folder can go only after its log has been copied into the archive on the line
    // before.
    fs::remove_all(runLog.parent_path(), ec);
  }
  std::string noteText;
  for (const std::string& note : notes) noteText += Printable(note) + "\n";
  // Added last, because the steps before it are what fill the notes. The file is present even when
  // there are none.
  zip.Add("notes.txt", noteText);

  // Written beside its final name and renamed, so that a cut run leaves no half archive.
  const fs::path target(report.output);
  const fs::path partial = fs::path(report.output + ".part");
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    const std::string bytes = zip.Bytes();
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      fs::remove(partial, ec);
      throw Failure(kExitFailed, "cannot write " + report.output);
    }
  }
  // The block above has closed the stream by now. The partial file lies in the same folder as the
  // target, so the rename stays within one file system and replaces an earlier report of that
  // name.
  fs::rename(partial, target, ec);
  if (ec) {
    fs::remove(partial, ec);
    throw Failure(kExitFailed, "cannot write " + report.output + ": " + ec.message());
  }
  if (options.json) {
    Json json;
    json.BeginObject().Field("report", report.output).Field("files", static_cast<int64_t>(zip.Count()));
    json.Key("notes").BeginArray();
    for (const std::string& note : notes) json.String(note);
    json.EndArray().EndObject().Print();
  } else {
    PrintValue("Report", report.output + " (" + std::to_string(zip.Count()) + " files)");
    for (const std::string& note : notes) PrintValue("Note", Printable(note));
  }
  return kExitOk;
}

const CommandFile kCommands(72, [](CommandTable& table) {
  const Options& options = table.Opts();
  // Shared with the callback, which runs after this lambda has returned and reads the path that
  // parsing stored here.
  auto report = std::make_shared<ReportOptions>();
  CLI::App* command = table.Add("report", "Write a support bundle: versions, ports, the camera, its description, "
                                          "configuration, logs and a wire trace, in one ZIP archive",
                                [&options, report] { return RunReport(options, *report); });
  command->add_option("-o,--output", report->output, "The archive to write (FILE.zip)")->required();
  command->footer(std::string(kContents) + "\n" + SharedFooter());
});

}  // namespace

}  // namespace brindle::cli
