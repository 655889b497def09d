/*
 * Asks isatty about the descriptor behind a stdio stream.
 */
#include "Terminal.h"

#include <unistd.h>

namespace brindle::cli {

bool IsTerminal(std::FILE* stream) { return isatty(fileno(stream)) != 0; }

}  // namespace brindle::cli
