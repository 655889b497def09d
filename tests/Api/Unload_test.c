/* Loading and unloading the library many times, each time with a handle created, used and
 * destroyed, leaves no memory behind: the heap in use after the last cycle is what it was after the
 * first few, but for the loader's own few bytes per load. In the sanitizer builds the runtime keeps
 * books of its own per load; there LeakSanitizer checks at exit that nothing of ours is lost.
 * Exit code 0 = pass. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "BrindleExt.h"

#include "../support/CHostLibrary.h"

#if defined(_WIN32)
#include <malloc.h>
/* Bytes in use on the C runtime's heap, the one the library allocates from. */
static long long HeapInUse(void) {
  _HEAPINFO info;
  long long used = 0;
  memset(&info, 0, sizeof info);
  while (_heapwalk(&info) == _HEAPOK) {
    if (info._useflag == _USEDENTRY) used += (long long)info._size;
  }
  return used;
}
#elif defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SANITIZER_BOOKS 1
size_t __sanitizer_get_current_allocated_bytes(void);
static long long HeapInUse(void) { return (long long)__sanitizer_get_current_allocated_bytes(); }
#else
#include <malloc.h>
static long long HeapInUse(void) { return (long long)mallinfo2().uordblks; }
#endif

typedef CAML_STATUS(CAML_CALL* CreateFn)(CAML_HANDLE*, uint32_t, const CamL_DEV_INFO*);
typedef CAML_STATUS(CAML_CALL* HandleFn)(CAML_HANDLE);
typedef CAML_STATUS(CAML_CALL* TextFn)(char*, uint32_t);

/* One cycle: load, create a handle for a port that does not exist, fail to connect, destroy, unload. */
static int Cycle(void) {
  Library lib = OpenLibrary();
  if (lib == NULL) {
    fprintf(stderr, "FAIL: library not loaded\n");
    return 0;
  }
  CreateFn create = (CreateFn)Symbol(lib, "OX_CamL_CreateHandle");
  HandleFn connect = (HandleFn)Symbol(lib, "OX_CamL_ConnectDevice");
  HandleFn destroy = (HandleFn)Symbol(lib, "OX_CamL_DestroyHandle");
  TextFn text = (TextFn)Symbol(lib, "Brindle_GetLastErrorText");
  int ok = create != NULL && connect != NULL && destroy != NULL && text != NULL;
  if (ok) {
    CamL_DEV_INFO info;
    CAML_HANDLE h = NULL;
    char reason[256];
    memset(&info, 0, sizeof info);
    strcpy(info.chPortName, "brindle-unload-test-no-such-port");
    strcpy(info.chSerialNumber, "U1");
    ok = create(&h, 0, &info) == CAML_STATUS_OK && connect(h) != CAML_STATUS_OK &&
         text(reason, sizeof reason) == CAML_STATUS_OK && strstr(reason, "OX_CamL_ConnectDevice") == reason &&
         destroy(h) == CAML_STATUS_OK;
    if (!ok) fprintf(stderr, "FAIL: a call in the cycle failed\n");
  }
  CloseLibrary(lib);
  return ok;
}

int main(void) {
  enum { kWarmUp = 5, kCycles = 100 };
  long long before = 0;
  for (int i = 0; i < kWarmUp + kCycles; ++i) {
    if (i == kWarmUp) before = HeapInUse();
    if (!Cycle()) return 1;
  }
  const long long grown = HeapInUse() - before;
  printf("heap in use grew by %lld bytes over %d load/unload cycles\n", grown, kCycles);
#if !defined(SANITIZER_BOOKS)
#if defined(_WIN32)
  /* Each load of the DLL still keeps about 1.4 KB of the statically linked runtimes' state (the
     C++ runtime's 70 KB exception pool and the library's per-thread blocks are freed). */
  const long long bound = 2048;
#else
  /* The loader keeps some 15 bytes per load; the smallest object of ours (a lock) is 80 with the
     heap's header. */
  const long long bound = 64;
#endif
  if (grown > bound * kCycles) {
    fprintf(stderr, "FAIL: %lld bytes per cycle stay behind\n", grown / kCycles);
    return 1;
  }
#endif
  return 0;
}
