// Port list, port selection and discovery over a scripted CLProtocol module: answers that no camera
// on a serial line can give (several templates, 65-character fields, 70 ports, non-GenICam throws).
// The same paths against the virtual camera are in DeviceControlCamera_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "DeviceControl/DeviceControl.h"
#include "DeviceControl/DiscoveryCalls.h"
#include "DeviceControl/DiscoveryOptions.h"
#include "DeviceControl/GlobalState.h"
#include "LogCapture.h"

using GenICam::gcstring;
using GenICam::gcstring_vector;

namespace {

// The tests expect this template to be probed and kOtherTemplate to be passed over, although both
// name the same directory.
const char kTemplate[] = "C:\\Runtime\\Win64_x64#GenCP_MD_VC120_v3_0_OX.dll#*#*#*#*#*";
const char kOtherTemplate[] = "C:\\Runtime\\Win64_x64#OtherProtocol.dll#*#*#*#*#*";

// The scripted module. A probe answer "!generic" throws a GenICam error, "!busy" the error of a port
// in use, "!other" something else.
struct Script {
  // Guards the script while probes run on several threads. The tests fill it before a discovery
  // starts and mostly read it without the lock once the discovery has returned.
  std::mutex mutex;
  // Signals both ways: a probe that has entered wakes the test waiting in OpenGateAt, and the test
  // wakes the probes when it opens the gate.
  std::condition_variable changed;
  gcstring_vector ports;
  gcstring_vector templates{kTemplate};
  std::map<gcstring, gcstring> answers;  // port -> device identifier
  std::map<gcstring, gcstring> groups;   // port -> concurrency group; absent: the port itself
  std::map<gcstring, int> delayMs;       // port -> how long its probe takes
  bool listFails = false;
  bool templatesFail = false;
  std::vector<std::pair<gcstring, gcstring>> probes;  // (port, template)
  // Filled together with probes and rates under one lock, so the same index in the three vectors
  // belongs to the same probe.
  std::vector<uint32_t> timeouts;
  std::vector<CLProtocol::CCLPort::ProbeRates> rates;
  // Probes in flight, in all and per group, and the most seen at once.
  int inFlight = 0, maxInFlight = 0;
  std::map<gcstring, int> groupInFlight;
  // Counts probes that entered a group while another of that group was still in flight. It stays 0
  // as long as each group is probed one port at a time.
  int groupOverlaps = 0;
  // While gated, a probe waits (at most 10 s) until the test opens the gate.
  bool gated = false;
} g_script;

// Takes no lock itself. ScriptProbe and ScriptGroup call it with the mutex held, and std::mutex
// cannot be locked twice by one thread.
gcstring GroupOf(const gcstring& port) {
  auto it = g_script.groups.find(port);
  return it == g_script.groups.end() ? port : it->second;
}

void ScriptPortIDs(gcstring_vector& ids) {
  std::lock_guard<std::mutex> lock(g_script.mutex);
  if (g_script.listFails) GC_THROW_RUNTIME("no module");
  ids.insert(ids.end(), g_script.ports.begin(), g_script.ports.end());
}
// Fails with a standard exception, whereas ScriptPortIDs fails with a GenICam one. The two
// switches thus cover both kinds of module failure.
void ScriptTemplates(gcstring_vector& t) {
  std::lock_guard<std::mutex> lock(g_script.mutex);
  if (g_script.templatesFail) throw std::runtime_error("templates");
  t.insert(t.end(), g_script.templates.begin(), g_script.templates.end());
}
// Works in three steps: under the lock it records the call and looks up the answer, without the
// lock it spends the probe's time, and under the lock again it signs off. Sleeping with the mutex
// held would force the probes into sequence and hide any overlap the tests look for.
gcstring ScriptProbe(const gcstring& port, const gcstring& tmpl, uint32_t timeout,
                     const CLProtocol::CCLPort::ProbeRates& rates) {
  gcstring answer;
  int delay = 0;
  {
    std::unique_lock<std::mutex> lock(g_script.mutex);
    g_script.probes.emplace_back(port, tmpl);
    g_script.timeouts.push_back(timeout);
    g_script.rates.push_back(rates);
    auto it = g_script.answers.find(port);
    if (it != g_script.answers.end()) answer = it->second;
    auto d = g_script.delayMs.find(port);
    if (d != g_script.delayMs.end()) delay = d->second;
    // The counter goes up before it is compared, so this probe is included: with two in flight,
    // the third makes the maximum 3.
    g_script.maxInFlight = std::max(g_script.maxInFlight, ++g_script.inFlight);
    // With one "libA" probe running, a second one raises the group's counter to 2 and so counts as
    // one overlap.
    if (++g_script.groupInFlight[GroupOf(port)] > 1) ++g_script.groupOverlaps;
    g_script.changed.notify_all();
    // Waiting releases the mutex, so further probes can enter and be counted. When the gate is not
    // in use the condition already holds and the call returns at once. The limit of 10 s keeps a
    // failing test from hanging.
    g_script.changed.wait_for(lock, std::chrono::seconds(10), [] { return !g_script.gated; });
  }
  if (delay) std::this_thread::sleep_for(std::chrono::milliseconds(delay));  // the probe's own time
  {
    std::lock_guard<std::mutex> lock(g_script.mutex);
    --g_script.inFlight;
    --g_script.groupInFlight[GroupOf(port)];
  }
  // The throws come after the counters have been lowered. Thrown earlier, they would leave the
  // probe counted as in flight for the rest of the test.
  if (answer == "!generic") GC_THROW_RUNTIME("Port %s: clSerialInit failed (-10005)", port.c_str());
  if (answer == "!busy") GC_THROW_RUNTIME("Port %s: cannot open it: flock (-10003 port in use)", port.c_str());
  // A plain int is neither a GenICam nor a standard exception, so it tests that discovery survives
  // an error carrying no text.
  if (answer == "!other") throw 42;
  return answer;
}
gcstring ScriptGroup(const gcstring& port) {
  std::lock_guard<std::mutex> lock(g_script.mutex);
  return GroupOf(port);
}
const brindle::devctl::DiscoveryCalls kScriptCalls = {&ScriptPortIDs, &ScriptTemplates, &ScriptProbe, &ScriptGroup};

// Joins the fields with '#' in the order manufacturer, family, model, version, serial, behind the
// directory and the library name. The lengths are not checked, so tests can build identifiers that
// are too long for a device record.
gcstring DeviceID(const std::string& man, const std::string& fam, const std::string& model, const std::string& ver,
                  const std::string& serial) {
  return "C:\\Runtime/Win64_x64#GenCP_MD_VC120_v3_0_OX.dll#" + man + "#" + fam + "#" + model + "#" + ver + "#" + serial;
}

// Builds the expected record. Nothing is truncated here, so each text must fit its field. The zero
// fill matters because SameBytes also compares the bytes behind the texts.
CamL_DEV_INFO Entry(const std::string& port, const std::string& man, const std::string& fam, const std::string& model,
                    const std::string& ver, const std::string& serial) {
  CamL_DEV_INFO e;
  std::memset(&e, 0, sizeof(e));
  std::memcpy(e.chPortName, port.data(), port.size());
  std::memcpy(e.chManufacturerName, man.data(), man.size());
  std::memcpy(e.chFamilyName, fam.data(), fam.size());
  std::memcpy(e.chModelName, model.data(), model.size());
  std::memcpy(e.chDeviceVersion, ver.data(), ver.size());
  std::memcpy(e.chSerialNumber, serial.data(), serial.size());
  return e;
}

bool SameBytes(const CamL_DEV_INFO& a, const CamL_DEV_INFO& b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

// The count is given apart from the names, so a test can announce fewer or more names than it
// fills in. A name as long as the slot is copied without a zero byte behind it, which is the
// unterminated case.
CamL_SERIAL_PORT_LIST Selection(const std::vector<std::string>& names, uint32_t count) {
  CamL_SERIAL_PORT_LIST sel;
  std::memset(&sel, 0, sizeof(sel));
  sel.nPortNum = count;
  for (size_t i = 0; i < names.size() && i < CAML_MAX_PORTS; ++i)
    std::memcpy(sel.chPortName[i], names[i].data(), std::min<size_t>(names[i].size(), CAML_PORT_NAME_SLOT));
  return sel;
}

// Each test starts with an empty script, one qualifying template, no selection and no connected
// device. The options for workers and rates are reset afterwards, because only some tests change
// them.
class Discovery : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard<std::mutex> lock(g_script.mutex);
      g_script.ports.clear();
      g_script.templates = {kTemplate};
      g_script.answers.clear();
      g_script.groups.clear();
      g_script.delayMs.clear();
      g_script.listFails = g_script.templatesFail = false;
      g_script.probes.clear();
      g_script.timeouts.clear();
      g_script.rates.clear();
      g_script.inFlight = g_script.maxInFlight = g_script.groupOverlaps = 0;
      g_script.groupInFlight.clear();
      g_script.gated = false;
    }
    brindle::devctl::SetDiscoveryCalls(&kScriptCalls);
    // An empty selection means every port. The selection is kept between calls, so without this
    // the choice of the previous test would limit the ports of the next.
    const CamL_SERIAL_PORT_LIST none = Selection({}, 0);
    ASSERT_EQ(CDeviceControl::SetEnumSerialPorts(&none), CAML_STATUS_OK);
    // With the flag set, EnumDevice would hand out the saved list and the script would not be
    // asked.
    g_bDevConnected.store(0);
  }
  void TearDown() override {
    brindle::devctl::SetDiscoveryCalls(nullptr);
    g_bDevConnected.store(0);
    EXPECT_EQ(brindle::devctl::SetDiscoveryWorkers(0), CAML_STATUS_OK);
    EXPECT_EQ(brindle::devctl::SetDiscoveryRates(0, 0), CAML_STATUS_OK);
  }
  // Gives the ports in the order in which their probes began. It takes no lock, so it may be
  // called only after the discovery has returned.
  std::vector<gcstring> ProbedPorts() {
    std::vector<gcstring> ports;
    for (auto& p : g_script.probes) ports.push_back(p.first);
    return ports;
  }
};

