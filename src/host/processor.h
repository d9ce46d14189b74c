// The processor that the calling thread runs on, for spreading per-thread
// work over slots so that threads running at the same moment use different
// cache lines. Only a hint: the thread may move to another processor right
// after asking, so a caller must remember the slot it took, never ask again.
#pragma once

#include <cstdint>

namespace Hmi {

// A small number for the processor running the calling thread (0 for the
// first). Where the platform cannot tell, a number fixed for the thread.
std::uint32_t currentProcessor() noexcept;

} // namespace Hmi
