/* The library as a plain C host opens it: by name at run time (LoadLibraryA("Brindle.dll") on
 * Windows, dlopen of libBrindle.so next to the program elsewhere), every export looked up by name.
 * For the C test programs; each includes it once. */
#ifndef BRINDLE_TEST_C_HOST_LIBRARY_H
#define BRINDLE_TEST_C_HOST_LIBRARY_H

#include <string.h>

/* dlsym and GetProcAddress give different pointer types; both become this one. */
typedef void (*GenericFn)(void);

#if defined(_WIN32)
#include <windows.h>
typedef HMODULE Library;
static Library OpenLibrary(void) { return LoadLibraryA("Brindle.dll"); }
static GenericFn Symbol(Library lib, const char* name) { return (GenericFn)GetProcAddress(lib, name); }
static void CloseLibrary(Library lib) { FreeLibrary(lib); }
#else
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>
typedef void* Library;
static Library OpenLibrary(void) {
  /* The library sits next to the test program. */
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 32);
  if (n <= 0) return NULL;
  path[n] = '\0';
  char* slash = strrchr(path, '/');
  if (slash == NULL) return NULL;
  strcpy(slash + 1, "libBrindle.so");
  return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}
static GenericFn Symbol(Library lib, const char* name) {
  GenericFn fn;
  void* address = dlsym(lib, name);
  memcpy(&fn, &address, sizeof fn); /* the POSIX way from an object to a function pointer */
  return fn;
}
static void CloseLibrary(Library lib) { dlclose(lib); }
#endif

#endif /* BRINDLE_TEST_C_HOST_LIBRARY_H */
