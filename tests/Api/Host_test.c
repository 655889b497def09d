/* A plain C host: loads the library by name at run time, as camera tools do, and checks the calls
 * that need no camera. Exit code 0 = pass. */
#include <stdio.h>
#include <string.h>

#include "Brindle.h"

#include "../support/CHostLibrary.h"

/* Resolves the library's functions by name into typed pointers, then calls them with handles that
   were never created. Expect counts the mismatches and lets the run go on, while a library or
   function that cannot be loaded ends main at once. The count decides the exit code. */
typedef uint32_t(CAML_CALL* VersionFn)(void);
typedef CAML_STATUS(CAML_CALL* HandleFn)(CAML_HANDLE);
typedef CAML_STATUS(CAML_CALL* FrameFn)(CAML_HANDLE, void*, uint32_t, uint32_t*, uint32_t);
typedef uint8_t(CAML_CALL* ConnectedFn)(CAML_HANDLE);
typedef CAML_STATUS(CAML_CALL* ReadMemFn)(CAML_HANDLE, void*, uint64_t, uint32_t);

static int failures = 0;

/* The value is passed as unsigned long to match %lx, whatever type the checked call returned. */
static void Expect(int ok, const char* what, unsigned long got) {
  if (!ok) {
    fprintf(stderr, "FAIL: %s (got 0x%lx)\n", what, got);
    ++failures;
  }
}

/* Expands to a declaration and an if with a return, so it must stand directly in a function
   returning int that has lib in scope. It cannot be the body of an unbraced if. */
#define LOAD(type, var, name)                        \
  type var = (type)Symbol(lib, name);                \
  if (var == NULL) {                                 \
    fprintf(stderr, "FAIL: %s not exported\n", name); \
    return 1;                                        \
  }

int main(void) {
  Library lib = OpenLibrary();
  if (lib == NULL) {
    fprintf(stderr, "FAIL: library not loaded\n");
    return 1;
  }
  LOAD(VersionFn, getSdkVersion, "OX_CamL_GetSDKVersion");
  LOAD(VersionFn, getDriverVersion, "OX_CamL_GetDriverVersion");
  LOAD(HandleFn, startAcquisition, "OX_CamL_StartAcquisition");
  LOAD(HandleFn, stopAcquisition, "OX_CamL_StopAcquisition");
  LOAD(FrameFn, getOneFrame, "OX_CamL_GetOneFrameTimeout");
  LOAD(HandleFn, connect, "OX_CamL_ConnectDevice");
  LOAD(HandleFn, destroy, "OX_CamL_DestroyHandle");
  LOAD(ConnectedFn, isConnected, "OX_CamL_IsDeviceConnected");
  LOAD(ReadMemFn, readMem, "OX_CamL_ReadMem");

  Expect(getSdkVersion() == 0x04040102u, "SDK version", getSdkVersion());
  Expect(getDriverVersion() == 0u, "driver version", getDriverVersion());

  /* A handle the library never gave out. */
  int dummy = 0;
  /* A non-null address that is certainly no handle, so a refusal here is not merely a null check. */
  CAML_HANDLE madeUp = &dummy;
  char frame[16];
  uint32_t length = 0;
  /* The call is written twice, once to compare and once for the printed value, and both run even
     when the check passes. That suits only calls that can be repeated with the same answer, as
     these refusals can. */
  Expect(startAcquisition(madeUp) == CAML_STATUS_UNSUPPORTED, "StartAcquisition", startAcquisition(madeUp));
  Expect(stopAcquisition(NULL) == CAML_STATUS_UNSUPPORTED, "StopAcquisition", stopAcquisition(NULL));
  CAML_STATUS s = getOneFrame(madeUp, frame, sizeof frame, &length, 10);
  Expect(s == CAML_STATUS_UNSUPPORTED, "GetOneFrameTimeout", s);
  Expect(connect(madeUp) == CAML_STATUS_BAD_HANDLE, "ConnectDevice on a made-up handle", connect(madeUp));
  Expect(destroy(madeUp) == CAML_STATUS_BAD_HANDLE, "DestroyHandle on a made-up handle", destroy(madeUp));
  Expect(destroy(NULL) == CAML_STATUS_BAD_HANDLE, "DestroyHandle(NULL)", destroy(NULL));
  Expect(isConnected(madeUp) == 0, "IsDeviceConnected on a made-up handle", isConnected(madeUp));
  s = readMem(madeUp, frame, 0, 4);
  Expect(s == CAML_STATUS_BAD_HANDLE, "ReadMem on a made-up handle", s);

  /* Must come after the last call through the loaded pointers, which are invalid once the library
     is unloaded. */
  CloseLibrary(lib);
  if (failures == 0) printf("host: all checks passed\n");
  return failures == 0 ? 0 : 1;
}
