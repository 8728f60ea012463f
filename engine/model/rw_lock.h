/*
 * Wraps a pthread reader-writer lock, with two guards that take it in their constructor and
 * release it in their destructor, so an early return or exception cannot leave it held.
 */
#pragma once

#include <pthread.h>

namespace quillbarrow {

// A writer-preferring reader-writer lock: reads share it, changes hold it alone, and a waiting
// change is never starved by a stream of reads.
class RwLock {
  public:
    RwLock() {
        pthread_rwlockattr_t attr;
        pthread_rwlockattr_init(&attr);
        // The kind must be set before the lock is initialised from these attributes. It forbids
        // nested shared locking: a thread that asks again while a writer waits can deadlock.
        pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
        pthread_rwlock_init(&lock_, &attr);
        pthread_rwlockattr_destroy(&attr);
    }
    ~RwLock() { pthread_rwlock_destroy(&lock_); }
    RwLock(const RwLock&) = delete;
    RwLock& operator=(const RwLock&) = delete;

    void lockShared() { pthread_rwlock_rdlock(&lock_); }
    void lockExclusive() { pthread_rwlock_wrlock(&lock_); }
    // Releases either mode, since pthread knows which one the calling thread holds.
    void unlock() { pthread_rwlock_unlock(&lock_); }

  private:
    pthread_rwlock_t lock_;
};

class SharedGuard {
  public:
    explicit SharedGuard(RwLock& l) : l_(l) { l_.lockShared(); }
    ~SharedGuard() { l_.unlock(); }
    SharedGuard(const SharedGuard&) = delete;
    SharedGuard& operator=(const SharedGuard&) = delete;

  private:
    // Held by reference, so the lock must outlive the guard.
    RwLock& l_;
};

class ExclusiveGuard {
  public:
    explicit ExclusiveGuard(RwLock& l) : l_(l) { l_.lockExclusive(); }
    ~ExclusiveGuard() { l_.unlock(); }
    ExclusiveGuard(const ExclusiveGuard&) = delete;
    ExclusiveGuard& operator=(const ExclusiveGuard&) = delete;

  private:
    RwLock& l_;
};

} // namespace quillbarrow
