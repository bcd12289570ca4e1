// Compiled for SSSE3 alone; shares no inline code with the baseline files. The rounding
// multiply-high (pmulhrsw) gives (a * c + 16384) >> 15, the portable rounded product itself.
#include <tmmintrin.h>

#include <cstdint>

#include "codec/kernels/Transform8x8.h"
#include "codec/kernels/simd/Transform8x8Simd.h"

namespace {

using Vector = __m128i;

// A block lives in registers only when every helper is inlined and every loop unrolled: at -O2
// (the default build) GCC would otherwise keep blocks in memory and take twice the time.

// Eight registers of eight 16-bit lanes: a whole block.
struct Block {
  Vector row[8];
};

Vector Add(Vector a, Vector b) { return _mm_add_epi16(a, b); }
Vector Sub(Vector a, Vector b) { return _mm_sub_epi16(a, b); }
Vector Half(Vector a) { return _mm_srai_epi16(a, 1); }
Vector Twice(Vector a) { return _mm_add_epi16(a, a); }
Vector Splat(int value) { return _mm_set1_epi16(int16_t(value)); }
Vector Times(Vector a, int constant) { return _mm_mulhrs_epi16(a, Splat(constant)); }

Vector Load(const int16_t* at) { return _mm_loadu_si128(reinterpret_cast<const Vector*>(at)); }
// Four words; the upper lanes are zero.
Vector LoadLow(const int16_t* at) { return _mm_loadl_epi64(reinterpret_cast<const Vector*>(at)); }
void Store(int16_t* at, Vector value) { _mm_storeu_si128(reinterpret_cast<Vector*>(at), value); }

// Register k, lane j becomes register j, lane k.
[[gnu::always_inline]] inline Block Transpose(const Block& in) {
  const Vector a0 = _mm_unpacklo_epi16(in.row[0], in.row[1]);
  const Vector a1 = _mm_unpackhi_epi16(in.row[0], in.row[1]);
  const Vector a2 = _mm_unpacklo_epi16(in.row[2], in.row[3]);
  const Vector a3 = _mm_unpackhi_epi16(in.row[2], in.row[3]);
  const Vector a4 = _mm_unpacklo_epi16(in.row[4], in.row[5]);
  const Vector a5 = _mm_unpackhi_epi16(in.row[4], in.row[5]);
  const Vector a6 = _mm_unpacklo_epi16(in.row[6], in.row[7]);
  const Vector a7 = _mm_unpackhi_epi16(in.row[6], in.row[7]);
  const Vector b0 = _mm_unpacklo_epi32(a0, a2);
  const Vector b1 = _mm_unpackhi_epi32(a0, a2);
  const Vector b2 = _mm_unpacklo_epi32(a1, a3);
  const Vector b3 = _mm_unpackhi_epi32(a1, a3);
  const Vector b4 = _mm_unpacklo_epi32(a4, a6);
  const Vector b5 = _mm_unpackhi_epi32(a4, a6);
  const Vector b6 = _mm_unpacklo_epi32(a5, a7);
  const Vector b7 = _mm_unpackhi_epi32(a5, a7);
  return {{_mm_unpacklo_epi64(b0, b4), _mm_unpackhi_epi64(b0, b4), _mm_unpacklo_epi64(b1, b5),
           _mm_unpackhi_epi64(b1, b5), _mm_unpacklo_epi64(b2, b6), _mm_unpackhi_epi64(b2, b6),
           _mm_unpacklo_epi64(b3, b7), _mm_unpackhi_epi64(b3, b7)}};
}

// The forward butterfly on eight lanes at once. Pass 1 (RoundEach) ends every output in
// (sum + 2) >> 2; the 2 goes into the first term of each pair of outputs, which is the same
// value in 16-bit arithmetic. Pass 2 has no final shift.
template <bool RoundEach>
[[gnu::always_inline]] inline Block ForwardPass(const Block& x) {
  Vector s[4];
  Vector d[4];
#pragma GCC unroll 8
  for (int k = 0; k < 4; ++k) {
    s[k] = Add(x.row[k], x.row[7 - k]);
    d[k] = Sub(x.row[k], x.row[7 - k]);
  }
  const Vector e0 = Half(Add(s[0], s[3]));
  const Vector e1 = Half(Add(s[1], s[2]));
  const Vector t13 = Half(Sub(s[0], s[3]));
  const Vector t12 = Half(Sub(s[1], s[2]));
  const Vector z1 = Times(Add(t13, t12), kTransformC4);

  const Vector p10 = Add(d[0], d[1]);
  const Vector p11 = Add(d[1], d[2]);
  const Vector p12 = Add(d[2], d[3]);
  const Vector z3 = Times(p11, kTransformC4);
  const Vector z11 = Half(Add(d[0], z3));
  const Vector z13 = Half(Sub(d[0], z3));
  const Vector z2 = Half(Sub(Times(p12, kTransformC2), Times(p10, kTransformS2)));
  const Vector z4 = Half(Add(Times(p12, kTransformS2), Times(p10, kTransformC2)));

  const Vector rounding = Splat(RoundEach ? 2 : 0);
  const Vector a = Add(e0, rounding);
  const Vector b = Add(t13, rounding);
  const Vector c = Add(z11, rounding);
  const Vector e = Add(z13, rounding);
  Block out = {{Add(a, e1), Add(c, z4), Add(b, z1), Sub(e, z2), Sub(a, e1), Add(e, z2), Sub(b, z1), Sub(c, z4)}};
  if constexpr (RoundEach) {
#pragma GCC unroll 8
    for (Vector& value : out.row) value = _mm_srai_epi16(value, 2);
  }
  return out;
}

// The eight final sums of each inverse's second pass take 17 bits; the portable kernels form
// them in 32. Here (a + b + 2) >> 2 and (a - b + 2) >> 2 come exactly from the unsigned rounding
// average (pavgw), which keeps the 17th bit of its sum. From a + 32768 (pass 2 offsets the even
// half once, at X0) and 32767 - b (b ^ 0x7FFF), the average is floor((a - b) / 2) + 32768;
// adding b gives floor((a + b) / 2) + 32768; and for h = either halved sum,
// avg(h + 32768, 32768) = floor((h + 1) / 2) + 32768 = ((sum + 2) >> 2) + 32768.
constexpr int kOffset = -32768;  // 32768 in a 16-bit lane

// floor((h + 1) / 2) from h + 32768, without the offset.
[[gnu::always_inline]] inline Vector RoundHalf(Vector offsetHalf) {
  return _mm_xor_si128(_mm_avg_epu16(offsetHalf, Splat(kOffset)), Splat(kOffset));
}

// The eight outputs of an inverse butterfly from its even (tmp0..tmp3) and odd (tmp7..tmp4)
// halves: output k is even[k] + odd[k] and output 7 - k their difference. Pass 1 keeps them in
// 16 bits; pass 2 (RoundEach) gets the even half offset by 32768 and ends each output in
// (sum + 2) >> 2 on the whole sum.
template <bool RoundEach>
[[gnu::always_inline]] inline Block InverseOutputs(const Vector (&even)[4], const Vector (&odd)[4]) {
  Block out;
#pragma GCC unroll 8
  for (int k = 0; k < 4; ++k) {
    if constexpr (RoundEach) {
      const Vector halfDifference = _mm_avg_epu16(even[k], _mm_xor_si128(odd[k], Splat(0x7FFF)));
      out.row[k] = RoundHalf(Add(halfDifference, odd[k]));
      out.row[7 - k] = RoundHalf(halfDifference);
    } else {
      out.row[k] = Add(even[k], odd[k]);
      out.row[7 - k] = Sub(even[k], odd[k]);
    }
  }
  return out;
}

// X0, which every even output carries once, with pass 2's offset.
template <bool RoundEach>
[[gnu::always_inline]] inline Vector OffsetOf(Vector x0) {
  if constexpr (RoundEach) return Add(x0, Splat(kOffset));
  return x0;
}

template <bool RoundEach>
[[gnu::always_inline]] inline Block FullInversePass(const Block& x) {
  const Vector sum17 = Add(x.row[1], x.row[7]);
  const Vector sum35 = Add(x.row[3], x.row[5]);
  const Vector tmp7 = Add(sum17, sum35);
  const Vector m = Sub(sum17, sum35);
  const Vector z10 = Sub(x.row[5], x.row[3]);
  const Vector z12 = Sub(x.row[1], x.row[7]);
  const Vector tmp6 = Sub(Twice(Sub(Times(z12, kTransformC2), Times(z10, kTransformS2))), tmp7);
  const Vector tmp5 = Sub(Twice(Times(m, kTransformC4)), tmp6);
  const Vector tmp4 = Sub(Twice(Add(Times(z12, kTransformS2), Times(z10, kTransformC2))), tmp5);

  const Vector x0 = OffsetOf<RoundEach>(x.row[0]);
  const Vector tmp10 = Add(x0, x.row[4]);
  const Vector tmp11 = Sub(x0, x.row[4]);
  const Vector tmp13 = Add(x.row[2], x.row[6]);
  const Vector tmp12 = Sub(Twice(Times(Sub(x.row[2], x.row[6]), kTransformC4)), tmp13);
  const Vector even[4] = {Add(tmp10, tmp13), Add(tmp11, tmp12), Sub(tmp11, tmp12), Sub(tmp10, tmp13)};
  const Vector odd[4] = {tmp7, tmp6, tmp5, tmp4};
  return InverseOutputs<RoundEach>(even, odd);
}

// From rows 0..3 only; the others are not read.
template <bool RoundEach>
[[gnu::always_inline]] inline Block LowInversePass(const Block& x) {
  const Vector x0 = OffsetOf<RoundEach>(x.row[0]);
  const Vector x1 = x.row[1];
  const Vector x2 = x.row[2];
  const Vector x3 = x.row[3];
  const Vector tmp7 = Add(x1, x3);
  const Vector tmp6 = Sub(Twice(Add(Times(x1, kTransformC2), Times(x3, kTransformS2))), tmp7);
  const Vector tmp5 = Sub(Twice(Times(Sub(x1, x3), kTransformC4)), tmp6);
  const Vector tmp4 = Sub(Twice(Sub(Times(x1, kTransformS2), Times(x3, kTransformC2))), tmp5);
  const Vector t = Times(x2, kTransformT2);
  const Vector even[4] = {Add(x0, x2), Add(x0, t), Sub(x0, t), Sub(x0, x2)};
  const Vector odd[4] = {tmp7, tmp6, tmp5, tmp4};
  return InverseOutputs<RoundEach>(even, odd);
}

[[gnu::always_inline]] inline void StoreRows(int16_t* out, const Block& block) {
#pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) Store(out + 8 * r, block.row[r]);
}

}  // namespace

