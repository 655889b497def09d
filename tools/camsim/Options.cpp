/*
 * Turns the command line of the virtual camera into an Options value, or into one error message.
 * ParseOptions walks the words with an ArgReader and offers each option to the group parsers in
 * turn until one claims it. Descriptions are gathered in an XmlChoice and become manifest files
 * only after the last word, since how they are offered may be given before or after them. Checks
 * that involve several options also wait until then.
 */
#include "Options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "CamSimMap.h"
#include "GenICam/GenCP/Registers.h"
#include "Platform/FileSystem.h"
#include "ZipWriter.h"

namespace brindle::camsim {

namespace {

// Base 0 accepts decimal, 0x hexadecimal and octal with a leading 0, so 010 is 8. The result is
// stored only on success.
bool Number(const std::string& text, uint64_t max, uint64_t& out) {
  if (text.empty()) return false;
  // strtoull reports overflow through errno but does not clear it on success, so an old value
  // would look like a failure.
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  // Text left after the digits, as in 12x, is refused. The minus sign is tested because strtoull
  // accepts it and wraps the value around.
  if (errno || *end || text[0] == '-' || v > max) return false;
  out = v;
  return true;
}

bool Version(const std::string& text, XmlFile& x) {
  unsigned a = 0, b = 0, c = 0;
  char tail = 0;
  // The extra %c catches trailing text: 1.2.3 converts three items, 1.2.3x converts four and is
  // refused. The file's version is left unchanged on failure, which AddXmlFile relies on.
  if (std::sscanf(text.c_str(), "%u.%u.%u%c", &a, &b, &c, &tail) != 3 || a > 255 || b > 255 || c > 65535) return false;
  x.major = static_cast<uint8_t>(a);
  x.minor = static_cast<uint8_t>(b);
  x.subminor = static_cast<uint16_t>(c);
  return true;
}

// Opened as the library opens files: a FIFO or device is refused at once instead of blocking the
// camera's start.
bool ReadFile(const std::string& path, std::vector<uint8_t>& out) {
  FILE* f = platform::OpenFile(path.c_str(), "rb");
  if (f == nullptr) return false;
  out.clear();
  uint8_t chunk[65536];
  // fread returns 0 both at the end and on an error; ferror below tells them apart. An empty file
  // is read successfully as no bytes.
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) out.insert(out.end(), chunk, chunk + n);
  const bool ok = std::ferror(f) == 0;
  std::fclose(f);
  return ok;
}

}  // namespace

// Nothing ties this text to the parsers below, so an option added or changed there must be edited
// here as well.
const char* Usage() {
  return "usage: brindle-camsim [options]\n"
         "identity:  --manufacturer S --family S --model S --version S --serial S\n"
         "           --manufacturer-info S --user-name S          (each at most 64 bytes)\n"
         "xml:       --xml FILE[@MAJOR.MINOR.SUB] (repeatable; a .zip archive is offered as it is;\n"
         "           addresses outside the camera's own registers then read zero and keep writes)\n"
         "           | --no-xml | --xml-version M.m.s | --xml-as xml|zip|both (how each is offered)\n"
         "           --no-sha1 (the manifest gives no SHA-1)\n"
         "link:      --baud-mask MASK --initial-baud BPS --max-response-ms N --no-written-length\n"
         "           --ascii (an ASCII command set with a prompt instead of GenCP; send \"help\")\n"
         "upgrade:   --upgrade-flash-ms N --upgrade-error E@PHASE[,once] --upgrade-stuck-at P --upgrade-out FILE\n"
         "           --upgrade-reset (back at the initial rate after the last packet) --upgrade-refuse-at P\n"
         "faults:    --stop-after-commands N --stop-after-ms T (SIGUSR1 unplugs, SIGUSR2 replugs)\n"
         "           --corrupt-every N --drop-every N --delay-ms N --pending-ms N [--pending-count K]\n"
         "           --line-rate --check-host-baud --garble-rates MASK (answers damaged at those rates)\n"
         "           --garble-other-rates (a host at another rate hears the answers damaged)\n"
         "           --hold-faults: the faults above start only when armed (SIGURG or control file faults)\n"
         "count:     --count-file FILE  (\"commands N resends M\" after every command heard)\n"
         "output:    --link PATH --verbose; prints \"READY <device path>\" when it answers\n"
         "control:   --exit-with-parent --exit-without FILE --ready-file FILE --control-dir DIR\n"
         "           (files unplug, replug, stop, faults in DIR act like SIGUSR1, SIGUSR2, SIGTERM, SIGURG)\n";
}