// ---- port list -----------------------------------------------------------------------------------

TEST_F(Discovery, PortListTakesTheFirst64NamesOfAtMost64Characters) {
  // Of the 70 names the third is too long. The list therefore holds COM1, COM2, the 64-character
  // name and then COM5 to COM65, which makes 64; the last five find no place.
  for (int i = 0; i < 70; ++i) g_script.ports.push_back("COM" + std::to_string(i + 1));
  g_script.ports[2] = std::string(65, 'L');  // left out; COM4 takes its slot
  g_script.ports[3] = std::string(64, 'F');  // exactly 64: listed
  CamL_SERIAL_PORT_LIST list;
  std::memset(&list, 0, sizeof(list));
  ASSERT_EQ(CDeviceControl::GetSerialPortList(&list), CAML_STATUS_OK);
  ASSERT_EQ(list.nPortNum, 64u);
  std::vector<std::string> expected;
  for (const gcstring& p : g_script.ports)
    if (p.size() <= 64 && expected.size() < 64) expected.push_back(p);
  for (uint32_t i = 0; i < 64; ++i) EXPECT_STREQ(list.chPortName[i], expected[i].c_str()) << i;
  EXPECT_EQ(std::string(list.chPortName[2], 64), std::string(64, 'F'));
  // These zeros come from the memset above. The listing writes the characters of a name and no
  // terminator, as the next test shows.
  for (int b = 64; b < CAML_PORT_NAME_SLOT; ++b) EXPECT_EQ(list.chPortName[2][b], 0);
}

