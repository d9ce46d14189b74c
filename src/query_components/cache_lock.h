// CacheLock: the filter cache's read/write lock, non-recursive, with scoped
// guards for shared and exclusive use.
//
// It is built from Qt read/write locks (QReadWriteLock), striped: a reader takes the shared lock of
// one stripe only, a writer takes the exclusive lock of every stripe, always in the same order. A
// single lock word shared by all readers would make every cached evaluation bounce one cache line
// between the cores; with stripes, readers touch different lines and evaluations scale with the
// threads, while a writer still excludes every reader.
//
// A reader picks the stripe of the processor it runs on, not one fixed per thread: threads that
// read at the same moment run on different processors, so they never share a stripe (as long as
// there are no more processors than stripes), however many threads come and go. Numbering
// threads instead would let a long-lived thread and a new one share a stripe by chance, and both
// would then fight over its lock word on every read. The guard keeps the stripe it locked, since
// the thread may move to another processor before it unlocks.
//
// Under ThreadSanitizer the guards also tell the sanitizer what they do:
// Qt's lock synchronises through futexes and atomics inside a library that
// is not instrumented, so without these notes every reader would seem to
// race with every writer.
#pragma once

#include <QtCore/QReadWriteLock>

#include <cstddef>

#include "host/processor.h"

#if defined(__SANITIZE_THREAD__) && __has_include(<sanitizer/tsan_interface.h>)
#include <sanitizer/tsan_interface.h>
#define QF_CACHE_LOCK_TSAN 1
#endif

namespace Hmi::QF {

class CacheLock {
    // Enough for the processors of the machines this runs on; beyond that,
    // processors share stripes in turn, which stays correct.
    static constexpr std::size_t kStripes = 32;

    // One stripe per pair of cache lines, so that readers of different
    // stripes never share a line: neighbouring processors take neighbouring
    // stripes, and some processors fetch lines in aligned pairs.
    struct alignas(128) Stripe {
        QReadWriteLock lock{QReadWriteLock::NonRecursive};
    };

#ifdef QF_CACHE_LOCK_TSAN
    static constexpr unsigned kReadFlag = __tsan_mutex_read_lock;
#else
    static constexpr unsigned kReadFlag = 1;
#endif

    // The sanitizer's view of lock operations; does nothing in other builds.
    static void preLock([[maybe_unused]] void* lock, [[maybe_unused]] unsigned flags) noexcept {
#ifdef QF_CACHE_LOCK_TSAN
        __tsan_mutex_pre_lock(lock, flags);
#endif
    }
    static void postLock([[maybe_unused]] void* lock, [[maybe_unused]] unsigned flags) noexcept {
#ifdef QF_CACHE_LOCK_TSAN
        __tsan_mutex_post_lock(lock, flags, 0);
#endif
    }
    static void preUnlock([[maybe_unused]] void* lock, [[maybe_unused]] unsigned flags) noexcept {
#ifdef QF_CACHE_LOCK_TSAN
        __tsan_mutex_pre_unlock(lock, flags);
#endif
    }
    static void postUnlock([[maybe_unused]] void* lock, [[maybe_unused]] unsigned flags) noexcept {
#ifdef QF_CACHE_LOCK_TSAN
        __tsan_mutex_post_unlock(lock, flags);
#endif
    }

    // The stripe of the processor that runs the caller now.
    Stripe& stripeOfThisProcessor() noexcept {
        return m_stripes[Hmi::currentProcessor() % kStripes];
    }

public:
    CacheLock() noexcept {
#ifdef QF_CACHE_LOCK_TSAN
        for (Stripe& s : m_stripes) {
            __tsan_mutex_create(&s.lock, 0);
        }
#endif
    }
    ~CacheLock() {
#ifdef QF_CACHE_LOCK_TSAN
        for (Stripe& s : m_stripes) {
            __tsan_mutex_destroy(&s.lock, 0);
        }
#endif
    }
    CacheLock(CacheLock const&) = delete;
    CacheLock& operator=(CacheLock const&) = delete;

    // Shared for its scope; other readers may hold it at the same time.
    class ReadGuard {
    public:
        explicit ReadGuard(CacheLock& lock) noexcept : m_lock(&lock.stripeOfThisProcessor().lock) {
            preLock(m_lock, kReadFlag);
            m_lock->lockForRead();
            postLock(m_lock, kReadFlag);
        }
        ~ReadGuard() {
            preUnlock(m_lock, kReadFlag);
            m_lock->unlock();
            postUnlock(m_lock, kReadFlag);
        }
        ReadGuard(ReadGuard const&) = delete;
        ReadGuard& operator=(ReadGuard const&) = delete;

    private:
        QReadWriteLock* m_lock;
    };

    // Exclusive for its scope: every stripe, in order.
    class WriteGuard {
    public:
        explicit WriteGuard(CacheLock& lock) noexcept : m_owner(lock) {
            for (std::size_t i = 0; i < kStripes; ++i) {
                QReadWriteLock* const stripe = &m_owner.m_stripes[i].lock;
                preLock(stripe, 0);
                stripe->lockForWrite();
                postLock(stripe, 0);
            }
        }
        ~WriteGuard() {
            for (std::size_t i = kStripes; i-- > 0;) {
                QReadWriteLock* const stripe = &m_owner.m_stripes[i].lock;
                preUnlock(stripe, 0);
                stripe->unlock();
                postUnlock(stripe, 0);
            }
        }
        WriteGuard(WriteGuard const&) = delete;
        WriteGuard& operator=(WriteGuard const&) = delete;

    private:
        CacheLock& m_owner;
    };

private:
    Stripe m_stripes[kStripes];
};

} // namespace Hmi::QF
