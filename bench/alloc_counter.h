// Counts the allocations made by each thread, and reads the heap in use of
// the whole process. The global operator new and delete of the bench are
// replaced, so every allocation of the host layer and the library passes
// through here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bench {

// Bytes of the process heap in use (malloc's own figure, mallinfo2), the
// same measure for both sides of the memory case.
std::int64_t heapInUse() noexcept;
// Allocations made by the calling thread since it started.
std::uint64_t threadAllocations() noexcept;

} // namespace bench
