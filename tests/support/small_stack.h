// Runs work on a thread whose stack is 1 MiB, the smallest stack a host may
// give its threads: a walk that recurses where it should loop overflows it.
#pragma once

#include <gtest/gtest.h>

#include <pthread.h>

#include <functional>
#include <memory>

namespace qftest {

inline void onSmallStack(std::function<void()> work) {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 1 << 20), 0);
    pthread_t thread;
    auto* job = new std::function<void()>(std::move(work));
    ASSERT_EQ(pthread_create(
                  &thread, &attr,
                  [](void* arg) -> void* {
                      std::unique_ptr<std::function<void()>> fn(
                          static_cast<std::function<void()>*>(arg));
                      (*fn)();
                      return nullptr;
                  },
                  job),
              0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

} // namespace qftest
