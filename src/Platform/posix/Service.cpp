// POSIX has no service control manager. Where the machine runs systemd, a service is a unit
// "<name>.service" and its state is the unit's ActiveState, asked over the system D-Bus through
// libsystemd (loaded at run time, so that the library needs it only where it exists). Anywhere else
// no service manager opens and every service counts as not running.
#include "Platform/Service.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace brindle::platform {

namespace {

// The few sd-bus entry points used, declared from libsystemd's documented C interface.
struct SdBus;
struct SdBusMessage;
struct SdBusError {
  const char* name;
  const char* message;
  int needFree;
};

struct SystemdManager {
  void* library = nullptr;
  SdBus* bus = nullptr;
  int (*openSystem)(SdBus**) = nullptr;
  SdBus* (*busUnref)(SdBus*) = nullptr;
  int (*callMethod)(SdBus*, const char*, const char*, const char*, const char*, SdBusError*, SdBusMessage**,
                    const char*, ...) = nullptr;
  int (*messageRead)(SdBusMessage*, const char*, ...) = nullptr;
  SdBusMessage* (*messageUnref)(SdBusMessage*) = nullptr;
  int (*getPropertyString)(SdBus*, const char*, const char*, const char*, const char*, SdBusError*,
                           char**) = nullptr;
  void (*errorFree)(SdBusError*) = nullptr;
};

struct SystemdService {
  SystemdManager* manager;
  std::string objectPath;
};

constexpr const char* kSystemd = "org.freedesktop.systemd1";

template <typename F>
bool Resolve(void* library, const char* name, F* fn) {
  *fn = reinterpret_cast<F>(dlsym(library, name));
  return *fn != nullptr;
}

void Release(SystemdManager* m) {
  if (m->bus != nullptr && m->busUnref != nullptr) m->busUnref(m->bus);
  if (m->library != nullptr) dlclose(m->library);
  delete m;
}

uint32_t StateFromActiveState(const char* state) {
  if (std::strcmp(state, "active") == 0 || std::strcmp(state, "reloading") == 0) return kServiceRunning;
  if (std::strcmp(state, "activating") == 0) return kServiceStartPending;
  if (std::strcmp(state, "deactivating") == 0) return kServiceStopPending;
  return kServiceStopped;  // "inactive", "failed"
}

}  // namespace

ServiceManagerHandle OpenServiceManager() {
  // Only a machine booted with systemd has a service manager to ask.
  if (access("/run/systemd/system", F_OK) != 0) return nullptr;
  auto* m = new (std::nothrow) SystemdManager{};
  if (m == nullptr) return nullptr;
  m->library = dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
  const bool resolved = m->library != nullptr && Resolve(m->library, "sd_bus_open_system", &m->openSystem) &&
                        Resolve(m->library, "sd_bus_unref", &m->busUnref) &&
                        Resolve(m->library, "sd_bus_call_method", &m->callMethod) &&
                        Resolve(m->library, "sd_bus_message_read", &m->messageRead) &&
                        Resolve(m->library, "sd_bus_message_unref", &m->messageUnref) &&
                        Resolve(m->library, "sd_bus_get_property_string", &m->getPropertyString) &&
                        Resolve(m->library, "sd_bus_error_free", &m->errorFree);
  if (!resolved || m->openSystem(&m->bus) < 0) {
    Release(m);
    return nullptr;
  }
  return m;
}

void CloseServiceManager(ServiceManagerHandle manager) {
  if (manager != nullptr) Release(static_cast<SystemdManager*>(manager));
}

ServiceHandle OpenServiceForQuery(ServiceManagerHandle manager, const char* name) {
  if (manager == nullptr || name == nullptr || *name == '\0') return nullptr;
  auto* m = static_cast<SystemdManager*>(manager);
  const std::string unit = std::string(name) + ".service";
  SdBusError error{nullptr, nullptr, 0};
  SdBusMessage* reply = nullptr;
  // GetUnit knows only loaded units; a unit that is not loaded is not running either.
  if (m->callMethod(m->bus, kSystemd, "/org/freedesktop/systemd1", "org.freedesktop.systemd1.Manager", "GetUnit",
                    &error, &reply, "s", unit.c_str()) < 0) {
    m->errorFree(&error);
    return nullptr;
  }
  const char* path = nullptr;
  SystemdService* service = nullptr;
  if (m->messageRead(reply, "o", &path) >= 0 && path != nullptr)
    service = new (std::nothrow) SystemdService{m, path};
  m->messageUnref(reply);
  m->errorFree(&error);
  return service;
}

bool QueryServiceState(ServiceHandle service, ServiceStatus* status) {
  if (service == nullptr || status == nullptr) return false;
  auto* s = static_cast<SystemdService*>(service);
  SdBusError error{nullptr, nullptr, 0};
  char* state = nullptr;
  const int r = s->manager->getPropertyString(s->manager->bus, kSystemd, s->objectPath.c_str(),
                                              "org.freedesktop.systemd1.Unit", "ActiveState", &error, &state);
  s->manager->errorFree(&error);
  if (r < 0 || state == nullptr) return false;
  *status = ServiceStatus{};
  status->serviceType = 0x10;  // a service with a process of its own
  status->currentState = StateFromActiveState(state);
  std::free(state);
  return true;
}

void CloseServiceForQuery(ServiceHandle service) { delete static_cast<SystemdService*>(service); }

}  // namespace brindle::platform
