// Setting an environment variable as a host's own environment holds it: on Windows the wide
// (Unicode) environment, so that a value the ANSI code page cannot hold stays whole.
#pragma once

#include <string>

namespace brindle::test {
bool SetEnvUtf8(const char* name, const std::string& utf8Value);
}  // namespace brindle::test
