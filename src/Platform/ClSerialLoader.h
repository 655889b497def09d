// The OS side of the Camera Link serial library provider: where the libraries live, which files
// are libraries, loading one and finding its functions.
#pragma once

#include <string>
#include <vector>

namespace brindle::platform::clser {

// The directory CLSERIALPATH names: the environment variable, else (Windows) the registry value
// HKLM\SOFTWARE\cameralink\CLSERIALPATH. Empty when neither is set.
std::string SearchDirectory();

// Names of the files in dir that are Camera Link serial libraries by their name ("clser*.dll" on
// Windows, case-insensitive; "libclser*.so" on POSIX), sorted.
std::vector<std::string> LibraryFiles(const std::string& dir);

// "libclserx.so" / "clserx.dll" -> "clserx": the library's name in port identifiers.
std::string LibraryStem(const std::string& fileName);
// The file a stem names in dir.
std::string LibraryPath(const std::string& dir, const std::string& stem);
// True when two stems name the same library (case-insensitive on Windows).
bool SameStem(const std::string& a, const std::string& b);

// Loads the library; null with error set when it cannot be loaded. Libraries stay loaded.
void* LoadLibraryFile(const std::string& path, std::string& error);
void* FindFunction(void* library, const char* name);

}  // namespace brindle::platform::clser
