// The processor of the calling thread: the kernel's own number where Linux
// keeps it for the thread (a memory read, no system call, with glibc's
// restartable sequences), else a number derived from the thread's id.
#include "host/processor.h"

#include <functional>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

namespace Hmi {

std::uint32_t currentProcessor() noexcept {
#if defined(__linux__)
    int const cpu = sched_getcpu();
    if (cpu >= 0) {
        return static_cast<std::uint32_t>(cpu);
    }
#endif
    // Thread ids are often addresses: fold the high bits in so that threads
    // whose ids differ only there still get different numbers.
    std::size_t const id = std::hash<std::thread::id>{}(std::this_thread::get_id());
    return static_cast<std::uint32_t>(id ^ (id >> 12) ^ (id >> 24));
}

} // namespace Hmi
