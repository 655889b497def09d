// Camera memory: register reads and writes, and the GenICam XML file.
#include <cstdio>
#include <memory>
#include <vector>

#include "CommandTable.h"
#include "Audit.h"
#include "Output.h"
#include "Status.h"
#include "System.h"

namespace brindle::cli {

namespace {

// A read or write larger than this is a mistake on the command line, not a register access.
constexpr uint64_t kMaxTransfer = 1u << 20;
constexpr uint32_t kXmlBufferSize = 16u << 20;  // the largest description the library accepts

// Takes the full 64-bit range. RunRead and RunWrite call it before they make a Camera, so a
// mistyped address ends as a usage error without any device access.
uint64_t Address(const std::string& text) {
  uint64_t address = 0;
  if (!ParseNumber(text, UINT64_MAX, &address)) throw Failure(kExitUsage, "not an address: " + text);
  return address;
}

// The digit count is a minimum width filled with zeros, not a limit: 0x1A4 with 8 digits gives
// 0x000001A4, and a longer value keeps all its digits. A full 64-bit value needs 19 characters
// with prefix and terminator, which the buffer holds.
std::string Hex(uint64_t value, int digits) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
  return text;
}

// Returns -1 for a character that is no hex digit; BytesOf relies on that to reject bad input
// before it combines digits.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Joins the digits of all words first and pairs them afterwards, so "de ad", "de:ad", "dead" and
// two separate arguments all give the bytes DE AD. A pair may therefore span two words: "1" and
// "2" make the single byte 0x12.
std::vector<uint8_t> BytesOf(const std::vector<std::string>& words) {
  std::string digits;
  for (std::string word : words) {
    // Works on a copy of the word, so the caller's arguments stay as typed. The prefix is dropped
    // only at the start of an argument; an x further in fails the digit check.
    if (word.size() > 1 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) word.erase(0, 2);
    for (const char c : word) {
      if (c == ' ' || c == ':') continue;
      if (HexDigit(c) < 0) throw Failure(kExitUsage, "not hex data: " + word);
      digits += c;
    }
  }
  // Also catches a write command given neither data nor --u32, because the word list is then
  // empty.
  if (digits.empty() || digits.size() % 2 != 0) {
    throw Failure(kExitUsage, "data must be whole bytes in hex, for example 01020304");
  }
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < digits.size(); i += 2) {
    // The first digit is the high half: "4f" gives 4 * 16 + 15 = 79.
    bytes.push_back(static_cast<uint8_t>(HexDigit(digits[i]) * 16 + HexDigit(digits[i + 1])));
  }
  return bytes;
}

// Two lower-case digits for each byte in memory order, without separators: 0A FF becomes "0aff".
// The audit line and the JSON output share this form.
std::string HexString(const std::vector<uint8_t>& bytes) {
  std::string text;
  char cell[4];
  for (const uint8_t b : bytes) {
    std::snprintf(cell, sizeof cell, "%02x", b);
    text += cell;
  }
  return text;
}

// Reads exactly four bytes, so the caller must supply that many. Each byte is widened to unsigned
// before shifting, which keeps a top byte of 0x80 or more out of a sign bit. 00 00 25 80 gives
// 0x2580, or 9600.
uint32_t BigEndian32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

struct ReadArgs {
  std::string address;
  // Held as text so that ParseNumber applies the limit; the default matches the fallback length in
  // RunRead.
  std::string length = "4";
  bool u32 = false;
};

struct WriteArgs {
  std::string address;
  std::vector<std::string> bytes;  // hex, "de ad" or "dead"
  std::string u32;                 // one 32-bit value, sent big-endian
};

// Checks its arguments, then connects and reads the whole range in one call. The bytes are shown
// as a hex dump, or with --u32 as one number.
int RunRead(const Options& options, const ReadArgs& args) {
  const uint64_t address = Address(args.address);
  uint64_t length = 4;
  // With --u32 the length text is not even parsed, so the length stays 4 and BigEndian32 has its
  // four bytes. Otherwise 1 to 1048576 is accepted, which also lets the later cast to 32 bits keep
  // the value.
  if (!args.u32 && (!ParseNumber(args.length, kMaxTransfer, &length) || length == 0)) {
    throw Failure(kExitUsage, "length must be 1 to " + std::to_string(kMaxTransfer) + ": " + args.length);
  }
  Camera camera(options);
  camera.Connect();
  std::vector<uint8_t> data(static_cast<size_t>(length));
  Check(OX_CamL_ReadMem(camera.Handle(), data.data(), address, static_cast<uint32_t>(length)),
        "reading " + std::to_string(length) + " bytes at " + Hex(address, 8));
  if (options.json) {
    Json json;
    json.BeginObject().Field("address", static_cast<int64_t>(address)).Field("length", static_cast<int64_t>(length));
    json.Field("data", HexString(data));
    if (args.u32) json.Field("value", BigEndian32(data.data()));
    json.EndObject().Print();
    return kExitOk;
  }
  if (args.u32) {
    const uint32_t value = BigEndian32(data.data());
    PrintValue(Hex(address, 8).c_str(), Hex(value, 8) + " (" + std::to_string(value) + ")");
  } else {
    std::fputs(HexDump(address, data.data(), data.size()).c_str(), stdout);
  }
  return kExitOk;
}