TEST_F(Discovery, PortListWritesOnlyTheNamesAndTheCount) {
  g_script.ports = {"COM1", "COM22"};
  CamL_SERIAL_PORT_LIST list;
  // The pattern makes each untouched byte visible. The byte right behind "COM1" must still be
  // 0xAB, so a caller who wants terminated names has to zero the record beforehand.
  std::memset(&list, 0xAB, sizeof(list));
  ASSERT_EQ(CDeviceControl::GetSerialPortList(&list), CAML_STATUS_OK);
  EXPECT_EQ(list.nPortNum, 2u);
  EXPECT_EQ(std::memcmp(list.chPortName[0], "COM1", 4), 0);
  EXPECT_EQ(std::memcmp(list.chPortName[1], "COM22", 5), 0);
  EXPECT_EQ(static_cast<uint8_t>(list.chPortName[0][4]), 0xAB);
  EXPECT_EQ(static_cast<uint8_t>(list.chPortName[1][5]), 0xAB);
  for (int s = 2; s < CAML_MAX_PORTS; ++s)
    for (int b = 0; b < CAML_PORT_NAME_SLOT; ++b) ASSERT_EQ(static_cast<uint8_t>(list.chPortName[s][b]), 0xAB);
  for (uint8_t r : list.nReserved) EXPECT_EQ(r, 0xAB);
}

TEST_F(Discovery, PortListFailuresLeaveTheRecordAlone) {
  EXPECT_EQ(CDeviceControl::GetSerialPortList(nullptr), CAML_STATUS_BAD_PARAMETER);
  CamL_SERIAL_PORT_LIST list;
  std::memset(&list, 0x5A, sizeof(list));
  CamL_SERIAL_PORT_LIST before = list;
  g_script.listFails = true;
  EXPECT_EQ(CDeviceControl::GetSerialPortList(&list), CAML_STATUS_UNKNOWN_ERROR);
  EXPECT_EQ(std::memcmp(&list, &before, sizeof(list)), 0);
  g_script.listFails = false;
  // An empty port list is a success with count 0, and only a throwing module is an error.
  EXPECT_EQ(CDeviceControl::GetSerialPortList(&list), CAML_STATUS_OK);  // no ports
  EXPECT_EQ(list.nPortNum, 0u);
  EXPECT_EQ(CDeviceControl::SetEnumSerialPorts(nullptr), CAML_STATUS_BAD_PARAMETER);
}

// ---- selection -----------------------------------------------------------------------------------

// Probes of different ports run side by side, so only which ports were probed is compared here;
// the list's order is checked against the sequential discovery further down.
TEST_F(Discovery, SelectionLimitsWhichPortsAreProbed) {
  // The module's list decides what exists and the selection only filters it: names match by exact
  // case, a name given twice yields one probe, and absent names are skipped. With a count of 1000
  // the 64 slots are read, and the empty ones match nothing.
  g_script.ports = {"COM1", "COM2", "COM3"};
  CamL_DEV_INFO_LIST list;
  struct Case {
    const char* what;
    std::vector<std::string> names;
    uint32_t count;
    std::vector<gcstring> probed;
  } cases[] = {
      {"one present port", {"COM2"}, 1, {"COM2"}},
      {"differs in letter case", {"com2"}, 1, {}},
      {"selection order is not probe order", {"COM3", "COM1"}, 2, {"COM1", "COM3"}},
      {"listed twice, probed once", {"COM2", "COM2"}, 2, {"COM2"}},
      {"absent name ignored", {"COM9", "COM1"}, 2, {"COM1"}},
      {"count below the names", {"COM1", "COM2"}, 1, {"COM1"}},
      {"count above 64 reads 64 slots", {"COM3"}, 1000, {"COM3"}},
      {"no selection", {}, 0, {"COM1", "COM2", "COM3"}},
  };
  for (const Case& c : cases) {
    const CamL_SERIAL_PORT_LIST sel = Selection(c.names, c.count);
    ASSERT_EQ(CDeviceControl::SetEnumSerialPorts(&sel), CAML_STATUS_OK);
    // The script gathers probes over several discoveries, so each case has to start from an empty
    // record.
    g_script.probes.clear();
    ASSERT_EQ(CDeviceControl::GetDeviceInfoFromSerial(&list), CAML_STATUS_OK) << c.what;
    std::vector<gcstring> probed = ProbedPorts();
    std::sort(probed.begin(), probed.end());
    EXPECT_EQ(probed, c.probed) << c.what;
  }
}

TEST_F(Discovery, UnterminatedSelectionNameMatchesNothing) {
  const std::string longName(CAML_PORT_NAME_SLOT, 'P');
  // The second port is one character shorter. It would match if the unterminated name were cut to
  // make room for a zero byte, so both ways of reading the slot are ruled out.
  g_script.ports = {longName, std::string(CAML_PORT_NAME_SLOT - 1, 'P')};
  CamL_SERIAL_PORT_LIST sel = Selection({longName}, 1);  // fills the slot: no zero byte
  ASSERT_EQ(CDeviceControl::SetEnumSerialPorts(&sel), CAML_STATUS_OK);
  CamL_DEV_INFO_LIST list;
  ASSERT_EQ(CDeviceControl::GetDeviceInfoFromSerial(&list), CAML_STATUS_OK);
  EXPECT_TRUE(g_script.probes.empty());
}

// ---- discovery -----------------------------------------------------------------------------------

TEST_F(Discovery, CameraOnTheSecondOfThreePorts) {
  g_script.ports = {"COM1", "COM2", "COM3"};
  // The template that does not qualify comes first, so a discovery that simply took the first one
  // would fail here.
  g_script.templates = {kOtherTemplate, kTemplate};
  g_script.answers["COM2"] = DeviceID("Brindle", "Line", "X1", "1.0", "00A1");
  CamL_DEV_INFO_LIST list;
  // The pattern shows below which entries were written: the second entry must still hold 0xEE.
  std::memset(&list, 0xEE, sizeof(list));
  ASSERT_EQ(CDeviceControl::GetDeviceInfoFromSerial(&list), CAML_STATUS_OK);
  ASSERT_EQ(list.nDeviceNum, 1u);
  EXPECT_TRUE(SameBytes(list.stDevInfo[0], Entry("COM2", "Brindle", "Line", "X1", "1.0", "00A1")));
  // Entries behind the count are not written.
  EXPECT_EQ(static_cast<uint8_t>(list.stDevInfo[1].chPortName[0]), 0xEE);
  // Only the qualifying template was probed, on every port, with the time-out argument 100.
  ASSERT_EQ(g_script.probes.size(), 3u);
  for (auto& p : g_script.probes) EXPECT_EQ(p.second, kTemplate);
  for (uint32_t t : g_script.timeouts) EXPECT_EQ(t, 100u);
  // The saved list is the caller's record, all of it.
  EXPECT_EQ(std::memcmp(&g_stDevListCache, &list, sizeof(list)), 0);
}

