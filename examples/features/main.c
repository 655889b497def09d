/* A camera operated by its features: connect to the first camera found, show its image format,
 * set the exposure (refused values say why), run a command, save the configuration to a file.
 *   brindle-features [PORT [CONFIG_FILE]]     (PORT: discover only there, e.g. COM3 or /dev/ttyS0)
 * Build: see CMakeLists.txt here, or cc main.c $(pkg-config --cflags --libs brindle).
 */
#include <BrindleExt.h>
#include <stdio.h>
#include <string.h>

static CAML_HANDLE g_camera;

/* Prints why the last call failed and returns 1. */
static int Fail(const char* what, CAML_STATUS status) {
  char reason[BRINDLE_LAST_ERROR_TEXT_SIZE];
  Brindle_GetLastErrorText(reason, sizeof reason);
  fprintf(stderr, "%s failed (0x%08X): %s\n", what, (unsigned)status, reason);
  return 1;
}

/* Any feature as text, into a buffer of the caller. */
static int Show(const char* name) {
  char value[256];
  uint32_t needed = 0;
  const CAML_STATUS status = Brindle_GetFeatureValue(g_camera, name, value, sizeof value, &needed);
  if (status == CAML_STATUS_BUFFER_TOO_SMALL) {
    printf("%s = (%u bytes, longer than the buffer)\n", name, (unsigned)needed);
    return 0;
  }
  if (status != CAML_STATUS_OK) return Fail(name, status);
  printf("%s = %s\n", name, value);
  return 0;
}

int main(int argc, char** argv) {
  static CamL_DEV_INFO_LIST list; /* 8580 bytes: keep it off the stack */
  CAML_STATUS status;
  if (argc > 1) {
    static CamL_SERIAL_PORT_LIST only;
    memset(&only, 0, sizeof only);
    only.nPortNum = 1;
    strncpy(only.chPortName[0], argv[1], CAML_PORT_NAME_SLOT - 1);
    status = OX_CamL_SetEnumSerialPorts(&only);
    if (status != CAML_STATUS_OK) return Fail("OX_CamL_SetEnumSerialPorts", status);
  }
  status = OX_CamL_EnumDevice(&list);
  if (status != CAML_STATUS_OK) return Fail("OX_CamL_EnumDevice", status);
  if (list.nDeviceNum == 0) {
    fprintf(stderr, "no camera found\n");
    return 1;
  }
  status = OX_CamL_CreateHandle(&g_camera, 0, &list.stDevInfo[0]);
  if (status != CAML_STATUS_OK) return Fail("OX_CamL_CreateHandle", status);
  status = OX_CamL_ConnectDevice(g_camera);
  if (status != CAML_STATUS_OK) return Fail("OX_CamL_ConnectDevice", status);

  int failures = Show("DeviceModelName") + Show("Width") + Show("Height") + Show("PixelFormat");

  /* The range as the camera gives it now, then a value inside it and one outside. */
  BRINDLE_FEATURE_INFO info;
  status = Brindle_DescribeFeature(g_camera, "ExposureTime", &info);
  if (status != CAML_STATUS_OK) return Fail("Brindle_DescribeFeature", status);
  printf("ExposureTime range = %g .. %g\n", info.dMin, info.dMax);
  status = Brindle_SetFloat(g_camera, "ExposureTime", 5000.0);
  if (status != CAML_STATUS_OK) failures += Fail("Brindle_SetFloat", status);
  double exposure = 0;
  status = Brindle_GetFloat(g_camera, "ExposureTime", &exposure);
  if (status != CAML_STATUS_OK) failures += Fail("Brindle_GetFloat", status);
  printf("ExposureTime = %g\n", exposure);
  status = Brindle_SetFloat(g_camera, "ExposureTime", info.dMax * 2);
  if (status == CAML_STATUS_BAD_PARAMETER) {
    char reason[BRINDLE_LAST_ERROR_TEXT_SIZE];
    Brindle_GetLastErrorText(reason, sizeof reason);
    printf("refused: %s\n", reason);
  }

  /* A command, and whether the camera has done it. */
  status = Brindle_ExecuteCommand(g_camera, "AcquisitionStart");
  if (status != CAML_STATUS_OK) return Fail("AcquisitionStart", status);
  uint8_t done = 0;
  Brindle_IsCommandDone(g_camera, "AcquisitionStart", &done);
  failures += Show("AcquisitionActive");
  Brindle_ExecuteCommand(g_camera, "AcquisitionStop");

  if (argc > 2) {
    status = Brindle_SaveFeatures(g_camera, argv[2]);
    if (status != CAML_STATUS_OK) return Fail("Brindle_SaveFeatures", status);
    printf("configuration saved to %s\n", argv[2]);
  }
  OX_CamL_DisConnectDevice(g_camera);
  OX_CamL_DestroyHandle(g_camera);
  return failures == 0 ? 0 : 1;
}