namespace {

// The words of one command line, read one option at a time; the first failure is kept in error.
class ArgReader {
 public:
  // Keeps references to both arguments, so they must outlive the reader.
  ArgReader(const std::vector<std::string>& args, std::string& error) : m_args(args), m_error(error) {}
  bool Done() const { return m_next >= m_args.size(); }
  // Moves to the next option word.
  const std::string& Next() {
    // Requires that Done is false. Value then moves m_next on, while Option keeps naming this word
    // for error messages.
    m_option = m_next++;
    return m_args[m_option];
  }
  const std::string& Option() const { return m_args[m_option]; }
  // The word after the option.
  bool Value(std::string& v) {
    if (Done()) return Fail(Option() + " needs a value");
    // The next word is taken whatever it looks like, so a value may itself begin with dashes.
    v = m_args[m_next++];
    return true;
  }
  bool Number(uint64_t max, uint64_t& v) {
    std::string text;
    if (!Value(text)) return false;
    // The namespace is spelled out because the member function of the same name hides the free
    // one.
    if (!camsim::Number(text, max, v)) return Fail("bad number for " + Option() + ": " + text);
    return true;
  }
  // Returns false so that a caller can record the message and fail in a single return statement.
  bool Fail(const std::string& message) {
    m_error = message;
    return false;
  }

