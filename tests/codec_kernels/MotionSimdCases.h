// The SIMD forms of the motion-search kernels as block-kernel harness cases against their portable
// twins (defined in motion_kernels_test.cpp), for the harness suite and for the check that every
// installed variant has a case.
#pragma once

#include <vector>

#include "common/BlockKernelHarness.h"

namespace motion_simd_cases {

std::vector<kernel_harness::BlockKernelCase> MotionSimdKernelCases();

}  // namespace motion_simd_cases
