// Files that are not plain files, planted by tests: FIFOs and symbolic links. Paths in the form the
// test's OS opens. Under Wine (which makes neither) a native shell makes them.
#pragma once

#include <string>

namespace brindle::test {

// Both replace whatever is at the path (a rerun finds its earlier files).
bool MakeFifo(const std::string& path);
// A symbolic link at link pointing to target (absolute, or relative to the link's folder).
bool MakeSymlink(const std::string& target, const std::string& link);

}  // namespace brindle::test
