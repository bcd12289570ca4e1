// Models of the codec's 8x8 transforms written from their rules, step by step, for the kernel
// harness: the portable kernels are held against them.
#pragma once

#include <cstdint>

namespace transform_models {

void Forward(const int16_t* source, int stride, int16_t* out);
void Inverse(const int16_t* coefficients, int16_t* out);
void InverseLow(const int16_t* coefficients, int16_t* out);
void InverseDc(int dc, int16_t* out);

// The single passes: the forward's second pass without a final shift; one inverse pass with a
// rounding shift.
void ForwardPass(const int16_t* source, int16_t* out, int stride);
void InversePass(const int16_t* source, int16_t* out, int stride, unsigned shift);
void InverseLowPass(const int16_t* source, int16_t* out, int stride, unsigned shift);

// The scaled DCT the transform approximates, in double precision: coefficient (u, v) of
// x[r][c] (contiguous rows) at [8u + v].
void ScaledDct(const int16_t* samples, double* coefficients);
// Its inverse: x[r][c] = (1/4) sum F[u][v] n(u) n(v) cos((2c+1)u pi/16) cos((2r+1)v pi/16) with
// n(0) = 1, n(k) = 1 / cos(k pi / 16); samples in contiguous rows.
void ScaledInverseDct(const int16_t* coefficients, double* samples);

}  // namespace transform_models