 private:
  const std::vector<std::string>& m_args;
  std::string& m_error;
  size_t m_next = 0;
  size_t m_option = 0;
};

// What one option group made of the current word.
enum class Parsed { kNotMine, kTaken, kBad };
// Lets the bool helpers end a group parser: a value read gives kTaken, a failure already recorded
// gives kBad.
Parsed Took(bool ok) { return ok ? Parsed::kTaken : Parsed::kBad; }

// The descriptions asked for, before they become manifest entries.
struct XmlChoice {
  // Cleared by --xml and by --no-xml, and not set again afterwards.
  bool builtin = true;
  // Its version can be changed with --xml-version, which does not affect files given with --xml.
  XmlFile builtinFile;
  // Runs parallel to names: entry i of one belongs to entry i of the other, so both must grow
  // together.
  std::vector<XmlFile> files;
  std::vector<std::string> names;  // of the files, inside a zip made of them
  std::string as = "xml";
};

Parsed ParseIdentity(ArgReader& r, DeviceConfig& device) {
  const std::string& a = r.Option();
  std::string* identity = nullptr;
  if (a == "--manufacturer") identity = &device.manufacturer;
  else if (a == "--family") identity = &device.family;
  else if (a == "--model") identity = &device.model;
  else if (a == "--version") identity = &device.version;
  else if (a == "--serial") identity = &device.serial;
  else if (a == "--manufacturer-info") identity = &device.manufacturerInfo;
  else if (a == "--user-name") identity = &device.userName;
  if (!identity) return Parsed::kNotMine;
  if (!r.Value(*identity)) return Parsed::kBad;
  // The limit is the size of the register field, so no accepted text has to be cut by
  // DeviceModel::PutString.
  if (identity->size() > gencp::brm::kStringSize) return Took(r.Fail(a + " is longer than 64 bytes"));
  return Parsed::kTaken;
}

// --xml FILE[@MAJOR.MINOR.SUB]
bool AddXmlFile(ArgReader& r, XmlChoice& xml, DeviceConfig& device) {
  std::string text;
  if (!r.Value(text)) return false;
  XmlFile x;
  const size_t at = text.rfind('@');
  std::string path = text;
  if (at != std::string::npos && at > 0 && Version(text.substr(at + 1), x)) path = text.substr(0, at);
  if (!ReadFile(path, x.bytes)) return r.Fail("cannot read " + path);
  // Recognised by the signature that opens a ZIP entry, not by the file's extension.
  x.zip = x.bytes.size() >= 4 && x.bytes[0] == 'P' && x.bytes[1] == 'K' && x.bytes[2] == 3 && x.bytes[3] == 4;
  xml.builtin = false;
  device.openMemory = true;  // the registers of another camera's description are anywhere
  xml.files.push_back(std::move(x));
  // Without a separator find_last_of gives npos, and adding 1 wraps to 0, which keeps the whole
  // path.
  xml.names.push_back(path.substr(path.find_last_of("/\\") + 1));
  return true;
}

Parsed ParseXml(ArgReader& r, XmlChoice& xml, DeviceConfig& device) {
  const std::string& a = r.Option();
  if (a == "--xml") return Took(AddXmlFile(r, xml, device));
  if (a == "--xml-as") {
    if (!r.Value(xml.as)) return Parsed::kBad;
    if (xml.as != "xml" && xml.as != "zip" && xml.as != "both")
      return Took(r.Fail("bad --xml-as " + xml.as + " (want xml, zip or both)"));
    return Parsed::kTaken;
  }
  if (a == "--no-xml") {
    xml.builtin = false;
    return Parsed::kTaken;
  }
  if (a == "--no-sha1") {
    device.noSha1 = true;
    return Parsed::kTaken;
  }
  if (a == "--xml-version") {
    std::string text;
    if (!r.Value(text)) return Parsed::kBad;
    // Fail returns false, so a bad version records its message and the whole expression still
    // counts as a failure.
    return Took(Version(text, xml.builtinFile) || r.Fail("bad version " + text));
  }
  return Parsed::kNotMine;
}

Parsed ParseLink(ArgReader& r, DeviceConfig& device) {
  const std::string& a = r.Option();
  uint64_t n = 0;
  if (a == "--baud-mask") {
    if (!r.Number(gencp::kBaudAll, n)) return Parsed::kBad;
    device.baudMask = static_cast<uint32_t>(n);
  } else if (a == "--initial-baud") {
    if (!r.Number(921600, n)) return Parsed::kBad;
    uint32_t bit = 0;
    // The device stores a rate as its register bit, not in bits per second, so the eight bits are
    // searched for the one that stands for the number given; 9600 becomes 0x01. Whether the mask
    // allows that rate is checked in CheckDevice, so the two options can come in either order.
    for (uint32_t b = 1; b <= 0x80; b <<= 1)
      if (gencp::BaudBitsPerSecond(b) == n) bit = b;
    if (!bit) return Took(r.Fail("unknown baud rate " + std::to_string(n)));
    device.initialBaud = bit;
  } else if (a == "--max-response-ms") {
    if (!r.Number(0xFFFFFFFFu, n)) return Parsed::kBad;
    device.maxResponseMs = static_cast<uint32_t>(n);
  } else if (a == "--no-written-length") {
    device.reportWrittenLength = false;
  } else if (a == "--ascii") {
    device.ascii = true;
  } else {
    return Parsed::kNotMine;
  }
  return Parsed::kTaken;
}

// --upgrade-error E@PHASE[,once]
bool SetUpgradeError(ArgReader& r, DeviceConfig& device) {
  std::string text;
  if (!r.Value(text)) return false;
  unsigned e = 0, phase = 0;
  char tail[8] = {};
  // The count tells the forms apart: 7@30 converts two items, 7@30,once converts three. The width
  // 7 leaves room in tail for the terminating zero.
  const int got = std::sscanf(text.c_str(), "%u@%u,%7s", &e, &phase, tail);
  const bool once = got == 3 && std::string(tail) == "once";
  // Error number 0 is refused because the device takes it to mean that no error is configured.
  if (got < 2 || (got == 3 && !once) || e == 0 || e > 0xFFFF || phase > 0xFFFF)
    return r.Fail("bad --upgrade-error " + text + " (want E@PHASE or E@PHASE,once, E 1..65535)");
  device.upgradeErrorNumber = static_cast<uint16_t>(e);
  device.upgradeErrorPhase = static_cast<uint16_t>(phase);
  device.upgradeErrorOnce = once;
  return true;
}

Parsed ParseUpgrade(ArgReader& r, DeviceConfig& device) {
  const std::string& a = r.Option();
  uint64_t n = 0;
  if (a == "--upgrade-flash-ms") {
    if (!r.Number(0xFFFFFFFFu, n)) return Parsed::kBad;
    device.upgradeFlashMs = static_cast<uint32_t>(n);
  } else if (a == "--upgrade-error") {
    return Took(SetUpgradeError(r, device));
  } else if (a == "--upgrade-stuck-at") {
    if (!r.Number(0xFFFFu, n)) return Parsed::kBad;
    device.upgradeStuckAt = static_cast<uint32_t>(n);
  } else if (a == "--upgrade-out") {
    return Took(r.Value(device.upgradeOutPath));
  } else if (a == "--upgrade-reset") {
    device.upgradeReset = true;
  } else if (a == "--upgrade-refuse-at") {
    // The device counts the transfer as progress 0 to 50, so a useful limit lies below 50. Zero is
    // refused because in the device it means that no packet is refused.
    if (!r.Number(49u, n)) return Parsed::kBad;
    if (n == 0) return Took(r.Fail("bad --upgrade-refuse-at 0 (want 1..49)"));
    device.upgradeRefuseAt = static_cast<uint32_t>(n);
  } else {
    return Parsed::kNotMine;
  }
  return Parsed::kTaken;
}

Parsed ParseFaults(ArgReader& r, Options& out, bool& pendingCountGiven) {
  const std::string& a = r.Option();
  Faults& faults = out.faults;
  uint64_t n = 0;
  if (a == "--stop-after-commands") {
    if (!r.Number(UINT64_MAX, n)) return Parsed::kBad;
    faults.stopAfterCommands = n;
  } else if (a == "--stop-after-ms") {
    if (!r.Number(UINT64_MAX, n)) return Parsed::kBad;
    out.stopAfterMs = n;
  } else if (a == "--corrupt-every") {
    if (!r.Number(0xFFFFFFFFu, n)) return Parsed::kBad;
    faults.corruptEvery = static_cast<uint32_t>(n);
  } else if (a == "--drop-every") {
    if (!r.Number(0xFFFFFFFFu, n)) return Parsed::kBad;
    faults.dropEvery = static_cast<uint32_t>(n);
  } else if (a == "--delay-ms") {
    if (!r.Number(600000, n)) return Parsed::kBad;
    faults.delayMs = static_cast<uint32_t>(n);
  } else if (a == "--pending-ms") {
    if (!r.Number(0xFFFF, n)) return Parsed::kBad;
    faults.pendingMs = static_cast<uint32_t>(n);
    // --pending-ms alone implies one pending answer. An explicit count wins in either order:
    // --pending-count 3 followed by --pending-ms 200 keeps 3.
    if (!pendingCountGiven) faults.pendingCount = 1;
  } else if (a == "--pending-count") {
    if (!r.Number(1000, n)) return Parsed::kBad;
    faults.pendingCount = static_cast<uint32_t>(n);
    pendingCountGiven = true;
  } else if (a == "--hold-faults") {
    out.holdFaults = true;
  } else if (a == "--line-rate") {
    out.lineRate = true;
  } else if (a == "--check-host-baud") {
    out.checkHostBaud = true;
  } else if (a == "--garble-other-rates") {
    out.garbleOtherRates = true;
  } else if (a == "--garble-rates") {
    if (!r.Number(0xFFu, n)) return Parsed::kBad;
    out.garbleRates = static_cast<uint32_t>(n);
  } else {
    return Parsed::kNotMine;
  }
  return Parsed::kTaken;
}

// Output and control: how the camera shows itself to the program that runs it.
Parsed ParseControl(ArgReader& r, Options& out) {
  const std::string& a = r.Option();
  if (a == "--count-file") return Took(r.Value(out.countFile));
  if (a == "--link") return Took(r.Value(out.link));
  if (a == "--ready-file") return Took(r.Value(out.readyFile));
  if (a == "--control-dir") return Took(r.Value(out.controlDir));
  if (a == "--exit-without") return Took(r.Value(out.exitWithout));
  if (a == "--exit-with-parent") {
    out.exitWithParent = true;
  } else if (a == "--verbose") {
    out.verbose = true;
  } else {
    return Parsed::kNotMine;
  }
  return Parsed::kTaken;
}

// Each description as a zip, as XML, or both (the zip first, so that a host's choice on a tie of
// versions shows); archives given as files stay as they are.
void OfferDescriptions(XmlChoice& xml, DeviceConfig& device) {
  if (xml.builtin) {
    // The lists are empty at this point, since adding a file clears builtin. The name is the one
    // the description gets inside a ZIP.
    xml.files.insert(xml.files.begin(), std::move(xml.builtinFile));
    xml.names.insert(xml.names.begin(), "camsim.xml");
  }
  device.xmls.clear();
  for (size_t i = 0; i < xml.files.size(); ++i) {
    XmlFile& x = xml.files[i];
    // The archive is built from a copy, and before the move below empties the original. With both,
    // one XML file yields two entries of the same version.
    if (!x.zip && xml.as != "xml") {
      XmlFile z = x;
      z.bytes = MakeZip(xml.names[i], x.bytes);
      z.zip = true;
      device.xmls.push_back(std::move(z));
    }
    if (x.zip || xml.as != "zip") device.xmls.push_back(std::move(x));
  }
}

bool CheckDevice(const DeviceConfig& device, std::string& error) {
  for (size_t i = 0; i < device.xmls.size(); ++i) {
    // A description that fills its window exactly is allowed; one byte more would reach into the
    // next description's addresses.
    if (device.xmls[i].bytes.size() > map::kXmlStride) {
      error = "description " + std::to_string(i + 1) + " is larger than the camera's file window (16 MiB)";
      return false;
    }
  }
  // Counts what is offered, not what was given: nine plain XML files with --xml-as both make 18
  // entries and are refused.
  if (device.xmls.size() > gencp::manifest::kMaxEntries) {
    error = "at most 16 XML files";
    return false;
  }
  if ((device.baudMask & device.initialBaud) == 0) {
    error = "the initial baud rate is not in the baud mask";
    return false;
  }
  return true;
}

}  // namespace

