// The two findings of topology discovery: how many CPUs the machine has, from the CPU
// directories of sysfs, and which of them the settings let the program use ("CpuControlUse").
#pragma once

#include <cstdint>

// Masks cover CPUs 0 to 31 only; CPUs numbered 32 and above are never used.
constexpr int kCpuMaskBits = 32;

// The number of consecutive directories "<root>cpu0", "<root>cpu1", ... that exist. The root ends
// with a '/' ("/sys/devices/system/cpu/").
int CountCpuDirectories(const char* root);

// Bits 0 to count-1 (at most 31).
uint32_t FullCpuMask(int cpuCount);

// The mask of a "CpuControlUse" text: comma-separated pieces, each "*" (every CPU), a CPU number
// or a range "first-last" (also "first last"). An empty piece or one that does not start with a
// number ends the list; a last CPU at or above the count becomes count-1; a range whose last is
// below its first adds nothing. Each range is logged as "Add range %i..%i" (tag "CPUC").
uint32_t ParseCpuUseList(const char* text, int cpuCount);
