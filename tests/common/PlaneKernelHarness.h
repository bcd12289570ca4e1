// Drivers of the kernel harness (KernelHarness.h) for kernels with several inputs and outputs:
//
// - CheckPlaneKernel: row kernels that read up to four input rows and write up to four output
//   planes in one call (a packed line into Y, U and V; three rows into one). Each input and
//   output has its element size; each input its domain and the exact number of elements it
//   reads, each output the elements it writes, both as functions of the count and of which
//   outputs the call leaves null. Besides the form with every plane given, a case names the
//   null forms to check (the luma-only calls); a null output's siblings must then keep what the
//   form says, often nothing. Outputs the kernel also reads (a blend into the row) start from
//   samples of their domain inside the footprint.
// - CheckPictureKernel: kernels that work on whole pictures, rows at a stride. Every plane has
//   its rows, row length and stride for the size under test; outputs say which elements of each
//   row they write. Every output plane sits between guard bytes, and the bytes of its stride
//   padding and right margin must stay as they were. Source rows are followed by random padding
//   that differs between the reference and the variant, so that a result depending on it fails.
//
// Both run each trial twice under complementary poison, check every byte of every output
// against the reference inside its footprint and against the poison outside it, check that no
// input was written, and size every input exactly so that AddressSanitizer catches a read past
// its end. Pointers are misaligned at element boundaries where the contract allows it.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/KernelHarness.h"

