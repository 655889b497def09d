// Serial link settings: baud rate and serial time-out.
#include <memory>

#include "CommandTable.h"
#include "Output.h"
#include "Status.h"

namespace brindle::cli {

namespace {

// Shows or changes the camera's baud rate and sets the connection's serial time-out. The library
// names a rate by a bit, not by a number, so text from the command line is turned into a bit
// before a camera object is made, and bits read back are turned into rates for printing. Each
// command builds its own Camera, passes library statuses to Check and ends with either one JSON
// object or plain name and value lines. The options reach the commands through storage shared with
// their callbacks.
int RunBaudGet(const Options& options) {
  Camera camera(options);
  uint32_t rate = 0;
  uint32_t mask = 0;
  Check(OX_CamL_GetDeviceBaudrate(camera.Handle(), &rate), "reading the baud rate");
  Check(OX_CamL_GetSupportDeviceBaudrate(camera.Handle(), &mask), "reading the supported baud rates");
  if (options.json) {
    Json json;
    json.BeginObject().Field("baudrate", BaudRateOfBit(rate)).Field("baudrateValue", rate);
    json.Key("supportedBaudrates").BeginArray();
    for (const uint32_t r : BaudRatesOfMask(mask)) json.Number(r);
    json.EndArray().Field("supportedMask", mask).EndObject().Print();
    return kExitOk;
  }
  PrintValue("Baudrate", BaudRateText(rate));
  PrintValue("SupportedBaudrates", BaudRatesText(mask));
  return kExitOk;
}

int RunBaudSet(const Options& options, const std::string& rateText) {
  uint32_t bit = 0;
  // Kept at 64 bits until ParseNumber has applied its limit: 4294976896 cut to 32 bits would
  // become 9600 and pass as a valid rate.
  uint64_t rate = 0;
  if (rateText == "highest") {
    bit = CAML_BAUDRATE_HIGHEST;
  } else if (ParseNumber(rateText, 0xFFFFFFFFu, &rate) && BaudBitOfRate(static_cast<uint32_t>(rate)) != 0) {
    bit = BaudBitOfRate(static_cast<uint32_t>(rate));
  } else {
    throw Failure(kExitUsage, "not a baud rate: " + rateText +
                                  " (one of 9600 19200 38400 57600 115200 230400 460800 921600, or highest)");
  }
  Camera camera(options);
  Check(OX_CamL_SetDeviceBaudrate(camera.Handle(), bit), "setting the baud rate to " + rateText);
  // With "highest" the requested bit names no particular rate, so the output and the note use what
  // the camera reports after the change.
  uint32_t now = 0;
  Check(OX_CamL_GetDeviceBaudrate(camera.Handle(), &now), "reading the baud rate back");
  // The rate outlives this run; a technician has to know the camera will not be back at 9600.
  const std::string note = "the camera keeps " + BaudRateText(now) + " baud until it is reset or set again";
  if (options.json) {
    Json json;
    json.BeginObject().Field("baudrate", BaudRateOfBit(now)).Field("baudrateValue", now).Field("note", note);
    json.EndObject().Print();
    return kExitOk;
  }
  PrintValue("Baudrate", BaudRateText(now));
  PrintValue("Note", note);
  return kExitOk;
}

int RunTimeout(const Options& options, int64_t value) {
  // The option's range check has to run first; without it a value of -1 would wrap to 4294967295
  // here.
  const uint32_t timeout = static_cast<uint32_t>(value);
  Camera camera(options);
  camera.Connect();
  Check(OX_CamL_SetSerialTimeOut(camera.Handle(), timeout), "setting the serial time-out");
  if (options.json) {
    Json json;
    json.BeginObject().Field("serialTimeOut", timeout).EndObject().Print();
    return kExitOk;
  }
  PrintValue("SerialTimeOut", std::to_string(timeout));
  return kExitOk;
}

const CommandFile kCommands(30, [](CommandTable& table) {
  const Options& options = table.Opts();
  CLI::App* baud = table.Add("baud", "Show the baud rate and the supported rates, or set one",
                             [&options] { return RunBaudGet(options); });
  baud->require_subcommand(0, 1);
  // The option writes into this string while parsing and the callback reads it later. The
  // callback's copy of the pointer keeps it alive once this lambda has returned.
  auto rate = std::make_shared<std::string>();
  CLI::App* set = table.Add(
      "set", "Set the baud rate; the camera keeps it until it is reset or set again",
      [&options, rate] { return RunBaudSet(options, *rate); }, baud);
  set->add_option("rate", *rate, "9600 .. 921600, or highest")->required();
  table.Add(
      "list", "Show the rate and the supported rates (the default)", [&options] { return RunBaudGet(options); },
      baud);

  auto timeout = std::make_shared<int64_t>(0);
  CLI::App* timeoutCommand = table.Add("timeout", "Set the serial time-out of the connection",
                                       [&options, timeout] { return RunTimeout(options, *timeout); });
  timeoutCommand
      ->add_option("ms", *timeout, "Time-out in ms")
      ->required()
      ->check(SerialTimeoutRange());
});

}  // namespace

}  // namespace brindle::cli
