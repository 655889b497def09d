// The probes of one discovery: a table of requests, run side by side where ports are independent,
// each answer kept in its request. Shared by the discovery of the 26 exports (the shared saved list)
// and the discovery with its own arguments; nothing here is process-wide.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Brindle.h"
#include "GenICam/CLProtocol/CCLPort.h"

namespace brindle::devctl {

// A discovery runs at most this many probes, and its list holds at most CAML_MAX_DEVICES cameras.
constexpr size_t kMaxProbes = 32;
// Records of a probe carry this function name.
constexpr const char* kProbeFunction = "PortEnumThread";

// What a probe found, kept until the answers are recorded in request order.
enum class Answer { kNone, kEntry, kEntryWithoutText };

// One probe request and, once run, its answer.
struct PortEnumParam {
  std::string portName;
  std::string deviceIDTemplate;
  CLProtocol::CCLPort::ProbeRates rates;
  Answer answer = Answer::kNone;
  bool busy = false;    // another user holds the port
  bool failed = false;  // the probe threw; failure says what (busy or not)
  std::string failure;
  CamL_DEV_INFO entry{};  // for Answer::kEntry
  CLProtocol::ProbeReport report;  // what the line showed
  // The camera's serial number as it gave it; portTooLong: every field but the port name fits, and
  // entry holds them (Answer::kEntryWithoutText all the same, as the 26 exports list it).
  std::string serialNumber;
  bool portTooLong = false;
};

// What the probe of request found, as a sentence without the port's name ("every answer was damaged
// (3 damaged packets at 9600 baud): check the cable and the baud rate").
std::string ProbeOutcomeText(const PortEnumParam& request);
// The rate bits as "9600, 115200 baud".
std::string RatesText(uint32_t rateBits);

// The template names the GenCP protocol module of a runtime.
bool Qualifies(const GenICam::gcstring& deviceIDTemplate);

// Runs one probe and keeps its answer in the request; never throws.
uint32_t ProbePort(void* pParam);

// Probes every request: chains of independent ports on up to `workers` threads, the calling
// thread being one of them. With one worker nothing is started.
void RunProbes(std::vector<PortEnumParam>& requests, uint32_t workers);

}  // namespace brindle::devctl