void ForwardTransform8x8_SSSE3(const int16_t* source, int stride, int16_t* out) {
  Block rows;
#pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) rows.row[r] = Load(source + r * stride);
  // Pass 1 leaves vertical frequency v of all columns in register v; after the transpose,
  // register c holds column c's frequencies, and pass 2 yields coefficient u of every v in
  // register u: word 8u + v.
  StoreRows(out, ForwardPass<false>(Transpose(ForwardPass<true>(rows))));
}

void InverseTransform8x8_SSSE3(const int16_t* coefficients, int16_t* out) {
  Block frequencies;
#pragma GCC unroll 8
  for (int u = 0; u < 8; ++u) frequencies.row[u] = Load(coefficients + 8 * u);
  // Register u holds X_u for every v; pass 1 yields the value of column c for every v in
  // register c, the transpose gives register v the values of all columns, pass 2 the rows.
  StoreRows(out, FullInversePass<true>(Transpose(FullInversePass<false>(frequencies))));
}

void InverseTransformLow8x8_SSSE3(const int16_t* coefficients, int16_t* out) {
  Block frequencies = {};
#pragma GCC unroll 8
  for (int u = 0; u < 4; ++u) frequencies.row[u] = LoadLow(coefficients + 8 * u);
  StoreRows(out, LowInversePass<true>(Transpose(LowInversePass<false>(frequencies))));
}