namespace kernel_harness {

constexpr int kMaxPlanes = 4;

// Outputs a call leaves null, one bit per output (bit i: output i).
using NullPlanes = uint32_t;
constexpr NullPlanes kEveryPlaneGiven = 0;
constexpr NullPlanes NullPlane(int output) { return NullPlanes(1) << output; }
constexpr bool IsNull(NullPlanes nulls, int output) { return (nulls >> output) & 1; }

// Where a call finds its inputs and writes its outputs; a null output is a null pointer.
struct PlanePointers {
  std::array<const void*, kMaxPlanes> inputs{};
  std::array<void*, kMaxPlanes> outputs{};
};

// ---- Row kernels of several planes.

// One input row: its element and domain, and how many elements a call reads.
struct RowInput {
  size_t element = 1;
  InputDomain domain;
  std::function<ptrdiff_t(int count, NullPlanes nulls)> reads;
};

// One output plane row: its element and which elements a call writes (ignored when null). A
// kernel that reads its output (a blend into the row) gets its footprint filled from `start`
// before the call, the same samples under both poisons.
struct RowOutput {
  size_t element = 1;
  std::function<ElementRange(int count, NullPlanes nulls)> writes;
  std::optional<InputDomain> start = std::nullopt;
};

struct PlaneContract {
  std::vector<RowInput> inputs;
  std::vector<RowOutput> outputs;
  std::vector<NullPlanes> nullForms;  // checked besides the form with every output given
  InputDomain parameter;              // a trailing argument (a coefficient row); {0, 0} if none
  int block = 8;                      // widest step in pixels; counts run a few blocks past it
  bool misalignedAllowed = true;
  std::function<bool(int count)> countAllowed;  // empty: every count, negative ones included
};

// Calls a kernel with its planes, the count and the trailing argument.
using PlaneCall = std::function<void(const PlanePointers& planes, int count, uint32_t parameter)>;

// A kernel under test and what it is held against: its portable kernel or a model.
template <typename Call, typename Contract>
struct HarnessCase {
  std::string variant;
  std::string reference;
  SimdLevel level = SimdLevel::None;
  Call callVariant;
  Call callReference;
  Contract contract;
};

using PlaneKernelCase = HarnessCase<PlaneCall, PlaneContract>;

// Runs the case on every count of CountsPastBlock (and -1 and -6), each null form, placement
// and input mix, and prints one summary line; skips when the processor lacks the level.
void CheckPlaneKernel(const PlaneKernelCase& kernelCase);

// "<variant>_vs_<reference>", for INSTANTIATE_TEST_SUITE_P.
template <typename Case>
std::string HarnessCaseName(const testing::TestParamInfo<Case>& info) {
  return info.param.variant + "_vs_" + info.param.reference;
}

template <typename Call, typename Contract>
void PrintTo(const HarnessCase<Call, Contract>& kernelCase, std::ostream* stream) {
  *stream << kernelCase.variant << " (" << SimdLevelName(kernelCase.level) << ") vs " << kernelCase.reference;
}

// Adapters for the usual shapes. A packed row unpacker: (source, plane 0, 1, 2, count).
template <typename Out>
PlaneCall UnpackCallOf(void (*kernel)(const void*, Out*, Out*, Out*, int)) {
  return [kernel](const PlanePointers& p, int count, uint32_t) {
    kernel(p.inputs[0], static_cast<Out*>(p.outputs[0]), static_cast<Out*>(p.outputs[1]),
           static_cast<Out*>(p.outputs[2]), count);
  };
}

// Three rows into three planes with a trailing row argument: (a, b, c, count, x, y, z, row).
template <typename In, typename Out>
PlaneCall ThreeRowCallOf(void (*kernel)(const In*, const In*, const In*, int, Out*, Out*, Out*, unsigned)) {
  return [kernel](const PlanePointers& p, int count, uint32_t parameter) {
    kernel(static_cast<const In*>(p.inputs[0]), static_cast<const In*>(p.inputs[1]),
           static_cast<const In*>(p.inputs[2]), count, static_cast<Out*>(p.outputs[0]),
           static_cast<Out*>(p.outputs[1]), static_cast<Out*>(p.outputs[2]), parameter);
  };
}

// Three planes into one row: (destination, plane 0, 1, 2, count).
template <typename Out, typename In>
PlaneCall PackCallOf(void (*kernel)(Out*, const In*, const In*, const In*, int)) {
  return [kernel](const PlanePointers& p, int count, uint32_t) {
    kernel(static_cast<Out*>(p.outputs[0]), static_cast<const In*>(p.inputs[0]), static_cast<const In*>(p.inputs[1]),
           static_cast<const In*>(p.inputs[2]), count);
  };
}

// ---- Picture kernels.

// The sizes a picture call is made with: the source picture and the target planes.
struct PictureSize {
  int width = 0;
  int height = 0;
  int targetWidth = 0;
  int targetHeight = 0;
};

// One plane of a picture call, in elements.
struct PicturePlane {
  size_t element = 1;
  int rows = 0;
  ptrdiff_t rowElements = 0;  // a row's elements inside the picture
  ptrdiff_t stride = 0;       // from a row to the next; from rowElements on, padding
  InputDomain domain;         // inputs: of every element inside the picture
  std::function<ElementRange(int row)> writes;  // outputs: elements written in the row
  std::optional<InputDomain> start = std::nullopt;  // outputs read by the kernel: their footprint's samples
};

struct PictureLayout {
  std::vector<PicturePlane> inputs;
  std::vector<PicturePlane> outputs;
};

struct PictureContract {
  std::vector<PictureSize> sizes;
  // The planes of a call at the size with `padding` elements after every source row (a stride
  // the kernel takes as an argument) and with the outputs in `nulls` null.
  std::function<PictureLayout(const PictureSize& size, ptrdiff_t padding, NullPlanes nulls)> layout;
  std::vector<NullPlanes> nullForms;
  InputDomain parameter;
  bool misalignedAllowed = true;
};

// Calls a kernel on the planes of the layout; it takes the strides it needs from there.
using PictureCall = std::function<void(const PlanePointers& planes, const PictureSize& size,
                                       const PictureLayout& layout, uint32_t parameter)>;

using PictureKernelCase = HarnessCase<PictureCall, PictureContract>;

// Runs the case on every size, with tight and padded source rows, each null form and input
// mix; prints one summary line; skips when the processor lacks the level.
void CheckPictureKernel(const PictureKernelCase& kernelCase);


// Sizes that a picture kernel meets: equal source and target sizes over every width from 0 to a
// few blocks past `block` pixels and at real widths, odd and even heights; targets larger than
// the picture (filled margins), lower, narrower (a width the caller should not pass), empty and
// negative sizes.
std::vector<PictureSize> PictureSizesPastBlock(int block);

// Planes of `rows` rows, `stride` elements apart: an output writing writes(row) of each row, an
// input whose rows hold `rowElements` elements of the domain.
PicturePlane OutputPlane(size_t element, int rows, ptrdiff_t rowElements, ptrdiff_t stride,
                         std::function<ElementRange(int row)> writes);
PicturePlane InputPlane(size_t element, int rows, ptrdiff_t rowElements, ptrdiff_t stride, InputDomain domain);

}  // namespace kernel_harness
