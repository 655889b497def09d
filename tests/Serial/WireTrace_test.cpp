// The wire trace: its line form, and a trace taken at log level 7 decoded back into the GenCP
// commands and the raw bytes it shows.
#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "BrindleExt.h"
#include "CamSimMap.h"
#include "DeviceControl/LogCapture.h"
#include "GenICam/GenCP/Codec.h"
#include "GenICam/WireTrace.h"
#include "support/CamSim.h"

using brindle::test::CamSim;
using brindle::wire::Direction;
namespace gencp = brindle::gencp;
namespace map = brindle::camsim::map;

namespace {

// Test bytes that differ from their neighbours: 1, 38, 75, or 01 26 4B in hex, as the 28-byte case
// below expects. The cast keeps the low 8 bits, and as 37 is odd the sequence repeats only after
// 256 bytes.
std::vector<uint8_t> Bytes(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 37 + 1);
  return v;
}

// Fills in the device info by hand instead of searching for the camera. gtest's fatal assertions
// cannot be used in a function that returns a value, so a failure is only recorded and h is
// returned regardless. The caller disconnects and destroys the handle.
CAML_HANDLE Connect(const CamSim& cam, const char* serial) {
  CamL_DEV_INFO info{};
  std::snprintf(info.chPortName, sizeof info.chPortName, "%s", cam.Port().c_str());
  std::snprintf(info.chSerialNumber, sizeof info.chSerialNumber, "%s", serial);
  std::snprintf(info.chManufacturerName, sizeof info.chManufacturerName, "Brindle");
  std::snprintf(info.chModelName, sizeof info.chModelName, "CamSim-CL");
  std::snprintf(info.chFamilyName, sizeof info.chFamilyName, "VirtualCamera");
  std::snprintf(info.chDeviceVersion, sizeof info.chDeviceVersion, "1.0.0");
  CAML_HANDLE h = nullptr;
  EXPECT_EQ(OX_CamL_CreateHandle(&h, 0, &info), CAML_STATUS_OK);
  EXPECT_EQ(OX_CamL_ConnectDevice(h), CAML_STATUS_OK);
  return h;
}

}  // namespace

// Formats blocks of growing size and parses each line back. The cut flags place the limit on shown
// bytes: 96 bytes still appear whole, while 1024 are shortened.
TEST(WireTrace, LinesAreBoundedAndReadBack) {
  struct Case {
    size_t size;
    const char* what;
    const char* start;
    bool cut;
  } cases[] = {
      {0, "raw", "TX raw 0 bytes:", false},
      {1, "raw", "TX raw 1 byte: 01", false},
      {28, "READMEM_CMD", "TX READMEM_CMD 28 bytes: 01 26 4B", false},
      {96, nullptr, "TX 96 bytes: 01", false},
      {1024, "WRITEMEM_CMD", "TX WRITEMEM_CMD 1024 bytes: 01", true},
      {16u << 20, "READMEM_ACK", "TX READMEM_ACK 16777216 bytes: 01", true},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> data = Bytes(c.size);
    const std::string line = brindle::wire::Format(Direction::kToCamera, c.what, data.data(), data.size());
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(line.rfind(c.start, 0), 0u) << line;
    // Each shown byte takes three characters, a space and two hex digits, which leaves 64 for the
    // direction, the name, the size and the note about what was cut. The bound holds for 16 MiB as
    // well as for one byte.
    EXPECT_LE(line.size(), 64 + 3 * brindle::wire::kMaxShownBytes) << c.size;
    EXPECT_EQ(line.find(" more)") != std::string::npos, c.cut) << line;
    // Starts as the opposite of the expected direction, so the check below passes only if Parse
    // has set it.
    Direction d = Direction::kFromCamera;
    std::vector<uint8_t> shown;
    size_t total = 0;
    // The surrounding text imitates a log record: the parser has to find the trace inside a longer
    // line and ignore the line end.
    ASSERT_TRUE(brindle::wire::Parse("Description:[Port COM3 " + line + "\r\n", d, shown, total)) << line;
    EXPECT_EQ(d, Direction::kToCamera);
    EXPECT_EQ(total, c.size);
    // A shortened line gives back only the leading bytes, but total still carries the full size.
    // The level 7 test below relies on that difference to spot cut lines.
    EXPECT_EQ(shown, std::vector<uint8_t>(data.begin(), data.begin() + std::min(c.size, brindle::wire::kMaxShownBytes)));
  }
  const std::vector<uint8_t> one = Bytes(3);
  Direction d = Direction::kToCamera;
  std::vector<uint8_t> shown;
  size_t total = 0;
  ASSERT_TRUE(brindle::wire::Parse(brindle::wire::Format(Direction::kFromCamera, "raw", one.data(), 3), d, shown, total));
  EXPECT_EQ(d, Direction::kFromCamera);
  // Ordinary log text about a port must not be taken for a trace.
  EXPECT_FALSE(brindle::wire::Parse("Port COM3 opened at 9600 baud", d, shown, total));
}

