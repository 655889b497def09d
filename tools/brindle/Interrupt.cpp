#include <atomic>
#include <csignal>

#include "Commands.h"

namespace brindle::cli {

namespace {
// Lock-free, so that the handler may set it and any thread read it.
std::atomic<bool> g_interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the flag is set from a signal handler");
extern "C" void OnInterrupt(int) { g_interrupted.store(true); }
}  // namespace

void InstallInterruptHandler() {
  std::signal(SIGINT, OnInterrupt);
  std::signal(SIGTERM, OnInterrupt);
}

bool Interrupted() { return g_interrupted.load(); }

InterruptScope::InterruptScope()
    : m_previousInt(std::signal(SIGINT, OnInterrupt)), m_previousTerm(std::signal(SIGTERM, OnInterrupt)) {}

InterruptScope::~InterruptScope() {
  if (m_previousInt != SIG_ERR) std::signal(SIGINT, m_previousInt);
  if (m_previousTerm != SIG_ERR) std::signal(SIGTERM, m_previousTerm);
}

}  // namespace brindle::cli
