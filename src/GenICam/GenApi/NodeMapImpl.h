// Helpers shared by the node families: number texts as the description writes them.
#pragma once

#include <cstdint>

#include "GenICam/GenApi/NodeMap.h"

namespace GenApi {

// A decimal or 0x-prefixed hexadecimal integer, optionally signed, surrounded by blanks at most.
bool ParseInteger(const GenICam::gcstring& text, int64_t* value);

}  // namespace GenApi
