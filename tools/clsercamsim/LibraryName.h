// The file name this library was loaded from, without "lib" and the extension ("clsercamsim" for
// libclsercamsim.so / clsercamsim.dll): a copy under another name is a grabber of its own.
#pragma once

#include <string>

namespace brindle::clsercamsim {

// Empty when it cannot be found out.
std::string LibraryStem();

}  // namespace brindle::clsercamsim