TEST_F(Discovery, AnswersThatDoNotFitAndProbesThatThrow) {
  // COM1 and COM4 throw and leave no entry, while the other four answer and each take one. The
  // entries follow port order, so indexes 0 to 3 are COM2, COM3, COM5 and COM6.
  g_script.ports = {"COM1", "COM2", "COM3", "COM4", "COM5", "COM6"};
  g_script.answers["COM1"] = "!generic";
  g_script.answers["COM2"] = DeviceID("M", "F", "X", "1", std::string(65, 'S'));
  g_script.answers["COM3"] = DeviceID("M", "F", std::string(64, 'X'), "1", "S3");
  g_script.answers["COM4"] = "!other";
  g_script.answers["COM5"] = DeviceID("M", "F", "X", "1", "S5");
  g_script.answers["COM6"] = "not a device identifier";
  CamL_DEV_INFO_LIST list;
  ASSERT_EQ(CDeviceControl::GetDeviceInfoFromSerial(&list), CAML_STATUS_OK);
  EXPECT_EQ(g_script.probes.size(), 6u);
  ASSERT_EQ(list.nDeviceNum, 4u);
  CamL_DEV_INFO zero;
  std::memset(&zero, 0, sizeof(zero));
  // The one oversized serial empties the entire entry, even the port name, yet the entry still
  // counts.
  EXPECT_TRUE(SameBytes(list.stDevInfo[0], zero));  // 65-character serial: counted, no text
  EXPECT_TRUE(SameBytes(list.stDevInfo[1], Entry("COM3", "M", "F", std::string(64, 'X'), "1", "S3")));
  EXPECT_TRUE(SameBytes(list.stDevInfo[2], Entry("COM5", "M", "F", "X", "1", "S5")));
  // A text the module cannot parse still answered: its fields are what the parser left.
  EXPECT_EQ(std::string(list.stDevInfo[3].chPortName), "COM6");
}

TEST_F(Discovery, TwoQualifyingTemplatesListTheCameraTwice) {
  g_script.ports = {"COM1"};
  // The second template is the first with text added and qualifies as well. One port with two
  // templates gives two probes, and the equal answers are not merged.
  g_script.templates = {kTemplate, std::string(kTemplate) + "Runtime"};
  g_script.answers["COM1"] = DeviceID("M", "F", "X", "1", "S");
  CamL_DEV_INFO_LIST list;
  ASSERT_EQ(CDeviceControl::GetDeviceInfoFromSerial(&list), CAML_STATUS_OK);
  ASSERT_EQ(list.nDeviceNum, 2u);
  EXPECT_TRUE(SameBytes(list.stDevInfo[0], list.stDevInfo[1]));
  EXPECT_TRUE(SameBytes(list.stDevInfo[0], Entry("COM1", "M", "F", "X", "1", "S")));
}

TEST_F(Discovery, NeverMoreThan16EntriesOr32Probes) {
  // A camera answers on each of the 40 ports, so both limits take effect: 32 requests are probed
  // and 16 answers are kept.
  for (int i = 0; i < 40; ++i) {
    const std::string port = "COM" + std::to_string(i + 1);
    g_script.ports.push_back(port);
    g_script.answers[port] = DeviceID("M", "F", "X", "1", "S" + std::to_string(i));
  }
  CamL_DEV_INFO_LIST list;
  ASSERT_EQ(CDeviceControl::GetDeviceInfoFromSerial(&list), CAML_STATUS_OK);
  EXPECT_EQ(g_script.probes.size(), 32u);
  ASSERT_EQ(list.nDeviceNum, 16u);
  // The entries kept are the first 16 in request order, S0 to S15, and not the 16 that happened to
  // answer first.
  EXPECT_STREQ(list.stDevInfo[15].chSerialNumber, "S15");
}

TEST_F(Discovery, TextsThatDoNotFitARequestAreNotProbed) {
  g_script.ports = {std::string(127, 'a'), std::string(128, 'b')};
  // sizeof counts the terminator, so the template has sizeof - 1 characters. Adding 255 - sizeof +
  // 1 of them gives exactly 255, and the second template comes to 256.
  g_script.templates = {std::string(kTemplate) + std::string(255 - sizeof(kTemplate) + 1, 'x'),
                        std::string(kTemplate) + std::string(256 - sizeof(kTemplate) + 1, 'y')};
  ASSERT_EQ(g_script.templates[0].size(), 255u);
  CamL_DEV_INFO_LIST list;
  ASSERT_EQ(CDeviceControl::GetDeviceInfoFromSerial(&list), CAML_STATUS_OK);
  // Two ports and two templates make four pairs. Only the 127-character port with the
  // 255-character template fits, so 127 and 255 are the longest lengths accepted.
  ASSERT_EQ(g_script.probes.size(), 1u);
  EXPECT_EQ(g_script.probes[0].first, g_script.ports[0]);
  EXPECT_EQ(g_script.probes[0].second, g_script.templates[0]);
}

