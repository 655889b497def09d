// Helpers the command files share.
#pragma once

#include <cstdint>
#include <string>

namespace brindle::cli {

// "4.4.1.2" from the library's packed version value.
std::string VersionText(uint32_t version);

// Ctrl-C ends long commands (upgrade, watch) cleanly instead of killing the process.
void InstallInterruptHandler();
bool Interrupted();

}  // namespace brindle::cli
