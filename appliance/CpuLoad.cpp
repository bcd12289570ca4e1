/*
 * Measures how busy each CPU is by subtracting successive readings of the kernel's time counters.
 * Prime sizes the arrays and takes the base reading; Step then reads into the next arrays,
 * computes loads against the previous ones and moves next to previous. Parsing writes only to the
 * next side, so a failed reading leaves the loads and the base untouched. Prime must come before
 * Start, because OnThreadStart gives up without the arrays.
 */
#include "appliance/CpuLoad.h"

#include <unistd.h>

#include <cstring>

#include "appliance/CpuControlState.h"
#include "appliance/SysfsFiles.h"
#include "framework/Logger.h"
#include "framework/system/SystemClock.h"

namespace {

constexpr const char* kTag = "CPUC";
constexpr int kIdle = 3;
// Room per line of the text read: a CPU line of ten 20-digit numbers takes about 220 bytes.
constexpr size_t kBytesPerLine = 256;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// One unsigned decimal number at *at (blanks before it skipped); false when there is none.
// Numbers beyond 64 bits stay at the largest value.
bool ParseCounter(const char** at, const char* end, uint64_t* value) {
  const char* p = *at;
  while (p < end && IsBlank(*p)) ++p;
  if (p == end || !IsDigit(*p)) return false;
  uint64_t result = 0;
  for (; p < end && IsDigit(*p); ++p) {
    const uint64_t digit = uint64_t(*p - '0');
    result = result > (UINT64_MAX - digit) / 10 ? UINT64_MAX : result * 10 + digit;
  }
  *at = p;
  *value = result;
  return true;
}

bool ParseCounters(const char* at, const char* end, CpuTimes* times) {
  for (uint64_t& counter : times->counters) {
    if (!ParseCounter(&at, end, &counter)) return false;
  }
  return true;
}

// The CPU named by a line: -1 for the total line "cpu", the number for "cpuN", -2 for any other
// line. *rest points behind the name.
int LineCpu(const char* line, const char* end, const char** rest) {
  const char* p = line;
  while (p < end && !IsBlank(*p)) ++p;
  *rest = p;
  const size_t nameLength = size_t(p - line);
  if (nameLength < 3 || memcmp(line, "cpu", 3) != 0) return -2;
  if (nameLength == 3) return -1;
  int cpu = 0;
  for (const char* d = line + 3; d < p; ++d) {
    // Checking before the next digit is added keeps the number below about ten million, far from
    // int overflow.
    if (!IsDigit(*d) || cpu > 1000000) return -2;
    cpu = cpu * 10 + (*d - '0');
  }
  return cpu;
}

uint64_t Sum(const CpuTimes& times) {
  uint64_t sum = 0;
  for (uint64_t counter : times.counters) sum += counter;
  return sum;
}

// 1 minus the idle share of the CPU time between the two readings; 0 when no time passed (or the
// counters went back).
double BusyFraction(const CpuTimes& before, const CpuTimes& after) {
  // If the counters went back, the unsigned difference wraps and the cast makes it negative, which
  // the next test catches.
  const int64_t total = int64_t(Sum(after) - Sum(before));
  if (total <= 0) return 0.0;
  const int64_t idle = int64_t(after.counters[kIdle] - before.counters[kIdle]);
  // With 200 ticks in total and 150 of them idle, the result is 0.25. The clamp below covers an
  // idle counter that moved out of step with the sum.
  const double busy = 1.0 - double(idle) / double(total);
  return busy < 0.0 ? 0.0 : busy > 1.0 ? 1.0 : busy;
}

}  // namespace

bool ParseProcStat(const char* text, size_t length, bool truncated, CpuTimes* total, CpuTimes* perCpu,
                   uint8_t* seen, int lineCount) {
  // Cleared on each parse, so a CPU whose line has gone is not taken for present.
  memset(seen, 0, size_t(lineCount > 0 ? lineCount : 0));
  const char* end = text + length;
  bool first = true;
  for (const char* line = text; line < end;) {
    const char* lineEnd = static_cast<const char*>(memchr(line, '\n', size_t(end - line)));
    if (!lineEnd) {
      if (truncated) break;
      lineEnd = end;
    }
    const char* rest = nullptr;
    const int cpu = LineCpu(line, lineEnd, &rest);
    if (first) {
      if (cpu != -1 || !ParseCounters(rest, lineEnd, total)) return false;
      first = false;
    } else {
      if (cpu < 0) break;
      CpuTimes times;
      if (!ParseCounters(rest, lineEnd, &times)) return false;
      if (cpu < lineCount) {
        perCpu[cpu] = times;
        seen[cpu] = 1;
      }
    }
    line = lineEnd + 1;
  }
  return !first;
}

