// The process-wide lock type the code calls a critical section: re-entrant, like Win32's.
#pragma once

#include <mutex>
#include <new>

namespace platform {

class CriticalSection {
 public:
  void Enter() { mutex_.lock(); }
  void Leave() { mutex_.unlock(); }
  bool TryEnter() { return mutex_.try_lock(); }
  // BasicLockable, so std::lock_guard and std::unique_lock work on it.
  void lock() { Enter(); }
  void unlock() { Leave(); }
  // In the child of a fork, whose one thread is not the thread of the parent that held it: free
  // again. Only for a lock the parent held across the fork (pthread_atfork).
  void ResetInForkedChild() { new (&mutex_) std::recursive_mutex(); }

 private:
  std::recursive_mutex mutex_;
};

// Scoped holder, entered for its lifetime.
class CriticalSectionLock {
 public:
  explicit CriticalSectionLock(CriticalSection& cs) : cs_(cs) { cs_.Enter(); }
  ~CriticalSectionLock() { cs_.Leave(); }
  CriticalSectionLock(const CriticalSectionLock&) = delete;
  CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

 private:
  CriticalSection& cs_;
};

}  // namespace platform
