// The pixel kernel pointers and the start-up probe that points them at SIMD variants.
//
// Every pixel kernel is reached through a global function pointer named after the kernel and
// statically set to its portable version, so every kernel works before and without the probe.
// DetectCpuAndSelectKernels runs once on the main thread during start-up, before any capture,
// preview or encoding work exists; afterwards the pointers are only read, without locks.
#pragma once

#include <span>

#include "kernels/SampleKernels.h"

class CpuIdSource;
struct KernelInstallRow;

// Logs the processor's feature line under "CSSE", stops the program (exit code 128) when AVX
// is missing or the operating system has not enabled its registers, then installs the SIMD
// variants level by level: SSE, SSE2, SSE3, SSSE3, SSE4.1, AVX2, a later level overwriting an
// earlier one in the same pointer. Always returns 0.
int DetectCpuAndSelectKernels();
// The same on the processor that the source describes (tests feed a fake).
int DetectCpuAndSelectKernels(const CpuIdSource& source);

// Writes the AVX2 variants; the probe writes them as its last level when the processor has AVX2.
void SelectAvx2Kernels();

// The pixel install table (framework/KernelInstall.h), row by row.
std::span<const KernelInstallRow> PixelKernelInstallTable();
