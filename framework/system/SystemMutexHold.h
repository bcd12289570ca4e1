// Holds a POSIX mutex for a scope, with an early release and a retake for waits done outside it.
#pragma once

#include <pthread.h>

class SystemMutexHold {
 public:
  explicit SystemMutexHold(pthread_mutex_t* mutex) : mutex_(mutex) { Take(); }
  ~SystemMutexHold() { Release(); }
  SystemMutexHold(const SystemMutexHold&) = delete;
  SystemMutexHold& operator=(const SystemMutexHold&) = delete;

  void Take() {
    pthread_mutex_lock(mutex_);
    held_ = true;
  }
  void Release() {
    if (held_) pthread_mutex_unlock(mutex_);
    held_ = false;
  }

 private:
  pthread_mutex_t* mutex_;
  bool held_ = false;
};
