// Locks that say what they guard, so that the compiler checks it: Clang's
// thread-safety analysis (-Wthread-safety) reports a member read or written
// without the lock it is GUARDED_BY, a function called without the lock it
// REQUIRES, and a lock taken twice or never given back. The standard mutexes
// carry no such attributes in libstdc++, hence these thin wrappers. Other
// compilers see the attributes as nothing.
#pragma once

#include <condition_variable>
#include <mutex>
#include <shared_mutex>

#if defined(__clang__)
#define VADERO_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define VADERO_THREAD_ATTRIBUTE(x)
#endif

#define CAPABILITY(x) VADERO_THREAD_ATTRIBUTE(capability(x))
#define SCOPED_CAPABILITY VADERO_THREAD_ATTRIBUTE(scoped_lockable)
#define GUARDED_BY(x) VADERO_THREAD_ATTRIBUTE(guarded_by(x))
#define PT_GUARDED_BY(x) VADERO_THREAD_ATTRIBUTE(pt_guarded_by(x))
#define REQUIRES(...) VADERO_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) VADERO_THREAD_ATTRIBUTE(requires_shared_capability(__VA_ARGS__))
#define ACQUIRE(...) VADERO_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) VADERO_THREAD_ATTRIBUTE(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) VADERO_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) VADERO_THREAD_ATTRIBUTE(release_shared_capability(__VA_ARGS__))
#define RELEASE_GENERIC(...) VADERO_THREAD_ATTRIBUTE(release_generic_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) VADERO_THREAD_ATTRIBUTE(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) VADERO_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
// For the few functions that read what a lock guards without it on purpose;
// each says why that is sound.
#define NO_THREAD_SAFETY_ANALYSIS VADERO_THREAD_ATTRIBUTE(no_thread_safety_analysis)

namespace vadero::platform {

class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }
  // Takes it where no one holds it; false, with nothing taken, else.
  bool try_lock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }
  // Waits for `condition` to be notified, giving the mutex up meanwhile; it
  // is held again on return. The caller tests what it waits for in a loop
  // around this, where the analysis sees the lock held.
  void wait(std::condition_variable& condition) REQUIRES(this) {
    std::unique_lock lock(mutex_, std::adopt_lock);
    condition.wait(lock);
    lock.release();
  }

 private:
  std::mutex mutex_;
};

// Holds a Mutex for its lifetime; unlock() and lock() give it up and take it
// again within that lifetime.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  // Takes over a Mutex the caller holds already (try_lock).
  MutexLock(Mutex& mutex, std::adopt_lock_t) REQUIRES(mutex) : mutex_(mutex) {}
  ~MutexLock() RELEASE() {
    if (held_) mutex_.unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void lock() ACQUIRE() {
    mutex_.lock();
    held_ = true;
  }
  void unlock() RELEASE() {
    held_ = false;
    mutex_.unlock();
  }

 private:
  Mutex& mutex_;
  bool held_ = true;
};

// Gives up a Mutex held by the caller for its lifetime, and takes it again
// when it ends, an exception included. (The analysis reads RELEASE on a scoped
// object's destructor as undoing what its constructor did.)
class SCOPED_CAPABILITY MutexUnlock {
 public:
  explicit MutexUnlock(Mutex& mutex) RELEASE(mutex) : mutex_(mutex) { mutex_.unlock(); }
  ~MutexUnlock() RELEASE() { mutex_.lock(); }
  MutexUnlock(const MutexUnlock&) = delete;
  MutexUnlock& operator=(const MutexUnlock&) = delete;

 private:
  Mutex& mutex_;
};

// A mutex that many may hold shared at once, or one alone.
class CAPABILITY("mutex") SharedMutex {
 public:
  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }
  void lock_shared() ACQUIRE_SHARED() { mutex_.lock_shared(); }
  void unlock_shared() RELEASE_SHARED() { mutex_.unlock_shared(); }

 private:
  std::shared_mutex mutex_;
};

class SCOPED_CAPABILITY SharedLock {
 public:
  explicit SharedLock(SharedMutex& mutex) ACQUIRE_SHARED(mutex) : mutex_(mutex) {
    mutex_.lock_shared();
  }
  ~SharedLock() RELEASE() { mutex_.unlock_shared(); }
  SharedLock(const SharedLock&) = delete;
  SharedLock& operator=(const SharedLock&) = delete;

 private:
  SharedMutex& mutex_;
};

class SCOPED_CAPABILITY ExclusiveLock {
 public:
  explicit ExclusiveLock(SharedMutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~ExclusiveLock() RELEASE() { mutex_.unlock(); }
  ExclusiveLock(const ExclusiveLock&) = delete;
  ExclusiveLock& operator=(const ExclusiveLock&) = delete;

 private:
  SharedMutex& mutex_;
};

}  // namespace vadero::platform
