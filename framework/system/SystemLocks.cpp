#include "framework/system/SystemLocks.h"

#include <cstdlib>

#include "framework/system/SystemCallFailure.h"
#include "framework/system/SystemConditionWait.h"
#include "framework/system/SystemEventObject.h"
#include "framework/system/SystemLogHook.h"
#include "framework/system/SystemProcess.h"

struct SrwLockObject {
  pthread_mutex_t countMutex;  // guards readers; held by the first reader while it takes the write lock
  // The write lock is a flag under a mutex of its own rather than a mutex, so that the last
  // reader may give it back on behalf of the first, and so that a condition sleep can give it
  // back and start waiting in one step.
  pthread_mutex_t writeMutex;
  pthread_cond_t writeReleased;
  int writeHeld;
  int32_t readers;
};

namespace {

void* AllocateZeroed(size_t size) {
  void* object = calloc(1, size);
  if (!object) SystemEmergencyExit("out of memory for a sync object");
  return object;
}

pthread_mutex_t* CheckedMutex(CRITICAL_SECTION* section, const char* call) {
  if (!section || !section->mutex) SystemCallFailure(call, kUninitializedSyncObject);
  return section->mutex;
}

SrwLockObject* CheckedLock(SRWLOCK* lock, const char* call) {
  if (!lock || !lock->lock) SystemCallFailure(call, kUninitializedSyncObject);
  return lock->lock;
}

// Null (logged) for a release of a lock that was never initialised.
SrwLockObject* LockToRelease(SRWLOCK* lock, const char* call) {
  if (lock && lock->lock) return lock->lock;
  SystemCallComplaint(call, kUninitializedSyncObject);
  return nullptr;
}

EventObject* CheckedCondition(CONDITION_VARIABLE* condition, const char* call) {
  EventObject* event = condition ? EventObjectFrom(condition->event) : nullptr;
  if (!event) SystemCallFailure(call, kUninitializedSyncObject);
  return event;
}

// Waits until the write lock is free and takes it; the caller holds writeMutex.
void TakeWriteLockHeld(SrwLockObject* object) {
  while (object->writeHeld) pthread_cond_wait(&object->writeReleased, &object->writeMutex);
  object->writeHeld = 1;
}

void GiveBackWriteLockHeld(SrwLockObject* object) {
  object->writeHeld = 0;
  pthread_cond_signal(&object->writeReleased);
}

void TakeWriteLock(SrwLockObject* object) {
  pthread_mutex_lock(&object->writeMutex);
  TakeWriteLockHeld(object);
  pthread_mutex_unlock(&object->writeMutex);
}

int TryTakeWriteLock(SrwLockObject* object) {
  pthread_mutex_lock(&object->writeMutex);
  const int taken = object->writeHeld ? 0 : 1;
  if (taken) object->writeHeld = 1;
  pthread_mutex_unlock(&object->writeMutex);
  return taken;
}

void GiveBackWriteLock(SrwLockObject* object) {
  pthread_mutex_lock(&object->writeMutex);
  GiveBackWriteLockHeld(object);
  pthread_mutex_unlock(&object->writeMutex);
}

}  // namespace

void MutexInit(pthread_mutex_t& mutex) {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
}

void InitializeCriticalSection(CRITICAL_SECTION* section) {
  if (!section) SystemCallFailure("InitializeCriticalSection", "NULL pointed sync object!!!");
  auto* mutex = static_cast<pthread_mutex_t*>(AllocateZeroed(sizeof(pthread_mutex_t)));
  MutexInit(*mutex);
  section->mutex = mutex;
}

void DeleteCriticalSection(CRITICAL_SECTION* section) {
  if (!section) SystemCallFailure("DeleteCriticalSection", "NULL pointed sync object!!!");
  pthread_mutex_t* mutex = section->mutex;
  if (!mutex) return;
  section->mutex = nullptr;
  pthread_mutex_destroy(mutex);
  free(mutex);
}

int EnterCriticalSection(CRITICAL_SECTION* section) {
  return pthread_mutex_lock(CheckedMutex(section, "EnterCriticalSection"));
}

int TryEnterCriticalSection(CRITICAL_SECTION* section) {
  return pthread_mutex_trylock(CheckedMutex(section, "TryEnterCriticalSection")) == 0 ? 1 : 0;
}

void LeaveCriticalSection(CRITICAL_SECTION* section) {
  if (!section || !section->mutex) {
    SystemCallComplaint("LeaveCriticalSection", kUninitializedSyncObject);
    return;
  }
  pthread_mutex_unlock(section->mutex);
}

