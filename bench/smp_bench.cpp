// The SMP task pool: the round trip of SmpRunAndWait with eight empty tasks, and eight tasks of
// real work on the pool against the same eight run one after another on the calling thread.
//
// The yardstick of the round trip is a minimal pool in the same program: as many workers as the
// pool has normal workers, scheduled as those are, taking tasks by index from one batch under one
// mutex, woken together by one condition variable, the caller waiting on another until the last
// task is done. The ratio line gives the pool's round trip over the yardstick's.
//
// The pool runs on every online CPU as its fast cluster (bench/common/BenchSmpPool.h); its
// workers get their real-time priorities when the process may use them, otherwise normal
// scheduling (the label says which).
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <numeric>
#include <string>
#include <vector>

#include "common/BenchRatios.h"
#include "common/BenchSmpPool.h"
#include "framework/SmpTaskPool.h"
#include "framework/system/SystemSync.h"
#include "framework/system/SystemThreads.h"

namespace {

constexpr uint32_t kTasks = 8;
constexpr size_t kWordsPerTask = 256 * 1024;
constexpr int kNormalWorkerPriority = 10;  // the pool's normal workers

bool PoolIsRealTime() { return std::string(StartBenchSmpPool()) == "real-time workers"; }

int EmptyTask(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) { return 0; }

// A mixing sum over the task's share of the data.
int SumTask(intptr_t words, intptr_t count, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
  const auto* data = reinterpret_cast<const uint32_t*>(words);
  uint32_t sum = 0;
  for (intptr_t i = 0; i < count; ++i) sum = sum * 31 + data[i];
  return int(sum);
}

void FillTasks(SmpTask (&tasks)[kTasks], SmpCallback callback, const std::vector<uint32_t>* data) {
  for (uint32_t i = 0; i < kTasks; ++i) {
    tasks[i] = SmpTask{};
    tasks[i].callback = callback;
    if (data) {
      tasks[i].args[0] = reinterpret_cast<intptr_t>(data->data() + i * kWordsPerTask);
      tasks[i].args[1] = intptr_t(kWordsPerTask);
    }
  }
}

// The yardstick: a minimal condition-variable pool.
class MinimalPool {
 public:
  MinimalPool(uint32_t workers, bool realTime) {
    for (uint32_t i = 0; i < workers; ++i) {
      HANDLE thread = CreateThreadD(nullptr, 0, Work, this, 0, nullptr, "SmpYardstick");
      if (realTime) SetThreadPriorityPolicy(thread, kNormalWorkerPriority, THREAD_POLICY_FIFO);
      threads_.push_back(thread);
    }
  }

  ~MinimalPool() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    work_.notify_all();
    for (HANDLE thread : threads_) {
      WaitForSingleObject(thread, INFINITE);
      CloseHandle(thread);
    }
  }

  void RunAndWait(SmpTask* tasks, uint32_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    tasks_ = tasks;
    count_ = n;
    next_ = 0;
    finished_ = 0;
    work_.notify_all();
    done_.wait(lock, [this] { return finished_ == count_; });
  }

 private:
  static DWORD Work(LPVOID self) {
    static_cast<MinimalPool*>(self)->Serve();
    return 0;
  }

  void Serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      work_.wait(lock, [this] { return stop_ || next_ < count_; });
      if (stop_) return;
      SmpTask& task = tasks_[next_++];
      lock.unlock();
      SmpExecute(task, false);
      lock.lock();
      if (++finished_ == count_) done_.notify_one();
    }
  }

  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable done_;
  SmpTask* tasks_ = nullptr;
  uint32_t count_ = 0;
  uint32_t next_ = 0;
  uint32_t finished_ = 0;
  bool stop_ = false;
  std::vector<HANDLE> threads_;
};

void BM_RunAndWaitEightEmptyTasks(benchmark::State& state) {
  state.SetLabel(StartBenchSmpPool());
  SmpTask tasks[kTasks];
  for (auto _ : state) {
    FillTasks(tasks, EmptyTask, nullptr);
    SmpRunAndWait(tasks, kTasks);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kTasks);
}
BENCHMARK(BM_RunAndWaitEightEmptyTasks)->UseRealTime();

void BM_YardstickEightEmptyTasks(benchmark::State& state) {
  state.SetLabel(StartBenchSmpPool());
  MinimalPool pool(SmpWorkerCount(), PoolIsRealTime());
  SmpTask tasks[kTasks];
  for (auto _ : state) {
    FillTasks(tasks, EmptyTask, nullptr);
    pool.RunAndWait(tasks, kTasks);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kTasks);
}
BENCHMARK(BM_YardstickEightEmptyTasks)->UseRealTime();

// range(0): 1 on the pool, 0 inline on the calling thread.
void BM_EightTasksOfRealWork(benchmark::State& state) {
  const bool onPool = state.range(0) != 0;
  state.SetLabel(onPool ? StartBenchSmpPool() : "inline");
  std::vector<uint32_t> data(kTasks * kWordsPerTask);
  std::iota(data.begin(), data.end(), 1u);
  SmpTask tasks[kTasks];
  for (auto _ : state) {
    FillTasks(tasks, SumTask, &data);
    if (onPool) {
      SmpRunAndWait(tasks, kTasks);
    } else {
      for (SmpTask& task : tasks) SmpExecute(task, false);
    }
    benchmark::DoNotOptimize(tasks[kTasks - 1].result);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size() * sizeof(uint32_t)));
}
BENCHMARK(BM_EightTasksOfRealWork)->Arg(0)->Arg(1)->UseRealTime();

bool DeclareRatios() {
  DeclareTimeRatio("Round trip of 8 empty tasks, pool/yardstick", "BM_RunAndWaitEightEmptyTasks/real_time",
                   "BM_YardstickEightEmptyTasks/real_time");
  DeclareTimeRatio("8 tasks of real work, pool speed-up over inline", "BM_EightTasksOfRealWork/0/real_time",
                   "BM_EightTasksOfRealWork/1/real_time");
  return true;
}

const bool ratiosDeclared = DeclareRatios();

}  // namespace

int main(int argc, char** argv) { return BenchRatiosMain(argc, argv); }
