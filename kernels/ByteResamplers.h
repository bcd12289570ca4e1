// Resamplers of 8-bit rows to a new length: a cubic resampler with size tables built once per
// pair of lengths, and a half-pel picker that takes each output from the row doubled by
// midpoints.
//
// Each thread keeps its own tables, so that threads resampling different lengths at once do
// not disturb each other; a table grows with the lengths asked for. A table built for the
// lengths (a, n) also serves (a / 2, n / 2), the chroma rows of a 4:2:2 luma row, entry by
// entry. Every index a table holds is limited to the row it reads, so that no call reads
// outside its input of a samples or writes outside its output of n samples; an input or output
// of 0 samples (or fewer) writes nothing.
#pragma once

#include <cstdint>

// Cubic resampling of a samples of source into n samples of destination. Output i takes the
// source position idx = c / n with c = (a - n) / 2 + i x a (divisions truncated toward zero) and
// its fraction d = (c mod n) / n, then interpolates from the samples at idx - 1 .. idx + 2 with
// weights d x 2184, d^2 x 6553, d^3 x 10922 at a scale of 2^15, rounded to nearest with halves
// away from zero and clamped to 0..255. Samples beyond the row give differences of 0. Outputs
// longer than 720 samples take the nearest sample at idx instead.
void CubicResampleRow8(uint8_t* destination, const uint8_t* source, int outputLength, int inputLength);

// destination[i] = B[t[i]] for i below n, where B is the source of a samples doubled:
// B[2k + 1] = source[k], B[2k] = (source[k - 1] + source[k] + 1) >> 1 with source[-1] taken as
// source[0]. Table entries outside 0 .. 2a - 1 are taken as the nearest end.
void HalfPelPickRow8(const uint8_t* source, uint8_t* destination, int inputLength, int outputLength,
                     const int32_t* table);

// Resamples a luma row of a samples into n and its two chroma rows of a / 2 samples into n / 2.
// Up to 720 input samples, each output picks from the row doubled by midpoints
// (HalfPelPickRow8) at position (n / 2 - 1 + 2 x k x a) / n; above 720 it takes the sample at
// (n / 2 - 1 + k x a) / n. The chroma rows use the luma row's positions.
void HalfPelResamplePlanes8(const uint8_t* sourceY, const uint8_t* sourceU, const uint8_t* sourceV,
                            uint8_t* destinationY, uint8_t* destinationU, uint8_t* destinationV, int inputLength,
                            int outputLength);
