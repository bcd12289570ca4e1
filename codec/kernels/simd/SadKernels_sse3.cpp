// Compiled for SSE3: the 16-wide SADs and predictions of SadRows16Body.h with the reference rows
// loaded by lddqu, which some processors serve from two aligned loads and so spare the penalty of
// a load across a cache line; the values loaded are the same.
#include <pmmintrin.h>

#include <cstdint>

#include "codec/kernels/simd/SadKernelsSimd.h"
#include "codec/kernels/simd/SadRows16Body.h"

namespace {

Row LoadRow(const uint8_t* at) { return _mm_lddqu_si128(reinterpret_cast<const Row*>(at)); }

}  // namespace

uint32_t Sad16x8_SSE3(const uint8_t* r, const uint8_t* b, int s) { return SadRows16<8, Shift::Copy, LoadRow>(r, b, s); }
uint32_t Sad16x8HalfH_SSE3(const uint8_t* r, const uint8_t* b, int s) {
  return SadRows16<8, Shift::H, LoadRow>(r, b, s);
}
uint32_t Sad16x8HalfV_SSE3(const uint8_t* r, const uint8_t* b, int s) {
  return SadRows16<8, Shift::V, LoadRow>(r, b, s);
}
uint32_t Sad16x8HalfHV_SSE3(const uint8_t* r, const uint8_t* b, int s) {
  return SadRows16<8, Shift::HV, LoadRow>(r, b, s);
}
uint32_t Sad16x16_SSE3(const uint8_t* r, const uint8_t* b, int s) {
  return SadRows16<16, Shift::Copy, LoadRow>(r, b, s);
}
uint32_t Sad16x16HalfH_SSE3(const uint8_t* r, const uint8_t* b, int s) {
  return SadRows16<16, Shift::H, LoadRow>(r, b, s);
}
uint32_t Sad16x16HalfV_SSE3(const uint8_t* r, const uint8_t* b, int s) {
  return SadRows16<16, Shift::V, LoadRow>(r, b, s);
}
uint32_t Sad16x16HalfHV_SSE3(const uint8_t* r, const uint8_t* b, int s) {
  return SadRows16<16, Shift::HV, LoadRow>(r, b, s);
}

void Pred16x16Copy_SSE3(const uint8_t* r, uint8_t* d, int rs, int ds) {
  PredictRows16<Shift::Copy, LoadRow>(r, d, rs, ds);
}
void Pred16x16HalfH_SSE3(const uint8_t* r, uint8_t* d, int rs, int ds) {
  PredictRows16<Shift::H, LoadRow>(r, d, rs, ds);
}
void Pred16x16HalfV_SSE3(const uint8_t* r, uint8_t* d, int rs, int ds) {
  PredictRows16<Shift::V, LoadRow>(r, d, rs, ds);
}
void Pred16x16HalfHV_SSE3(const uint8_t* r, uint8_t* d, int rs, int ds) {
  PredictRows16<Shift::HV, LoadRow>(r, d, rs, ds);
}
