// Camera Link serial libraries (the C API every frame grabber vendor ships as clser<vendor>.dll /
// libclser<vendor>.so) as a serial provider. The common part lives in ClSerial.cpp; finding and
// loading the libraries is the OS layer's (posix/ and win32/ClSerialLoader.cpp).
#pragma once

#include <string>
#include <vector>

#include "Platform/SerialPort.h"

namespace brindle::platform {

// Lists "<library file>#<index>[ <port identifier>]" (at most 64 characters) for every port of
// every library found in the directories ClSerialDirectories() names; opens them by that text.
ISerialProvider& ClSerialProvider();

namespace clser {

// Where libraries are looked for: $CLSERIALPATH, and on Windows also the registry value
// HKLM\SOFTWARE\cameralink\CLSERIALPATH. Duplicates removed, order kept.
std::vector<std::string> ClSerialDirectories();
// Full paths of the library files in dir (clser*.dll / libclser*.so), sorted by file name.
std::vector<std::string> FindLibraries(const std::string& dir);
// The file name part of a path.
std::string FileName(const std::string& path);
// Loads a library; null with error set when it cannot be loaded. Libraries stay loaded.
void* LoadLibraryFile(const std::string& path, std::string& error);
void* FindSymbol(void* library, const char* name);

}  // namespace clser

}  // namespace brindle::platform