CCpuLoad::CCpuLoad() = default;

CCpuLoad::~CCpuLoad() { TskClose(); }

int CCpuLoad::Prime(int cpuCount) {
  // The thread works on these arrays without a lock, so they may be replaced only while it does
  // not exist.
  if (TskIsCreated()) return -1;
  lineCount_ = cpuCount > 0 ? cpuCount : 1;
  const size_t lines = size_t(lineCount_);
  previous_.reset(new CpuTimes[lines]());
  next_.reset(new CpuTimes[lines]());
  previousSeen_.reset(new uint8_t[lines]());
  nextSeen_.reset(new uint8_t[lines]());
  loads_.reset(new std::atomic<double>[lines]());
  // One line more than there are CPUs leaves room for the total line.
  textBytes_ = (lines + 1) * kBytesPerLine;
  text_.reset(new char[textBytes_]);
  previousTotal_ = CpuTimes{};
  statPath_ = AppliancePath("proc/stat");
  // If this reading fails, previousSeen_ stays zero, and the first good step reports load 0 and
  // serves as the base.
  if (ReadCounters()) {
    previousTotal_ = nextTotal_;
    memcpy(previous_.get(), next_.get(), lines * sizeof(CpuTimes));
    memcpy(previousSeen_.get(), nextSeen_.get(), lines);
  }
  sampleTime_.store(int32_t(timeGetTime()));
  return 0;
}

bool CCpuLoad::ReadCounters() {
  const long got = SysfsFiles().Read(statPath_.c_str(), text_.get(), textBytes_);
  if (got < 0) return false;
  // A completely filled buffer may have cut the file off, so it is treated as truncated.
  return ParseProcStat(text_.get(), size_t(got), size_t(got) == textBytes_, &nextTotal_, next_.get(),
                       nextSeen_.get(), lineCount_);
}

int CCpuLoad::OnThreadStart() {
  if (!loads_ || !SysfsFiles().Access(statPath_.c_str(), R_OK)) {
    LogPrint(LOG_WARNING, LogTimer(), kTag, "CpuLoad Statistisc inaccessable");
    return -1;
  }
  LogPrint(LOG_INFO, LogTimer(), kTag, "CpuLoad Thread started");
  return 0;
}

int CCpuLoad::Step() {
  // The previous counters stay, so the next good sample covers the longer span.
  if (!ReadCounters()) return 0;
  const int32_t now = int32_t(timeGetTime());
  previousTotal_ = nextTotal_;
  for (int i = 0; i < lineCount_; ++i) {
    // A CPU seen for the first time has no base and gets 0. After an offline spell the base is
    // still its last reading, so the first load afterwards spans the whole gap.
    const bool both = previousSeen_[i] && nextSeen_[i];
    loads_[i].store(both ? BusyFraction(previous_[i], next_[i]) : 0.0);
    if (nextSeen_[i]) {
      previous_[i] = next_[i];
      previousSeen_[i] = 1;
    }
  }
  sampleTime_.store(now);
  const CTskStage* regulator = regulator_.load();
  // Posted last, so that the woken regulator finds this sample's loads and time already stored.
  if (regulator && regulator->TskIsRunning()) sem_post(&CpuControl().clock.wake);
  return 0;
}

int CCpuLoad::OnThreadEnd(int result) {
  LogPrint(LOG_INFO, LogTimer(), kTag, "CpuLoad Thread finished");
  return result;
}

int CCpuLoad::Start(int periodMs) {
  TskSetStepSleep(periodMs);
  return TskRun("CpuLoad");
}

void CCpuLoad::Stop() { TskClose(); }

double CCpuLoad::Load(int cpu) const {
  // Before Prime there are no loads, and the answer is 0.
  if (!loads_ || cpu < 0 || cpu >= lineCount_) return 0.0;
  return loads_[cpu].load();
}

CCpuLoad& CpuLoadSampler() {
  static CCpuLoad* sampler = new CCpuLoad;
  return *sampler;
}
