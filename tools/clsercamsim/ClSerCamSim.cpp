// The Camera Link serial API of the virtual frame grabber. Built three times: the full library
// (clsercamsim), one that lacks clSerialRead (CLSERCAMSIM_LEAVE_OUT_READ: a library a host must
// pass over) and one with only the functions every library has (CLSERCAMSIM_REQUIRED_ONLY).
#include <cstring>
#include <string>

#include "Export.h"
#include "VirtualGrabber.h"

using namespace brindle::clsercamsim;

namespace {

// Copies text with its terminating zero; *size in: room, out: bytes needed.
template <class Size>
int CopyOut(const std::string& text, char* out, Size* size) {
  if (!size) return kInvalidReference;
  const Size needed = static_cast<Size>(text.size() + 1);
  const Size room = *size;
  *size = needed;
  if (!out || room < needed) return kBufferTooSmall;
  std::memcpy(out, text.c_str(), text.size() + 1);
  return kOk;
}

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
  if (!count) return kInvalidReference;
  *count = Grabber::Instance().PortCount();
  return kOk;
}

CLSER_API int clSerialInit(unsigned long index, void** reference) {
  if (!reference) return kInvalidReference;
  VirtualPort* port = Grabber::Instance().Port(index);
  if (!port) return kInvalidIndex;
  if (!port->Open()) return kPortInUse;
  *reference = port;
  return kOk;
}

#ifndef CLSERCAMSIM_LEAVE_OUT_READ
CLSER_API int clSerialRead(void* reference, char* buffer, unsigned long* size, unsigned long timeoutMs) {
  VirtualPort* port = Grabber::Instance().FromReference(reference);
  if (!port || !size || (!buffer && *size)) return kInvalidReference;
  return port->Read(reinterpret_cast<uint8_t*>(buffer), size, timeoutMs);
}
#endif

CLSER_API int clSerialWrite(void* reference, char* buffer, unsigned long* size, unsigned long /*timeoutMs*/) {
  VirtualPort* port = Grabber::Instance().FromReference(reference);
  if (!port || !size || (!buffer && *size)) return kInvalidReference;
  return port->Write(reinterpret_cast<const uint8_t*>(buffer), size);
}

CLSER_API int clSerialClose(void* reference) {
  VirtualPort* port = Grabber::Instance().FromReference(reference);
  if (!port) return kInvalidReference;
  port->Close();
  return kOk;
}

#ifndef CLSERCAMSIM_REQUIRED_ONLY
CLSER_API int clGetSerialPortIdentifier(unsigned long index, char* id, unsigned long* size) {
  VirtualPort* port = Grabber::Instance().Port(index);
  if (!port) return kInvalidIndex;
  return CopyOut(port->Label(), id, size);
}

CLSER_API int clGetManufacturerInfo(char* name, unsigned int* size, unsigned int* version) {
  if (version) *version = 1;  // this library's own revision
  return CopyOut(std::string("Brindle virtual frame grabber"), name, size);
}

CLSER_API int clGetNumBytesAvail(void* reference, unsigned int* count) {
  VirtualPort* port = Grabber::Instance().FromReference(reference);
  if (!port || !count) return kInvalidReference;
  *count = port->Available();
  return kOk;
}

CLSER_API int clFlushPort(void* reference) {
  VirtualPort* port = Grabber::Instance().FromReference(reference);
  if (!port) return kInvalidReference;
  port->Flush();
  return kOk;
}

CLSER_API int clGetSupportedBaudRates(void* reference, unsigned int* mask) {
  if (!Grabber::Instance().FromReference(reference) || !mask) return kInvalidReference;
  *mask = 0xFF;  // 9600 to 921600
  return kOk;
}

CLSER_API int clSetBaudRate(void* reference, unsigned int rate) {
  VirtualPort* port = Grabber::Instance().FromReference(reference);
  if (!port) return kInvalidReference;
  return port->SetBaudRate(rate);
}

CLSER_API int clGetErrorText(int code, char* text, unsigned int* size) {
  const char* t = ErrorText(code);
  if (!t) return kErrorNotFound;
  return CopyOut(std::string(t), text, size);
}
#endif
