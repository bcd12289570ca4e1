// Win32-style critical sections (recursive mutexes), slim reader-writer locks and condition
// variables with millisecond time-outs. Each is one pointer-sized word in its owner, null until
// the matching initialise call; a zero-filled word is "not initialised".
//
// Taking or waiting on an uninitialised lock ends the program (exit code 128) after a level-5
// "FRWK" line "<call>: Uninitialized sync object section!!!"; releasing one only logs that line.
// Timed sleeps are measured on the monotonic clock.
#pragma once

#include <pthread.h>

#include "framework/system/SystemTypes.h"

struct EventObject;
struct SrwLockObject;

struct CRITICAL_SECTION {
  pthread_mutex_t* mutex;
};

struct SRWLOCK {
  SrwLockObject* lock;
};

struct CONDITION_VARIABLE {
  EventObject* event;
};

// Flag of SleepConditionVariableSRW: the caller holds the lock shared (refused here).
constexpr DWORD CONDITION_VARIABLE_LOCKMODE_SHARED = 1;

// Initialises a caller-owned POSIX mutex in place as recursive.
void MutexInit(pthread_mutex_t& mutex);

void InitializeCriticalSection(CRITICAL_SECTION* section);
// Clears the word, then destroys the mutex; a word that is already null is left alone.
void DeleteCriticalSection(CRITICAL_SECTION* section);
// The owner may enter again without blocking and leaves as often as it entered.
int EnterCriticalSection(CRITICAL_SECTION* section);
// 1 taken (or entered again by the owner), 0 held by another thread.
int TryEnterCriticalSection(CRITICAL_SECTION* section);
void LeaveCriticalSection(CRITICAL_SECTION* section);

// Holds a critical section for the lifetime of a scope.
class CriticalSectionHold {
 public:
  explicit CriticalSectionHold(CRITICAL_SECTION* section) : section_(section) { EnterCriticalSection(section_); }
  ~CriticalSectionHold() { LeaveCriticalSection(section_); }
  CriticalSectionHold(const CriticalSectionHold&) = delete;
  CriticalSectionHold& operator=(const CriticalSectionHold&) = delete;

 private:
  CRITICAL_SECTION* section_;
};

// Reader-writer locks are not recursive. The write lock that readers hold together is taken by
// the first reader and given back by the last one, which may be another thread. Readers are not
// fair to a waiting writer.
void InitializeSRWLock(SRWLOCK* lock);
// For owners that do not live as long as the program: clears the word and frees the lock, which
// nobody may hold or wait for; a null word is left alone.
void DeleteSRWLock(SRWLOCK* lock);
void AcquireSRWLockExclusive(SRWLOCK* lock);
void ReleaseSRWLockExclusive(SRWLOCK* lock);
int TryAcquireSRWLockExclusive(SRWLOCK* lock);
void AcquireSRWLockShared(SRWLOCK* lock);
void ReleaseSRWLockShared(SRWLOCK* lock);
int TryAcquireSRWLockShared(SRWLOCK* lock);

void InitializeConditionVariable(CONDITION_VARIABLE* condition);
// For owners that do not live as long as the program: clears the word and frees the condition,
// on which nobody may sleep any more; a null word is left alone.
void DeleteConditionVariable(CONDITION_VARIABLE* condition);
// Releases the section (held once by the caller) while it waits, then takes it again.
// 1 woken (also spuriously: callers loop on their own predicate), 0 on time-out or error; a
// time-out of 0 returns 0 at once without releasing anything. An uninitialised section is only
// logged and gives 0.
int SleepConditionVariableCS(CONDITION_VARIABLE* condition, CRITICAL_SECTION* section, DWORD ms);
// The same for a lock held exclusively. A sleep with the lock held shared is refused (logged,
// 0): a reader has nothing of its own to give back while it waits.
int SleepConditionVariableSRW(CONDITION_VARIABLE* condition, SRWLOCK* lock, DWORD ms, DWORD flags);
// Wake one or every sleeper; neither takes a lock.
void WakeConditionVariable(CONDITION_VARIABLE* condition);
void WakeAllConditionVariable(CONDITION_VARIABLE* condition);
