/*
 * Hands out keyboard input from one of two sources, chosen once in the constructor: raw bytes from
 * the OS, or whole lines that a detached thread reads from std::cin. That thread and Read share a
 * Lines object through a shared_ptr, so the queue stays valid after the Keyboard is gone.
 */
#include "Keyboard.h"

#include <chrono>
#include <iostream>
#include <thread>

namespace brindle::cli {

struct Keyboard::Lines {
  std::mutex lock;
  std::condition_variable arrived;
  std::deque<std::string> queue;
  bool ended = false;
};

Keyboard::Keyboard() {
  m_bRaw = StartRawInput();
  if (m_bRaw) return;
  m_lines = std::make_shared<Lines>();
  // Blocks in getline; detached, so that the end of the run does not wait for a line.
  std::thread([lines = m_lines] {
    std::string line;
    while (std::getline(std::cin, line)) {
      std::lock_guard<std::mutex> guard(lines->lock);
      lines->queue.push_back(line + "\n");
      lines->arrived.notify_one();
    }
    std::lock_guard<std::mutex> guard(lines->lock);
    lines->ended = true;
    lines->arrived.notify_one();
  }).detach();
}

Keyboard::~Keyboard() {
  if (m_bRaw) StopRawInput();
}

bool Keyboard::Read(std::string& bytes, int timeoutMs) {
  if (m_bRaw) {
    char buffer[256];
    const int n = ReadRawInput(buffer, sizeof buffer, timeoutMs);
    // A time-out gives 0: nothing is appended and the result is still true.
    if (n < 0) return false;
    bytes.append(buffer, static_cast<size_t>(n));
    return true;
  }
  std::unique_lock<std::mutex> guard(m_lines->lock);
  m_lines->arrived.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                            [this] { return !m_lines->queue.empty() || m_lines->ended; });
  // The queue is looked at before ended, so lines read before the end of input are still
  // delivered, one per call.
  if (!m_lines->queue.empty()) {
    bytes += m_lines->queue.front();
    m_lines->queue.pop_front();
    return true;
  }
  return !m_lines->ended;
}

}  // namespace brindle::cli
