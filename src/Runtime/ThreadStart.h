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

// Body of every library thread, on both platforms.
inline uint32_t RunStartBlock(StartBlock* block) {
  block->go.Wait(CEvent::kWaitForever);
  const bool run = block->run;
  ThreadProc proc = block->proc;
  void* arg = block->arg;
  delete block;
  return run ? proc(arg) : 0;
}

}  // namespace brindle::rt::detail
