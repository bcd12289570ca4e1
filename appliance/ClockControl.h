// The module "CpuControl": it owns the CPU-control state (CpuControlState.h) and learns the
// machine's topology in its create step, before the other early modules start their threads
// (the SMP workers take their CPUs from it). The program has one, registered in the early list
// at rank kRankCpuControl; a test builds its own with a registry of its own and points the
// appliance root (SysfsFiles.h) at a tree of its own.
//
// Create step: the CPU count from the CPU directories under <root>sys/devices/system/cpu/, the
// allowed CPUs: those the program was started on (its affinity, as taskset or a cpuset left it)
// narrowed by "CpuControlUse" (default "*"), never widened, so that a program pinned by hand
// stays where it was put; the FAST cluster made of them in ascending order with its cores probed
// and its speeds taken from them, an empty SLOW cluster, the clock requests reset ("MAXIMUM"
// requested, nothing pending) and the switches "CpuControlLog" and "DynamicClock" read. A second
// create only logs.
//
// The create step then reads the regulator's keys ("HeatProtection", "CpuLoadTarget" 0.1 to 0.9,
// "CpuSpeedMin" and "CpuSpeedMax" 0 to 1, the minimum at most the maximum), primes the load
// sampler, sets up heat protection's sensors and, with "DynamicClock" non-zero, hands the CPUs
// over to the program's clock control starting at 70 % with a 30 % floor.
//
// The module is also the stage "CpuClock", the regulator's thread, whose step is the regulation
// step (ClockRegulation.h). ModuleStart starts the "CpuLoad" sampler (a sample every 500 ms) and
// then "CpuClock"; ModuleClose asks for the closing policy ("RELAX" with heat protection on,
// else "MAXIMUM", while DynamicClock is applied), wakes the regulator and ends both threads; the
// regulator applies that policy as its thread ends.
#pragma once

#include <cstdint>

#include "appliance/ClockRegulation.h"
#include "framework/Modules.h"
#include "framework/TaskStage.h"

class ClockControl : public CTskStage, public Modules::CModule {
 public:
  static constexpr double kStartSpeed = 0.7;
  static constexpr double kStartFloor = 0.3;

  explicit ClockControl(Modules::ModuleRegistry* registry = nullptr);
  ~ClockControl() override;

  const char* GetName() override { return "CpuControl"; }
  int ModuleCreate(CProfSect* pSect, CArgList* pLine) override;
  int ModuleStart() override;
  void ModuleClose() override;

  int OnThreadStart() override;
  int Step() override;
  int OnThreadEnd(int result) override;

  // Replaces the regulator's clock, wait, hook and load source (tests); before ModuleStart.
  void SetRegulatorSeams(const RegulatorSeams& seams) { regulator_ = ClockRegulator(seams); }
  // The CPUs the program was started on (tests); by default the create step reads them from the
  // calling thread's affinity. Before ModuleCreate.
  void SetStartedCpus(uint32_t mask) { startedCpus_ = mask; }

 private:
  void LearnTopology(CProfSect* pSect);
  void ReadRegulatorKeys(CProfSect* pSect);
  void StartClusters();
  void HandOverAtCreate();

  ClockRegulator regulator_{ProgramRegulatorSeams()};
  int heatProtectionKey_ = 0;
  uint32_t startedCpus_ = 0;  // 0: the calling thread's affinity
};
