#include "codec/kernels/BlockReconstruction.h"

#include "codec/kernels/ZemlKernelTable.h"

namespace {

// The transformed block, aligned for the SIMD forms of the put and add.
struct alignas(32) SampleBlock {
  int16_t values[64];
};

void PutOrAdd(const SampleBlock& samples, uint16_t* destination, int stride, bool add) {
  if (add) {
    ::AddBlockClip8x8(destination, samples.values, stride);
  } else {
    ::PutBlockClip8x8(samples.values, destination, stride);
  }
}

void Inverse(InverseTransformKernel transform, const int16_t* block, uint16_t* destination, int stride, bool add) {
  SampleBlock samples;
  transform(block, samples.values);
  PutOrAdd(samples, destination, stride, add);
}

void InverseDc(int16_t dc, uint16_t* destination, int stride, bool add) {
  SampleBlock samples;
  ::InverseTransformDc8x8(dc, samples.values);
  PutOrAdd(samples, destination, stride, add);
}

constexpr bool kPut = false;
constexpr bool kAdd = true;

}  // namespace

namespace portable {

void InversePut8x8(const int16_t* block, uint16_t* destination, int stride) {
  Inverse(::InverseTransform8x8, block, destination, stride, kPut);
}

void InverseLowPut8x8(const int16_t* block, uint16_t* destination, int stride) {
  Inverse(::InverseTransformLow8x8, block, destination, stride, kPut);
}

void InverseDcPut8x8(int16_t dc, uint16_t* destination, int stride) { InverseDc(dc, destination, stride, kPut); }

void InverseAdd8x8(const int16_t* block, uint16_t* destination, int stride) {
  Inverse(::InverseTransform8x8, block, destination, stride, kAdd);
}

void InverseLowAdd8x8(const int16_t* block, uint16_t* destination, int stride) {
  Inverse(::InverseTransformLow8x8, block, destination, stride, kAdd);
}

void InverseDcAdd8x8(int16_t dc, uint16_t* destination, int stride) { InverseDc(dc, destination, stride, kAdd); }

void NoOpCodecKernel() {}

}  // namespace portable
