#include "codec/kernels/Transform8x8.h"

namespace {

constexpr int kSide = 8;

// Output of the inverse butterflies before the last step: even[k] is tmp0..tmp3 and odd[k]
// tmp7, tmp6, tmp5, tmp4, so that output k is even[k] + odd[k] and output 7 - k their difference.
struct InverseHalves {
  int16_t even[4];
  int16_t odd[4];
};

// The forward butterfly over x[0..7], leaving the eight final two-term sums; their terms are
// each stored as Stored after its shift. The first pass keeps them in 32 bits (int32_t), the
// second stores them as 16 bits (int16_t). The sums and differences of inputs are 16-bit in both.
template <typename Stored>
void ForwardButterfly(const int16_t (&x)[kSide], int32_t (&sums)[kSide]) {
  int16_t s[4];
  int16_t d[4];
  for (int k = 0; k < 4; ++k) {
    s[k] = int16_t(x[k] + x[7 - k]);
    d[k] = int16_t(x[k] - x[7 - k]);
  }
  const Stored e0 = Stored((s[0] + s[3]) >> 1);
  const Stored e1 = Stored((s[1] + s[2]) >> 1);
  const Stored t13 = Stored((s[0] - s[3]) >> 1);
  const Stored t12 = Stored((s[1] - s[2]) >> 1);
  const Stored z1 = Stored(RoundedProduct(int16_t(t13 + t12), kTransformC4));
  sums[0] = e0 + e1;
  sums[4] = e0 - e1;
  sums[2] = t13 + z1;
  sums[6] = t13 - z1;

  const int16_t p10 = int16_t(d[0] + d[1]);
  const int16_t p11 = int16_t(d[1] + d[2]);
  const int16_t p12 = int16_t(d[2] + d[3]);
  const int32_t z3 = RoundedProduct(p11, kTransformC4);
  const Stored z11 = Stored((d[0] + z3) >> 1);
  const Stored z13 = Stored((d[0] - z3) >> 1);
  const Stored z2 = Stored((RoundedProduct(p12, kTransformC2) - RoundedProduct(p10, kTransformS2)) >> 1);
  const Stored z4 = Stored((RoundedProduct(p12, kTransformS2) + RoundedProduct(p10, kTransformC2)) >> 1);
  sums[1] = z11 + z4;
  sums[7] = z11 - z4;
  sums[5] = z13 + z2;
  sums[3] = z13 - z2;
}

// Every value of the inverse butterflies wraps in 16 bits; a rounded product takes a 16-bit
// value and gives one.
int16_t Wrap(int32_t value) { return int16_t(value); }
int16_t Twice(int32_t value) { return Wrap(2 * value); }

InverseHalves FullInverseButterfly(const int16_t (&x)[kSide]) {
  const int16_t sum17 = Wrap(x[1] + x[7]);
  const int16_t sum35 = Wrap(x[3] + x[5]);
  const int16_t tmp7 = Wrap(sum17 + sum35);
  const int16_t m = Wrap(sum17 - sum35);
  const int16_t z10 = Wrap(x[5] - x[3]);
  const int16_t z12 = Wrap(x[1] - x[7]);
  const int16_t tmp6 = Wrap(Twice(RoundedProduct(z12, kTransformC2) - RoundedProduct(z10, kTransformS2)) - tmp7);
  const int16_t tmp5 = Wrap(Twice(RoundedProduct(m, kTransformC4)) - tmp6);
  const int16_t tmp4 = Wrap(Twice(RoundedProduct(z12, kTransformS2) + RoundedProduct(z10, kTransformC2)) - tmp5);

  const int16_t tmp10 = Wrap(x[0] + x[4]);
  const int16_t tmp11 = Wrap(x[0] - x[4]);
  const int16_t tmp13 = Wrap(x[2] + x[6]);
  const int16_t tmp12 = Wrap(Twice(RoundedProduct(Wrap(x[2] - x[6]), kTransformC4)) - tmp13);
  return {{Wrap(tmp10 + tmp13), Wrap(tmp11 + tmp12), Wrap(tmp11 - tmp12), Wrap(tmp10 - tmp13)},
          {tmp7, tmp6, tmp5, tmp4}};
}

// The low-corner inverse's own formulas over x[0..3] (x[4..7] count as zero and are not read).
InverseHalves LowInverseButterfly(const int16_t (&x)[kSide]) {
  const int16_t tmp7 = Wrap(x[1] + x[3]);
  const int16_t tmp6 = Wrap(Twice(RoundedProduct(x[1], kTransformC2) + RoundedProduct(x[3], kTransformS2)) - tmp7);
  const int16_t tmp5 = Wrap(Twice(RoundedProduct(Wrap(x[1] - x[3]), kTransformC4)) - tmp6);
  const int16_t tmp4 = Wrap(Twice(RoundedProduct(x[1], kTransformS2) - RoundedProduct(x[3], kTransformC2)) - tmp5);
  const int16_t t = Wrap(RoundedProduct(x[2], kTransformT2));
  return {{Wrap(x[0] + x[2]), Wrap(x[0] + t), Wrap(x[0] - t), Wrap(x[0] - x[2])}, {tmp7, tmp6, tmp5, tmp4}};
}

// One inverse pass: the butterfly over `taps` values source[k * sourceStride], each of the
// eight outputs (sum + r) >> shift with the sum in 32 bits, stored as 16 bits at
// out[c * outStride].
template <int Taps, InverseHalves (*Butterfly)(const int16_t (&)[kSide])>
void InversePass(const int16_t* source, int sourceStride, int16_t* out, int outStride, unsigned shift) {
  int16_t x[kSide] = {};
  for (int k = 0; k < Taps; ++k) x[k] = source[k * sourceStride];
  const InverseHalves halves = Butterfly(x);
  const int32_t rounding = shift == 0 ? 0 : int32_t(1) << (shift - 1);
  for (int k = 0; k < 4; ++k) {
    out[k * outStride] = int16_t((halves.even[k] + halves.odd[k] + rounding) >> shift);
    out[(7 - k) * outStride] = int16_t((halves.even[k] - halves.odd[k] + rounding) >> shift);
  }
}

void FullInversePass(const int16_t* source, int sourceStride, int16_t* out, int outStride, unsigned shift) {
  InversePass<kSide, FullInverseButterfly>(source, sourceStride, out, outStride, shift);
}

void LowInversePass(const int16_t* source, int sourceStride, int16_t* out, int outStride, unsigned shift) {
  InversePass<4, LowInverseButterfly>(source, sourceStride, out, outStride, shift);
}

// The second pass of each inverse ends in (sum + 2) >> 2.
constexpr unsigned kFinalShift = 2;

template <typename Stored>
void ForwardGather(const int16_t* source, int stride, int32_t (&sums)[kSide]) {
  int16_t x[kSide];
  for (int k = 0; k < kSide; ++k) x[k] = source[k * stride];
  ForwardButterfly<Stored>(x, sums);
}

}  // namespace

