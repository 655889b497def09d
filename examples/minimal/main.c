/* The smallest Brindle host: prints the library version and the cameras it finds.
 * Build against an installed Brindle with CMake (see CMakeLists.txt here) or with pkg-config:
 *   cc main.c $(pkg-config --cflags --libs brindle) -o brindle-minimal
 */
#include <Brindle.h>
#include <stdio.h>
#include <string.h>

int main(void) {
  const uint32_t v = OX_CamL_GetSDKVersion();
  printf("Brindle %u.%u.%u.%u\n", (unsigned)(v >> 24), (unsigned)((v >> 16) & 0xFF), (unsigned)((v >> 8) & 0xFF),
         (unsigned)(v & 0xFF));

  static CamL_DEV_INFO_LIST list; /* 8580 bytes: keep it off the stack */
  memset(&list, 0, sizeof list);
  const CAML_STATUS status = OX_CamL_EnumDevice(&list);
  if (status != CAML_STATUS_OK) {
    fprintf(stderr, "OX_CamL_EnumDevice failed: 0x%08X\n", (unsigned)status);
    return 1;
  }
  printf("%u camera(s)\n", (unsigned)list.nDeviceNum);
  for (uint32_t i = 0; i < list.nDeviceNum && i < CAML_MAX_DEVICES; ++i) {
    const CamL_DEV_INFO* d = &list.stDevInfo[i];
    /* Texts that fill their 64-byte field have no terminating zero: print at most 64 characters. */
    printf("%.64s  %.64s  %.64s\n", d->chPortName, d->chModelName, d->chSerialNumber);
  }
  return 0;
}
