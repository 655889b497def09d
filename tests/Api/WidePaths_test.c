/* A plain C host with a folder whose name the ANSI code page cannot hold ("Brindlé-日本"): the wide
 * exports reach files in it, the char* exports take their paths in the ANSI code page, and a log
 * folder named in wide text is made under it as the current folder. Exit code 0 = pass. */
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <wchar.h>

#include "BrindleExt.h"

#include "../support/CHostLibrary.h"

#if defined(_WIN32)
typedef wchar_t Char;
#define SEP L"\\"
static int MakeDir(const Char* p) { return CreateDirectoryW(p, NULL) || GetLastError() == ERROR_ALREADY_EXISTS; }
static int Exists(const Char* p) { return GetFileAttributesW(p) != INVALID_FILE_ATTRIBUTES; }
static int ChangeDir(const Char* p) { return SetCurrentDirectoryW(p) != 0; }
static FILE* Create(const Char* p) { return _wfopen(p, L"wb"); }
/* The char* form of a wide path: the ANSI code page, as a Windows program passes it. */
static int Ansi(const Char* p, char* out, int size) {
  BOOL lossy = FALSE;
  const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, p, -1, out, size, NULL, &lossy);
  return n > 0 && !lossy;
}
#else
#include <sys/stat.h>
#include <unistd.h>
typedef char Char;
#define SEP "/"
static int MakeDir(const Char* p) { return mkdir(p, 0755) == 0 || access(p, F_OK) == 0; }
static int Exists(const Char* p) { return access(p, F_OK) == 0; }
static int ChangeDir(const Char* p) { return chdir(p) == 0; }
static FILE* Create(const Char* p) { return fopen(p, "wb"); }
static int Ansi(const Char* p, char* out, int size) {
  if ((int)strlen(p) >= size) return 0;
  strcpy(out, p);
  return 1;
}
#endif

/* Paths are built as wide text on both sides, then made into the platform's own form. */
static void Native(const wchar_t* w, Char* out, size_t size) {
#if defined(_WIN32)
  wcsncpy(out, w, size - 1);
  out[size - 1] = 0;
#else
  wcstombs(out, w, size); /* the test runs in a UTF-8 locale (setlocale below) */
#endif
}

static int failures = 0;
static void Expect(int ok, const char* what, unsigned long got) {
  if (!ok) {
    fprintf(stderr, "FAIL: %s (got 0x%lx)\n", what, got);
    ++failures;
  }
}

typedef CAML_STATUS(CAML_CALL* CreateFn)(CAML_HANDLE*, uint32_t, const CamL_DEV_INFO*);
typedef CAML_STATUS(CAML_CALL* HandleFn)(CAML_HANDLE);
typedef CAML_STATUS(CAML_CALL* UpgradeFn)(CAML_HANDLE, const char*);
typedef CAML_STATUS(CAML_CALL* UpgradeWFn)(CAML_HANDLE, const wchar_t*);
typedef CAML_STATUS(CAML_CALL* LogPathWFn)(const wchar_t*);
typedef CAML_STATUS(CAML_CALL* SaveWFn)(CAML_HANDLE, const wchar_t*);

#define LOAD(type, var, name)                         \
  type var = (type)Symbol(lib, name);                 \
  if (var == NULL) {                                  \
    fprintf(stderr, "FAIL: %s not exported\n", name); \
    return 1;                                         \
  }

