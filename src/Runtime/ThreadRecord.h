// The per-thread record behind ThreadBlock, shared by the OS-independent list (ThreadBlock.cpp) and
// each OS's fast path, which reads the calling thread's record without a lock or a search.
#pragma once

#include <cstddef>

#include "Runtime/Runtime.h"

namespace brindle::rt::detail {

constexpr size_t kThreadSlots = static_cast<size_t>(ThreadSlot::kCount);

struct ThreadRecord {
  ThreadRecord* prev;
  ThreadRecord* next;
  void* blocks[kThreadSlots];
};

// False from the library's teardown on: no record may be read any more.
extern bool g_bThreadRecordsAlive;

// The rest of ThreadBlock: a thread's first use of the slot (or of any slot).
void* ThreadBlockSlow(ThreadSlot slot, size_t size);

}  // namespace brindle::rt::detail
