// A scratch folder that CLSERIALPATH names, holding copies of the virtual frame grabber's libraries
// (built beside the tests) and files that only look like libraries. Every folder is new, so a
// library loaded by an earlier test is never overwritten.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "Platform/Environment.h"
#include "Platform/FileSystem.h"
#include "Runtime/Runtime.h"

namespace brindle::test {

class GrabberDir {
 public:
  // stems: libraries to copy ("clsercamsim", "clserbroken", "clserminimal").
  explicit GrabberDir(const std::vector<std::string>& stems) {
    static int counter = 0;
    // Run by hand (without ctest's scratch variable), the copies go to the build folder, never the tree.
    const char* tmp = std::getenv("BRINDLE_TEST_TMP");
    const std::string root = tmp ? tmp : std::string(BRINDLE_BINARY_DIR) + "/test-tmp";
    platform::MakeDirectory(root.c_str());
    m_dir = root + "/clserial-" + std::to_string(brindle::rt::CurrentProcessId()) + "-" + std::to_string(++counter);
    platform::MakeDirectory(m_dir.c_str());
    for (const std::string& stem : stems) Copy(stem, stem);
  }

  // Another copy of a library under another name.
  void CopyAs(const std::string& stem, const std::string& as) { Copy(stem, as); }

  const std::string& Path() const { return m_dir; }

  // Names CLSERIALPATH (and the grabber's ports) for what follows.
  void Use(const std::string& ports) const {
    platform::SetEnv("CLSERIALPATH", m_dir.c_str());
    platform::SetEnv("BRINDLE_CLSERCAMSIM_CONFIG", nullptr);
    platform::SetEnv("BRINDLE_CLSERCAMSIM_PORTS", ports.c_str());
  }

  // A file with a library's name that is no library (both OSes' names; each looks for its own).
  void AddJunk(const std::string& stem) const {
    for (const std::string& name : {"lib" + stem + ".so", stem + ".dll"}) {
      std::ofstream out(m_dir + "/" + name, std::ios::binary);
      out << "not a library\n";
    }
  }

 private:
  void Copy(const std::string& stem, const std::string& as) {
    const std::string bin = std::string(BRINDLE_BINARY_DIR) + "/bin/";
    for (const std::string prefix : {"lib", ""}) {
      const std::string suffix = prefix.empty() ? ".dll" : ".so";
      std::ifstream in(bin + prefix + stem + suffix, std::ios::binary);
      if (!in) continue;
      std::ofstream out(m_dir + "/" + prefix + as + suffix, std::ios::binary);
      out << in.rdbuf();
      return;
    }
    ADD_FAILURE() << "no " << stem << " library in " << bin;
  }

  std::string m_dir;
};

}  // namespace brindle::test
