// The SMP task pool: the round trip of SmpRunAndWait with eight empty tasks, and eight tasks of
// real work on the pool against the same eight run one after another on the calling thread.
//
// Every online CPU is put in the fast cluster. The workers get their real-time priorities when
// the process may use them, otherwise normal scheduling (the label says which).
#include <benchmark/benchmark.h>

#include <numeric>
#include <vector>

#include "common/BenchSmpPool.h"
#include "framework/SmpTaskPool.h"

namespace {

constexpr uint32_t kTasks = 8;
constexpr size_t kWordsPerTask = 256 * 1024;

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

}  // namespace
