#include "Events.h"

namespace brindle::studio {

uint64_t Hub::Subscribe(Sink sink) {
  std::lock_guard<std::mutex> guard(m_lock);
  const uint64_t id = m_next++;
  m_sinks.emplace(id, std::move(sink));
  return id;
}

void Hub::Unsubscribe(uint64_t id) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_sinks.erase(id);
}

void Hub::Publish(const std::string& type, const nlohmann::json& data) {
  // Camera strings may hold any bytes: replace what is not UTF-8 rather than throw.
  const std::string frame =
      "event: " + type + "\ndata: " + data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n\n";
  std::lock_guard<std::mutex> guard(m_lock);
  for (const auto& entry : m_sinks) entry.second(frame);
}

size_t Hub::Subscribers() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_sinks.size();
}

}  // namespace brindle::studio
