/*
 * Posted tasks and a timed callback share one worker thread. Callers change the queue or a flag
 * under m_lock and then notify; Run takes at most one task per pass, runs it, and asks m_between
 * when to wake next.
 */
#include "TaskThread.h"

namespace brindle::studio {

TaskThread::TaskThread(std::function<Clock::time_point()> between) : m_between(std::move(between)) {}

TaskThread::~TaskThread() { Stop(); }

void TaskThread::Start() { m_thread = std::thread([this] { Run(); }); }

void TaskThread::Post(Task task) {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_tasks.push_back(std::move(task));
  }
  m_changed.notify_one();
}

void TaskThread::Wake() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_woken = true;
  }
  m_changed.notify_one();
}

void TaskThread::Stop() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_stop = true;
  }
  m_changed.notify_one();
  // A task may call Stop itself; a thread cannot join itself, so in that case only the flag is
  // set.
  if (m_thread.joinable() && !OnThread()) m_thread.join();
}

void TaskThread::Run() {
  Clock::time_point next = Clock::time_point::max();
  for (;;) {
    Task task;
    {
      std::unique_lock<std::mutex> lock(m_lock);
      const auto ready = [this] { return m_stop || m_woken || !m_tasks.empty(); };
      if (next == Clock::time_point::max()) {
        m_changed.wait(lock, ready);
      } else {
        m_changed.wait_until(lock, next, ready);
      }
      if (!m_tasks.empty()) {
        task = std::move(m_tasks.front());
        m_tasks.pop_front();
      } else if (m_stop) {
        return;
      }
      m_woken = false;
    }
    // m_lock is free here, so a task can call Post or Wake without blocking on itself.
    if (task) task();
    next = m_between ? m_between() : Clock::time_point::max();
  }
}

}  // namespace brindle::studio