TEST_F(Discovery, ModuleFailureKeepsBothListsAndNoTemplateMeansNoProbe) {
  g_script.ports = {"COM1"};
  g_script.answers["COM1"] = DeviceID("M", "F", "X", "1", "S");
  CamL_DEV_INFO_LIST saved;
  ASSERT_EQ(CDeviceControl::GetDeviceInfoFromSerial(&saved), CAML_STATUS_OK);
  ASSERT_EQ(saved.nDeviceNum, 1u);

  // The first round fails on the port list, the second on the templates. In both, the caller's
  // record and the saved list must stay as they were.
  for (int which = 0; which < 2; ++which) {
    g_script.listFails = which == 0;
    g_script.templatesFail = which == 1;
    CamL_DEV_INFO_LIST list;
    std::memset(&list, 0x77, sizeof(list));
    EXPECT_EQ(CDeviceControl::GetDeviceInfoFromSerial(&list), CAML_STATUS_UNKNOWN_ERROR);
    // Four untouched bytes of 0x77 read as this count.
    EXPECT_EQ(list.nDeviceNum, 0x77777777u);
    EXPECT_EQ(std::memcmp(&g_stDevListCache, &saved, sizeof(saved)), 0);
  }
  g_script.listFails = g_script.templatesFail = false;
  // Having no qualifying template is not an error. The discovery succeeds with an empty list,
  // which also replaces the saved one, unlike the failures above.
  g_script.templates = {kOtherTemplate, "Runtime only"};
  g_script.probes.clear();
  CamL_DEV_INFO_LIST list;
  std::memset(&list, 0, sizeof(list));
  EXPECT_EQ(CDeviceControl::GetDeviceInfoFromSerial(&list), CAML_STATUS_OK);
  EXPECT_EQ(list.nDeviceNum, 0u);
  EXPECT_TRUE(g_script.probes.empty());
  EXPECT_EQ(g_stDevListCache.nDeviceNum, 0u);
  EXPECT_EQ(CDeviceControl::GetDeviceInfoFromSerial(nullptr), CAML_STATUS_BAD_PARAMETER);
}

TEST_F(Discovery, WhileConnectedEnumDeviceHandsOutTheSavedListWithoutProbing) {
  g_script.ports = {"COM1"};
  g_script.answers["COM1"] = DeviceID("M", "F", "X", "1", "S");
  CamL_DEV_INFO_LIST saved;
  ASSERT_EQ(CDeviceControl::EnumDevice(&saved), CAML_STATUS_OK);
  g_script.answers.clear();  // camera unplugged
  g_script.probes.clear();
  // From here on EnumDevice must not touch the ports. The camera's answer is already gone, so a
  // fresh discovery would give 0 entries and the expected 1 can come only from the saved list.
  g_bDevConnected.store(1);
  CamL_DEV_INFO_LIST list;
  std::memset(&list, 0x11, sizeof(list));
  EXPECT_EQ(CDeviceControl::EnumDevice(&list), CAML_STATUS_OK);
  // The whole record is compared, including the entries behind the count.
  EXPECT_EQ(std::memcmp(&list, &g_stDevListCache, sizeof(list)), 0);
  EXPECT_EQ(list.nDeviceNum, 1u);
  EXPECT_TRUE(g_script.probes.empty());
  EXPECT_EQ(CDeviceControl::EnumDevice(nullptr), CAML_STATUS_BAD_PARAMETER);
  // Once the flag is cleared the same call probes again and notices that the camera is gone.
  g_bDevConnected.store(0);
  EXPECT_EQ(CDeviceControl::EnumDevice(&list), CAML_STATUS_OK);
  EXPECT_EQ(list.nDeviceNum, 0u);
}

TEST_F(Discovery, ConcurrentDiscoveriesAndSelectionChangesStayConsistent) {
  for (int i = 0; i < 6; ++i) {
    const std::string port = "COM" + std::to_string(i + 1);
    g_script.ports.push_back(port);
    g_script.answers[port] = DeviceID("M", "F", "X", "1", "S" + std::to_string(i));
  }
  // Each thread appends to its own vector, so no lock is needed, and the vectors are read only
  // after the join. A failed round adds nothing and shows up as a size below 30.
  auto discover = [](int rounds, std::vector<uint32_t>* counts) {
    for (int r = 0; r < rounds; ++r) {
      CamL_DEV_INFO_LIST list;
      if (CDeviceControl::GetDeviceInfoFromSerial(&list) == CAML_STATUS_OK) counts->push_back(list.nDeviceNum);
    }
  };
  std::vector<uint32_t> a, b;
  std::thread ta(discover, 30, &a);
  std::thread tb(discover, 30, &b);
  std::thread tc([] {
    for (int r = 0; r < 60; ++r) {
      // Odd rounds select two ports and even rounds clear the selection. A discovery that saw a
      // half-changed selection could give some count other than 2 or 6.
      const CamL_SERIAL_PORT_LIST sel = r % 2 ? Selection({"COM1", "COM2"}, 2) : Selection({}, 0);
      CDeviceControl::SetEnumSerialPorts(&sel);
    }
  });
  ta.join();
  tb.join();
  tc.join();
  ASSERT_EQ(a.size(), 30u);
  ASSERT_EQ(b.size(), 30u);
  // Each discovery saw one whole selection: all six cameras or exactly the two selected.
  for (uint32_t n : a) EXPECT_TRUE(n == 6 || n == 2) << n;
  for (uint32_t n : b) EXPECT_TRUE(n == 6 || n == 2) << n;
  EXPECT_TRUE(g_stDevListCache.nDeviceNum == 6 || g_stDevListCache.nDeviceNum == 2);
}

