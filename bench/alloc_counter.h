// Counts the heap traffic of the whole process: the live bytes while a
// measurement window is open, and the number of allocations made by each
// thread. The global operator new and delete of the bench are replaced, so
// every allocation of the host layer and the library passes through here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bench {

// Opens or closes the window in which live bytes are tracked.
void setByteCounting(bool on) noexcept;
// Bytes allocated minus bytes freed while the window was open.
std::int64_t liveBytes() noexcept;
// Allocations made by the calling thread since it started.
std::uint64_t threadAllocations() noexcept;

} // namespace bench
