// The Camera Link serial API of the virtual frame grabber. Built three times: the full library
// (clsercamsim), one that lacks clSerialRead (CLSERCAMSIM_LEAVE_OUT_READ: a library a host must
// pass over) and one with only the functions every library has (CLSERCAMSIM_REQUIRED_ONLY).
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Export.h"
#include "LibraryName.h"
#include "Platform/Environment.h"
#include "Platform/FileSystem.h"
#include "VirtualGrabber.h"

using namespace brindle::clsercamsim;

namespace {

// Copies text with its terminating zero; *size in: room, out: bytes needed.
template <class Size>
int CopyOut(const std::string& text, char* out, Size* size) {
  if (!size) return kInvalidReference;
  // The size needed is stored even when the copy fails, so a host can ask with a null buffer and
  // call again. "No error" has 8 characters and needs 9: with room for 8 the call returns
  // kBufferTooSmall and leaves 9 in *size.
  const Size needed = static_cast<Size>(text.size() + 1);
  const Size room = *size;
  *size = needed;
  if (!out || room < needed) return kBufferTooSmall;
  std::memcpy(out, text.c_str(), text.size() + 1);
  return kOk;
}

// Calls that overlap in time, from different threads, are reported: the Camera Link serial API does
// not promise that a library may be entered twice at once, so a host that wants to run on every
// frame grabber must not do it. BRINDLE_CLSERCAMSIM_OVERLAPS names a file that gets one line per
// overlap: "<library>: <call> (port <n>) while <call> (port <n>) runs".
class CallScope {
 public:
  // Compares this call with the calls now running in other threads, then joins the list under the
  // same lock, so of two overlapping calls the later one sees the earlier and the pair is reported
  // once. If A runs when B starts and both run when C starts, B adds one line and C two.
  CallScope(const char* call, long port) : m_call{call, port, std::this_thread::get_id()} {
    std::string report;
    {
      std::lock_guard<std::mutex> lock(Lock());
      for (const Call& other : Active())
        if (other.thread != m_call.thread)
          report += Stem() + ": " + Describe(m_call) + " while " + Describe(other) + " runs\n";
      Active().push_back(m_call);
    }
    // Written after the lock is released, so that file access does not hold up calls that start or
    // end in other threads.
    if (!report.empty()) Report(report);
  }
  ~CallScope() {
    std::lock_guard<std::mutex> lock(Lock());
    auto& active = Active();
    // Comparing the name pointers is enough, because the entry is a copy of m_call and holds the
    // same pointer. One entry is removed per scope.
    for (auto it = active.begin(); it != active.end(); ++it)
      if (it->thread == m_call.thread && it->name == m_call.name) {
        active.erase(it);
        break;
      }
  }
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

  // Runs before the scope is constructed, as its argument. A reference that is not one of the
  // current ports gives -1, and Describe then leaves the port out of the line.
  static long PortOf(void* reference) {
    VirtualPort* port = Grabber::Instance().FromReference(reference);
    return port ? static_cast<long>(port->Index()) : -1;
  }

 private:
  struct Call {
    const char* name;
    long port;
    std::thread::id thread;
  };
  // Created on first use, as are the list and the stem below, so they do not depend on the order
  // in which static objects are initialized.
  static std::mutex& Lock() {
    static std::mutex m;
    return m;
  }
  static std::vector<Call>& Active() {
    static std::vector<Call> calls;
    return calls;
  }
  static const std::string& Stem() {
    static const std::string stem = LibraryStem();
    return stem;
  }
  static std::string Describe(const Call& c) {
    return std::string(c.name) + (c.port >= 0 ? " (port " + std::to_string(c.port) + ")" : "");
  }
  static void Report(const std::string& lines) {
    char path[4096] = {};
    if (!brindle::platform::GetEnv("BRINDLE_CLSERCAMSIM_OVERLAPS", path, sizeof path) || !path[0]) return;
    // A lock of its own keeps reports from two threads from mixing in the file while calls can
    // still register under the other lock.
    static std::mutex fileLock;
    std::lock_guard<std::mutex> lock(fileLock);
    if (FILE* f = brindle::platform::OpenFile(path, "ab")) {
      std::fwrite(lines.data(), 1, lines.size(), f);
      std::fclose(f);
    }
  }
  Call m_call;
};

// Its one caller, clGetErrorText, is left out under CLSERCAMSIM_REQUIRED_ONLY, hence maybe_unused.
// Null means an unknown code and becomes kErrorNotFound there.
[[maybe_unused]] const char* ErrorText(int code) {
  switch (code) {
    case 0: return "No error";
    case -10001: return "Buffer too small";
    case -10002: return "Manufacturer does not exist";
    case -10003: return "Port in use";
    case -10004: return "Time-out";
    case -10005: return "Invalid index";
    case -10006: return "Invalid reference";
    case -10007: return "Error not found";
    case -10008: return "Baud rate not supported";
    case -10009: return "Out of memory";
    case -10098: return "Unable to load library";
    case -10099: return "Function not found";
    default: return nullptr;
  }
}

}  // namespace