TEST_F(Discovery, RecordsOfTheListingTheDiscoveryAndItsProbes) {
  // The capture covers every call below, so the total at the end also catches records that no row
  // expects.
  devctltest::LogCapture log;
  g_script.ports = {"COM1", "COM2", "COM3", "COM4"};
  g_script.templates = {kOtherTemplate, kTemplate};
  g_script.answers["COM1"] = "!generic";
  g_script.answers["COM2"] = "!other";
  g_script.answers["COM3"] = DeviceID("M", "F", "X", "1", std::string(65, 'S'));
  CamL_DEV_INFO_LIST list;
  ASSERT_EQ(CDeviceControl::GetDeviceInfoFromSerial(&list), CAML_STATUS_OK);
  CamL_SERIAL_PORT_LIST ports;
  ASSERT_EQ(CDeviceControl::GetSerialPortList(&ports), CAML_STATUS_OK);
  g_script.listFails = true;
  ASSERT_EQ(CDeviceControl::GetSerialPortList(&ports), CAML_STATUS_UNKNOWN_ERROR);
  // The same module failure gives a record from GetSerialPortList but none from the discovery,
  // which reports it through its status only.
  EXPECT_EQ(CDeviceControl::GetDeviceInfoFromSerial(&list), CAML_STATUS_UNKNOWN_ERROR);  // no record
  g_bDevConnected.store(1);
  EXPECT_EQ(CDeviceControl::EnumDevice(&list), CAML_STATUS_OK);  // no record either
  g_bDevConnected.store(0);

  // The four ports stand for the four results of a probe: a GenICam error, an unknown error, a
  // text that is too long, and no answer. The last is a Debug record, since an empty port is
  // normal.
  struct Expected {
    const char* level;
    std::string function, message;
    int count;
  } expected[] = {
      {"Info", "GetDeviceInfoFromSerial", "Get Port ID success, g_strPortIDs.size=4", 1},
      {"Info", "GetDeviceInfoFromSerial", "Get Device ID Templates success, DeviceIDTemps.size=2", 1},
      {"Info", "GetDeviceInfoFromSerial", std::string("DeviceIDTemps=") + kOtherTemplate, 1},
      {"Info", "GetDeviceInfoFromSerial", std::string("DeviceIDTemps=") + kTemplate, 1},
      {"Debug", "GetDeviceInfoFromSerial",
       std::string("start port enum thread, DeviceIDTemplates[") + kTemplate + "], PortName=[COM4]", 1},
      {"Error", "PortEnumThread",
       "CCLPort::ProbeDevice failed : Port COM1: clSerialInit failed (-10005), PortName=[COM1]", 1},
      {"Error", "PortEnumThread", "CCLPort::ProbeDevice failed unknown, PortName=[COM2]", 1},
      {"Error", "PortEnumThread", "[PortEnumThread]Device info exceeds the length of CamL_DEV_INFO. PortName=[COM3]", 1},
      {"Debug", "PortEnumThread", "No camera on port COM4: nothing answered", 1},
      {"Info", "GetSerialPortList", "Get Port ID success, g_strPortIDs.size=4", 1},
      {"Error", "GetSerialPortList", "GetPortIDs Failed!", 1},
  };
  for (const Expected& e : expected) {
    int n = 0;
    for (const devctltest::LogRecord& r : log.Records())
      if (r.level == e.level && r.function == e.function && r.message == e.message) {
        ++n;
        EXPECT_EQ(r.devId, "");
      }
    EXPECT_EQ(n, e.count) << e.message << "\n" << log.Dump();
  }
  // Four probes, one Debug record each, and one for the port where nothing answered; nothing else
  // of Info or Debug level.
  EXPECT_EQ(log.CountPrefix("Debug", "start port enum thread"), 4);
  // The table accounts for 11 records, including the start record of COM4. The start records of
  // the other three ports make 14.
  EXPECT_EQ(log.Records().size(), 14u) << log.Dump();
}

// ---- rates, busy ports, probes side by side ------------------------------------------------------

TEST_F(Discovery, ProbeRatesFollowTheSelectionAndTheOptions) {
  g_script.ports = {"COM1", "COM2"};
  // The want columns are what each probe must receive. A mask of 0 is passed on as 0 for several
  // ports but becomes 0xFF when one port is named, and a mask that is set replaces both. The start
  // rate is passed on unchanged.
  struct Case {
    const char* what;
    std::vector<std::string> selected;
    uint32_t mask, first;
    uint32_t wantMask, wantFirst;
  } cases[] = {
      {"several ports: 9600 and the last set rate", {}, 0, 0, 0, 0},
      {"a named port: every rate", {"COM2"}, 0, 0, 0xFF, 0},
      {"a scan: every rate on every port", {}, 0xFF, 0, 0xFF, 0},
      {"a start rate", {}, 0, CAML_BAUDRATE_115200, 0, CAML_BAUDRATE_115200},
      {"a named port with a start rate", {"COM1"}, 0, CAML_BAUDRATE_57600, 0xFF, CAML_BAUDRATE_57600},
      {"the mask wins over the named port", {"COM1"}, CAML_BAUDRATE_9600, 0, CAML_BAUDRATE_9600, 0},
  };
  for (const Case& c : cases) {
    const CamL_SERIAL_PORT_LIST sel = Selection(c.selected, static_cast<uint32_t>(c.selected.size()));
    ASSERT_EQ(CDeviceControl::SetEnumSerialPorts(&sel), CAML_STATUS_OK);
    ASSERT_EQ(brindle::devctl::SetDiscoveryRates(c.mask, c.first), CAML_STATUS_OK) << c.what;
    g_script.rates.clear();
    CamL_DEV_INFO_LIST list;
    ASSERT_EQ(CDeviceControl::GetDeviceInfoFromSerial(&list), CAML_STATUS_OK) << c.what;
    // With one template there is one probe per port: two without a selection, one with a named
    // port.
    ASSERT_EQ(g_script.rates.size(), c.selected.empty() ? 2u : 1u) << c.what;
    for (const auto& r : g_script.rates) {
      EXPECT_EQ(r.mask, c.wantMask) << c.what;
      EXPECT_EQ(r.first, c.wantFirst) << c.what;
    }
  }
  // Bits that are no rate leave the options as they were.
  ASSERT_EQ(brindle::devctl::SetDiscoveryRates(0x10, 0x01), CAML_STATUS_OK);
  // A mask may hold only the low eight bits. A start rate must be a single rate, so 0x03 with its
  // two bits is refused.
  for (auto bad : {std::pair<uint32_t, uint32_t>{0x100, 0}, {0, 0x03}, {0, 0x100}, {0x40000000, 0}}) {
    EXPECT_EQ(brindle::devctl::SetDiscoveryRates(bad.first, bad.second), CAML_STATUS_BAD_PARAMETER)
        << bad.first << " " << bad.second;
    EXPECT_EQ(brindle::devctl::CurrentDiscoveryOptions().rateMask, 0x10u);
    EXPECT_EQ(brindle::devctl::CurrentDiscoveryOptions().firstRate, 0x01u);
  }
  EXPECT_EQ(brindle::devctl::SetDiscoveryWorkers(17), CAML_STATUS_BAD_PARAMETER);
  // The refused 17 leaves the worker count at 16, which is what the value 0 set in TearDown stands
  // for.
  EXPECT_EQ(brindle::devctl::CurrentDiscoveryOptions().workers, 16u);
  EXPECT_EQ(brindle::devctl::SetDiscoveryWorkers(1), CAML_STATUS_OK);
  EXPECT_EQ(brindle::devctl::CurrentDiscoveryOptions().workers, 1u);
}

