// The codec's CPU probe: logs the processor's feature line under "OX86", stops the program
// without usable AVX, and points codec kernel pointers (ZemlKernelTable.h) at SIMD variants
// through the install rows of framework/KernelInstall.h.
#pragma once

#include <span>

#include "framework/KernelInstall.h"

// The codec's install table, row by row as the probe applies it within each level.
std::span<const KernelInstallRow> CodecKernelInstallTable();

// Probes this processor; always returns 0 (it does not return without usable AVX).
int DetectCpuAndSelectCodecKernels();
// The same on the processor that the source describes (tests feed a fake).
int DetectCpuAndSelectCodecKernels(const CpuIdSource& source);
