/*
 * Runs the feedback loop that sets the CPU clocks. A step waits for a post or a deadline, charges
 * the time passed to the clock that was in force, turns a new load sample into cluster figures,
 * checks heat, and then picks a new speed from boost, load or the standing target. The order
 * matters: the figures must be settled before the regulation reads them, and the elapsed time
 * booked before the clock changes. Requests arrive from other threads through atomics in the
 * shared state, while the accumulators and time stamps belong to the stepping thread.
 */
#include "appliance/ClockRegulation.h"

#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <time.h>

#include <algorithm>

#include "appliance/ClockRequests.h"
#include "appliance/CpuControlState.h"
#include "appliance/CpuLoad.h"
#include "appliance/CpuPlatform.h"
#include "appliance/HeatProtection.h"
#include "framework/Logger.h"
#include "framework/system/SystemClock.h"
#include "framework/system/SystemThreads.h"

namespace {

constexpr const char* kTag = "CPUC";
constexpr int32_t kHeatWakeMs = 100;
// The sampler's period is 500 ms; the extra 20 ms let the next sample arrive before the step
// wakes.
constexpr int32_t kSampleWakeMs = 520;
constexpr int32_t kIdleWakeMs = 100;
constexpr int32_t kShortestWaitMs = 2;
constexpr uint32_t kWaitSlackMs = 50;
// Shorter than the 100 ms heat wake, so a step that wakes a few milliseconds early still makes its
// check.
constexpr uint32_t kHeatCheckMs = 90;
// Compared with ">", so a period lasts at least 60000 ms.
constexpr uint32_t kMinutePeriodMs = 59999;
constexpr int kHotPriority = 30;
constexpr double kBoostStep = 0.2;
constexpr double kFastestFall = 0.2;
// Equals the boost of one WarpSpeed request. Ten MoreSpeed requests gathered between two steps
// reach it too and are reported as WarpSpeed.
constexpr int32_t kWarpBoost = 10;

int Percent(double fraction) { return int(fraction * 100.0); }

class SamplerLoads : public RegulatorLoads {
 public:
  int LineCount() override { return CpuLoadSampler().LineCount(); }
  double Load(int cpu) override { return CpuLoadSampler().Load(cpu); }
  int32_t SampleTime() override { return CpuLoadSampler().SampleTime(); }
  bool Running() override { return CpuLoadSampler().TskIsRunning(); }
};

uint32_t ProgramNow() { return timeGetTime(); }

// The deadline is absolute and on the monotonic clock, so setting the system's time neither
// shortens nor stretches the wait.
void ProgramWait(uint32_t ms) {
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += time_t(ms / 1000);
  deadline.tv_nsec += long(ms % 1000) * 1000000L;
  // The nanoseconds must stay below one second: 900000000 plus 300 ms is 1200000000, which becomes
  // one second more and 200000000.
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  // A post, the deadline or an interruption all end the wait.
  sem_clockwait(&CpuControl().clock.wake, CLOCK_MONOTONIC, &deadline);
}

// Changes the calling thread, so it has to be called on the regulator's own thread.
int ProgramSetHot(bool hot) {
  return TSK_set_sched(pthread_self(), hot ? SCHED_FIFO : SCHED_OTHER, hot ? kHotPriority : 0);
}

int ProgramClockHook(int on) {
  const CpuPlatformDesc& platform = CpuCurrentPlatform();
  // A board without a hook counts as having agreed.
  return platform.clockHook ? platform.clockHook(on) : 0;
}

// limits: the board's floor and cap for the cluster's cores, or null.
void HandOverCluster(CpuCluster* cluster, const uint64_t* limits) {
  const int count = cluster->count.load();
  if (count <= 0) return;
  for (int i = 0; i < count && i < kClusterMaxCores; ++i) {
    CpuCore& core = cluster->cores[i];
    if (limits) {
      core.platformFloor = limits[0];
      core.platformCap = limits[1];
    }
    core.SetOnline(1);
    // The flag is tested after the switch, so a core that did not come online gets no governor.
    if (core.online && core.writable) core.SetGovernor(kGovernorPerformance);
  }
  cluster->Refresh();
}

void ReportBoost(int32_t boost, double lastSpeed, double speed) {
  const bool warp = boost >= kWarpBoost;
  if (lastSpeed == 1.0) {
    LogPrint(LOG_INFO, LogTimer(), kTag, "%s requested at MAX speed", warp ? "WarpSpeed" : "NeedMore");
  } else {
    LogPrint(LOG_INFO, LogTimer(), kTag, "%s requested %i%% -> %i%%", warp ? "WarpSpeed" : "NeedMore",
             Percent(lastSpeed), Percent(speed));
  }
}

void ReportAlarms(const CpuCluster& cluster) {
  const double peak = cluster.peakLoad.load();
  const double average = cluster.averageLoad.load();
  if (cluster.count.load() == 0 || !cluster.newSample || cluster.speed.load() != 1.0 || peak <= cluster.saturation) {
    return;
  }
  if (average > cluster.saturation) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "ALERT! HARD Full CPU Load %i%% at 100%% speed", Percent(average));
  } else if (peak > 2.0 * average) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "ALARM! HARD core load different %i%%/%i%% at 100%% speed", Percent(peak),
             Percent(average));
  } else {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "ALARM! HARD core CPU Load %i%% at 100%% speed", Percent(peak));
  }
}

}  // namespace

