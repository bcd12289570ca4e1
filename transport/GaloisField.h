// Arithmetic in GF(2^8) with the primitive polynomial x^8 + x^4 + x^3 + x^2 + 1 (0x11D), as the
// erasure code of the error correction uses it, and the two block operations both its coder and
// its decoder are made of. The tables are built once (FecBuildGfTables, idempotent and safe to
// call from several threads); exponents are taken modulo 255, so exp[255] never appears and
// inv[1] = 1.
#pragma once

#include <cstdint>

// Builds the exponent, logarithm, inverse and product tables once.
void FecBuildGfTables();

// exp[i mod 255]: 2 to the power i.
uint8_t GfExp(int i);
// The discrete logarithm of a non-zero element; 255 for 0.
uint8_t GfLog(uint8_t a);
// The multiplicative inverse of a non-zero element; 0 for 0.
uint8_t GfInv(uint8_t a);
uint8_t GfMul(uint8_t a, uint8_t b);
// The product table's row for a factor: row[b] = a * b.
const uint8_t* GfMulRow(uint8_t a);

// buffer[i] ^= data[i] for i < length.
void FecXorInto(uint8_t* buffer, const uint8_t* data, int length);
// buffer[i] ^= factor * data[i] for i < length.
void GfMulAddInto(uint8_t* buffer, const uint8_t* data, uint8_t factor, int length);

// One repair row of the erasure code: output[i] = sum over slot k of exp[(row * k) mod 255] *
// slots[k][i], for i < length (the output cleared first).
void FecEncodeRow(const uint8_t* const* slots, int count, int length, uint8_t* output, int row);