namespace portable {

void ForwardTransform8x8(const int16_t* source, int stride, int16_t* out) {
  // Pass 1 down each column: vertical frequency v of column c at rows[v][c], at 1/8 scale.
  int16_t rows[kSide][kSide];
  for (int c = 0; c < kSide; ++c) {
    int32_t sums[kSide];
    ForwardGather<int32_t>(source + c, stride, sums);
    for (int v = 0; v < kSide; ++v) rows[v][c] = int16_t((sums[v] + 2) >> 2);
  }
  // Pass 2 along each row of vertical frequency v: coefficient (u, v) at word 8u + v.
  for (int v = 0; v < kSide; ++v) {
    int32_t sums[kSide];
    ForwardGather<int16_t>(rows[v], 1, sums);
    for (int u = 0; u < kSide; ++u) out[u * kSide + v] = int16_t(sums[u]);
  }
}

void InverseTransform8x8(const int16_t* coefficients, int16_t* out) {
  // Pass 1 along u for each v: the value of column c for vertical frequency v at columns[v][c].
  int16_t columns[kSide][kSide];
  for (int v = 0; v < kSide; ++v) FullInversePass(coefficients + v, kSide, columns[v], 1, 0);
  // Pass 2 down each column along v.
  for (int c = 0; c < kSide; ++c) FullInversePass(&columns[0][c], kSide, out + c, kSide, kFinalShift);
}

void InverseTransformLow8x8(const int16_t* coefficients, int16_t* out) {
  int16_t columns[4][kSide];
  for (int v = 0; v < 4; ++v) LowInversePass(coefficients + v, kSide, columns[v], 1, 0);
  for (int c = 0; c < kSide; ++c) LowInversePass(&columns[0][c], kSide, out + c, kSide, kFinalShift);
}

void InverseTransformDc8x8(int dc, int16_t* out) {
  const int16_t sample = int16_t((int16_t(dc) + 2) >> 2);
  for (int i = 0; i < kSide * kSide; ++i) out[i] = sample;
}

void ForwardTransform8(const int16_t* source, int16_t* out, int stride) {
  int32_t sums[kSide];
  ForwardGather<int16_t>(source, stride, sums);
  for (int u = 0; u < kSide; ++u) out[u] = int16_t(sums[u]);
}

void InverseTransform8(const int16_t* source, int16_t* out, int stride, unsigned shift) {
  FullInversePass(source, stride, out, 1, shift);
}

void InverseTransformLow8(const int16_t* source, int16_t* out, int stride, unsigned shift) {
  LowInversePass(source, stride, out, 1, shift);
}

}  // namespace portable
