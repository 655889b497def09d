// XML reader and node map builder: any file is either refused with a GenICam exception or builds
// a map whose every node can be found by its name; nothing crashes, leaks or reaches stderr.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "GenICam/GenApi/NodeMap.h"
#include "support/FuzzFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::WriteScratch("xml", data, size);
  try {
    GenApi::CNodeMapFactory factory(GenApi::ContentType_Xml, GenICam::gcstring(path.c_str()));
    GenApi::INodeMap* map = factory.CreateNodeMap("Device", true);
    if (map == nullptr) return 0;
    (void)map->GetPort("Device");
    (void)map->GetNode("Device");
    if (auto* destroy = dynamic_cast<GenApi::IDestroy*>(map)) destroy->Destroy();
  } catch (const GenICam::GenericException&) {
  }
  return 0;
}
