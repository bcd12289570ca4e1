// The module "CpuControl": it owns the CPU-control state (CpuControlState.h) and learns the
// machine's topology in its create step, before the other early modules start their threads
// (the SMP workers take their CPUs from it). The program has one, registered in the early list
// at rank kRankCpuControl; a test builds its own with a registry and a sysfs root of its own.
//
// Create step: the CPU count from the CPU directories under the root, the allowed CPUs from
// "CpuControlUse" (default "*"), the FAST cluster made of them in ascending order, an empty SLOW
// cluster, the clock requests reset ("MAXIMUM" requested, nothing pending) and the switches
// "CpuControlLog" and "DynamicClock" read. A second create only logs.
#pragma once

#include <string>

#include "framework/Modules.h"

class ClockControl : public Modules::CModule {
 public:
  static constexpr const char* kSysfsCpuRoot = "/sys/devices/system/cpu/";

  explicit ClockControl(const char* cpuRoot = kSysfsCpuRoot, Modules::ModuleRegistry* registry = nullptr);

  const char* GetName() override { return "CpuControl"; }
  int ModuleCreate(CProfSect* pSect, CArgList* pLine) override;

 private:
  void LearnTopology(CProfSect* pSect);

  std::string cpuRoot_;
};