RegulatorSeams ProgramRegulatorSeams() {
  // Static because the seams carry just a pointer to it, which the regulator keeps using after
  // this call.
  static SamplerLoads loads;
  RegulatorSeams seams;
  seams.now = ProgramNow;
  seams.wait = ProgramWait;
  seams.clockHook = ProgramClockHook;
  seams.setHot = ProgramSetHot;
  seams.loads = &loads;
  return seams;
}

void ApplyDynamicClock(int setting) {
  CpuControlState& state = CpuControl();
  if (setting != 0) {
    const uint64_t* table = CpuCurrentPlatform().frequencies;
    HandOverCluster(&state.fast, table);
    // The table holds floor and cap for the FAST cluster, then floor and cap for the SLOW one.
    HandOverCluster(&state.slow, table ? table + 2 : nullptr);
  }
  state.clock.dynamicClockApplied.store(setting);
}

void ApplyClockPolicy() {
  CpuControlState& state = CpuControl();
  const int32_t requested = state.clock.requestedPolicy.load();
  if (requested == state.clock.appliedPolicy.load()) return;
  state.fast.dynamic.store(requested != kClockMaximum);
  // "MAXIMUM" stays here because Regulate then follows the fixed target; "ONDEMAND" starts at full
  // speed and may fall. "RELAX" keeps the present speed and lets the load move it.
  if (requested == kClockMaximum || requested == kClockOnDemand) state.fast.SetClockRange(1.0, 1.0);
  state.clock.appliedPolicy.store(requested);
  if (state.logSwitch.load() != 0) {
    LogPrint(LOG_INFO, LogTimer(), kTag, "Set %s policy with %i%% clock", CpuClockPolicyName(requested),
             Percent(state.fast.speed.load()));
  }
}