void InitializeSRWLock(SRWLOCK* lock) {
  if (!lock) SystemCallFailure("InitializeSRWLock", "NULL pointed sync object section!!!");
  auto* object = static_cast<SrwLockObject*>(AllocateZeroed(sizeof(SrwLockObject)));
  pthread_mutex_init(&object->countMutex, nullptr);
  pthread_mutex_init(&object->writeMutex, nullptr);
  pthread_cond_init(&object->writeReleased, nullptr);
  lock->lock = object;
}

void DeleteSRWLock(SRWLOCK* lock) {
  if (!lock || !lock->lock) return;
  SrwLockObject* object = lock->lock;
  lock->lock = nullptr;
  pthread_cond_destroy(&object->writeReleased);
  pthread_mutex_destroy(&object->writeMutex);
  pthread_mutex_destroy(&object->countMutex);
  free(object);
}

void AcquireSRWLockExclusive(SRWLOCK* lock) { TakeWriteLock(CheckedLock(lock, "AcquireSRWLockExclusive")); }

void ReleaseSRWLockExclusive(SRWLOCK* lock) {
  if (SrwLockObject* object = LockToRelease(lock, "ReleaseSRWLockExclusive")) GiveBackWriteLock(object);
}

int TryAcquireSRWLockExclusive(SRWLOCK* lock) {
  return TryTakeWriteLock(CheckedLock(lock, "TryAcquireSRWLockExclusive"));
}

void AcquireSRWLockShared(SRWLOCK* lock) {
  SrwLockObject* object = CheckedLock(lock, "AcquireSRWLockShared");
  pthread_mutex_lock(&object->countMutex);
  // The first reader waits for a writer with the count mutex held, so later readers queue behind.
  if (object->readers++ == 0) TakeWriteLock(object);
  pthread_mutex_unlock(&object->countMutex);
}

void ReleaseSRWLockShared(SRWLOCK* lock) {
  SrwLockObject* object = LockToRelease(lock, "ReleaseSRWLockShared");
  if (!object) return;
  pthread_mutex_lock(&object->countMutex);
  if (--object->readers == 0) GiveBackWriteLock(object);
  pthread_mutex_unlock(&object->countMutex);
}

int TryAcquireSRWLockShared(SRWLOCK* lock) {
  SrwLockObject* object = CheckedLock(lock, "TryAcquireSRWLockShared");
  if (pthread_mutex_trylock(&object->countMutex) != 0) return 0;
  int taken = 1;
  if (object->readers++ == 0 && !TryTakeWriteLock(object)) {
    object->readers -= 1;
    taken = 0;
  }
  pthread_mutex_unlock(&object->countMutex);
  return taken;
}

void InitializeConditionVariable(CONDITION_VARIABLE* condition) {
  if (!condition) SystemCallFailure("InitializeConditionVariable", "NULL poiinted sync object!!!");
  condition->event = EventObjectCreate(0, 0, 0);
}

void DeleteConditionVariable(CONDITION_VARIABLE* condition) {
  if (!condition || !condition->event) return;
  EventObject* event = condition->event;
  condition->event = nullptr;
  EventObjectDestroy(event);
}

int SleepConditionVariableCS(CONDITION_VARIABLE* condition, CRITICAL_SECTION* section, DWORD ms) {
  if (!section || !section->mutex) {
    SystemCallComplaint("SleepConditionVariableCS", kUninitializedSyncObject);
    return 0;
  }
  EventObject* event = CheckedCondition(condition, "SleepConditionVariable");
  return SystemConditionWait(&event->condition, section->mutex, ms);
}

int SleepConditionVariableSRW(CONDITION_VARIABLE* condition, SRWLOCK* lock, DWORD ms, DWORD flags) {
  SrwLockObject* object = CheckedLock(lock, "SleepConditionVariableSRW");
  EventObject* event = CheckedCondition(condition, "SleepConditionVariable");
  if (flags & CONDITION_VARIABLE_LOCKMODE_SHARED) {
    SystemLog(5, "FRWK", "SleepConditionVariableSRW: a sleep with the lock held shared is not supported");
    return 0;
  }
  if (ms == 0) return 0;
  pthread_mutex_lock(&object->writeMutex);
  GiveBackWriteLockHeld(object);
  const int woken = SystemConditionWait(&event->condition, &object->writeMutex, ms);
  TakeWriteLockHeld(object);
  pthread_mutex_unlock(&object->writeMutex);
  return woken;
}

void WakeConditionVariable(CONDITION_VARIABLE* condition) {
  pthread_cond_signal(&CheckedCondition(condition, "WakeConditionVariable")->condition);
}

void WakeAllConditionVariable(CONDITION_VARIABLE* condition) {
  pthread_cond_broadcast(&CheckedCondition(condition, "WakeAllConditionVariable")->condition);
}
