/*
 * Sets an environment variable from UTF-8 text, replacing an existing value.
 */
#include "support/WideEnv.h"

#include <stdlib.h>

namespace brindle::test {

bool SetEnvUtf8(const char* name, const std::string& utf8Value) { return setenv(name, utf8Value.c_str(), 1) == 0; }

}  // namespace brindle::test
