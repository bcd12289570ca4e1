/*
 * Runs one worker per slice: it sleeps in the group's WaitForTask, runs Task, records the time
 * taken and reports TaskDone, until the stop flag ends the loop. Init must come before Create,
 * because the new thread reads the group and index at once. Stopping has two halves, SignalStop to
 * raise the flag and wake the group, and WaitSliceTask to join the thread and then free its
 * memory.
 */
#include "capture/video/SliceThread.h"

#include <cstdio>

#include "appliance/CpuTopology.h"
#include "framework/Logger.h"
#include "framework/system/SystemClock.h"
#include "framework/system/SystemMemory.h"
#include "framework/system/SystemSync.h"
#include "framework/system/SystemThreads.h"

namespace {

constexpr const char* kTag = "STHR";
constexpr DWORD kStopWaitStepMs = 5;

uint64_t Bit(int index) { return uint64_t(1) << index; }

}  // namespace

uint64_t SliceAffinityMask(int fastCount, int slice) {
  const int f = fastCount;
  // A negative index would otherwise give a negative shift count.
  const int s = slice < 0 ? 0 : slice;
  switch (f) {
    case 0:
    case 1:
      return 0;
    case 2:
      return Bit(s % 2);
    case 4:
      return Bit(s % 4);
    case 6:
      return s % 2 == 0 ? Bit(0) | Bit(1) | Bit(2) : Bit(3) | Bit(4) | Bit(5);
    case 8:
      return Bit(s % 4) | Bit(s % 4 + 4);
    // Four groups of three neighbours: slice 1 gets bits 3 to 5, and slice 4 wraps round to bits 0
    // to 2.
    case 12: {
      const int first = (3 * s) % 12;
      return Bit(first) | Bit(first + 1) | Bit(first + 2);
    }
    case 16:
      return Bit(s % 8) | Bit(s % 8 + 8);
    default: {
      if (f < 0) return 0;
      const int half = f / 2;
      // With at most 64 processors the highest bit is 63, so no shift leaves the mask; half is 0
      // only for counts the cases above already take.
      if (half <= 0 || f > 64) return 0;
      // Pairs a processor with its partner half the count away: with 10 processors, slice 6 gets
      // bits 1 and 6.
      return Bit(s % half) | Bit(s % half + half);
    }
  }
}

void SetSliceAffinity(int slice) {
  const int fast = CpuGetFastCount();
  const uint64_t mask = SliceAffinityMask(fast, slice);
  if (mask == 0) return;
  if (ThreadBindToFastCpus(mask) == 0) {
    LogPrint(LOG_INFO, LogTimer(), kTag, "AFFINITY SET--slice %i CPU num %d mask %lX", slice, fast,
             static_cast<unsigned long>(mask));
  } else {
    LogPrint(LOG_WARNING, LogTimer(), kTag, "AFFINITY ERROR slice %i CPU num %d mask %lX", slice, fast,
             static_cast<unsigned long>(mask));
  }
}

CSliceThread::~CSliceThread() { WaitSliceTask(); }

// Overwrites the handle and memory pointer without releasing them, so call it only while the
// object owns neither.
void CSliceThread::Init(CSliceGroup* group, int index) {
  group_ = group;
  index_ = index;
  memory_ = nullptr;
  thread_ = nullptr;
  stop_.store(0);
  lastTaskMs_.store(0);
}

int CSliceThread::Create(size_t memoryBytes, size_t stackBytes, int priority) {
  // Creating again first joins the old thread and frees its memory, and the stop flag is cleared
  // only after that join.
  WaitSliceTask();
  stop_.store(0);
  memory_ = memoryBytes ? VirtualAlloc(nullptr, memoryBytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE) : nullptr;
  if (!memory_ && memoryBytes != 0) return 0;
  if (priority < 0) return memory_ ? 1 : 0;
  if (group_) group_->Clear(index_);  // no task left over from an earlier thread of this slice
  char name[32];
  snprintf(name, sizeof(name), "Slice_%i", index_);
  thread_ = CreateThreadD(nullptr, stackBytes, SliceThread, this, 0, nullptr, name);
  if (!thread_) {
    // No thread exists here, so this only frees the memory and leaves nothing half created.
    WaitSliceTask();
    return 0;
  }
  // A refused real-time priority is logged by the framework; the slice still runs, unprioritised.
  SetThreadPriority(thread_, priority);
  return 1;
}

void CSliceThread::SignalStop() {
  // A repeated call does nothing, so WaitSliceTask may follow an earlier SignalStop.
  if (!thread_ || stop_.load() != 0) return;
  stop_.store(1);
  if (group_ && index_ < CSliceGroup::kCapacity) group_->WakeAll();
}

void CSliceThread::WaitSliceTask() {
  if (thread_) {
    SignalStop();
    // There is no overall time limit: a running task is left to finish, since its memory is freed
    // right after the join.
    while (WaitForSingleObject(thread_, kStopWaitStepMs) == WAIT_TIMEOUT) {
      LogPrint(LOG_WARNING, LogTimer(), kTag, "Wait for SliceThread #%i TASK", index_);
    }
    CloseHandle(thread_);
    thread_ = nullptr;
  }
  FreeMemory();
}

void CSliceThread::FreeMemory() {
  if (memory_) VirtualFree(memory_, 0, MEM_RELEASE);
  memory_ = nullptr;
}

DWORD CSliceThread::SliceThread(LPVOID parameter) {
  CSliceThread* self = static_cast<CSliceThread*>(parameter);
  SetSliceAffinity(self->index_);
  LogPrint(LOG_INFO, LogTimer(), kTag, "%s slice=%d TID=%u ReadyForRun term == %i", "SliceThread", self->index_,
           unsigned(GetCurrentThreadId()), int(self->stop_.load()));
  while (self->group_->WaitForTask(self->index_, self->stop_)) {
    const DWORD started = timeGetTime();
    self->Task();
    // Stored before TaskDone, so a front end woken by that signal reads the time of this task.
    self->lastTaskMs_.store(int(timeGetTime() - started));
    self->group_->TaskDone(self->index_);
  }
  // Leaving: a front end waiting for this slice must not hang.
  self->group_->Abandon(self->index_);
  return 0;
}
