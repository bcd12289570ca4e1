// Signatures shared by row kernels of several families, so that a row loop keeps any kernel of
// a family in one pointer variable.
#pragma once

#include <cstdint>

// One packed source row (UYVY, YUY2, V210, the RGB layouts) into three planes: bytes, or 16-bit
// words holding 12-bit samples. Planes 1 and 2 may be null for the luma-only (G-only) rows; a
// count of 0 or below writes nothing.
using UnpackRow8Kernel = void (*)(const void* source, uint8_t* plane0, uint8_t* plane1, uint8_t* plane2, int count);
using UnpackRow16Kernel = void (*)(const void* source, uint16_t* plane0, uint16_t* plane1, uint16_t* plane2,
                                   int count);

// Three rows into three planes (tunnel joins, colour-matrix rows), with a trailing coefficient
// row that kernels without coefficients ignore.
template <typename In, typename Out>
using ThreeRowKernel = void (*)(const In* row0, const In* row1, const In* row2, int count, Out* plane0,
                                Out* plane1, Out* plane2, unsigned row);
