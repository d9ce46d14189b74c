// CacheLock: the filter cache's read/write lock, a non-recursive Qt
// QReadWriteLock, with scoped guards for shared and exclusive use built on
// QReadLocker and QWriteLocker.
//
// Under ThreadSanitizer the guards also tell the sanitizer what they do:
// Qt's lock synchronises through futexes and atomics inside a library that
// is not instrumented, so without these notes every reader would seem to
// race with every writer.
#pragma once

#include <QtCore/QReadWriteLock>

#if defined(__SANITIZE_THREAD__) && __has_include(<sanitizer/tsan_interface.h>)
#include <sanitizer/tsan_interface.h>
#define QF_CACHE_LOCK_TSAN 1
#endif

namespace Hmi::QF {

class CacheLock {
#ifdef QF_CACHE_LOCK_TSAN
    static constexpr unsigned kReadFlag = __tsan_mutex_read_lock;
#else
    static constexpr unsigned kReadFlag = 1;
#endif

    // The sanitizer's view of one lock operation; does nothing in other
    // builds. Made before the locker, so that it announces the lock first.
    class Note {
    public:
        Note(void* lock, unsigned flags) noexcept : m_lock(lock), m_flags(flags) {
#ifdef QF_CACHE_LOCK_TSAN
            __tsan_mutex_pre_lock(m_lock, m_flags);
#endif
        }
        void locked() noexcept {
#ifdef QF_CACHE_LOCK_TSAN
            __tsan_mutex_post_lock(m_lock, m_flags, 0);
#endif
        }
        void unlocking() noexcept {
#ifdef QF_CACHE_LOCK_TSAN
            __tsan_mutex_pre_unlock(m_lock, m_flags);
#endif
        }
        void unlocked() noexcept {
#ifdef QF_CACHE_LOCK_TSAN
            __tsan_mutex_post_unlock(m_lock, m_flags);
#endif
        }

    private:
        void* m_lock;
        unsigned m_flags;
    };

public:
    CacheLock() noexcept {
#ifdef QF_CACHE_LOCK_TSAN
        __tsan_mutex_create(&m_lock, 0);
#endif
    }
    ~CacheLock() {
#ifdef QF_CACHE_LOCK_TSAN
        __tsan_mutex_destroy(&m_lock, 0);
#endif
    }
    CacheLock(CacheLock const&) = delete;
    CacheLock& operator=(CacheLock const&) = delete;

    // Shared for its scope; other readers may hold it at the same time.
    class ReadGuard {
    public:
        explicit ReadGuard(CacheLock& lock) noexcept
            : m_note(&lock.m_lock, kReadFlag), m_locker(&lock.m_lock) {
            m_note.locked();
        }
        ~ReadGuard() {
            m_note.unlocking();
            m_locker.unlock();
            m_note.unlocked();
        }
        ReadGuard(ReadGuard const&) = delete;
        ReadGuard& operator=(ReadGuard const&) = delete;

    private:
        Note m_note;
        QReadLocker m_locker;
    };

    // Exclusive for its scope.
    class WriteGuard {
    public:
        explicit WriteGuard(CacheLock& lock) noexcept
            : m_note(&lock.m_lock, 0), m_locker(&lock.m_lock) {
            m_note.locked();
        }
        ~WriteGuard() {
            m_note.unlocking();
            m_locker.unlock();
            m_note.unlocked();
        }
        WriteGuard(WriteGuard const&) = delete;
        WriteGuard& operator=(WriteGuard const&) = delete;

    private:
        Note m_note;
        QWriteLocker m_locker;
    };

private:
    QReadWriteLock m_lock{QReadWriteLock::NonRecursive};
};

} // namespace Hmi::QF
