/*
 * Hands one frame's work to the slice threads through a flag per slice and a condition variable,
 * and collects the results through a counting semaphore.
 */
#include "capture/video/SliceGroup.h"

#include "framework/system/SystemSync.h"

CSliceGroup::CSliceGroup() {
  InitializeConditionVariable(&condition_);
  InitializeCriticalSection(&section_);
  doneSemaphore_ = CreateSemaphore(nullptr, 0, kCapacity, nullptr);
}

CSliceGroup::~CSliceGroup() {
  CloseHandle(doneSemaphore_);
  DeleteCriticalSection(&section_);
  DeleteConditionVariable(&condition_);
}

void CSliceGroup::StartAll() {
  EnterCriticalSection(&section_);
  for (int i = 0; i < sliceCount_ && i < kCapacity; ++i) taskFlags_[i] = 1;
  WakeAllConditionVariable(&condition_);
  LeaveCriticalSection(&section_);
}

DWORD CSliceGroup::WaitOneDone(DWORD ms) { return WaitForSingleObject(doneSemaphore_, ms); }

bool CSliceGroup::WaitForTask(int index, const std::atomic<int32_t>& stop) {
  EnterCriticalSection(&section_);
  while (taskFlags_[index] == 0 && stop.load() == 0) SleepConditionVariableCS(&condition_, &section_, INFINITE);
  LeaveCriticalSection(&section_);
  return stop.load() == 0;
}

// The flag falls before the release: in the other order the front end could start the next frame
// and this clear would wipe out its new flag.
void CSliceGroup::TaskDone(int index) {
  EnterCriticalSection(&section_);
  taskFlags_[index] = 0;
  LeaveCriticalSection(&section_);
  ReleaseSemaphore(doneSemaphore_, 1, nullptr);
}

// Set the stop flag before calling this. Taking the section keeps the wake from falling between a
// sleeper's check and its sleep.
void CSliceGroup::WakeAll() {
  EnterCriticalSection(&section_);
  WakeAllConditionVariable(&condition_);
  LeaveCriticalSection(&section_);
}

void CSliceGroup::Abandon(int index) {
  EnterCriticalSection(&section_);
  // Read and cleared in one hold, so a raised task is released exactly once.
  const bool pending = taskFlags_[index] != 0;
  taskFlags_[index] = 0;
  LeaveCriticalSection(&section_);
  if (pending) ReleaseSemaphore(doneSemaphore_, 1, nullptr);
}

void CSliceGroup::Clear(int index) {
  EnterCriticalSection(&section_);
  taskFlags_[index] = 0;
  LeaveCriticalSection(&section_);
}

bool CSliceGroup::TaskPending(int index) {
  EnterCriticalSection(&section_);
  const bool pending = taskFlags_[index] != 0;
  LeaveCriticalSection(&section_);
  return pending;
}
