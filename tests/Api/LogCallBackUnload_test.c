/* A host's log callback and unloading: records reach a plain C host's callback on every load, and
 * unloading the library with the callback still registered stops its delivery thread first, so no
 * call reaches the host afterwards and nothing crashes. Exit code 0 = pass. */
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "BrindleExt.h"

#include "../support/CHostLibrary.h"

#if defined(_WIN32)
static void Pause(void) { Sleep(1); }
#else
#include <time.h>
static void Pause(void) {
  struct timespec t = {0, 1000000};
  nanosleep(&t, NULL);
}
#endif

typedef CAML_STATUS(CAML_CALL* CreateFn)(CAML_HANDLE*, uint32_t, const CamL_DEV_INFO*);
typedef CAML_STATUS(CAML_CALL* HandleFn)(CAML_HANDLE);
typedef CAML_STATUS(CAML_CALL* SetFn)(BrindleLogCallBack, void*, uint32_t);

static atomic_int g_errors;
static atomic_int g_calls;

static void CAML_CALL OnRecord(const BRINDLE_LOG_RECORD* record, void* user) {
  atomic_fetch_add(&g_calls, 1);
  if (user == &g_errors && record->nLevel == 2 && strstr(record->pMessage, "no-such-port") != NULL)
    atomic_fetch_add(&g_errors, 1);
}

static int Cycle(int keepRegistered) {
  Library lib = OpenLibrary();
  if (lib == NULL) {
    fprintf(stderr, "FAIL: library not loaded\n");
    return 0;
  }
  CreateFn create = (CreateFn)Symbol(lib, "OX_CamL_CreateHandle");
  HandleFn connect = (HandleFn)Symbol(lib, "OX_CamL_ConnectDevice");
  HandleFn destroy = (HandleFn)Symbol(lib, "OX_CamL_DestroyHandle");
  SetFn set = (SetFn)Symbol(lib, "Brindle_SetLogCallBack");
  int ok = create != NULL && connect != NULL && destroy != NULL && set != NULL;
  if (ok) ok = set(OnRecord, &g_errors, 7) == CAML_STATUS_OK;
  if (ok) {
    CamL_DEV_INFO info;
    CAML_HANDLE h = NULL;
    memset(&info, 0, sizeof info);
    strcpy(info.chPortName, "brindle-callback-test-no-such-port");
    strcpy(info.chSerialNumber, "C1");
    atomic_store(&g_errors, 0);
    ok = create(&h, 0, &info) == CAML_STATUS_OK && connect(h) != CAML_STATUS_OK && destroy(h) == CAML_STATUS_OK;
    /* The connect's Error records arrive on the library's thread: wait for them, bounded. */
    for (int i = 0; ok && i < 5000 && atomic_load(&g_errors) == 0; ++i) Pause();
    if (atomic_load(&g_errors) == 0) {
      fprintf(stderr, "FAIL: no Error record of the failed connect reached the callback\n");
      ok = 0;
    }
    /* Records still queued at unload may or may not go out; none after the unload. */
    if (!keepRegistered && set(NULL, NULL, 0) != CAML_STATUS_OK) ok = 0;
  }
  CloseLibrary(lib);
  return ok;
}

int main(void) {
  for (int i = 0; i < 20; ++i) {
    if (!Cycle(i % 2)) return 1;
  }
  const int calls = atomic_load(&g_calls);
  printf("%d records delivered over 20 load/unload cycles\n", calls);
  return calls > 0 ? 0 : 1;
}
