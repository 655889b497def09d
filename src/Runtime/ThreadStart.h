// Shared start protocol of both implementations: the new thread waits until its creator has set
// its priority and either lets it run the procedure or tells it to end at once.
#pragma once

#include "Runtime/Runtime.h"

namespace brindle::rt::detail {

struct StartBlock {
  ThreadProc proc;
  void* arg;
  CEvent go;
  bool run = false;
};

// What a thread procedure returns when an exception reached its end.
constexpr uint32_t kThreadEndedByException = 0xFFFFFFFFu;

// Body of every library thread, on both platforms. The procedures end in a status of their own;
// this is the last net, so that an exception never ends the host process from one of our threads.
inline uint32_t RunStartBlock(StartBlock* block) {
  block->go.Wait(CEvent::kWaitForever);
  const bool run = block->run;
  ThreadProc proc = block->proc;
  void* arg = block->arg;
  delete block;
  if (!run) return 0;
  try {
    return proc(arg);
  } catch (...) {
    return kThreadEndedByException;
  }
}

}  // namespace brindle::rt::detail