// Runs a GenCP connection and a raw session side by side, then rebuilds both conversations from
// the log alone. The capture starts before connecting, so the connection's own traffic is in it
// too.
TEST(WireTrace, ATraceAtLevelSevenDecodesIntoTheCommandsItShows) {
  CamSim gencpCam, asciiCam;
  ASSERT_TRUE(gencpCam.Start({"--serial", "TRACE1"})) << gencpCam.Error();
  ASSERT_TRUE(asciiCam.Start({"--ascii"})) << asciiCam.Error();
  devctltest::LogCapture log;

  const CAML_HANDLE h = Connect(gencpCam, "TRACE1");
  const uint8_t value[4] = {0xDE, 0xAD, 0xBE, 0xEF};
  ASSERT_EQ(OX_CamL_WriteMem(h, value, map::kScratch + 8, 4), CAML_STATUS_OK);
  uint8_t back[4] = {};
  ASSERT_EQ(OX_CamL_ReadMem(h, back, map::kScratch + 8, 4), CAML_STATUS_OK);
  BRINDLE_SERIAL s = nullptr;
  ASSERT_EQ(Brindle_SerialOpen(asciiCam.Port().c_str(), 0, &s), CAML_STATUS_OK);
  ASSERT_EQ(Brindle_SerialWrite(s, "id\r", 3, 0), CAML_STATUS_OK);
  char answer[64];
  uint32_t n = 0;
  ASSERT_EQ(Brindle_SerialReadUntil(s, answer, sizeof answer, "> ", 2, 3000, &n), CAML_STATUS_OK);
  // At level 6 nothing of the wire is recorded.
  GetLogger()->SetLevel(6);
  // An address that nothing else in this test reads, so its absence from the trace shows that
  // level 6 records no packets.
  ASSERT_EQ(OX_CamL_ReadMem(h, back, map::kScratch + 0x100, 4), CAML_STATUS_OK);
  EXPECT_EQ(Brindle_SerialClose(s), CAML_STATUS_OK);
  EXPECT_EQ(OX_CamL_DisConnectDevice(h), CAML_STATUS_OK);
  EXPECT_EQ(OX_CamL_DestroyHandle(h), CAML_STATUS_OK);

  // Each port's bytes, per direction, back into packets and text.
  gencp::StreamDecoder toCamera, fromCamera;
  std::string rawSent, rawReceived;
  size_t records = 0, cut = 0;
  for (const devctltest::LogRecord& r : log.Records()) {
    // The log also holds records of other functions, which carry no bytes to decode.
    if (r.function != "WireTrace") continue;
    ++records;
    EXPECT_LT(r.message.size(), 400u) << r.message;
    Direction d;
    std::vector<uint8_t> shown;
    size_t total = 0;
    ASSERT_TRUE(brindle::wire::Parse(r.message, d, shown, total)) << r.message;
    // Feeding half a packet would leave the decoder looking for the rest in the next line's bytes,
    // so shortened lines are counted and left out.
    if (shown.size() < total) {
      ++cut;  // the description's download: its packets are not whole in the trace
      continue;
    }
    // The record's device id is the port name, which tells the two cameras apart. Each direction
    // needs its own decoder because a packet may be spread over several lines.
    if (r.devId == gencpCam.Port()) {
      (d == Direction::kToCamera ? toCamera : fromCamera).Feed(shown.data(), shown.size());
    } else {
      EXPECT_EQ(r.devId, asciiCam.Port());
      (d == Direction::kToCamera ? rawSent : rawReceived).append(shown.begin(), shown.end());
    }
  }
  // At least one line must have been shortened, or the branch that skips them would have gone
  // untested.
  EXPECT_GT(cut, 0u);
  bool sawWrite = false, sawRead = false, sawReadAck = false, sawLevel6Read = false;
  gencp::Packet p;
  while (toCamera.Next(p)) {
    uint64_t address = 0;
    uint16_t length = 0;
    const uint8_t* data = nullptr;
    size_t size = 0;
    if (p.commandId == gencp::WRITEMEM_CMD && gencp::ParseWriteMemCmd(p, address, data, size) &&
        address == map::kScratch + 8)
      sawWrite = size == 4 && std::equal(data, data + 4, value);
    if (p.commandId == gencp::READMEM_CMD && gencp::ParseReadMemCmd(p, address, length)) {
      // Connecting reads registers as well, so the flags gather over all packets instead of
      // keeping the last one's result.
      sawRead = sawRead || (address == map::kScratch + 8 && length == 4);
      sawLevel6Read = sawLevel6Read || address == map::kScratch + 0x100;
    }
  }
  // The acknowledgement is matched by its payload alone: the four bytes written earlier must come
  // back.
  while (fromCamera.Next(p))
    if (p.commandId == gencp::READMEM_ACK && p.scd == std::vector<uint8_t>(value, value + 4)) sawReadAck = true;
  EXPECT_TRUE(sawWrite);
  EXPECT_TRUE(sawRead);
  EXPECT_TRUE(sawReadAck);
  EXPECT_FALSE(sawLevel6Read);
  // No checksum failures in either part of the packets means that the lines gave back the sent
  // bytes unaltered and in order.
  EXPECT_EQ(toCamera.GetStats().badCcd + toCamera.GetStats().badScd, 0u);
  EXPECT_EQ(rawSent, "id\r");
  // This camera was started without a serial number option, so the answer carries its default,
  // CS000001.
  EXPECT_EQ(rawReceived, "Brindle CamSim-CL CS000001 1.0.0\r\n> ");
}

