// The little the tool needs to know about where its output goes.
#pragma once

#include <cstdio>

namespace brindle::cli {

// True when the stream is an interactive terminal (progress bar) rather than a pipe or file.
bool IsTerminal(std::FILE* stream);

}  // namespace brindle::cli
