// Helpers the command files share.
#pragma once

#include <cstdint>
#include <string>

namespace brindle::cli {

// "4.4.1.2" from the library's packed version value.
std::string VersionText(uint32_t version);

// Ctrl-C ends long commands (upgrade, watch) cleanly instead of killing the process.
void InstallInterruptHandler();
bool Interrupted();

// Ctrl-C noted (Interrupted) instead of ending the process while one step runs that can stop
// cleanly, such as a connect; the handling before it comes back afterwards.
class InterruptScope {
 public:
  InterruptScope();
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;

 private:
  using Handler = void (*)(int);
  Handler m_previousInt;
  Handler m_previousTerm;
};

}  // namespace brindle::cli
