// Raw serial access of a Camera Link port, in the shape of the Camera Link serial API. Results are
// Camera Link serial error codes (0 = success, CL_ERR_* below).
#pragma once

#include <cstdint>

namespace CLProtocol {

enum : int32_t {
  CL_ERR_NO_ERR = 0,
  CL_ERR_BUFFER_TOO_SMALL = -10001,
  CL_ERR_MANU_DOES_NOT_EXIST = -10002,
  CL_ERR_PORT_IN_USE = -10003,
  CL_ERR_TIMEOUT = -10004,
  CL_ERR_INVALID_INDEX = -10005,
  CL_ERR_INVALID_REFERENCE = -10006,
  CL_ERR_ERROR_NOT_FOUND = -10007,
  CL_ERR_BAUD_RATE_NOT_SUPPORTED = -10008,
  CL_ERR_OUT_OF_MEMORY = -10009,
  CL_ERR_UNABLE_TO_LOAD_DLL = -10098,
  CL_ERR_FUNCTION_NOT_FOUND = -10099,
};

class ISerial {
 public:
  virtual ~ISerial() = default;
  // size: in, bytes wanted/offered; out, bytes moved.
  virtual int32_t clSerialRead(char* buffer, uint32_t* size, uint32_t timeoutMs) = 0;
  virtual int32_t clSerialWrite(const char* buffer, uint32_t* size, uint32_t timeoutMs) = 0;
  // Baud-rate bits the host side of the port supports (1 = 9600 ... 0x80 = 921600).
  virtual int32_t clGetSupportedBaudRates(uint32_t* mask) = 0;
  virtual int32_t clSetBaudRate(uint32_t baudRate) = 0;
};

}  // namespace CLProtocol
