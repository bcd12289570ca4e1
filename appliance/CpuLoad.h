// The CPU load sampler: every half second its stage thread "CpuLoad" reads the kernel's CPU time
// counters from <root>proc/stat, turns the difference to the previous reading into one busy
// fraction per CPU (everything but idle counts as busy, iowait too), stamps the sample with the
// time and wakes the clock regulator while the regulator's stage runs.
//
// Lines are matched to CPUs by the number in their names ("cpu3"): an offline CPU has no line and
// gets load 0, the others keep their places. Reading stops at the first line that is not a CPU
// line. A total or CPU line with fewer than eight counters drops the whole sample: the loads and
// the sample time stay as they were.
//
// The program has one sampler (CpuLoadSampler), primed by the "CpuControl" create step and run by
// its start step; the loads and the sample time are read on the regulator's thread without a
// lock, and the sample time is stored after all loads of its sample.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "framework/TaskStage.h"

// The first eight counters of a /proc/stat CPU line: user, nice, system, idle, iowait, irq,
// softirq, steal.
struct CpuTimes {
  uint64_t counters[8];
};

// Parses /proc/stat text: the total line "cpu" first, then the lines "cpuN" up to the first line
// that is not a CPU line; a CPU line with N at or above lineCount is passed over. A line ends at
// a line feed; when truncated is set the text was cut off, and a last line without a line feed is
// left out. seen[N] is set for each CPU whose line was read. False when the total line is
// missing or short, or a CPU line is short (fewer than eight counters).
bool ParseProcStat(const char* text, size_t length, bool truncated, CpuTimes* total, CpuTimes* perCpu,
                   uint8_t* seen, int lineCount);

class CCpuLoad : public CTskStage {
 public:
  static constexpr int kPeriodMs = 500;

  CCpuLoad();
  ~CCpuLoad() override;

  // Sizes the sampler for the CPU count (at least 1 line) and takes the first reading of
  // <root>proc/stat as the previous counters; the sample time becomes now. -1 while the thread
  // exists (nothing changes), else 0.
  int Prime(int cpuCount);

  // The stage's hooks: the start checks that the statistics can be read ("CpuLoad Statistisc
  // inaccessable" and the stage ends when they cannot); each step takes one sample.
  int OnThreadStart() override;
  int Step() override;
  int OnThreadEnd(int result) override;

  // Starts the thread "CpuLoad" with a step every periodMs: 0, or 1 when the thread could not be
  // created. Stop ends it for good (joined).
  int Start(int periodMs = kPeriodMs);
  void Stop();

  // The regulator's stage: while it runs, each sample posts the regulator's wake semaphore.
  void SetRegulator(const CTskStage* regulator) { regulator_.store(regulator); }

  int LineCount() const { return lineCount_; }
  // Busy fraction of the CPU over the last sample, 0 to 1; 0 for a CPU outside 0..LineCount-1.
  double Load(int cpu) const;
  // timeGetTime of the last valid sample (or of priming).
  int32_t SampleTime() const { return sampleTime_.load(); }

 private:
  // Reads and parses the file into the new counters; false when the sample is to be dropped.
  bool ReadCounters();

  std::string statPath_;
  int lineCount_ = 0;
  std::unique_ptr<CpuTimes[]> previous_;
  std::unique_ptr<CpuTimes[]> next_;
  std::unique_ptr<uint8_t[]> previousSeen_;
  std::unique_ptr<uint8_t[]> nextSeen_;
  std::unique_ptr<std::atomic<double>[]> loads_;
  std::unique_ptr<char[]> text_;
  size_t textBytes_ = 0;
  CpuTimes previousTotal_{};
  CpuTimes nextTotal_{};
  std::atomic<int32_t> sampleTime_{0};
  std::atomic<const CTskStage*> regulator_{nullptr};
};

// The program's sampler: built on first use and never destroyed, since its thread may still run
// when the process exits.
CCpuLoad& CpuLoadSampler();
