// The task record of the SMP task pool and the calls that act on task arrays alone.
//
// A caller fills an array of tasks (usually on its stack) and hands it to the pool
// (SmpTaskPool.h); the pool links the tasks into its queues and posts each task's semaphore once
// its callback ran, so posting allocates nothing.
#pragma once

#include <semaphore.h>

#include <cstdint>

#include "framework/system/SystemTailer.h"

// Task classes: 0 normal; 1 normal, served only by workers on fast CPUs and queued ahead of
// class 0; 2 critical (served by the critical workers). The class-honouring calls run any other
// value as class 0, with a warning.
constexpr int32_t SMP_CLASS_NORMAL = 0;
constexpr int32_t SMP_CLASS_FAST = 1;
constexpr int32_t SMP_CLASS_CRITICAL = 2;

typedef int (*SmpCallback)(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t);

// The queue link comes first; its key is not used.
struct SmpTask : CTailerElement<int32_t> {
  int32_t priorityClass = SMP_CLASS_NORMAL;
  int32_t result = 0;             // the callback's return value
  int32_t* resultPointer = nullptr;  // receives the result as well, when given
  sem_t* semaphore = nullptr;     // posted once after the callback ran, when given
  SmpCallback callback = nullptr;  // a task without one completes without running anything
  intptr_t args[8] = {};
};

// A semaphore of the caller's stack that collects the posts of one call's tasks.
class SmpLocalSemaphore {
 public:
  SmpLocalSemaphore() { sem_init(&semaphore_, 0, 0); }
  ~SmpLocalSemaphore() { sem_destroy(&semaphore_); }
  SmpLocalSemaphore(const SmpLocalSemaphore&) = delete;
  SmpLocalSemaphore& operator=(const SmpLocalSemaphore&) = delete;
  sem_t* Get() { return &semaphore_; }

 private:
  sem_t semaphore_;
};

// The queues of the pool: guarded by the manager's mutex, with a condition that workers wait on.
using SmpQueue = CTailer<SmpTask, int32_t, true>;

// The callback of the tasks that stop a worker: does nothing, returns 0.
int SmpStopTask(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t);

// Runs the callback (storing its result in the task and through the result pointer) and then,
// when asked and the task has one, posts the task's semaphore. The poster's task array may be
// gone as soon as the semaphore is posted.
void SmpExecute(SmpTask& task, bool postSemaphore);

// Waits for count posts of the semaphore, going on after interruptions.
void SmpAwaitPosts(sem_t* semaphore, uint32_t count);

// Waits once on each task's semaphore that is given, in array order; returns n.
uint32_t SmpWaitAll(SmpTask* tasks, uint32_t n);
// Posts each task's semaphore that is given; returns n.
uint32_t SmpSignalAll(SmpTask* tasks, uint32_t n);
// Stores the semaphore in every task; returns n.
uint32_t SmpSetSemaphore(SmpTask* tasks, uint32_t n, sem_t* semaphore);
