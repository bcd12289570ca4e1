#include "codec_kernels/TransformModels.h"

#include <array>
#include <cmath>

namespace transform_models {

namespace {

using Eight = std::array<int32_t, 8>;

constexpr int32_t C4 = 23170;
constexpr int32_t C2 = 30274;
constexpr int32_t S2 = 12540;
constexpr int32_t T2 = 13573;

// A value taken as 16 bits, two's complement.
int32_t W(int32_t value) { return int16_t(uint16_t(uint32_t(value) & 0xFFFF)); }
// The rounded product of a 16-bit value and a constant.
int32_t R(int32_t value, int32_t constant) { return int32_t((int64_t(W(value)) * constant + 16384) >> 15); }

// Forward pass 1: the values after the 16-bit sums and differences are 32-bit; each output is
// (sum + 2) >> 2, stored as 16 bits.
Eight ForwardColumn(const Eight& x) {
  const int32_t s0 = W(x[0] + x[7]), s1 = W(x[1] + x[6]), s2 = W(x[2] + x[5]), s3 = W(x[3] + x[4]);
  const int32_t d0 = W(x[0] - x[7]), d1 = W(x[1] - x[6]), d2 = W(x[2] - x[5]), d3 = W(x[3] - x[4]);
  const int32_t e0 = (s0 + s3) >> 1, e1 = (s1 + s2) >> 1;
  const int32_t t13 = (s0 - s3) >> 1, t12 = (s1 - s2) >> 1;
  const int32_t z1 = R(W(t13 + t12), C4);
  const int32_t p10 = W(d0 + d1), p11 = W(d1 + d2), p12 = W(d2 + d3);
  const int32_t z3 = R(p11, C4);
  const int32_t z11 = (d0 + z3) >> 1, z13 = (d0 - z3) >> 1;
  const int32_t z2 = (R(p12, C2) - R(p10, S2)) >> 1;
  const int32_t z4 = (R(p12, S2) + R(p10, C2)) >> 1;
  Eight y;
  y[0] = W((e0 + e1 + 2) >> 2);
  y[4] = W((e0 - e1 + 2) >> 2);
  y[2] = W((t13 + z1 + 2) >> 2);
  y[6] = W((t13 - z1 + 2) >> 2);
  y[1] = W((z11 + z4 + 2) >> 2);
  y[7] = W((z11 - z4 + 2) >> 2);
  y[5] = W((z13 + z2 + 2) >> 2);
  y[3] = W((z13 - z2 + 2) >> 2);
  return y;
}

// Forward pass 2: every named value stored as 16 bits after its shift, F the 16-bit sum of two.
Eight ForwardRow(const Eight& x) {
  const int32_t s0 = W(x[0] + x[7]), s1 = W(x[1] + x[6]), s2 = W(x[2] + x[5]), s3 = W(x[3] + x[4]);
  const int32_t d0 = W(x[0] - x[7]), d1 = W(x[1] - x[6]), d2 = W(x[2] - x[5]), d3 = W(x[3] - x[4]);
  const int32_t a = W((s0 + s3) >> 1), b = W((s1 + s2) >> 1);
  const int32_t t13 = W((s0 - s3) >> 1), t12 = W((s1 - s2) >> 1);
  const int32_t z1 = W(R(W(t13 + t12), C4));
  const int32_t p10 = W(d0 + d1), p11 = W(d1 + d2), p12 = W(d2 + d3);
  const int32_t z3 = R(p11, C4);
  const int32_t z11 = W((d0 + z3) >> 1), z13 = W((d0 - z3) >> 1);
  const int32_t z2 = W((R(p12, C2) - R(p10, S2)) >> 1);
  const int32_t z4 = W((R(p12, S2) + R(p10, C2)) >> 1);
  Eight f;
  f[0] = W(a + b);
  f[4] = W(a - b);
  f[2] = W(t13 + z1);
  f[6] = W(t13 - z1);
  f[1] = W(z11 + z4);
  f[7] = W(z11 - z4);
  f[5] = W(z13 + z2);
  f[3] = W(z13 - z2);
  return f;
}

// tmp0..tmp7 of the full inverse, all in 16 bits.
Eight FullTemporaries(const Eight& x) {
  const int32_t tmp7 = W(W(x[1] + x[7]) + W(x[3] + x[5]));
  const int32_t m = W(W(x[1] + x[7]) - W(x[3] + x[5]));
  const int32_t z10 = W(x[5] - x[3]);
  const int32_t z12 = W(x[1] - x[7]);
  const int32_t tmp6 = W(W(2 * W(R(z12, C2) - R(z10, S2))) - tmp7);
  const int32_t tmp5 = W(W(2 * R(m, C4)) - tmp6);
  const int32_t tmp4 = W(W(2 * W(R(z12, S2) + R(z10, C2))) - tmp5);
  const int32_t tmp10 = W(x[0] + x[4]);
  const int32_t tmp11 = W(x[0] - x[4]);
  const int32_t tmp13 = W(x[2] + x[6]);
  const int32_t tmp12 = W(W(2 * R(W(x[2] - x[6]), C4)) - tmp13);
  return {W(tmp10 + tmp13), W(tmp11 + tmp12), W(tmp11 - tmp12), W(tmp10 - tmp13), tmp4, tmp5, tmp6, tmp7};
}

// tmp0..tmp7 of the low-corner inverse from x[0..3].
Eight LowTemporaries(const Eight& x) {
  const int32_t tmp7 = W(x[1] + x[3]);
  const int32_t tmp6 = W(W(2 * W(R(x[1], C2) + R(x[3], S2))) - tmp7);
  const int32_t tmp5 = W(W(2 * R(W(x[1] - x[3]), C4)) - tmp6);
  const int32_t tmp4 = W(W(2 * W(R(x[1], S2) - R(x[3], C2))) - tmp5);
  const int32_t t = R(x[2], T2);
  return {W(x[0] + x[2]), W(x[0] + t), W(x[0] - t), W(x[0] - x[2]), tmp4, tmp5, tmp6, tmp7};
}

// Step 5 of the inverses: output k = tmp_k + tmp_(7-k) for k < 4, tmp_(7-k) - tmp_k after, each
// sum in 32 bits and then (sum + r) >> shift, taken as 16 bits.
Eight InverseOutputs(const Eight& tmp, unsigned shift) {
  const int32_t rounding = shift == 0 ? 0 : 1 << (shift - 1);
  Eight out;
  for (int k = 0; k < 8; ++k) {
    const int32_t sum = k < 4 ? tmp[k] + tmp[7 - k] : tmp[7 - k] - tmp[k];
    out[k] = W((sum + rounding) >> shift);
  }
  return out;
}

Eight Gather(const int16_t* source, int stride, int taps) {
  Eight x{};
  for (int k = 0; k < taps; ++k) x[k] = source[k * stride];
  return x;
}

template <Eight (*Temporaries)(const Eight&)>
void TwoPassInverse(const int16_t* coefficients, int16_t* out, int taps) {
  // columns[v][c]: pass 1 along u for each v.
  Eight columns[8] = {};
  for (int v = 0; v < taps; ++v) {
    columns[v] = InverseOutputs(Temporaries(Gather(coefficients + v, 8, taps)), 0);
  }
  Eight samples[8];
  for (int c = 0; c < 8; ++c) {
    Eight x{};
    for (int v = 0; v < taps; ++v) x[v] = columns[v][c];
    samples[c] = InverseOutputs(Temporaries(x), 2);
  }
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) out[8 * r + c] = int16_t(samples[c][r]);
  }
}

}  // namespace

