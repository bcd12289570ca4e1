// A slice worker: one named thread ("Slice_%i") per slice, with the codec memory of its slice,
// that sleeps on its slice group until the front end raises its task flag, runs the task and
// reports it done. Created once at start-up and stopped only at exit.
#pragma once

#include <atomic>
#include <cstdint>

#include "capture/video/SliceGroup.h"
#include "framework/system/SystemTypes.h"

class CSliceThread {
 public:
  virtual int Task() = 0;
  // Stops the thread and frees the codec memory (WaitSliceTask).
  virtual ~CSliceThread();

  // Leaves thread and memory empty and the flags cleared.
  void Init(CSliceGroup* group, int index);
  // Codec memory of memoryBytes (committed pages) and the thread with stackBytes (0: the
  // framework's default) at round-robin priority. 1 when both exist, else 0; a negative priority
  // only allocates the memory and returns whether that worked.
  int Create(size_t memoryBytes, size_t stackBytes, int priority);
  // Stops the thread, waits for it (logging "Wait for SliceThread #%i TASK" every 5 ms) and frees
  // the memory.
  void WaitSliceTask();
  // Asks the thread to stop without waiting, so that several threads stop together.
  void SignalStop();

  void* CodecMemory() const { return memory_; }
  int LastTaskMs() const { return lastTaskMs_.load(); }

 private:
  static DWORD SliceThread(LPVOID parameter);
  void FreeMemory();

  CSliceGroup* group_ = nullptr;
  int index_ = 0;
  void* memory_ = nullptr;
  HANDLE thread_ = nullptr;
  std::atomic<int32_t> stop_{0};
  std::atomic<int> lastTaskMs_{0};
};

// The FAST-cluster indexes a slice thread is pinned to, as a mask, for F fast processors; 0 means
// not pinned (F of 0 or 1).
uint64_t SliceAffinityMask(int fastCount, int slice);
// Pins the calling thread by that table and logs the result.
void SetSliceAffinity(int slice);
