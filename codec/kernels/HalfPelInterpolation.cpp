#include "codec/kernels/HalfPelInterpolation.h"

#include "codec/kernels/HalfPelValue.h"

namespace {

using half_pel::Kind;

constexpr int kInterpChromaCentre = 2048;
constexpr int kInterpMaxSample = 4095;

template <int Rows, int Columns, Kind K>
void InterpolateBlock(const uint16_t* reference, uint16_t* destination, int referenceStride, int destinationStride) {
  for (int r = 0; r < Rows; ++r) {
    for (int c = 0; c < Columns; ++c) {
      destination[r * destinationStride + c] =
          uint16_t(half_pel::ValueAt<K>(reference + r * referenceStride + c, referenceStride));
    }
  }
}

// The chroma sample of an offset t from the centre, clamped to the sample range.
uint16_t CentredSample(int t) {
  if (t >= kInterpChromaCentre) return kInterpMaxSample;
  const int sample = t + kInterpChromaCentre;
  return uint16_t(sample < 0 ? 0 : sample);
}

// s' / 2 and s' / 4 with s' the sum less its centre, rounded half away from zero.
int HalfOfPair(int sum) { return sum >= 4096 ? (sum - 4095) >> 1 : -((4097 - sum) >> 1); }
int QuarterOfFour(int sum) { return sum >= 8192 ? (sum - 8190) >> 2 : -((8194 - sum) >> 2); }

template <Kind K>
uint16_t ChromaValueAt(const uint16_t* sample, int stride) {
  if constexpr (K == Kind::Copy) {
    return sample[0];
  } else if constexpr (K == Kind::H) {
    return CentredSample(HalfOfPair(sample[-1] + sample[0]));
  } else if constexpr (K == Kind::V) {
    return CentredSample(HalfOfPair(sample[-stride] + sample[0]));
  } else {
    return CentredSample(QuarterOfFour(sample[-stride - 1] + sample[-stride] + sample[-1] + sample[0]));
  }
}

template <Kind K>
void InterpolateChroma4x4(const uint16_t* reference, uint16_t* destination, int referenceStride,
                          int destinationStride) {
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      destination[r * destinationStride + c] = ChromaValueAt<K>(reference + r * referenceStride + c, referenceStride);
    }
  }
}

template <int Side>
void AverageBlock(uint16_t* destination, const uint16_t* a, const uint16_t* b, int destinationStride) {
  for (int r = 0; r < Side; ++r) {
    for (int c = 0; c < Side; ++c) {
      destination[r * destinationStride + c] = uint16_t(half_pel::Average(a[r * Side + c], b[r * Side + c]));
    }
  }
}

}  // namespace

namespace portable {

void Interp8x8Copy(const uint16_t* r, uint16_t* d, int rs, int ds) { InterpolateBlock<8, 8, Kind::Copy>(r, d, rs, ds); }
void Interp8x8HalfH(const uint16_t* r, uint16_t* d, int rs, int ds) { InterpolateBlock<8, 8, Kind::H>(r, d, rs, ds); }
void Interp8x8HalfV(const uint16_t* r, uint16_t* d, int rs, int ds) { InterpolateBlock<8, 8, Kind::V>(r, d, rs, ds); }
void Interp8x8HalfHV(const uint16_t* r, uint16_t* d, int rs, int ds) { InterpolateBlock<8, 8, Kind::HV>(r, d, rs, ds); }
void Interp8x4Copy(const uint16_t* r, uint16_t* d, int rs, int ds) { InterpolateBlock<4, 8, Kind::Copy>(r, d, rs, ds); }
void Interp8x4HalfH(const uint16_t* r, uint16_t* d, int rs, int ds) { InterpolateBlock<4, 8, Kind::H>(r, d, rs, ds); }
void Interp8x4HalfV(const uint16_t* r, uint16_t* d, int rs, int ds) { InterpolateBlock<4, 8, Kind::V>(r, d, rs, ds); }
void Interp8x4HalfHV(const uint16_t* r, uint16_t* d, int rs, int ds) { InterpolateBlock<4, 8, Kind::HV>(r, d, rs, ds); }
void Interp4x4Copy(const uint16_t* r, uint16_t* d, int rs, int ds) { InterpolateChroma4x4<Kind::Copy>(r, d, rs, ds); }
void Interp4x4HalfH(const uint16_t* r, uint16_t* d, int rs, int ds) { InterpolateChroma4x4<Kind::H>(r, d, rs, ds); }
void Interp4x4HalfV(const uint16_t* r, uint16_t* d, int rs, int ds) { InterpolateChroma4x4<Kind::V>(r, d, rs, ds); }
void Interp4x4HalfHV(const uint16_t* r, uint16_t* d, int rs, int ds) { InterpolateChroma4x4<Kind::HV>(r, d, rs, ds); }

void AverageBlock8x8(uint16_t* destination, const uint16_t* a, const uint16_t* b, int destinationStride) {
  AverageBlock<8>(destination, a, b, destinationStride);
}

void AverageBlock4x4(uint16_t* destination, const uint16_t* a, const uint16_t* b, int destinationStride) {
  AverageBlock<4>(destination, a, b, destinationStride);
}

}  // namespace portable
