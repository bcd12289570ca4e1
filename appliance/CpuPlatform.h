// The boards the clock control knows: recognised from the "Hardware" lines of <root>proc/cpuinfo,
// each with its hooks (run on taking the clocks over, or once at start-up), its frequency limits
// and its thermal defaults.
//
// Board hook files are formed under the appliance root and written with their terminating zero
// through the file layer (SysfsFiles.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "appliance/HeatProtection.h"

struct CpuPlatformDesc {
  void (*init)();          // run once by the create step, or null
  int (*clockHook)(int on);  // 1: the program takes the clocks over; 0 on success; or null
  // FAST floor, FAST cap, SLOW floor, SLOW cap in kHz, or null.
  const uint64_t* frequencies;
  const ThermalDefaults* thermal;
};

constexpr int kCpuPlatforms = 5;

// The platform number of a /proc/cpuinfo text: 0 (any other board) unless a "Hardware" line names
// a known one; a later such line overrides an earlier one.
int CpuPlatformFromCpuInfo(const char* text, size_t length);
// Reads <root>proc/cpuinfo; 0 when it cannot be read.
int CpuRecognisePlatform();
// The table entry of a number 0 to 4 (others: entry 0).
const CpuPlatformDesc& CpuPlatformEntry(int number);

// The board the create step recognised (entry 0 before that).
const CpuPlatformDesc& CpuCurrentPlatform();
void CpuSetCurrentPlatform(int number);

// Board hooks.
int QualcommBoostSet(int on);
int TegraCpuQuietEnable(int on);
void TegraClockOverride();
