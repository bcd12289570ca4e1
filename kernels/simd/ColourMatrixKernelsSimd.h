// SIMD variants of the colour-matrix rows (kernels/ColourMatrixKernels.h), each with the
// arguments and results of its portable kernel, bit for bit, for inputs of the sample depth
// (12-bit rows hold 0 to 4095). Declarations only: nothing here may be inline, since the variants
// are compiled for their own instruction level.
#pragma once

#include <cstdint>

#include "kernels/ColourMatrixKernels.h"

// AVX2: 16 pixels per step, the sums formed exactly by 16-bit multiply-adds over split
// coefficients; the last pixels through the portable procedure.
#define DECLARE_MATRIX_ROW_AVX2(Name, In, Out, ...) \
  void Name##Avx2(const In* a, const In* b, const In* c, int count, Out* x, Out* y, Out* z, unsigned row);
COLOUR_MATRIX_ROWS(DECLARE_MATRIX_ROW_AVX2)
#undef DECLARE_MATRIX_ROW_AVX2
