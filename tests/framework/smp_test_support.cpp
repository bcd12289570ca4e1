#include "smp_test_support.h"

#include <algorithm>

#include "framework/system/SystemThreads.h"

TaskSet::TaskSet(const std::vector<int32_t>& classes)
    : tasks_(classes.size()), records_(new TaskRecord[classes.size()]) {
  for (size_t i = 0; i < classes.size(); ++i) {
    tasks_[i].priorityClass = classes[i];
    tasks_[i].callback = Run;
    tasks_[i].args[0] = reinterpret_cast<intptr_t>(this);
    tasks_[i].args[1] = intptr_t(i);
  }
}

TaskSet::TaskSet(size_t count) : TaskSet(std::vector<int32_t>(count, SMP_CLASS_NORMAL)) {}

TaskSet::~TaskSet() {
  if (!semaphores_) return;
  for (size_t i = 0; i < tasks_.size(); ++i) sem_destroy(&semaphores_[i]);
}

void TaskSet::GiveOwnSemaphores() {
  semaphores_.reset(new sem_t[tasks_.size()]);
  for (size_t i = 0; i < tasks_.size(); ++i) {
    sem_init(&semaphores_[i], 0, 0);
    tasks_[i].semaphore = &semaphores_[i];
  }
}

int TaskSet::SemaphoreValue(size_t i) {
  int value = -1;
  sem_getvalue(&semaphores_[i], &value);
  return value;
}

std::vector<int> TaskSet::RunOrder() {
  std::vector<int> order;
  for (size_t i = 0; i < tasks_.size(); ++i) {
    if (records_[i].place.load() >= 0) order.push_back(int(i));
  }
  std::sort(order.begin(), order.end(),
            [this](int a, int b) { return records_[a].place.load() < records_[b].place.load(); });
  return order;
}

bool TaskSet::EachRanOnce() {
  for (size_t i = 0; i < tasks_.size(); ++i) {
    if (records_[i].runs.load() != 1 || tasks_[i].result != int32_t(1000 + i)) return false;
  }
  return true;
}

int TaskSet::Run(intptr_t set, intptr_t index, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
  auto* self = reinterpret_cast<TaskSet*>(set);
  TaskRecord& record = self->records_[index];
  record.place.store(self->nextPlace_.fetch_add(1));
  record.worker.store(CpuTaskProcessor::Current());
  record.thread.store(GetCurrentThreadId());
  record.runs.fetch_add(1);
  return int(1000 + index);
}
