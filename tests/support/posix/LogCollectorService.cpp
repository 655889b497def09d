/*
 * Reports the collector service as unavailable: Start and Stop fail, Start says why if given a
 * string, and Remove does nothing.
 */
#include "support/LogCollectorService.h"

namespace testsupport {

bool LogCollectorService::Available() { return false; }
LogCollectorService::~LogCollectorService() = default;
bool LogCollectorService::Start(const std::string&, std::string* error) {
  if (error != nullptr) *error = "no service manager on this machine";
  return false;
}
bool LogCollectorService::Stop() { return false; }
void LogCollectorService::Remove() {}

}  // namespace testsupport
