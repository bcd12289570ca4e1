// The cpufreq side of the CPU records (CpuControlState.h): reading a CPU's state, switching it on
// or off, choosing its governor, resetting and summarising a cluster, and turning a wanted speed
// and floor into per-CPU frequency limits.
//
// Every CPU file is "<root>sys/devices/system/cpu/cpuN/<file>" (SysfsFiles.h). Limits are written
// only when they change, a rising range top first and a falling range bottom first, so the kernel
// never sees a minimum above the maximum; a value is recorded only once its write succeeded.
// Everything here runs on the thread of the create step or of the regulator, never concurrently.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The folder of the CPU directories: <root>sys/devices/system/cpu/.
std::string CpuSysfsRoot();

// Writes the value to the CPU's file ("online", "cpufreq/scaling_max_freq"): 0 or -1.
int CpuSysfsWriteInt(int cpu, const char* file, int64_t value);

// The decimal numbers of a scaling_available_frequencies text, in order, up to the first text
// that is not a number; the first max are stored. Returns how many were stored.
uint32_t ParseFrequencyList(const char* text, uint64_t* frequencies, uint32_t max);
// The governor bits (0 "performance", 1 "ondemand", 2 "powersave") of a blank-separated
// scaling_available_governors text.
uint32_t ParseGovernorList(const char* text);
// "performance", "ondemand", "powersave"; "unknown" for any other index.
const char* CpuGovernorName(int index);