// The words must not include the program name, as the first one is already read as an option. On
// failure error holds the message, and out may have been filled in part.
bool ParseOptions(const std::vector<std::string>& args, Options& out, std::string& error) {
  XmlChoice xml;
  xml.builtinFile.bytes = BuiltinXml();
  bool pendingCountGiven = false;
  ArgReader r(args, error);
  while (!r.Done()) {
    r.Next();
    // Each group answers kNotMine for words it does not know, which passes the option on; any
    // other answer stops the search. A new group needs its own line before the unknown-option
    // test.
    Parsed p = ParseIdentity(r, out.device);
    if (p == Parsed::kNotMine) p = ParseXml(r, xml, out.device);
    if (p == Parsed::kNotMine) p = ParseLink(r, out.device);
    if (p == Parsed::kNotMine) p = ParseUpgrade(r, out.device);
    if (p == Parsed::kNotMine) p = ParseFaults(r, out, pendingCountGiven);
    if (p == Parsed::kNotMine) p = ParseControl(r, out);
    if (p == Parsed::kNotMine) return r.Fail("unknown option " + r.Option());
    if (p == Parsed::kBad) return false;
  }
  // Must run before CheckDevice, which examines the final list of manifest files.
  OfferDescriptions(xml, out.device);
  return CheckDevice(out.device, error);
}

}  // namespace brindle::camsim
