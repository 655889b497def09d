// The studio's routes: the page, its assets, and the JSON calls behind it.
#pragma once

#include <atomic>
#include <string>

#include "Gate.h"
#include "Http.h"
#include "Station.h"

namespace brindle::studio {

// Configuration files the page loads or compares.
constexpr uint64_t kConfigLimit = 1024 * 1024;
// Firmware: the most the library reads from an upgrade file.
constexpr uint64_t kFirmwareLimit = 0x7FFFFFFF;
// Every other request body (lists of feature names).
constexpr uint64_t kJsonLimit = 256 * 1024;

class Routes : public Handler {
 public:
  // uploads: a private folder of the server's for streamed uploads.
  Routes(const Gate& gate, Station& station, std::string uploads);

  uint64_t BodyLimit(const std::string& method, const std::string& path) const override;
  std::string UploadFile(const std::string& path) override;
  void Handle(Request request, Respond respond) override;

 private:
  void Page(Respond& respond) const;
  void CameraRoute(int id, const std::string& action, Request& request, Respond& respond);

  const Gate& m_gate;
  Station& m_station;
  const std::string m_uploads;
  std::atomic<unsigned> m_nextUpload{1};
};

}  // namespace brindle::studio