// Builds the bytes from one of two input forms, reads the old content, writes, and then records
// both in the audit log. Input errors are all thrown before the Camera is made.
int RunWrite(const Options& options, const WriteArgs& args) {
  const uint64_t address = Address(args.address);
  std::vector<uint8_t> data;
  if (!args.u32.empty() && !args.bytes.empty()) throw Failure(kExitUsage, "give either data bytes or --u32, not both");
  if (!args.u32.empty()) {
    uint64_t value = 0;
    if (!ParseNumber(args.u32, 0xFFFFFFFFu, &value)) throw Failure(kExitUsage, "not a 32-bit value: " + args.u32);
    // Each cast keeps the low eight bits after the shift, so 0x01020304 is sent as 01 02 03 04,
    // the order BigEndian32 expects when reading.
    data = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 8),
            static_cast<uint8_t>(value)};
  } else {
    data = BytesOf(args.bytes);
  }
  if (data.size() > kMaxTransfer) throw Failure(kExitUsage, "at most " + std::to_string(kMaxTransfer) + " bytes");
  Camera camera(options);
  camera.Connect();
  // What was there, for the audit line; a register that cannot be read back is written all the same.
  std::vector<uint8_t> before(data.size());
  // Has to come before the write, after which the old content could no longer be read. The status
  // is compared instead of given to Check, which would end the command.
  const bool readBefore =
      OX_CamL_ReadMem(camera.Handle(), before.data(), address, static_cast<uint32_t>(before.size())) == CAML_STATUS_OK;
  Check(OX_CamL_WriteMem(camera.Handle(), data.data(), address, static_cast<uint32_t>(data.size())),
        "writing " + std::to_string(data.size()) + " bytes at " + Hex(address, 8));
  // Reached only when the write passed Check, so a write that failed adds no record here. A
  // question mark stands for old content that could not be read.
  AuditLog::ForRun(options).RecordOrWarn(FieldText(camera.Info().chSerialNumber), "write " + Hex(address, 8),
                                         readBefore ? HexString(before) : "?", HexString(data));
  if (options.json) {
    Json json;
    json.BeginObject().Field("address", static_cast<int64_t>(address)).Field("length", data.size());
    json.Field("data", HexString(data)).EndObject().Print();
    return kExitOk;
  }
  PrintValue("Address", Hex(address, 8));
  PrintValue("Written", std::to_string(data.size()));
  return kExitOk;
}

// Fetches the whole description into memory, then sends it to stdout or to a file. The file is
// created only after the camera has delivered, so a failed read leaves an existing file untouched.
int RunXml(const Options& options, const std::string& outputPath) {
  Camera camera(options);
  camera.Connect();
  std::vector<char> xml(kXmlBufferSize);
  uint32_t length = 0;
  Check(OX_CamL_GetGenICamXML(camera.Handle(), xml.data(), kXmlBufferSize, &length), "reading the GenICam XML");
  // Every later use takes this length as the number of valid bytes in the buffer, so it is bounded
  // before the first of them.
  if (length > kXmlBufferSize) throw Failure(kExitFailed, "the library reported an XML longer than its buffer");
  if (outputPath.empty() || outputPath == "-") {
    if (options.json) {
      Json json;
      // The view carries an explicit length, so the text need not end in a zero byte.
      json.BeginObject().Field("length", length).Field("xml", std::string_view(xml.data(), length));
      json.EndObject().Print();
    } else if (std::fwrite(xml.data(), 1, length, stdout) != length) {
      throw Failure(kExitFailed, "cannot write the XML to stdout");
    }
    return kExitOk;
  }
  std::string why;
  std::FILE* file = OpenRegularFile(outputPath, "wb", &why);
  if (file == nullptr) throw Failure(kExitFailed, "cannot create " + outputPath + ": " + why);
  const bool written = std::fwrite(xml.data(), 1, length, file) == length;
  // The close stands first in the condition so that it runs even after a short write. Its result
  // matters too, since buffered data may only reach the disk at that point.
  if (std::fclose(file) != 0 || !written) throw Failure(kExitFailed, "cannot write " + outputPath);
  if (options.json) {
    Json json;
    json.BeginObject().Field("file", outputPath).Field("length", length).EndObject().Print();
    return kExitOk;
  }
  PrintValue("XmlFile", outputPath);
  PrintValue("XmlLength", std::to_string(length));
  return kExitOk;
}

const CommandFile kCommands(20, [](CommandTable& table) {
  const Options& options = table.Opts();
  // Options are parsed into this object and the callback reads it later; the captured pointer
  // keeps it alive in between.
  auto readArgs = std::make_shared<ReadArgs>();
  CLI::App* read = table.Add("read", "Read camera memory (hex dump)", [&options, readArgs] {
    return RunRead(options, *readArgs);
  });
  read->add_option("address", readArgs->address, "Address, decimal or 0x hex")->required();
  read->add_option("length", readArgs->length, "Byte count (default 4)");
  read->add_flag("--u32", readArgs->u32, "Read one big-endian 32-bit value");

  auto writeArgs = std::make_shared<WriteArgs>();
  CLI::App* write = table.Add("write", "Write camera memory", [&options, writeArgs] {
    return RunWrite(options, *writeArgs);
  });
  write->add_option("address", writeArgs->address, "Address, decimal or 0x hex")->required();
  // Not marked as required, because --u32 can take its place. RunWrite sorts out the cases where
  // both or neither are given.
  write->add_option("data", writeArgs->bytes, "Bytes in hex, e.g. 01020304");
  write->add_option("--u32", writeArgs->u32, "Write one 32-bit value, big-endian");

  auto xmlPath = std::make_shared<std::string>();
  CLI::App* xml = table.Add("xml", "Save the camera's GenICam XML", [&options, xmlPath] {
    return RunXml(options, *xmlPath);
  });
  xml->add_option("-o,--output", *xmlPath, "File to write (default: stdout)");
});

}  // namespace

}  // namespace brindle::cli
