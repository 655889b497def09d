// The page's files, embedded at build time: nothing is read from disk or fetched at run time.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace brindle::studio {

struct Asset {
  const char* name;  // file name under assets/
  const unsigned char* data;
  size_t size;
};

const std::vector<Asset>& Assets();

// The asset of this exact name, or null.
const Asset* FindAsset(const std::string& name);

// Content-Type for a file name by its extension.
const char* ContentType(const std::string& name);

}  // namespace brindle::studio
