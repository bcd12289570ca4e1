// The rendezvous of one frame's slice tasks between the video encoder and its slice threads.
//
// The video encoder raises the task flag of every slice in use (StartAll) and waits on the done
// semaphore once per slice; each slice thread sleeps in WaitForTask until its flag is raised,
// runs its task and calls TaskDone, which clears the flag and releases the semaphore by one.
// The flags change only under the critical section; the semaphore counts finished tasks.
#pragma once

#include <atomic>
#include <cstdint>

#include "framework/system/SystemLocks.h"
#include "framework/system/SystemTypes.h"

class CSliceGroup {
 public:
  static constexpr int kCapacity = 8;

  CSliceGroup();
  // The group lives as long as its slice threads: the video encoder's base, destroyed after them.
  ~CSliceGroup();
  CSliceGroup(const CSliceGroup&) = delete;
  CSliceGroup& operator=(const CSliceGroup&) = delete;

  // Front end: raises the flags of slices 0 to SliceCount() - 1 and wakes every slice thread.
  void StartAll();
  // Front end: one finished task, waiting at most ms; WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED.
  DWORD WaitOneDone(DWORD ms);

  // Slice side: sleeps until the slice's flag is raised or *stop is set; false on stop.
  bool WaitForTask(int index, const std::atomic<int32_t>& stop);
  // Slice side: clears the flag and releases the done semaphore by one.
  void TaskDone(int index);
  // Wakes every slice thread (one that is asked to stop looks at its stop flag).
  void WakeAll();
  // A leaving slice thread: when its task was raised and never run, clears the flag and releases
  // the done semaphore, so that a front end waiting for it does not hang; otherwise nothing, so
  // that no stale release ends a later frame's wait early.
  void Abandon(int index);
  // Clears a slice's flag before its thread starts.
  void Clear(int index);
  // Whether a slice's task is still pending or running.
  bool TaskPending(int index);

  int SliceCount() const { return sliceCount_; }
  void SetSliceCount(int count) { sliceCount_ = count; }
  int cpuCount = 0;  // processors the slices may use; 0 with "EnableMultipleCPU" 0

 private:
  int32_t taskFlags_[kCapacity] = {};  // under section_
  CONDITION_VARIABLE condition_{};
  CRITICAL_SECTION section_{};
  HANDLE doneSemaphore_ = nullptr;
  int sliceCount_ = 0;  // written by the front end only while no task runs
};
