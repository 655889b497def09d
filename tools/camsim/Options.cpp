#include "Options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "CamSimMap.h"
#include "GenICam/GenCP/Registers.h"
#include "ZipWriter.h"

namespace brindle::camsim {

namespace {

bool Number(const std::string& text, uint64_t max, uint64_t& out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (errno || *end || text[0] == '-' || v > max) return false;
  out = v;
  return true;
}

bool Version(const std::string& text, XmlFile& x) {
  unsigned a = 0, b = 0, c = 0;
  char tail = 0;
  if (std::sscanf(text.c_str(), "%u.%u.%u%c", &a, &b, &c, &tail) != 3 || a > 255 || b > 255 || c > 65535) return false;
  x.major = static_cast<uint8_t>(a);
  x.minor = static_cast<uint8_t>(b);
  x.subminor = static_cast<uint16_t>(c);
  return true;
}

bool ReadFile(const std::string& path, std::vector<uint8_t>& out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return !f.bad();
}

}  // namespace

const char* Usage() {
  return "usage: brindle-camsim [options]\n"
         "identity:  --manufacturer S --family S --model S --version S --serial S\n"
         "           --manufacturer-info S --user-name S          (each at most 64 bytes)\n"
         "xml:       --xml FILE[@MAJOR.MINOR.SUB] (repeatable; a .zip archive is offered as it is;\n"
         "           addresses outside the camera's own registers then read zero and keep writes)\n"
         "           | --no-xml | --xml-version M.m.s | --xml-as xml|zip|both (how each is offered)\n"
         "           --no-sha1 (the manifest gives no SHA-1)\n"
         "link:      --baud-mask MASK --initial-baud BPS --max-response-ms N --no-written-length\n"
         "upgrade:   --upgrade-flash-ms N --upgrade-error E@PHASE[,once] --upgrade-stuck-at P --upgrade-out FILE\n"
         "faults:    --stop-after-commands N --stop-after-ms T (SIGUSR1 unplugs, SIGUSR2 replugs)\n"
         "           --corrupt-every N --drop-every N --delay-ms N --pending-ms N [--pending-count K]\n"
         "           --line-rate --check-host-baud\n"
         "           --hold-faults: the faults above start only when armed (SIGURG or control file faults)\n"
         "count:     --count-file FILE  (\"commands N resends M\" after every command heard)\n"
         "output:    --link PATH --verbose; prints \"READY <device path>\" when it answers\n"
         "control:   --exit-with-parent --exit-without FILE --ready-file FILE --control-dir DIR\n"
         "           (files unplug, replug, stop, faults in DIR act like SIGUSR1, SIGUSR2, SIGTERM, SIGURG)\n";
}

bool ParseOptions(const std::vector<std::string>& args, Options& out, std::string& error) {
  bool builtinXml = true;
  bool pendingCountGiven = false;
  XmlFile builtin;
  builtin.bytes = BuiltinXml();
  std::vector<XmlFile> xmls;
  std::vector<std::string> names;  // of the files in xmls, inside a zip made of them
  std::string xmlAs = "xml";
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string& v) {
      if (i + 1 >= args.size()) {
        error = a + " needs a value";
        return false;
      }
      v = args[++i];
      return true;
    };
    auto number = [&](uint64_t max, uint64_t& v) {
      std::string text;
      if (!value(text)) return false;
      if (!Number(text, max, v)) {
        error = "bad number for " + a + ": " + text;
        return false;
      }
      return true;
    };
    std::string* identity = nullptr;
    if (a == "--manufacturer") identity = &out.device.manufacturer;
    else if (a == "--family") identity = &out.device.family;
    else if (a == "--model") identity = &out.device.model;
    else if (a == "--version") identity = &out.device.version;
    else if (a == "--serial") identity = &out.device.serial;
    else if (a == "--manufacturer-info") identity = &out.device.manufacturerInfo;
    else if (a == "--user-name") identity = &out.device.userName;
    if (identity) {
      if (!value(*identity)) return false;
      if (identity->size() > gencp::brm::kStringSize) {
        error = a + " is longer than 64 bytes";
        return false;
      }
      continue;
    }
    uint64_t n = 0;
    std::string text;
    if (a == "--xml") {
      if (!value(text)) return false;
      XmlFile x;
      const size_t at = text.rfind('@');
      std::string path = text;
      if (at != std::string::npos && at > 0 && Version(text.substr(at + 1), x)) path = text.substr(0, at);
      if (!ReadFile(path, x.bytes)) {
        error = "cannot read " + path;
        return false;
      }
      x.zip = x.bytes.size() >= 4 && x.bytes[0] == 'P' && x.bytes[1] == 'K' && x.bytes[2] == 3 && x.bytes[3] == 4;
      builtinXml = false;
      out.device.openMemory = true;  // the registers of another camera's description are anywhere
      xmls.push_back(std::move(x));
      names.push_back(path.substr(path.find_last_of("/\\") + 1));
    } else if (a == "--xml-as") {
      if (!value(xmlAs)) return false;
      if (xmlAs != "xml" && xmlAs != "zip" && xmlAs != "both") {
        error = "bad --xml-as " + xmlAs + " (want xml, zip or both)";
        return false;
      }
    } else if (a == "--no-xml") {
      builtinXml = false;
    } else if (a == "--no-sha1") {
      out.device.noSha1 = true;
    } else if (a == "--xml-version") {
      if (!value(text)) return false;
      if (!Version(text, builtin)) {
        error = "bad version " + text;
        return false;
      }
    } else if (a == "--baud-mask") {
      if (!number(gencp::kBaudAll, n)) return false;
      out.device.baudMask = static_cast<uint32_t>(n);
    } else if (a == "--initial-baud") {
      if (!number(921600, n)) return false;
      uint32_t bit = 0;
      for (uint32_t b = 1; b <= 0x80; b <<= 1)
        if (gencp::BaudBitsPerSecond(b) == n) bit = b;
      if (!bit) {
        error = "unknown baud rate " + std::to_string(n);
        return false;
      }
      out.device.initialBaud = bit;
    } else if (a == "--max-response-ms") {
      if (!number(0xFFFFFFFFu, n)) return false;
      out.device.maxResponseMs = static_cast<uint32_t>(n);
    } else if (a == "--no-written-length") {
      out.device.reportWrittenLength = false;
    } else if (a == "--upgrade-flash-ms") {
      if (!number(0xFFFFFFFFu, n)) return false;
      out.device.upgradeFlashMs = static_cast<uint32_t>(n);
    } else if (a == "--upgrade-error") {
      if (!value(text)) return false;
      unsigned e = 0, phase = 0;
      char tail[8] = {};
      const int got = std::sscanf(text.c_str(), "%u@%u,%7s", &e, &phase, tail);
      const bool once = got == 3 && std::string(tail) == "once";
      if (got < 2 || (got == 3 && !once) || e == 0 || e > 0xFFFF || phase > 0xFFFF) {
        error = "bad --upgrade-error " + text + " (want E@PHASE or E@PHASE,once, E 1..65535)";
        return false;
      }
      out.device.upgradeErrorNumber = static_cast<uint16_t>(e);
      out.device.upgradeErrorPhase = static_cast<uint16_t>(phase);
      out.device.upgradeErrorOnce = once;
    } else if (a == "--upgrade-stuck-at") {
      if (!number(0xFFFFu, n)) return false;
      out.device.upgradeStuckAt = static_cast<uint32_t>(n);
    } else if (a == "--upgrade-out") {
      if (!value(out.device.upgradeOutPath)) return false;
    } else if (a == "--stop-after-commands") {
      if (!number(UINT64_MAX, n)) return false;
      out.faults.stopAfterCommands = n;
    } else if (a == "--stop-after-ms") {
      if (!number(UINT64_MAX, n)) return false;
      out.stopAfterMs = n;
    } else if (a == "--corrupt-every") {
      if (!number(0xFFFFFFFFu, n)) return false;
      out.faults.corruptEvery = static_cast<uint32_t>(n);
    } else if (a == "--drop-every") {
      if (!number(0xFFFFFFFFu, n)) return false;
      out.faults.dropEvery = static_cast<uint32_t>(n);
    } else if (a == "--delay-ms") {
      if (!number(600000, n)) return false;
      out.faults.delayMs = static_cast<uint32_t>(n);
    } else if (a == "--pending-ms") {
      if (!number(0xFFFF, n)) return false;
      out.faults.pendingMs = static_cast<uint32_t>(n);
      if (!pendingCountGiven) out.faults.pendingCount = 1;
    } else if (a == "--pending-count") {
      if (!number(1000, n)) return false;
      out.faults.pendingCount = static_cast<uint32_t>(n);
      pendingCountGiven = true;
    } else if (a == "--hold-faults") {
      out.holdFaults = true;
    } else if (a == "--count-file") {
      if (!value(out.countFile)) return false;
    } else if (a == "--line-rate") {
      out.lineRate = true;
    } else if (a == "--check-host-baud") {
      out.checkHostBaud = true;
    } else if (a == "--link") {
      if (!value(out.link)) return false;
    } else if (a == "--ready-file") {
      if (!value(out.readyFile)) return false;
    } else if (a == "--control-dir") {
      if (!value(out.controlDir)) return false;
    } else if (a == "--exit-without") {
      if (!value(out.exitWithout)) return false;
    } else if (a == "--exit-with-parent") {
      out.exitWithParent = true;
    } else if (a == "--verbose") {
      out.verbose = true;
    } else {
      error = "unknown option " + a;
      return false;
    }
  }
  if (builtinXml) {
    xmls.insert(xmls.begin(), std::move(builtin));
    names.insert(names.begin(), "camsim.xml");
  }
  // Each description as a zip, as XML, or both (the zip first, so that a host's choice on a tie of
  // versions shows); archives given as files stay as they are.
  out.device.xmls.clear();
  for (size_t i = 0; i < xmls.size(); ++i) {
    XmlFile& x = xmls[i];
    if (!x.zip && xmlAs != "xml") {
      XmlFile z = x;
      z.bytes = MakeZip(names[i], x.bytes);
      z.zip = true;
      out.device.xmls.push_back(std::move(z));
    }
    if (x.zip || xmlAs != "zip") out.device.xmls.push_back(std::move(x));
  }
  for (size_t i = 0; i < out.device.xmls.size(); ++i) {
    if (out.device.xmls[i].bytes.size() > map::kXmlStride) {
      error = "description " + std::to_string(i + 1) + " is larger than the camera's file window (16 MiB)";
      return false;
    }
  }
  if (out.device.xmls.size() > gencp::manifest::kMaxEntries) {
    error = "at most 16 XML files";
    return false;
  }
  if ((out.device.baudMask & out.device.initialBaud) == 0) {
    error = "the initial baud rate is not in the baud mask";
    return false;
  }
  return true;
}

}  // namespace brindle::camsim