TEST_F(Discovery, PortsInUseGiveAWarningAndAreListedUntilTheNextDiscovery) {
  devctltest::LogCapture log;
  g_script.ports = {"COM1", "COM2", "COM3", "COM4"};
  g_script.templates = {kTemplate, std::string(kTemplate) + "Runtime"};  // every port twice
  g_script.answers["COM2"] = "!busy";
  g_script.answers["COM3"] = DeviceID("M", "F", "X", "1", "S3");
  g_script.answers["COM4"] = "!busy";
  CamL_DEV_INFO_LIST list;
  ASSERT_EQ(CDeviceControl::GetDeviceInfoFromSerial(&list), CAML_STATUS_OK);
  // The camera on COM3 is listed once for each of the two templates.
  EXPECT_EQ(list.nDeviceNum, 2u);
  CamL_SERIAL_PORT_LIST busy;
  // Unlike the port list, this call fills the entire record, so the pattern must be gone behind
  // the names too.
  std::memset(&busy, 0xCC, sizeof(busy));
  ASSERT_EQ(brindle::devctl::GetBusyPorts(&busy), CAML_STATUS_OK);
  ASSERT_EQ(busy.nPortNum, 2u);  // each port once, in probe order
  EXPECT_STREQ(busy.chPortName[0], "COM2");
  EXPECT_STREQ(busy.chPortName[1], "COM4");
  EXPECT_EQ(busy.chPortName[2][0], 0) << "the record is zero-filled";
  EXPECT_EQ(busy.nReserved[0], 0);
  EXPECT_EQ(brindle::devctl::GetBusyPorts(nullptr), CAML_STATUS_BAD_PARAMETER);

  // A discovery that fails before probing keeps the answer; the next one that probes replaces it.
  g_script.listFails = true;
  // The failure happens before any probe starts, so the ports found busy earlier are still the
  // latest knowledge.
  EXPECT_EQ(CDeviceControl::GetDeviceInfoFromSerial(&list), CAML_STATUS_UNKNOWN_ERROR);
  ASSERT_EQ(brindle::devctl::GetBusyPorts(&busy), CAML_STATUS_OK);
  EXPECT_EQ(busy.nPortNum, 2u);
  g_script.listFails = false;
  // COM2 now gives no answer, as a free port without a camera would, and so drops out of the busy
  // list while COM4 stays.
  g_script.answers.erase("COM2");
  ASSERT_EQ(CDeviceControl::GetDeviceInfoFromSerial(&list), CAML_STATUS_OK);
  ASSERT_EQ(brindle::devctl::GetBusyPorts(&busy), CAML_STATUS_OK);
  ASSERT_EQ(busy.nPortNum, 1u);
  EXPECT_STREQ(busy.chPortName[0], "COM4");

  // A Warning that names the port, for each probe of a port in use; no Error record.
  EXPECT_EQ(log.Count("Warning",
                      "Port COM2 is in use by another program or handle: Port COM2: cannot open it: flock (-10003 port "
                      "in use)"),
            2)
      << log.Dump();
  // COM4 was busy in two discoveries with two templates each, which makes 4 warnings. COM2 was
  // busy in the first only and has 2.
  EXPECT_EQ(log.CountPrefix("Warning", "Port COM4 is in use by another program or handle: "), 4) << log.Dump();
  EXPECT_EQ(log.CountPrefix("Error", "CCLPort::ProbeDevice failed"), 0) << log.Dump();
}

// Waits, at most 10 s, until n probes are in flight at once, then lets every probe go on.
bool OpenGateAt(int n) {
  std::unique_lock<std::mutex> lock(g_script.mutex);
  // The count is read under the mutex, and waiting releases it so that more probes can enter. The
  // gate must be closed before the discovery starts, or probes could finish before n of them are
  // in.
  const bool reached =
      g_script.changed.wait_for(lock, std::chrono::seconds(10), [n] { return g_script.inFlight >= n; });
  // Opened even when n was not reached, so the discovery can end and the test fails by its result,
  // without each probe first waiting out its own 10 s.
  g_script.gated = false;
  g_script.changed.notify_all();
  return reached;
}