// Sums clock times milliseconds and divides by the span and the hardware maximum. For example, 300
// ms at half clock and 200 ms at full clock give 350 / 500 = 0.7 as the recent speed. The unsigned
// time differences stay right when the millisecond counter wraps.
void ClockRegulator::AccountSpeed(CpuCluster* cluster, uint32_t now, RegulatorLoads& loads) {
  const double elapsedClock = double(now - cluster->lastStepTime) * double(cluster->summaryCurrentMax);
  cluster->recentAccumulator += elapsedClock;
  cluster->minuteAccumulator += elapsedClock;
  cluster->lastStepTime = now;
  const int32_t sampleTime = loads.SampleTime();
  // Tested for difference, not for order, so a wrapped stamp still counts as new.
  cluster->newSample = sampleTime != cluster->sampleStamp;
  if (!cluster->newSample) return;
  const double full = double(cluster->summaryHardwareMax);
  const uint32_t recentSpan = now - cluster->recentStart;
  // With no time since the period began the previous recent speed stays.
  if (recentSpan != 0 && full > 0.0) {
    cluster->recentSpeed.store(cluster->recentAccumulator / double(recentSpan) / full);
    cluster->recentAccumulator = 0.0;
    cluster->recentStart = now;
  }
  const uint32_t minuteSpan = now - cluster->minuteStart;
  // The minute's figure moves on with the first new sample after the period is over, and divides
  // by the real span, not by 60000.
  if (minuteSpan > kMinutePeriodMs && full > 0.0) {
    cluster->minuteSpeed.store(cluster->minuteAccumulator / double(minuteSpan) / full);
    cluster->minuteAccumulator = 0.0;
    cluster->minuteStart = now;
  }
  const int count = std::min(cluster->count.load(), kClusterMaxCores);
  if (count > 0) {
    const double speed = cluster->recentSpeed.load();
    const int lines = loads.LineCount();
    double peak = 0.0, lowest = 1.0, sum = 0.0, peakRaw = 0.0, lowestRaw = 1.0, sumRaw = 0.0;
    for (int i = 0; i < count; ++i) {
      CpuCore& core = cluster->cores[i];
      const int cpu = core.cpu.load();
      // A core whose CPU number lies outside the sampled lines counts as idle.
      const double raw = (cpu >= 0 && cpu < lines) ? loads.Load(cpu) : 0.0;
      // Scaled to full-speed capacity: a core 80 % busy at speed 0.5 does 0.4 of what it could.
      // This makes loads taken at different clocks comparable.
      const double load = raw * speed;
      core.speed.store(speed);
      core.rawLoad.store(raw);
      core.load.store(load);
      peak = std::max(peak, load);
      lowest = std::min(lowest, load);
      sum += load;
      peakRaw = std::max(peakRaw, raw);
      lowestRaw = std::min(lowestRaw, raw);
      sumRaw += raw;
    }
    cluster->peakLoad.store(peak);
    cluster->lowestLoad.store(lowest);
    cluster->averageLoad.store(sum / count);
    cluster->peakRawLoad.store(peakRaw);
    cluster->lowestRawLoad.store(lowestRaw);
    cluster->averageRawLoad.store(sumRaw / count);
  }
  cluster->sampleStamp = sampleTime;
}

// Chooses by priority: a pending boost, then the load if the policy is dynamic and a sample is
// new, else the standing target. Without a new sample the speed is not worked out again from old
// loads.
void ClockRegulator::Regulate(CpuCluster* cluster) {
  CpuControlState& state = CpuControl();
  const bool logSwitch = state.logSwitch.load() != 0;
  const double speed = cluster->speed.load();
  const int32_t boost = state.clock.pendingBoost.load();
  double wanted;
  if (boost != 0) {
    // Subtracts what was read instead of storing 0, so a boost added by another thread in between
    // stays for the next step.
    state.clock.pendingBoost.fetch_sub(boost);
    // One MoreSpeed at speed 0.5 asks for 0.7; a WarpSpeed adds 2.0 and ends at 1.0 after the
    // clamp. Under a fixed policy the boost is used up without effect.
    wanted = cluster->dynamic.load() ? std::max(cluster->recentSpeed.load(), speed) + kBoostStep * boost
                                     : cluster->speedTarget.load();
  } else if (cluster->dynamic.load() && cluster->newSample) {
    const double target = cluster->loadTarget.load();
    const double peakRaw = cluster->peakRawLoad.load();
    // A saturated core hides how much more it would need, so the excess is added. Raw load 1.0 at
    // speed 0.6 with target 0.75 gives 0.8 + 0.25, clamped to 1.0.
    const double saturated = peakRaw > cluster->saturation ? peakRaw - target : 0.0;
    // Rises may be immediate, but a fall is at most 0.2 per sample: at speed 0.9 a peak load of
    // 0.45 would call for 0.6, and the step goes to 0.7.
    wanted = std::max(speed - kFastestFall, cluster->peakLoad.load() / target + saturated);
  } else {
    wanted = cluster->speedTarget.load();
  }
  wanted = std::clamp(wanted, 0.0, 1.0);
  cluster->SetClockRange(wanted, wanted);
  if (logSwitch && boost != 0) ReportBoost(boost, state.clock.lastSpeed.load(), cluster->speed.load());
  ReportAlarms(*cluster);
  if (logSwitch && cluster->newSample && cluster->anyWritable.load()) {
    const double peak = cluster->peakLoad.load();
    LogPrint(LOG_INFO, LogTimer(), kTag,
             "Regulate Load:%3i/%3i %s, Speed Target:%3i%% -> Real:%3i%% Lim[%3i%%] T=%i'C",
             Percent(cluster->averageLoad.load()), Percent(peak), peak > cluster->saturation ? "OVER" : "NORM",
             Percent(cluster->speedTarget.load()), Percent(cluster->speed.load()),
             Percent(cluster->heatLimit.load()), Thermal().temperature.load());
  }
}

