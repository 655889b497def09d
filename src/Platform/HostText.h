// Paths crossing the export boundary. Inside the library a path is UTF-8 on every OS, and the
// Windows build hands it to the wide (...W) calls of the OS; hosts pass char* paths in their own
// encoding (Windows: the ANSI code page, as Windows programs do; POSIX: the file system's bytes)
// and wchar_t* paths to the ...W exports (UTF-16 on Windows, UTF-32 elsewhere).
#pragma once

#include <string>

namespace brindle::platform {

// A char* path of an export as the library keeps it. False when it is no valid text of the host's
// code page (nothing is guessed: such a path would name another file).
bool PathFromHost(const char* hostPath, std::string* path);
// A wchar_t* path of an export, as UTF-8. False for a text that is no valid UTF-16 / UTF-32.
bool PathFromWide(const wchar_t* widePath, std::string* path);

}  // namespace brindle::platform