TEST(WireTrace, AHostCallbackGetsEachExchangeUntilRemoved) {
  CamSim cam;
  ASSERT_TRUE(cam.Start({"--ascii"})) << cam.Error();
  // A lambda converts to a plain function pointer only if it captures nothing, so what the
  // callback fills has to be static.
  static std::mutex lock;
  static std::vector<std::string> lines;
  const auto collect = [](const char* port, const char* line, void* context) {
    std::lock_guard<std::mutex> guard(lock);
    // The context comes back as the pointer given at registration. Putting it first in each entry
    // lets the final comparison check it along with the port and the line.
    lines.push_back(std::string(static_cast<const char*>(context)) + "|" + port + "|" + line);
  };
  static char tag[] = "tag";
  ASSERT_EQ(Brindle_SetWireTraceCallBack(collect, tag), CAML_STATUS_OK);
  BRINDLE_SERIAL s = nullptr;
  ASSERT_EQ(Brindle_SerialOpen(cam.Port().c_str(), 0, &s), CAML_STATUS_OK);
  ASSERT_EQ(Brindle_SerialWrite(s, "gain\r", 5, 0), CAML_STATUS_OK);
  char answer[64];
  uint32_t n = 0;
  ASSERT_EQ(Brindle_SerialReadUntil(s, answer, sizeof answer, "> ", 2, 3000, &n), CAML_STATUS_OK);
  ASSERT_EQ(Brindle_SetWireTraceCallBack(nullptr, nullptr), CAML_STATUS_OK);
  // Sent after the callback was removed, so this write must not add a line.
  ASSERT_EQ(Brindle_SerialWrite(s, "id\r", 3, 0), CAML_STATUS_OK);
  EXPECT_EQ(Brindle_SerialClose(s), CAML_STATUS_OK);
  std::lock_guard<std::mutex> guard(lock);
  // Comparing the whole list also rules out extra lines. The sent bytes spell "gain" and CR; the
  // received ones are "0", CR, LF and the prompt.
  EXPECT_EQ(lines, (std::vector<std::string>{"tag|" + cam.Port() + "|TX raw 5 bytes: 67 61 69 6E 0D",
                                             "tag|" + cam.Port() + "|RX raw 5 bytes: 30 0D 0A 3E 20"}));
}
