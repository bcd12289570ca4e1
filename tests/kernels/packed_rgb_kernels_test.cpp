/*
 * Checks kernels that pack planar R, G, B and alpha rows into packed pixel formats, split RGBA
 * back into planes, and convert whole pictures between BGR, UYVY or YCbCr and planes. Row kernels
 * are paired with plain reference models in case tables: small adapters give kernel and model one
 * call shape, a contract states which elements are read and written, and the shared harness runs
 * the comparison. The whole-picture converters further down build their buffers by hand, run the
 * kernel and a model from identical starting contents, and compare complete buffers, so untouched
 * bytes count too. Planes travel in the order G, B, R and then alpha almost throughout, whatever
 * order the packed format uses.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "common/PlaneKernelHarness.h"
#include "kernels/ColourMatrixKernels.h"
#include "kernels/PackedRgbKernels.h"
#include "kernels/RgbRowKernels.h"

namespace {

// ---- Models, written from the layout table: a pixel's components at the layout's width from
// the plane samples by the shift rules, then placed byte by byte.

template <typename In>
uint32_t PackedRgbWiden(In sample, int bits) {
  // One-byte samples count as 8 bits and wider ones as 12, whatever the type could hold. Widening
  // shifts in zeros and does not repeat the high bits, so 8-bit 255 becomes 1020 in ten bits, not
  // 1023; narrowing drops the low bits, so 12-bit 4095 becomes 255.
  const int inBits = sizeof(In) == 1 ? 8 : 12;
  return bits >= inBits ? uint32_t(sample) << (bits - inBits) : uint32_t(sample) >> (inBits - bits);
}

// Shifting the value, not copying its memory, keeps the result the same on any host byte order and
// needs no alignment at the target. Bits above the requested bytes are dropped.
void PackedRgbPutLe(uint8_t* at, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = uint8_t(value >> (8 * i));
}

enum class Slot { R, G, B, A, Zero };

// A layout of `units` little-endian units of `unitBytes` bytes each holding one component of
// `bits` bits, in the order the slots name (A without an alpha plane: the all-ones constant).
struct PackedRgbUnits {
  // Pixel size follows from this and the number of slots: 2 bytes with four slots make 8-byte
  // pixels.
  int unitBytes;
  // Must fit in the unit, since higher bits would be cut when the bytes are placed, and must stay
  // below 32 for the all-ones constant to be computed by a shift.
  int bits;
  std::vector<Slot> slots;
};

template <typename In>
uint32_t PackedRgbSlotValue(Slot slot, const In* g, const In* b, const In* r, const In* a, ptrdiff_t i, int bits) {
  switch (slot) {
    case Slot::R: return PackedRgbWiden(r[i], bits);
    case Slot::G: return PackedRgbWiden(g[i], bits);
    case Slot::B: return PackedRgbWiden(b[i], bits);
    // The constant is all ones at the layout's width, 65535 for 16 bits, whereas a real 8-bit
    // alpha of 255 is only shifted and gives 65280.
    case Slot::A: return a ? PackedRgbWiden(a[i], bits) : (1u << bits) - 1;
    case Slot::Zero: return 0;
  }
  // Each enumerator returns inside the switch; this covers a value outside the enumeration.
  return 0;
}

template <typename In>
void UnitsModel(const PackedRgbUnits& layout, void* destination, const In* g, const In* b, const In* r, const In* a,
                int count) {
  uint8_t* out = static_cast<uint8_t*>(destination);
  // In a layout of three one-byte units, pixel 2 starts at byte 6 and its second slot lands at
  // byte 7.
  const int pixelBytes = layout.unitBytes * int(layout.slots.size());
  for (ptrdiff_t i = 0; i < count; ++i) {
    for (size_t s = 0; s < layout.slots.size(); ++s) {
      PackedRgbPutLe(out + i * pixelBytes + s * layout.unitBytes,
                     PackedRgbSlotValue(layout.slots[s], g, b, r, a, i, layout.bits), layout.unitBytes);
    }
  }
}

// 32-bit words of 10-bit fields: the lowest bit of R, G, B and the 2-bit alpha field (-1: none).
template <typename In>
void TenBitModel(int rLow, int gLow, int bLow, int alphaLow, void* destination, const In* g, const In* b, const In* r,
                 int count) {
  for (ptrdiff_t i = 0; i < count; ++i) {
    // The fields must not overlap, as they are merged with OR. With R at bit 22, an 8-bit 255
    // becomes 1020 << 22, which is 0xFF000000; bits that no field covers stay zero.
    uint32_t word = PackedRgbWiden(r[i], 10) << rLow | PackedRgbWiden(g[i], 10) << gLow | PackedRgbWiden(b[i], 10) << bLow;
    if (alphaLow >= 0) word |= 3u << alphaLow;
    PackedRgbPutLe(static_cast<uint8_t*>(destination) + 4 * i, word, 4);
  }
}

// R12L: a 72-bit little-endian stream per pair, R0 G0 B0 R1 G1 B1 from bit 0.
template <typename In>
void R12lStreamModel(void* destination, const In* g, const In* b, const In* r, int count) {
  // An odd count rounds up, so 3 pixels make two pairs and the planes are read up to index 3.
  // Callers must supply that extra sample.
  const ptrdiff_t pairs = count > 0 ? (count + 1) / 2 : 0;
  uint8_t* out = static_cast<uint8_t*>(destination);
  for (ptrdiff_t k = 0; k < pairs; ++k) {
    // Has to start at zero for each pair, because the bits are only ever ORed in.
    uint8_t pair[9] = {};
    int bit = 0;
    for (ptrdiff_t i = 2 * k; i < 2 * k + 2; ++i) {
      for (const In* plane : {r, g, b}) {
        const uint32_t value = PackedRgbWiden(plane[i], 12);
        // The bit position runs on from 0 to 71 across components and pixels, so neighbours share
        // bytes. With R0 = 0x123 and G0 = 0x456 the first three bytes are 0x23, 0x61 and 0x45: the
        // low nibble of G0 fills the upper half of byte 1.
        for (int v = 0; v < 12; ++v, ++bit) pair[bit / 8] |= uint8_t(((value >> v) & 1) << (bit % 8));
      }
    }
    std::copy_n(pair, 9, out + 9 * k);
  }
}

using kernel_harness::ElementRange;
using kernel_harness::InputDomain;
using kernel_harness::NullPlanes;
using kernel_harness::PlaneCall;
using kernel_harness::PlaneContract;
using kernel_harness::PlaneKernelCase;
using kernel_harness::PlanePointers;

// Negative counts become zero here, so the contracts describe an empty range for them, matching
// the models' loops that do not run.
ptrdiff_t PackedRgbPixels(int count) { return count > 0 ? count : 0; }
// The same rounding as in the R12L model: 3 pixels give 2 pairs, 4 also give 2.
ptrdiff_t PackedRgbPairs(int count) { return count > 0 ? (count + 1) / 2 : 0; }

const InputDomain kPackedRgbBytes{0, 255, {1, 15, 16, 127, 128, 254}};
// Several of the listed values sit where a cut from 12 to 8 bits changes its result: 15 gives 0,
// 16 gives 1, and 4080 already gives 255, as do 4094 and 4095.
const InputDomain kPackedRgbSamples{0, 4095, {15, 16, 4080, 4094, 2048}};

InputDomain DomainOf(size_t element) { return element == 1 ? kPackedRgbBytes : kPackedRgbSamples; }

// `planes` input rows of n samples (R12L: whole pairs) into n pixels of `pixelBytes` (R12L: pairs
// of 9 bytes).
PlaneContract PackContractOf(size_t element, int planes, int outBytes, bool pairs) {
  PlaneContract contract;
  // For paired formats the input length is even, so a count of 3 declares 4 samples per plane,
  // which is what both halves of the last pair need.
  auto samples = [pairs](int count) { return pairs ? 2 * PackedRgbPairs(count) : PackedRgbPixels(count); };
  for (int p = 0; p < planes; ++p) {
    // The length function is captured by value, since the contract is used after this function and
    // its locals are gone.
    contract.inputs.push_back({element, DomainOf(element), [samples](int count, NullPlanes) { return samples(count); }});
  }
  // An output element is a whole pixel or a whole 9-byte pair, so ranges are counted in those
  // units: a paired count of 3 gives elements 0 up to 2, which is 18 bytes.
  contract.outputs = {{size_t(outBytes), [pairs](int count, NullPlanes) {
                         return ElementRange{0, pairs ? PackedRgbPairs(count) : PackedRgbPixels(count)};
                       }}};
  contract.block = 16;
  return contract;
}

// Hides the sample type behind untyped plane pointers. The casts are unchecked, so In must have
// the element size given in the case's contract, and the inputs must be listed as G, B, R. Models
// with the same signature can be wrapped too, as the R12L stream model is.
template <typename In>
PlaneCall PackCall(void (*kernel)(void*, const In*, const In*, const In*, int)) {
  return [kernel](const PlanePointers& p, int count, uint32_t) {
    kernel(p.outputs[0], static_cast<const In*>(p.inputs[0]), static_cast<const In*>(p.inputs[1]),
           static_cast<const In*>(p.inputs[2]), count);
  };
}

// Same adapter with alpha as a fourth input; the contract paired with it must therefore declare
// four planes.
template <typename In>
PlaneCall AlphaPackCall(void (*kernel)(void*, const In*, const In*, const In*, const In*, int)) {
  return [kernel](const PlanePointers& p, int count, uint32_t) {
    kernel(p.outputs[0], static_cast<const In*>(p.inputs[0]), static_cast<const In*>(p.inputs[1]),
           static_cast<const In*>(p.inputs[2]), static_cast<const In*>(p.inputs[3]), count);
  };
}

// Keeps its own copy of the layout for as long as the case lives. The fourth input pointer is
// looked at only when planes is 4; with 3 the model gets a null alpha and writes the all-ones
// constant.
template <typename In>
PlaneCall UnitsModelCall(PackedRgbUnits layout, int planes) {
  return [layout, planes](const PlanePointers& p, int count, uint32_t) {
    UnitsModel(layout, p.outputs[0], static_cast<const In*>(p.inputs[0]), static_cast<const In*>(p.inputs[1]),
               static_cast<const In*>(p.inputs[2]), planes == 4 ? static_cast<const In*>(p.inputs[3]) : nullptr,
               count);
  };
}

// Takes the bit positions in R, G, B order although the planes arrive as G, B, R; the model pairs
// each position with its own plane.
template <typename In>
PlaneCall TenBitModelCall(int rLow, int gLow, int bLow, int alphaLow) {
  return [=](const PlanePointers& p, int count, uint32_t) {
    TenBitModel(rLow, gLow, bLow, alphaLow, p.outputs[0], static_cast<const In*>(p.inputs[0]),
                static_cast<const In*>(p.inputs[1]), static_cast<const In*>(p.inputs[2]), count);
  };
}

// Slots are listed in memory order, lowest address first, so blue is byte 0 of the pixel.
const PackedRgbUnits kBgr24{1, 8, {Slot::B, Slot::G, Slot::R}};
const PackedRgbUnits kRgba{1, 8, {Slot::R, Slot::G, Slot::B, Slot::A}};
const PackedRgbUnits kArgb{1, 8, {Slot::A, Slot::R, Slot::G, Slot::B}};
const PackedRgbUnits kBgra{1, 8, {Slot::B, Slot::G, Slot::R, Slot::A}};
// Units are little-endian 16-bit words with the sample in the high bits: 8-bit 0xAB is stored as
// 00 AB and 12-bit 0xABC as C0 AB.
const PackedRgbUnits kL64a{2, 16, {Slot::A, Slot::R, Slot::G, Slot::B}};
const PackedRgbUnits kA46l{2, 16, {Slot::B, Slot::G, Slot::R, Slot::A}};
const PackedRgbUnits kL48r{2, 16, {Slot::R, Slot::G, Slot::B}};

// Both depths of a three-plane packer against one layout model.
void AddPackerPair(std::vector<PlaneKernelCase>& cases, const std::string& name8, const std::string& name12,
                   PlanarPackKernel<uint8_t> kernel8, PlanarPackKernel<uint16_t> kernel12, const PackedRgbUnits& units,
                   const std::string& model) {
  // Used as the contract's output element size. Deriving it from the same layout that drives the
  // model keeps the two from disagreeing.
  const int pixelBytes = units.unitBytes * int(units.slots.size());
  cases.push_back({name8, model, SimdLevel::None, PackCall(kernel8), UnitsModelCall<uint8_t>(units, 3),
                   PackContractOf(1, 3, pixelBytes, false)});
  cases.push_back({name12, model, SimdLevel::None, PackCall(kernel12), UnitsModelCall<uint16_t>(units, 3),
                   PackContractOf(2, 3, pixelBytes, false)});
}

// Each entry ties together a kernel, a model of the same sample depth and a contract; the template
// argument of the model and the element size 1 or 2 in the contract have to change together.
std::vector<PlaneKernelCase> PackedRgbPackerCases() {
  std::vector<PlaneKernelCase> cases;
  AddPackerPair(cases, "PlanarToBgr24", "Planar12ToBgr24", portable::PlanarToBgr24, portable::Planar12ToBgr24, kBgr24,
                "Bgr24Model");
  AddPackerPair(cases, "PlanarToRgba8", "Planar12ToRgba8", portable::PlanarToRgba8, portable::Planar12ToRgba8, kRgba,
                "RgbaModel");
  AddPackerPair(cases, "PlanarToArgb8", "Planar12ToArgb8", portable::PlanarToArgb8, portable::Planar12ToArgb8, kArgb,
                "ArgbModel");
  AddPackerPair(cases, "PlanarToBgra8", "Planar12ToBgra8", portable::PlanarToBgra8, portable::Planar12ToBgra8, kBgra,
                "BgraModel");
  AddPackerPair(cases, "PlanarToArgb64", "Planar12ToArgb64", portable::PlanarToArgb64, portable::Planar12ToArgb64,
                kL64a, "L64AModel");
  AddPackerPair(cases, "PlanarToBgra64", "Planar12ToBgra64", portable::PlanarToBgra64, portable::Planar12ToBgra64,
                kA46l, "A46LModel");
  AddPackerPair(cases, "PlanarToRgb48", "Planar12ToRgb48", portable::PlanarToRgb48, portable::Planar12ToRgb48, kL48r,
                "L48RModel");
  // With a real alpha plane the layout is unchanged; only the plane count 4 makes the model read
  // alpha in place of the constant.
  cases.push_back({"Planar4ToRgba8", "RgbaModel", SimdLevel::None, AlphaPackCall(portable::Planar4ToRgba8),
                   UnitsModelCall<uint8_t>(kRgba, 4), PackContractOf(1, 4, 4, false)});
  cases.push_back({"Planar4x12ToRgba8", "RgbaModel", SimdLevel::None, AlphaPackCall(portable::Planar4x12ToRgba8),
                   UnitsModelCall<uint16_t>(kRgba, 4), PackContractOf(2, 4, 4, false)});
  // R takes bits 22 to 31, G 12 to 21 and B 2 to 11; the -1 leaves the lowest two bits zero.
  cases.push_back({"PlanarToR10l", "R10LModel", SimdLevel::None, PackCall(portable::PlanarToR10l),
                   TenBitModelCall<uint8_t>(22, 12, 2, -1), PackContractOf(1, 3, 4, false)});
  cases.push_back({"Planar12ToR10l", "R10LModel", SimdLevel::None, PackCall(portable::Planar12ToR10l),
                   TenBitModelCall<uint16_t>(22, 12, 2, -1), PackContractOf(2, 3, 4, false)});
  // Here R is lowest, with G from bit 10 and B from bit 20, and bits 30 and 31 are set as the
  // opaque alpha.
  cases.push_back({"PlanarToAb30", "AB30Model", SimdLevel::None, PackCall(portable::PlanarToAb30),
                   TenBitModelCall<uint8_t>(0, 10, 20, 30), PackContractOf(1, 3, 4, false)});
  cases.push_back({"Planar12ToAb30", "AB30Model", SimdLevel::None, PackCall(portable::Planar12ToAb30),
                   TenBitModelCall<uint16_t>(0, 10, 20, 30), PackContractOf(2, 3, 4, false)});
  // The output element is one 9-byte pair and the flag switches the contract to pair counts. The
  // two go together: a pixel count with 9-byte elements would declare about twice the real output.
  cases.push_back({"PlanarToR12l", "R12LStreamModel", SimdLevel::None, PackCall(portable::PlanarToR12l),
                   PackCall(R12lStreamModel<uint8_t>), PackContractOf(1, 3, 9, true)});
  cases.push_back({"Planar12ToR12l", "R12LStreamModel", SimdLevel::None, PackCall(portable::Planar12ToR12l),
                   PackCall(R12lStreamModel<uint16_t>), PackContractOf(2, 3, 9, true)});
  return cases;
}

// ---- RGBA into four planes.

template <typename Out>
void RgbaSplitModel(const void* source, Out* g, Out* b, Out* r, Out* a, int count) {
  // A 12-bit target takes the byte shifted up by 4 with zeros below, so 255 becomes 4080 and not
  // 4095.
  const int shift = sizeof(Out) == 1 ? 0 : 4;
  const uint8_t* s = static_cast<const uint8_t*>(source);
  for (ptrdiff_t i = 0; i < count; ++i) {
    // Components are read in R, G, B, A byte order, while the parameters name the planes G, B, R,
    // A.
    r[i] = Out(s[4 * i] << shift);
    g[i] = Out(s[4 * i + 1] << shift);
    b[i] = Out(s[4 * i + 2] << shift);
    a[i] = Out(s[4 * i + 3] << shift);
  }
}

// The mirror of the pack adapters: one packed input and four outputs, in the order G, B, R, A that
// the kernels take.
template <typename Out>
PlaneCall RgbaSplitCall(void (*kernel)(const void*, Out*, Out*, Out*, Out*, int)) {
  return [kernel](const PlanePointers& p, int count, uint32_t) {
    kernel(p.inputs[0], static_cast<Out*>(p.outputs[0]), static_cast<Out*>(p.outputs[1]),
           static_cast<Out*>(p.outputs[2]), static_cast<Out*>(p.outputs[3]), count);
  };
}

PlaneContract RgbaSplitContract(size_t element) {
  PlaneContract contract;
  // The source is described as one 4-byte element per pixel, so its value range is that of a whole
  // 32-bit word and the two listed patterns set alternate bytes to 255.
  contract.inputs = {{4, {0, 0xFFFFFFFF, {0xFF00FF00, 0x00FF00FF}}, [](int count, NullPlanes) { return PackedRgbPixels(count); }}};
  // One range function serves the four outputs, since each plane receives one sample per pixel.
  auto all = [](int count, NullPlanes) { return ElementRange{0, PackedRgbPixels(count)}; };
  contract.outputs = {{element, all}, {element, all}, {element, all}, {element, all}};
  contract.block = 16;
  return contract;
}

std::vector<PlaneKernelCase> PackedRgbSplitCases() {
  return {{"RgbaToPlanar4", "RgbaSplitModel", SimdLevel::None, RgbaSplitCall(portable::RgbaToPlanar4),
           RgbaSplitCall(RgbaSplitModel<uint8_t>), RgbaSplitContract(1)},
          {"RgbaToPlanar4x12", "RgbaSplitModel", SimdLevel::None, RgbaSplitCall(portable::RgbaToPlanar4x12),
           RgbaSplitCall(RgbaSplitModel<uint16_t>), RgbaSplitContract(2)}};
}

// Packers and splits share this one fixture; the case object carries all that differs between
// them.
class PackedRgbRowHarness : public testing::TestWithParam<PlaneKernelCase> {};

TEST_P(PackedRgbRowHarness, MatchesReference) { kernel_harness::CheckPlaneKernel(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Packers, PackedRgbRowHarness, testing::ValuesIn(PackedRgbPackerCases()),
                         kernel_harness::HarnessCaseName<PlaneKernelCase>);
INSTANTIATE_TEST_SUITE_P(Splits, PackedRgbRowHarness, testing::ValuesIn(PackedRgbSplitCases()),
                         kernel_harness::HarnessCaseName<PlaneKernelCase>);

// ---- The bottom-up picture: the planes filled when the sizes differ, then each source line into
// the row counted from the bottom of the converted lines.

void BottomUpModel(const uint8_t* source, int width, int height, int sourceStride, uint8_t* first, uint8_t* second,
                   uint8_t* third, int targetWidth, int targetHeight) {
  if (targetWidth <= 0 || targetHeight <= 0) return;
  // Also true for an empty source with a non-empty target, in which case the fill is the whole
  // result because the loops below do not run.
  if (width != targetWidth || height != targetHeight) {
    std::fill_n(first, targetWidth * targetHeight, 0);
    std::fill_n(second, targetWidth * targetHeight, 128);
    std::fill_n(third, targetWidth * targetHeight, 128);
  }
  // If the source is taller than the target, the lines kept are the first ones in memory.
  const int lines = std::min(height, targetHeight);
  for (int i = 0; i < lines; ++i) {
    for (int x = 0; x < std::min(width, targetWidth); ++x) {
      const uint8_t* pixel = source + ptrdiff_t(i) * sourceStride + 3 * x;
      const ptrdiff_t at = ptrdiff_t(lines - 1 - i) * targetWidth + x;
      // Source bytes are blue, green, red, so the planes come out as green, blue, red. The
      // components are only moved, with no colour conversion.
      second[at] = pixel[0];
      first[at] = pixel[1];
      third[at] = pixel[2];
    }
  }
}

// Kernel and model share one signature, so both go through this adapter. The source stride comes
// from the layout, because it can include padding beyond three bytes per pixel.
kernel_harness::PictureCall BottomUpCall(PackedPictureKernel kernel) {
  return [kernel](const PlanePointers& p, const kernel_harness::PictureSize& size,
                  const kernel_harness::PictureLayout& layout, uint32_t) {
    kernel(static_cast<const uint8_t*>(p.inputs[0]), size.width, size.height, int(layout.inputs[0].stride),
           static_cast<uint8_t*>(p.outputs[0]), static_cast<uint8_t*>(p.outputs[1]),
           static_cast<uint8_t*>(p.outputs[2]), size.targetWidth, size.targetHeight);
  };
}

kernel_harness::PictureContract BottomUpContract() {
  kernel_harness::PictureContract contract;
  contract.sizes = kernel_harness::PictureSizesPastBlock(16);
  contract.layout = [](const kernel_harness::PictureSize& size, ptrdiff_t padding, NullPlanes) {
    // Sizes are clamped before use so that a zero or negative one describes an empty plane.
    const int tw = std::max(size.targetWidth, 0);
    const int th = std::max(size.targetHeight, 0);
    // Must stay the same condition as in the model: a size mismatch on a non-empty target means
    // that each output row is written across its full width.
    const bool fills = tw > 0 && th > 0 && (size.width != size.targetWidth || size.height != size.targetHeight);
    const int lines = std::max(std::min(size.height, size.targetHeight), 0);
    const int pixels = std::max(std::min(size.width, size.targetWidth), 0);
    const ptrdiff_t rowBytes = 3 * ptrdiff_t(std::max(size.width, 0));
    kernel_harness::PictureLayout layout;
    // Padding is added to the stride but not to the row length, so only the pixel bytes count as
    // input.
    layout.inputs = {kernel_harness::InputPlane(1, std::max(size.height, 0), rowBytes, rowBytes + padding,
                                                {0, 255, {}})};
    auto plane = [=]() {
      return kernel_harness::OutputPlane(1, th, tw, tw, [=](int row) {
        // For a 2x2 source in a 4x4 target this declares all four samples of all four rows.
        // Without a fill, the sizes are equal or the target is empty, and the next line covers
        // both.
        if (fills) return ElementRange{0, tw};
        return row < lines ? ElementRange{0, pixels} : ElementRange{};
      });
    };
    layout.outputs = {plane(), plane(), plane()};
    return layout;
  };
  return contract;
}

class PackedRgbPictureHarness : public testing::TestWithParam<kernel_harness::PictureKernelCase> {};

TEST_P(PackedRgbPictureHarness, MatchesReference) { kernel_harness::CheckPictureKernel(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Pictures, PackedRgbPictureHarness,
                         testing::Values(kernel_harness::PictureKernelCase{
                             "Packed24ToPlanesBottomUp", "BottomUpModel", SimdLevel::None,
                             BottomUpCall(portable::Packed24ToPlanesBottomUp), BottomUpCall(BottomUpModel),
                             BottomUpContract()}),
                         kernel_harness::HarnessCaseName<kernel_harness::PictureKernelCase>);

// ---- Cases and round trips through the kernel pointers.

TEST(PackedRgbKernels, TwelveBitSamplesEnterBytesTruncated) {
  // Truncation and rounding differ on these values: 4095 and 4080 both give 255, while 15 gives 0
  // where rounding would give 1. Each value sits in a different plane and pixel, so a swapped
  // channel shows as well.
  const uint16_t g[] = {4095, 0, 0}, b[] = {0, 4080, 0}, r[] = {0, 0, 15};
  uint8_t rgba[12] = {};
  Planar12ToRgba8(rgba, g, b, r, 3);
  const uint8_t expected[] = {0, 255, 0, 255, 0, 0, 255, 255, 0, 0, 0, 255};
  EXPECT_TRUE(std::equal(std::begin(rgba), std::end(rgba), std::begin(expected)));
}

TEST(PackedRgbKernels, RgbaSplitAndPackGiveThePixelsBack) {
  std::vector<uint8_t> pixels(4 * 37);
  // 7 is odd, so the first 256 values of this sequence are distinct; the 148 bytes here are all
  // different and a misplaced component cannot go unnoticed.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 7 + 3);
  std::vector<uint8_t> g(37), b(37), r(37), a(37), back(pixels.size());
  // 37 pixels are two runs of 16 plus 5 left over, so a kernel working in blocks of 16 must handle
  // its remainder.
  RgbaToPlanar4(pixels.data(), g.data(), b.data(), r.data(), a.data(), 37);
  Planar4ToRgba8(back.data(), g.data(), b.data(), r.data(), a.data(), 37);
  EXPECT_EQ(back, pixels);
}

TEST(PackedRgbKernels, TwelveBitRowsSurviveR12lAndL48r) {
  constexpr int kCount = 9;  // odd: the last pair carries one pixel past n
  // The fifth pair reads and writes index 9, so the planes need ten samples for nine pixels.
  std::vector<uint16_t> g(kCount + 1), b(kCount + 1), r(kCount + 1);
  for (int i = 0; i <= kCount; ++i) {
    // Stays within 12 bits and reaches both ends: index 0 gives 0 and index 9 gives 4095. Larger
    // values would not survive the trip.
    g[i] = uint16_t(i * 455 % 4096);
    b[i] = uint16_t(4095 - i * 301 % 4096);
    r[i] = uint16_t(i * 1023 % 4096);
  }
  // Nine pixels make five pairs of 9 bytes.
  std::vector<uint8_t> packed(9 * 5);
  Planar12ToR12l(packed.data(), g.data(), b.data(), r.data(), kCount);
  std::vector<uint16_t> g2(kCount + 1), b2(kCount + 1), r2(kCount + 1);
  UnpackR12LRow16(packed.data(), g2.data(), b2.data(), r2.data(), kCount);
  // Compares all ten samples, so the one past the count must have been packed and unpacked too.
  EXPECT_EQ(g2, g);
  EXPECT_EQ(b2, b);
  EXPECT_EQ(r2, r);

  std::vector<uint8_t> words(6 * kCount);
  Planar12ToRgb48(words.data(), g.data(), b.data(), r.data(), kCount);
  // This format has no pairs, so the planes hold exactly nine samples and the comparison below
  // leaves out the tenth.
  std::vector<uint16_t> g3(kCount), b3(kCount), r3(kCount);
  UnpackL48RRow16(words.data(), g3.data(), b3.data(), r3.data(), kCount);
  EXPECT_EQ(g3, std::vector<uint16_t>(g.begin(), g.begin() + kCount));
  EXPECT_EQ(b3, std::vector<uint16_t>(b.begin(), b.begin() + kCount));
  EXPECT_EQ(r3, std::vector<uint16_t>(r.begin(), r.begin() + kCount));
}

TEST(PackedRgbKernels, R12lOfThreePixelsWritesTwoPairs) {
  // Four samples for three pixels, because the second pair is read in full.
  std::vector<uint8_t> g(4, 1), b(4, 2), r(4, 3);
  std::vector<uint8_t> out(20, 0xEE);
  PlanarToR12l(out.data(), g.data(), b.data(), r.data(), 3);
  // The last byte of the second pair holds the upper 8 bits of its second B. An 8-bit 2 becomes
  // 0x020 in 12 bits, so this byte turns into 2; the two bytes after it must keep the filler.
  EXPECT_NE(out[17], 0xEE);
  EXPECT_EQ(out[18], 0xEE);
  EXPECT_EQ(out[19], 0xEE);
}

TEST(PackedRgbKernels, SmallBottomUpPictureLandsTopLeftOfALargerTarget) {
  // Two lines of two BGR pixels; the second (last) source line is the top row.
  const uint8_t source[] = {10, 11, 12, 13, 14, 15, 20, 21, 22, 23, 24, 25};
  // Left uninitialised: the sizes differ, so the kernel has to write all 16 samples of each plane,
  // by fill or by copy.
  uint8_t first[16], second[16], third[16];
  Packed24ToPlanesBottomUp(source, 2, 2, 6, first, second, third, 4, 4);
  // Top row: greens 21 and 24 of the second source line; next row: 11 and 14 of the first. The
  // rest is the fill, 0 here and 128 in the other two planes.
  const uint8_t expectFirst[16] = {21, 24, 0, 0, 11, 14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const uint8_t expectSecond[16] = {20, 23, 128, 128, 10, 13, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128};
  const uint8_t expectThird[16] = {22, 25, 128, 128, 12, 15, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128};
  EXPECT_TRUE(std::equal(first, first + 16, expectFirst));
  EXPECT_TRUE(std::equal(second, second + 16, expectSecond));
  EXPECT_TRUE(std::equal(third, third + 16, expectThird));
}

// ---- Whole-picture converters against models written from their formulas, on buffers sized
// exactly to the pictures (AddressSanitizer catches a read or write outside them).

std::vector<uint8_t> PackedRgbNoise(size_t bytes, uint32_t seed) {
  std::vector<uint8_t> out(bytes);
  for (uint8_t& b : out) {
    // A linear congruential generator modulo 2^32, so a given seed repeats the same bytes on each
    // run. The top byte is used because the low bits of such a generator repeat after short
    // periods.
    seed = seed * 1664525 + 1013904223;
    b = uint8_t(seed >> 24);
  }
  return out;
}

struct PictureSizeCase {
  int width, height, targetWidth, targetHeight;
};

// Equal sizes, odd sizes, larger targets and an empty source. At 1x1 the subsampled chroma planes
// have no samples at all.
const PictureSizeCase kPackedRgbPictureSizes[] = {{8, 6, 8, 6},  {7, 5, 7, 5},  {9, 4, 12, 8}, {6, 3, 10, 7},
                                                  {1, 1, 1, 1},  {2, 2, 4, 4},  {0, 0, 4, 4},  {5, 5, 5, 5},
                                                  {16, 2, 16, 2}, {3, 8, 3, 8}};

// The weights add up to 524288, which is 2^19, so grey keeps its value and white gives exactly 255
// without a clamp. Adding 262144, half of that, rounds to nearest.
uint8_t Bt709Luma(int r, int g, int b) { return uint8_t((111464 * r + 374970 * g + 37854 * b + 262144) >> 19); }
// The result is kept within 1 to 255, so 0 never appears: an input of -128 gives 1, and 128 gives
// 255 rather than wrapping to 0.
uint8_t Bt709Chroma(int v) { return uint8_t(std::min(std::max(v + 128, 1), 255)); }

// chromaX, chromaY: 0 or 1, the subsampling of the target.
void Bgr24PictureModel(const std::vector<uint8_t>& source, const PictureSizeCase& size, int chromaX, int chromaY,
                       std::vector<uint8_t>& y, std::vector<uint8_t>& cb, std::vector<uint8_t>& cr) {
  // Rounds down, so a 7-wide target has 3 chroma columns; the plane sizes in the caller round the
  // same way.
  const int cw = size.targetWidth >> chromaX;
  if (size.width != size.targetWidth || size.height != size.targetHeight) {
    std::fill(y.begin(), y.end(), 0);
    std::fill(cb.begin(), cb.end(), 128);
    std::fill(cr.begin(), cr.end(), 128);
  }
  const int rows = std::min(size.height, size.targetHeight);
  const int pixels = std::min(size.width, size.targetWidth);
  // Row 0 is the last line of the source, counted from the full source height. A source taller
  // than the target would therefore lose its first lines in memory, unlike in the bottom-up plane
  // model above. Component 0 is blue and 2 is red.
  auto at = [&](int row, int x, int c) { return int(source[size_t(size.height - 1 - row) * size.width * 3 + x * 3 + c]); };
  for (int row = 0; row < rows; ++row) {
    for (int x = 0; x < pixels; ++x) y[size_t(row) * size.targetWidth + x] = Bt709Luma(at(row, x, 2), at(row, x, 1), at(row, x, 0));
  }
  // An odd last row gets luma but no chroma of its own: 5 rows give 2 chroma rows. In a larger
  // target the chroma samples beyond these keep the 128 fill.
  const int chromaRows = chromaY ? rows / 2 : rows;
  for (int cy = 0; cy < chromaRows; ++cy) {
    for (int k = 0; k < (pixels >> chromaX); ++k) {
      int rgb[3];
      for (int c = 0; c < 3; ++c) {
        auto avg = [](int a, int b) { return (a + b + 1) >> 1; };
        const int row = cy << chromaY;
        int v = chromaX ? avg(at(row, 2 * k, c), at(row, 2 * k + 1, c)) : at(row, k, c);
        // Averages each row first and then the two results, rounding up halves both times. This
        // differs from one four-sample average: 0, 1 over 0, 0 gives 1 here, but (1 + 2) >> 2
        // gives 0. Columns 2 * k and 2 * k + 1 are used regardless of chromaX, so chromaY needs
        // chromaX set.
        if (chromaY) v = avg(v, avg(at(row + 1, 2 * k, c), at(row + 1, 2 * k + 1, c)));
        rgb[c] = v;  // b, g, r
      }
      const int b = rgb[0], g = rgb[1], r = rgb[2];
      // The three weights cancel out, here and in the line below, so grey input gives 0 and a code
      // of 128. Pure blue reaches 130 before the offset, which the clamp turns into 255.
      cb[size_t(cy) * cw + k] = Bt709Chroma((268129 * b - 206689 * g - 61440 * r + 262144) >> 19);
      cr[size_t(cy) * cw + k] = Bt709Chroma((268129 * r - 243543 * g - 24586 * b + 262144) >> 19);
    }
  }
}

TEST(PackedRgbPictures, Bgr24PicturesBecomeBt709Planes) {
  struct Kernel {
    PackedPictureKernel kernel;
    int chromaX, chromaY;
  };
  const Kernel kernels[] = {{Bgr24ToPlanar420Picture, 1, 1}, {Bgr24ToPlanar422Picture, 1, 0}, {Bgr24ToPlanar444Picture, 0, 0}};
  for (const Kernel& k : kernels) {
    for (const PictureSizeCase& size : kPackedRgbPictureSizes) {
      // The leading number is the sum of the two subsampling flags: 2 for 4:2:0, 1 for 4:2:2 and 0
      // for 4:4:4.
      SCOPED_TRACE(std::to_string(k.chromaX + k.chromaY) + ": " + std::to_string(size.width) + "x" +
                   std::to_string(size.height) + " into " + std::to_string(size.targetWidth) + "x" +
                   std::to_string(size.targetHeight));
      const std::vector<uint8_t> source = PackedRgbNoise(size_t(size.width) * size.height * 3, 7);
      const size_t chroma = size_t(size.targetWidth >> k.chromaX) * (size.targetHeight >> k.chromaY);
      // Kernel and model buffers start with the same 77, so a sample written by only one of them
      // shows up unless it happens to be 77.
      std::vector<uint8_t> y(size_t(size.targetWidth) * size.targetHeight, 77), cb(chroma, 77), cr(chroma, 77);
      std::vector<uint8_t> my = y, mcb = cb, mcr = cr;
      k.kernel(source.data(), size.width, size.height, size.width * 3, y.data(), cb.data(), cr.data(), size.targetWidth,
               size.targetHeight);
      Bgr24PictureModel(source, size, k.chromaX, k.chromaY, my, mcb, mcr);
      EXPECT_EQ(y, my);
      EXPECT_EQ(cb, mcb);
      EXPECT_EQ(cr, mcr);
    }
  }
}

// YCbCr codes to R, G, B through a table row; Scale 1 for 8-bit codes, 16 for 12-bit ones.
void PackedRgbYccModel(unsigned row, int scale, int maximum, int luma, int cbCode, int crCode, int rgb[3]) {
  const YCbCrToRgbCoefficients& c = YCbCrToRgbCoeffTable[row];
  // The coefficients are scaled by 2^17, and 65536 is the half that rounds to nearest. The offset
  // is stored for 8-bit codes and must grow with the scale; the gains need no change, since 12-bit
  // codes are themselves 16 times larger. 64-bit arithmetic leaves room for the sums.
  const int64_t base = int64_t(c.yGain) * luma + int64_t(c.offset) * scale + 65536;
  // The chroma centre moves with the scale: 128 for 8-bit codes, 2048 for 12-bit ones.
  const int64_t u = cbCode - 128 * scale, v = crCode - 128 * scale;
  const int64_t values[3] = {(base + c.crToR * v) >> 17, (base + c.cbToG * u + c.crToG * v) >> 17,
                             (base + c.cbToB * u) >> 17};
  for (int i = 0; i < 3; ++i) rgb[i] = int(std::min<int64_t>(std::max<int64_t>(values[i], 0), maximum));
}

TEST(PackedRgbPictures, PlanesScaleIntoBottomUpBgr24) {
  struct Kernel {
    PlanesToBgr24ScaledKernel kernel;
    int chromaX, chromaY;
  };
  const Kernel kernels[] = {{Planar420ToBgr24Scaled, 1, 1}, {Planar422ToBgr24Scaled, 1, 0}, {Planar444ToBgr24Scaled, 0, 0}};
  const PictureSizeCase sizes[] = {{8, 6, 8, 6}, {8, 6, 5, 9}, {7, 5, 16, 3}, {2, 2, 1, 1}, {10, 4, 3, 3}};
  for (const Kernel& k : kernels) {
    for (const PictureSizeCase& size : sizes) {
      // Wider than the picture, so a kernel that steps by width instead of stride reads the wrong
      // samples.
      const int stride = size.width + 2;
      const int chromaStride = stride >> k.chromaX;
      const int chromaRows = size.height >> k.chromaY;
      const std::vector<uint8_t> y = PackedRgbNoise(size_t(stride) * size.height, 3);
      const std::vector<uint8_t> cb = PackedRgbNoise(size_t(chromaStride) * chromaRows, 4);
      const std::vector<uint8_t> cr = PackedRgbNoise(size_t(chromaStride) * chromaRows, 5);
      // One spare byte ends each output row. The model never writes it, so it must still be 9
      // after the kernel has run.
      const int outStride = size.targetWidth * 3 + 1;
      std::vector<uint8_t> out(size_t(outStride) * size.targetHeight, 9), model = out;
      k.kernel(y.data(), cb.data(), cr.data(), size.width, size.height, stride, out.data(), size.targetWidth,
               size.targetHeight, outStride);
      for (int i = 0; i < size.targetHeight; ++i) {
        const int line = i * size.height / size.targetHeight;
        for (int x = 0; x < size.targetWidth; ++x) {
          const int pixel = x * size.width / size.targetWidth;
          const size_t c = size_t(std::min(line >> k.chromaY, chromaRows - 1)) * chromaStride +
                           std::min(pixel >> k.chromaX, (size.width >> k.chromaX) - 1);
          int rgb[3];
          PackedRgbYccModel(3, 1, 255, y[size_t(line) * stride + pixel], cb[c], cr[c], rgb);
          uint8_t* p = &model[size_t(size.targetHeight - 1 - i) * outStride + 3 * x];
          p[0] = uint8_t(rgb[2]), p[1] = uint8_t(rgb[1]), p[2] = uint8_t(rgb[0]);
        }
      }
      EXPECT_EQ(out, model) << size.width << "x" << size.height << " to " << size.targetWidth << "x" << size.targetHeight;
    }
  }
}

TEST(PackedRgbPictures, UyvyScalesFromEvenLines) {
  const PictureSizeCase sizes[] = {{8, 6, 8, 6}, {8, 6, 5, 9}, {7, 5, 16, 3}, {2, 2, 1, 1}};
  for (const PictureSizeCase& size : sizes) {
    const std::vector<uint8_t> source = PackedRgbNoise(size_t(size.width) * 2 * size.height, 11);
    const int outStride = size.targetWidth * 3;
    std::vector<uint8_t> out(size_t(outStride) * size.targetHeight, 9), model = out;
    UyvyToBgr24Scaled(source.data(), size.width, size.height, out.data(), size.targetWidth, size.targetHeight, outStride);
    for (int i = 0; i < size.targetHeight; ++i) {
      const int line = (i * size.height / size.targetHeight) & ~1;
      const uint8_t* s = &source[size_t(line) * size.width * 2];
      for (int x = 0; x < size.targetWidth; ++x) {
        const int pixel = x * size.width / size.targetWidth;
        const int pair = pixel / 2;
        // Each pair is stored as Cb, Y, Cr, Y. With an odd width the last pair is cut after its
        // first Y: at 7 pixels the row has 14 bytes and Cr would be byte 14, so neutral 128 stands
        // in for it.
        const int v = 4 * pair + 2 < 2 * size.width ? s[4 * pair + 2] : 128;
        int rgb[3];
        PackedRgbYccModel(3, 1, 255, s[4 * pair + 1 + 2 * (pixel % 2)], s[4 * pair], v, rgb);
        uint8_t* p = &model[size_t(size.targetHeight - 1 - i) * outStride + 3 * x];
        p[0] = uint8_t(rgb[2]), p[1] = uint8_t(rgb[1]), p[2] = uint8_t(rgb[0]);
      }
    }
    EXPECT_EQ(out, model) << size.width << "x" << size.height;
  }
}

TEST(PackedRgbPictures, TwelveBitPlanesBecomeR12lLines) {
  struct Kernel {
    Planar12ToR12lPictureKernel kernel;
    int chromaX, chromaY;
  };
  const Kernel kernels[] = {{Planar420x12ToR12lPicture, 1, 1}, {Planar422x12ToR12lPicture, 1, 0},
                            {Planar444x12ToR12lPicture, 0, 0}};
  struct R12lSize {
    int stride, height, width, heightLimit;
  };
  // Besides matching sizes, these cover output limits smaller and larger than the source, odd
  // strides, and a single line, for which 4:2:0 has no chroma row.
  const R12lSize sizes[] = {{8, 4, 8, 4}, {7, 5, 7, 5}, {8, 6, 5, 3}, {9, 3, 20, 9}, {4, 1, 4, 1}};
  for (const Kernel& k : kernels) {
    for (unsigned row : {3u, 0u, 6u, 11u}) {
      for (const R12lSize& size : sizes) {
        const int chromaStride = size.stride >> k.chromaX;
        const int chromaRows = size.height >> k.chromaY;
        std::vector<uint16_t> y(size_t(size.stride) * size.height), cb(size_t(chromaStride) * chromaRows), cr(cb.size());
        uint32_t seed = 99;
        for (auto* plane : {&y, &cb, &cr}) {
          // Shifting by 20 keeps the top 12 bits, so samples lie in 0 to 4095. The seed carries
          // over between planes, which gives each its own content.
          for (uint16_t& v : *plane) v = uint16_t((seed = seed * 1664525 + 1013904223) >> 20);
        }
        const int lines = std::min(size.height, size.heightLimit);
        // The stride doubles as the source width here, so the row length is the smaller of it and
        // the output width: 9 for a stride of 9 and a width of 20.
        const int pixels = std::min(size.stride, size.width);
        // Whole pairs plus 3 spare bytes: 7 pixels take 36 bytes and the stride is 39. The spare
        // bytes must keep the 0xAB filler.
        const int outStride = 9 * ((pixels + 1) / 2) + 3;
        std::vector<uint8_t> out(size_t(outStride) * lines, 0xAB), model = out;
        k.kernel(y.data(), cb.data(), cr.data(), size.stride, size.height, out.data(), size.width, size.heightLimit,
                 outStride, row);
        // Without a chroma row the model keeps its filler, so the kernel is expected to leave the
        // output untouched.
        if (chromaRows > 0) {
          for (int line = 0; line < lines; ++line) {
            std::vector<uint16_t> rr(size_t(pixels) + 1), gg(rr.size()), bb(rr.size());
            for (int x = 0; x <= pixels; ++x) {
              // The entry past the end repeats the last pixel, which fills the second half of the
              // final pair when the count is odd: with 7 pixels, index 7 copies pixel 6. With an
              // even count the stream model does not read it.
              const int pixel = std::min(x, pixels - 1);
              // The column limit is the chroma stride here: for a stride of 7, pixel 6 would reach
              // column 3 but uses column 2, the last one in the row.
              const size_t c = size_t(std::min(line >> k.chromaY, chromaRows - 1)) * chromaStride +
                               std::min(pixel >> k.chromaX, chromaStride - 1);
              int rgb[3];
              PackedRgbYccModel(row, 16, 4095, y[size_t(line) * size.stride + pixel], cb[c], cr[c], rgb);
              rr[x] = uint16_t(rgb[0]), gg[x] = uint16_t(rgb[1]), bb[x] = uint16_t(rgb[2]);
            }
            // The arguments go in as G, B, R, while the stream itself stores R first.
            R12lStreamModel<uint16_t>(&model[size_t(line) * outStride], gg.data(), bb.data(), rr.data(), pixels);
          }
        }
        EXPECT_EQ(out, model) << "row " << row << ", " << size.stride << "x" << size.height;
      }
    }
  }
}

}  // namespace
