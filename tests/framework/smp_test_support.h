// Task arrays for the SMP pool tests: every task records how often, in which place, on which
// thread and by which worker it ran.
#pragma once

#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "framework/SmpTask.h"
#include "framework/SmpWorker.h"
#include "framework/system/SystemTypes.h"

struct TaskRecord {
  std::atomic<int> runs{0};
  std::atomic<int> place{-1};  // 0 for the first task of the set that ran, 1 for the next ...
  std::atomic<const CpuTaskProcessor*> worker{nullptr};  // null when it ran inline
  std::atomic<DWORD> thread{0};
};

class TaskSet {
 public:
  // One task per class given; task i returns 1000 + i.
  explicit TaskSet(const std::vector<int32_t>& classes);
  // Tasks of class 0.
  explicit TaskSet(size_t count);
  ~TaskSet();
  TaskSet(const TaskSet&) = delete;
  TaskSet& operator=(const TaskSet&) = delete;

  SmpTask* Tasks() { return tasks_.data(); }
  uint32_t Size() const { return uint32_t(tasks_.size()); }
  SmpTask& Task(size_t i) { return tasks_[i]; }
  TaskRecord& Record(size_t i) { return records_[i]; }

  // Gives every task a semaphore of its own.
  void GiveOwnSemaphores();
  int SemaphoreValue(size_t i);
  // Indexes of the tasks in the order in which they ran.
  std::vector<int> RunOrder();
  // Whether every task ran exactly once and returned its result.
  bool EachRanOnce();

 private:
  static int Run(intptr_t set, intptr_t index, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t);

  std::vector<SmpTask> tasks_;
  std::unique_ptr<TaskRecord[]> records_;
  std::unique_ptr<sem_t[]> semaphores_;
  std::atomic<int> nextPlace_{0};
};
