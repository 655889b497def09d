// One thread that runs posted tasks in order and, between them, whatever work falls due.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace brindle::studio {

using Clock = std::chrono::steady_clock;

class TaskThread {
 public:
  using Task = std::function<void()>;
  // between runs after each task and whenever the time it last returned has come; it returns when
  // it wants to run next (Clock::time_point::max(): only after the next task).
  explicit TaskThread(std::function<Clock::time_point()> between = {});
  ~TaskThread();
  TaskThread(const TaskThread&) = delete;
  TaskThread& operator=(const TaskThread&) = delete;

  void Start();
  void Post(Task task);
  // Runs between at once (an event came from another thread).
  void Wake();
  // Runs the tasks already posted, then ends the thread and waits for it.
  void Stop();
  bool OnThread() const { return std::this_thread::get_id() == m_thread.get_id(); }

 private:
  void Run();

  std::function<Clock::time_point()> m_between;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::deque<Task> m_tasks;
  bool m_stop = false;
  bool m_woken = false;
  std::thread m_thread;
};

}  // namespace brindle::studio