void Forward(const int16_t* source, int stride, int16_t* out) {
  Eight columns[8];
  for (int c = 0; c < 8; ++c) columns[c] = ForwardColumn(Gather(source + c, stride, 8));
  Eight coefficients[8];  // by v
  for (int v = 0; v < 8; ++v) {
    Eight row;
    for (int c = 0; c < 8; ++c) row[c] = columns[c][v];
    coefficients[v] = ForwardRow(row);
  }
  for (int u = 0; u < 8; ++u) {
    for (int v = 0; v < 8; ++v) out[8 * u + v] = int16_t(coefficients[v][u]);
  }
}

void Inverse(const int16_t* coefficients, int16_t* out) { TwoPassInverse<FullTemporaries>(coefficients, out, 8); }

void InverseLow(const int16_t* coefficients, int16_t* out) { TwoPassInverse<LowTemporaries>(coefficients, out, 4); }

void InverseDc(int dc, int16_t* out) {
  for (int i = 0; i < 64; ++i) out[i] = int16_t((W(dc) + 2) >> 2);
}

void ForwardPass(const int16_t* source, int16_t* out, int stride) {
  const Eight f = ForwardRow(Gather(source, stride, 8));
  for (int u = 0; u < 8; ++u) out[u] = int16_t(f[u]);
}

void InversePass(const int16_t* source, int16_t* out, int stride, unsigned shift) {
  const Eight samples = InverseOutputs(FullTemporaries(Gather(source, stride, 8)), shift);
  for (int c = 0; c < 8; ++c) out[c] = int16_t(samples[c]);
}

void InverseLowPass(const int16_t* source, int16_t* out, int stride, unsigned shift) {
  const Eight samples = InverseOutputs(LowTemporaries(Gather(source, stride, 4)), shift);
  for (int c = 0; c < 8; ++c) out[c] = int16_t(samples[c]);
}

namespace {

// cos((2k + 1) f pi / 16): sample position k, frequency f.
double Basis(int position, int frequency) { return std::cos((2 * position + 1) * frequency * M_PI / 16); }

}  // namespace

void ScaledDct(const int16_t* samples, double* coefficients) {
  auto h = [](int k) { return k == 0 ? 1.0 : 2.0 * std::cos(k * M_PI / 16); };
  for (int u = 0; u < 8; ++u) {
    for (int v = 0; v < 8; ++v) {
      double sum = 0;
      for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c) sum += samples[8 * r + c] * Basis(c, u) * Basis(r, v);
      }
      coefficients[8 * u + v] = h(u) * h(v) * sum / 16;
    }
  }
}

void ScaledInverseDct(const int16_t* coefficients, double* samples) {
  auto n = [](int k) { return k == 0 ? 1.0 : 1.0 / std::cos(k * M_PI / 16); };
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) {
      double sum = 0;
      for (int u = 0; u < 8; ++u) {
        for (int v = 0; v < 8; ++v) sum += coefficients[8 * u + v] * n(u) * n(v) * Basis(c, u) * Basis(r, v);
      }
      samples[8 * r + c] = sum / 4;
    }
  }
}

}  // namespace transform_models
