// The few facts about the machine the tool needs beyond the library: the terminal, port names,
// and the files behind the library's environment variables. One implementation per OS (posix/,
// win32/); nothing else in the tool branches on the OS.
#pragma once

#include <cstdio>
#include <string>

namespace brindle::cli {

// True when the stream is an interactive terminal (progress bar) rather than a pipe or file.
bool IsTerminal(std::FILE* stream);

// Ends the process at once with this code: no exit handlers, no waiting for other threads (a
// library thread stuck in a camera access must not hold the exit).
[[noreturn]] void ExitNow(int code);

// Columns of the terminal behind the stream; 0 when it is no terminal or the width is unknown.
int TerminalColumns(std::FILE* stream);

// True when two port names designate one port: Linux, a symlink and the device behind it;
// Windows, COM names in any case, with or without the \\.\ prefix.
bool SamePort(const std::string& a, const std::string& b);

// True when a port named the way BRINDLE_SERIAL_PORTS names ports is there.
bool PortExists(const std::string& name);

// The Camera Link serial library folder the library searches, and where the setting came from
// ("CLSERIALPATH", or the registry value on Windows); "" when nothing names one.
std::string ClSerialFolder(std::string* source);

// The file names the library takes as Camera Link serial libraries, for messages.
const char* ClSerialLibraryPattern();

// True for a file name the library takes as a Camera Link serial library (libclser*.so, clser*.dll).
bool IsClSerialLibraryName(const std::string& fileName);

// Why the library would pass over this serial library file; "" when it loads and has the
// functions the library needs.
std::string ClSerialLoadProblem(const std::string& path);

// Opens the URL in the user's default browser without waiting for it; false when none could start.
bool OpenBrowser(const std::string& url);

// Opens a file the way the library opens its files: only a regular file opens, and the open never
// waits (a FIFO or device is refused at once, not opened). mode as fopen's ("rb", "ab", "wb"; "w" truncates
// only once the file is known to be regular). Null on failure, with *why saying so ("not found",
// "not a regular file", ...).
std::FILE* OpenRegularFile(const std::string& path, const char* mode, std::string* why);

// The user running the tool (USER / LOGNAME, USERNAME on Windows); "unknown" when none is named.
std::string UserName();

}  // namespace brindle::cli