int ClockRegulator::Step() {
  CpuControlState& state = CpuControl();
  ThermalConfig& thermal = Thermal();
  RegulatorLoads& loads = *seams_.loads;

  const uint32_t t0 = seams_.now();
  const bool applied = state.clock.dynamicClockApplied.load() != 0;
  int32_t planned = kIdleWakeMs;
  // Signed differences: a late step waits 0.
  if (applied && thermal.heatProtection.load() != 0) {
    // With the last check at 1000 and t0 at 1040 the wait is 60 ms; at 1130 it is -30 and the step
    // goes on at once.
    planned = int32_t(thermal.lastCheckTime.load() + kHeatWakeMs - t0);
  } else if (loads.Running()) {
    planned = int32_t(uint32_t(loads.SampleTime()) + kSampleWakeMs - t0);
  }
  uint32_t allowed = kWaitSlackMs;
  // When the wait is skipped, a post stays in the semaphore and ends a later wait early.
  if (planned > kShortestWaitMs) {
    seams_.wait(uint32_t(planned));
    allowed = uint32_t(planned) + kWaitSlackMs;
  }
  const uint32_t now = seams_.now();
  // Oversleeping is reported just while the thread has real-time priority; under normal scheduling
  // a delay is expected.
  if (now - t0 > allowed && highPriority_) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "LONGSLEEP TIME = %ums", now - t0);
  }

  // Must precede the changes below, or the time since the last step would be booked at the new
  // clock. It also sets the newSample flag that Regulate reads.
  AccountSpeed(&state.fast, now, loads);
  AccountSpeed(&state.slow, now, loads);

  if (now - thermal.lastCheckTime.load() >= kHeatCheckMs) {
    thermal.Check(now, state.fast.speed.load(), state.fast.recentSpeed.load());
    state.fast.heatLimit.store(thermal.heatLimit.load());
    state.slow.heatLimit.store(thermal.heatLimit.load());
  } else {
    state.fast.heatLimit.store(thermal.previousHeatLimit.load());
    state.slow.heatLimit.store(thermal.previousHeatLimit.load());
  }

  const int32_t setting = state.clock.dynamicClockSetting.load();
  if (setting != state.clock.dynamicClockApplied.load()) {
    const int refused = seams_.clockHook ? seams_.clockHook(setting != 0 ? 1 : 0) : 0;
    // After a refusal setting and applied still differ, so the next step tries again.
    if (refused == 0) ApplyDynamicClock(setting);
  }

  if (state.clock.dynamicClockApplied.load() == 0) {
    // Boosts asked for while the program does not hold the clocks are dropped.
    state.clock.pendingBoost.store(0);
    return 0;
  }

  const bool hot = thermal.hotChecks.load() != 0;
  if (hot != highPriority_) {
    if (state.logSwitch.load() != 0) {
      LogPrint(LOG_INFO, LogTimer(), kTag, ">>>>>>>>>> CHANGE PRIORITY -> %s", hot ? "HI" : "LOW");
    }
    // The flag follows a successful change alone, so a failed one is repeated at the next step.
    if (seams_.setHot(hot) == 0) highPriority_ = hot;
  }

  // Comes before Regulate because it decides whether the cluster follows the load or a fixed
  // target.
  ApplyClockPolicy();
  Regulate(&state.fast);
  // The FAST cluster has already taken the pending boost by now.
  if (state.slow.count.load() != 0) Regulate(&state.slow);
  // Speed requests compare this value with 1.0 to see whether a boost could still help.
  state.clock.lastSpeed.store(state.fast.speed.load());
  return 0;
}
