/*
 * A stream counts as a terminal when its descriptor is a character device.
 */
#include "Terminal.h"

#include <io.h>

namespace brindle::cli {

bool IsTerminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

}  // namespace brindle::cli