TEST_F(Discovery, ChainsOfOneGroupRunInOrderAndAtMost16ProbesAtOnce) {
  // Ports of one group form a chain that is probed one after the other, and a port without a group
  // is a chain of its own. In the second case libA, libB and three native ports make 5 chains,
  // hence 5 probes at once; in the first, 20 chains meet the limit of 16.
  struct Case {
    const char* what;
    int ports;
    std::vector<std::pair<const char*, int>> groups;  // a group and how many of the first ports it takes
    int atOnce;
  } cases[] = {
      {"20 independent ports", 20, {}, 16},
      {"two libraries of 4 and 3 ports, 3 native ports", 10, {{"libA", 4}, {"libB", 3}}, 5},
  };
  for (const Case& c : cases) {
    // Both cases run in one test, so the script is emptied by hand between them.
    SetUp();
    // Runs on across the groups: libA takes P0 to P3, libB P4 to P6, and P7 to P9 remain on their
    // own.
    int next = 0;
    for (int i = 0; i < c.ports; ++i) g_script.ports.push_back("P" + std::to_string(i));
    for (const auto& [group, count] : c.groups)
      for (int k = 0; k < count; ++k) g_script.groups[g_script.ports[next++]] = group;
    g_script.gated = true;
    CamL_DEV_INFO_LIST list;
    CAML_STATUS status = CAML_STATUS_UNKNOWN_ERROR;
    // The discovery blocks at the gate, so it needs its own thread while this one waits for the
    // probes to gather and then opens it.
    std::thread discovery([&] { status = CDeviceControl::GetDeviceInfoFromSerial(&list); });
    EXPECT_TRUE(OpenGateAt(c.atOnce)) << c.what;
    // Status, list and script are read below without a lock, which is allowed only after the join.
    discovery.join();
    EXPECT_EQ(status, CAML_STATUS_OK) << c.what;
    // The gate shows that this many probes do run at once, and the maximum shows that no further
    // one joined them at any time.
    EXPECT_EQ(g_script.maxInFlight, c.atOnce) << c.what;
    EXPECT_EQ(g_script.groupOverlaps, 0) << c.what;
    EXPECT_EQ(g_script.probes.size(), static_cast<size_t>(c.ports)) << c.what;
    // Within a group, the module's order.
    std::map<gcstring, std::vector<gcstring>> byGroup;
    for (const gcstring& port : ProbedPorts()) byGroup[GroupOf(port)].push_back(port);
    for (auto& [group, ports] : byGroup)
      EXPECT_TRUE(std::is_sorted(ports.begin(), ports.end(), [](const gcstring& a, const gcstring& b) {
        // Compares the numbers behind the "P": as text, P10 would sort before P9.
        return std::stoi(a.substr(1)) < std::stoi(b.substr(1));
      })) << c.what << " " << group;
  }
}

TEST_F(Discovery, ParallelDiscoveryGivesTheSequentialListRecordsAndBusyPorts) {
  // Two qualifying templates over 20 ports: 40 requests for 32 places; more than 16 cameras; every
  // kind of answer; two libraries' groups; probe times that make later probes finish first.
  g_script.templates = {kTemplate, kOtherTemplate, std::string(kTemplate) + "Runtime"};
  // By index, 1, 7, 13 and 19 get the special answers in turn, so COM2 and COM20 throw a GenICam
  // error, COM8 is busy and COM14 throws an int. COM10 has the serial that is too long, COM5,
  // COM11 and COM17 stay silent, and the others are cameras.
  for (int i = 0; i < 20; ++i) {
    const std::string port = "COM" + std::to_string(i + 1);
    g_script.ports.push_back(port);
    // Gives 0 to 6 ms. COM1 takes 6 ms and COM7 none, so a later port can finish well before an
    // earlier one.
    g_script.delayMs[port] = (20 - i) % 7;
    if (i < 5) g_script.groups[port] = "libA";
    if (i >= 12 && i < 15) g_script.groups[port] = "libB";
    const char* special[] = {"!generic", "!busy", "!other"};
    if (i % 6 == 1) g_script.answers[port] = special[(i / 6) % 3];
    else if (i == 9) g_script.answers[port] = DeviceID("M", "F", "X", "1", std::string(65, 'S'));
    else if (i % 6 != 4) g_script.answers[port] = DeviceID("M", "F", "X", "1", "S" + std::to_string(i));
  }
  struct Outcome {
    CamL_DEV_INFO_LIST list;
    CamL_DEV_INFO_LIST saved;
    CamL_SERIAL_PORT_LIST busy;
    std::vector<std::string> records;
    int maxInFlight;
  };
  // Runs one discovery and keeps all it leaves behind. The saved list and the busy ports are
  // copied at once because the next run overwrites them.
  auto discover = [&](uint32_t workers) {
    Outcome o;
    {
      devctltest::LogCapture log;
      EXPECT_EQ(brindle::devctl::SetDiscoveryWorkers(workers), CAML_STATUS_OK);
      g_script.maxInFlight = 0;
      g_script.probes.clear();
      // Both runs start from the same pattern, so bytes that discovery leaves alone are equal in
      // the whole-record comparison.
      std::memset(&o.list, 0x5A, sizeof(o.list));
      EXPECT_EQ(CDeviceControl::GetDeviceInfoFromSerial(&o.list), CAML_STATUS_OK);
      o.saved = g_stDevListCache;
      EXPECT_EQ(brindle::devctl::GetBusyPorts(&o.busy), CAML_STATUS_OK);
      for (const devctltest::LogRecord& r : log.Records())
        o.records.push_back(r.level + " " + r.function + " [" + r.devId + "] " + r.message);
      o.maxInFlight = g_script.maxInFlight;
    }
    std::sort(o.records.begin(), o.records.end());
    return o;
  };
  const Outcome one = discover(1);
  const Outcome many = discover(16);
  EXPECT_EQ(one.maxInFlight, 1);
  // Without this the comparison could pass merely because the second run was sequential too.
  EXPECT_GT(many.maxInFlight, 1);
  EXPECT_EQ(g_script.groupOverlaps, 0);
  // The probes are cleared at the start of each run, so this counts the second run alone: 40
  // requests cut to 32.
  EXPECT_EQ(g_script.probes.size(), 32u);
  ASSERT_EQ(one.list.nDeviceNum, 16u);
  EXPECT_EQ(std::memcmp(&one.list, &many.list, sizeof(one.list)), 0);
  EXPECT_EQ(std::memcmp(&one.saved, &many.saved, sizeof(one.saved)), 0);
  EXPECT_EQ(std::memcmp(&many.saved, &many.list, sizeof(many.list)), 0);
  EXPECT_EQ(std::memcmp(&one.busy, &many.busy, sizeof(one.busy)), 0);
  // COM8 is the one busy port, listed once however many templates it was probed with.
  EXPECT_EQ(one.busy.nPortNum, 1u);
  EXPECT_EQ(one.records, many.records);
  // Keeps the comparison from passing on two empty logs. The 32 start records, the two counts and
  // the three template records already make 37, and failed or silent probes add the rest.
  EXPECT_GE(one.records.size(), 40u);
}

}  // namespace
