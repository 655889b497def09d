// Live values, progress and link events for every open page, as server-sent events.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

namespace brindle::studio {

class Hub {
 public:
  using Sink = std::function<void(const std::string& frame)>;

  // Returns an id for Unsubscribe. The sink is called on the publishing thread with a whole
  // "event: ...\ndata: ...\n\n" frame and must not block.
  uint64_t Subscribe(Sink sink);
  void Unsubscribe(uint64_t id);
  void Publish(const std::string& type, const nlohmann::json& data);
  size_t Subscribers() const;

 private:
  mutable std::mutex m_lock;
  std::map<uint64_t, Sink> m_sinks;
  uint64_t m_next = 1;
};

}  // namespace brindle::studio
