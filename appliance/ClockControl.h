// The module "CpuControl": it owns the CPU-control state (CpuControlState.h) and learns the
// machine's topology in its create step, before the other early modules start their threads
// (the SMP workers take their CPUs from it). The program has one, registered in the early list
// at rank kRankCpuControl; a test builds its own with a registry of its own and points the
// appliance root (SysfsFiles.h) at a tree of its own.
//
// Create step: the CPU count from the CPU directories under <root>sys/devices/system/cpu/, the
// allowed CPUs from "CpuControlUse" (default "*"), the FAST cluster made of them in ascending
// order with its cores probed and its speeds taken from them, an empty SLOW cluster, the clock requests reset ("MAXIMUM" requested, nothing pending) and the switches
// "CpuControlLog" and "DynamicClock" read. A second create only logs.
#pragma once

#include "framework/Modules.h"

class ClockControl : public Modules::CModule {
 public:
  explicit ClockControl(Modules::ModuleRegistry* registry = nullptr);

  const char* GetName() override { return "CpuControl"; }
  int ModuleCreate(CProfSect* pSect, CArgList* pLine) override;

 private:
  void LearnTopology(CProfSect* pSect);
};