int main(void) {
#if !defined(_WIN32)
  if (setlocale(LC_CTYPE, "C.UTF-8") == NULL) setlocale(LC_CTYPE, "");
#endif
  const char* tmp = getenv("BRINDLE_TEST_TMP");
  if (tmp == NULL) tmp = ".";
  wchar_t wroot[512], wdir[600], wfile[700], wmissing[700], wlatin[700];
  swprintf(wroot, 512, L"%hs", tmp);
  for (wchar_t* c = wroot; *c; ++c)
    if (*c == L'/' || *c == L'\\') *c = SEP[0];
  /* A folder of its own on every run: the clock and the address of a local. */
  swprintf(wdir, 600, L"%ls" SEP L"wide-%lx-%lx-Brindl\u00e9-\u65e5\u672c", wroot, (unsigned long)time(NULL),
           (unsigned long)((uintptr_t)&wroot & 0xFFFFFF));
  swprintf(wfile, 700, L"%ls" SEP L"firmware-\u00e9\u65e5.bin", wdir);
  swprintf(wmissing, 700, L"%ls" SEP L"missing-\u65e5.bin", wdir);
  swprintf(wlatin, 700, L"%ls" SEP L"caf\u00e9.bin", wroot);
  Char dir[1024], file[1024], latin[1024];
  Native(wdir, dir, 1024);
  Native(wfile, file, 1024);
  Native(wlatin, latin, 1024);
  if (!MakeDir(dir)) {
    fprintf(stderr, "FAIL: cannot make the test folder\n");
    return 1;
  }
  const Char* made[] = {file, latin};
  for (int i = 0; i < 2; ++i) {
    FILE* f = Create(made[i]);
    if (f == NULL) {
      fprintf(stderr, "FAIL: cannot write a test file\n");
      return 1;
    }
    for (int k = 0; k < 3000; ++k) fputc(k & 0xFF, f);
    fclose(f);
  }

  Library lib = OpenLibrary();
  if (lib == NULL) {
    fprintf(stderr, "FAIL: library not loaded\n");
    return 1;
  }
  LOAD(CreateFn, create, "OX_CamL_CreateHandle");
  LOAD(HandleFn, destroy, "OX_CamL_DestroyHandle");
  LOAD(UpgradeFn, upgrade, "OX_CamL_LocalUpgrade");
  LOAD(UpgradeWFn, upgradeW, "Brindle_LocalUpgradeW");
  LOAD(LogPathWFn, logPathW, "Brindle_SetCamLinkLogPathW");
  LOAD(SaveWFn, saveW, "Brindle_SaveFeaturesW");

  CamL_DEV_INFO info;
  memset(&info, 0, sizeof info);
  strcpy(info.chPortName, "brindle-wide-test-no-such-port");
  strcpy(info.chSerialNumber, "W1");
  CAML_HANDLE h = NULL;
  CAML_STATUS s = create(&h, 0, &info);
  Expect(s == CAML_STATUS_OK, "CreateHandle", s);

  /* The file loads (the transfer then fails for want of a camera): its wide name was found. */
  s = upgradeW(h, wfile);
  Expect(s == CAML_STATUS_OK, "LocalUpgradeW of a file in the folder", s);
  s = upgradeW(h, wmissing);
  Expect(s == CAML_STATUS_FILE_ERROR || s == CAML_STATUS_UPGRADE_BUSY, "LocalUpgradeW of a missing file", s);
  /* A name the ANSI code page holds goes through the char* export in that code page. */
  char ansi[1024];
  if (Ansi(latin, ansi, sizeof ansi)) {
    CAML_STATUS u;
    for (int i = 0; i < 5000 && (u = upgrade(h, ansi)) == CAML_STATUS_UPGRADE_BUSY; ++i) {
#if defined(_WIN32)
      Sleep(1);
#else
      usleep(1000);
#endif
    }
    Expect(u == CAML_STATUS_OK, "OX_CamL_LocalUpgrade of an ANSI path", u);
  }
  const wchar_t lone[] = {L'a', (wchar_t)0xD800, L'b', 0};
  Expect(logPathW(lone) == CAML_STATUS_BAD_PARAMETER, "SetCamLinkLogPathW with an unpaired surrogate", 0);
  Expect(saveW(h, wfile) == CAML_STATUS_NOT_READY, "SaveFeaturesW without a connection", 0);
  Expect(destroy(h) == CAML_STATUS_OK, "DestroyHandle", 0);

  /* A relative log folder, named in wide text, is made under the non-ASCII current folder. */
  if (!ChangeDir(dir)) {
    fprintf(stderr, "FAIL: cannot enter the test folder\n");
    return 1;
  }
  Expect(logPathW(L"logs-\u00e9") == CAML_STATUS_OK, "SetCamLinkLogPathW", 0);
  s = create(&h, 1, &info);
  Expect(s == CAML_STATUS_OK, "CreateHandle with the log", s);
  Expect(destroy(h) == CAML_STATUS_OK, "DestroyHandle with the log", 0);
  wchar_t wlog[800];
  Char logFile[1200];
  swprintf(wlog, 800, L"%ls" SEP L"logs-\u00e9" SEP L"Brindle_00.log", wdir);
  Native(wlog, logFile, 1200);
  Expect(Exists(logFile), "the log file in a folder under the non-ASCII current folder", 0);
  ChangeDir(SEP);
  CloseLibrary(lib);
  return failures == 0 ? 0 : 1;
}