CLSER_API int clGetNumSerialPorts(unsigned int* count) {
  CallScope scope("clGetNumSerialPorts", -1);
  if (!count) return kInvalidReference;
  *count = Grabber::Instance().PortCount();
  return kOk;
}

// The reference handed out is the address of the port object, which Grabber owns; the host must
// not free it. The null check comes before Open, so a call that fails on it does not leave the
// port open.
CLSER_API int clSerialInit(unsigned long index, void** reference) {
  CallScope scope("clSerialInit", static_cast<long>(index));
  if (!reference) return kInvalidReference;
  VirtualPort* port = Grabber::Instance().Port(index);
  if (!port) return kInvalidIndex;
  if (!port->Open()) return kPortInUse;
  *reference = port;
  return kOk;
}

#ifndef CLSERCAMSIM_LEAVE_OUT_READ
CLSER_API int clSerialRead(void* reference, char* buffer, unsigned long* size, unsigned long timeoutMs) {
  CallScope scope("clSerialRead", CallScope::PortOf(reference));
  VirtualPort* port = Grabber::Instance().FromReference(reference);
  // A null buffer is accepted with a size of 0; Read then has nothing to wait for and returns kOk
  // at once.
  if (!port || !size || (!buffer && *size)) return kInvalidReference;
  return port->Read(reinterpret_cast<uint8_t*>(buffer), size, timeoutMs);
}
#endif

// The timeout has no use here, because Write queues the answers and returns without waiting for
// the line. *size stays as passed in, so the host sees all bytes as sent even when no camera hears
// them.
CLSER_API int clSerialWrite(void* reference, char* buffer, unsigned long* size, unsigned long /*timeoutMs*/) {
  CallScope scope("clSerialWrite", CallScope::PortOf(reference));
  VirtualPort* port = Grabber::Instance().FromReference(reference);
  if (!port || !size || (!buffer && *size)) return kInvalidReference;
  return port->Write(reinterpret_cast<const uint8_t*>(buffer), size);
}

CLSER_API int clSerialClose(void* reference) {
  CallScope scope("clSerialClose", CallScope::PortOf(reference));
  VirtualPort* port = Grabber::Instance().FromReference(reference);
  if (!port) return kInvalidReference;
  port->Close();
  return kOk;
}

#ifndef CLSERCAMSIM_REQUIRED_ONLY
// Takes an index instead of a reference, so a host can list the ports without opening them.
CLSER_API int clGetSerialPortIdentifier(unsigned long index, char* id, unsigned long* size) {
  CallScope scope("clGetSerialPortIdentifier", static_cast<long>(index));
  VirtualPort* port = Grabber::Instance().Port(index);
  if (!port) return kInvalidIndex;
  return CopyOut(port->Label(), id, size);
}

CLSER_API int clGetManufacturerInfo(char* name, unsigned int* size, unsigned int* version) {
  CallScope scope("clGetManufacturerInfo", -1);
  // Set before the name is copied, so the host gets it even when the result is kBufferTooSmall.
  if (version) *version = 1;  // this library's own revision
  return CopyOut(std::string("Brindle virtual frame grabber"), name, size);
}

CLSER_API int clGetNumBytesAvail(void* reference, unsigned int* count) {
  CallScope scope("clGetNumBytesAvail", CallScope::PortOf(reference));
  VirtualPort* port = Grabber::Instance().FromReference(reference);
  if (!port || !count) return kInvalidReference;
  *count = port->Available();
  return kOk;
}

CLSER_API int clFlushPort(void* reference) {
  CallScope scope("clFlushPort", CallScope::PortOf(reference));
  VirtualPort* port = Grabber::Instance().FromReference(reference);
  if (!port) return kInvalidReference;
  port->Flush();
  return kOk;
}

// The mask is the same for any valid reference and does not depend on the camera behind the port.
CLSER_API int clGetSupportedBaudRates(void* reference, unsigned int* mask) {
  CallScope scope("clGetSupportedBaudRates", CallScope::PortOf(reference));
  if (!Grabber::Instance().FromReference(reference) || !mask) return kInvalidReference;
  *mask = 0xFF;  // 9600 to 921600
  return kOk;
}

// The rate is one bit of the mask from clGetSupportedBaudRates, not a number of bits per second:
// passing 9600 itself is refused, as that number has several bits set.
CLSER_API int clSetBaudRate(void* reference, unsigned int rate) {
  CallScope scope("clSetBaudRate", CallScope::PortOf(reference));
  VirtualPort* port = Grabber::Instance().FromReference(reference);
  if (!port) return kInvalidReference;
  return port->SetBaudRate(rate);
}

CLSER_API int clGetErrorText(int code, char* text, unsigned int* size) {
  CallScope scope("clGetErrorText", -1);
  const char* t = ErrorText(code);
  if (!t) return kErrorNotFound;
  return CopyOut(std::string(t), text, size);
}
#endif
