// Serial link settings: baud rate and serial time-out.
#include "Commands.h"
#include "Output.h"
#include "Status.h"

namespace brindle::cli {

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
  uint32_t now = 0;
  Check(OX_CamL_GetDeviceBaudrate(camera.Handle(), &now), "reading the baud rate back");
  if (options.json) {
    Json json;
    json.BeginObject().Field("baudrate", BaudRateOfBit(now)).Field("baudrateValue", now).EndObject().Print();
    return kExitOk;
  }
  PrintValue("Baudrate", BaudRateText(now));
  return kExitOk;
}

int RunTimeout(const Options& options, uint32_t timeout) {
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

}  // namespace brindle::cli
