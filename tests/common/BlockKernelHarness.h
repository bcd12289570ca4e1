// The block-kernel driver of the kernel harness (KernelHarness.h): checks a kernel of fixed
// shape (8x8 and 16x16 blocks, single transform passes, runs of a given count) against its
// reference, usually a model written from the rules or the kernel's portable twin.
//
// A case lists its operands: inputs it reads, outputs it writes, planes it reads and writes,
// each contiguous or strided at the trial's stride (real plane strides, in elements). For every
// stride, count, placement and input mix the driver draws blocks of inputs, calls reference and
// variant on copies of the same memory and checks:
// - the results agree;
// - every output byte of the footprint agrees, and nothing outside it changes: neither the gaps
//   between strided rows nor the guards around each output, under two complementary poisons,
//   so that a missing write shows as well as a stray one;
// - the inputs stay as they were, and elements the contract says are not read hold different
//   garbage for the two calls, so that reading one shows as a difference;
// - where the contract allows it, the same with an output placed over its input (in place).
// Variants the processor lacks are skipped.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "common/KernelHarness.h"
#include "framework/CpuId.h"

namespace kernel_harness {

// Values an element or a scalar argument takes, signed, inclusive.
struct ValueDomain {
  int32_t min = 0;
  int32_t max = 0;
  // Values where the arithmetic changes (clamps, wraps); mixed into the extreme inputs.
  std::vector<int32_t> edges;
};

enum class Access { Read, Write, ReadWrite };

// Operand width that follows the trial's count (a run of count elements in one row).
constexpr int kCountWide = -1;

struct BlockOperand {
  std::string name;
  Access access = Access::Read;
  size_t element = 2;  // bytes per element: 1, 2 or 4
  int rows = 8;
  int width = 8;         // elements per row, or kCountWide
  bool strided = false;  // rows lie the trial's stride apart; else `width` apart
  // The kernel gets the address of this element (a block position inside a bordered area).
  int originRow = 0;
  int originColumn = 0;
  ValueDomain domain;  // the elements of Read and ReadWrite operands
  // The elements the kernel reads (Read) or writes (Write, ReadWrite); empty: every element.
  std::function<bool(int row, int column)> touches;
  // Draws all rows x width element values instead of the domain, for inputs with a structure
  // of their own (the coefficients of real blocks).
  std::function<void(std::vector<int32_t>& values, InputMix mix, uint32_t seed)> draw;
  // The misaligned trials place the operand at every element offset within the misalignment
  // span (offset 0 included), one block each, instead of a few drawn ones.
  bool everyColumnOffset = false;
};

// The reference of a half-pel kernel: a strided block of rows x width elements at the pointer,
// plus the row above and the column to the left of it, which the kernel reads too. It sits in
// an exact buffer that starts at that margin and ends at the block's last element, so that a
// read beyond either shows, and is tried at every column offset.
BlockOperand HalfPelReference(std::string name, size_t element, int rows, int width, ValueDomain domain);

// What a call gets: each operand's address (at its origin) in the contract's order, the
// trial's stride and count, and the scalar argument.
struct BlockArgs {
  std::vector<void*> operands;
  int stride = 0;
  int count = 0;
  int32_t value = 0;

  template <typename T>
  T* Operand(size_t index) const {
    return static_cast<T*>(operands[index]);
  }
};

// Calls the kernel; returns its result (0 for a kernel without one).
using BlockCall = std::function<int64_t(const BlockArgs& args)>;

// What a kernel's non-pointer parameters take, in their order.
enum class Scalar { Stride, Count, Value };

// A call of a kernel whose pointer parameters take the operands in order and whose other
// parameters take the scalars listed (by default the stride).
template <typename Result, typename... Params>
BlockCall BlockCallOf(Result (*kernel)(Params...), std::initializer_list<Scalar> scalarList = {Scalar::Stride}) {
  const std::vector<Scalar> scalars(scalarList);
  return [kernel, scalars](const BlockArgs& args) -> int64_t {
    size_t operand = 0;
    size_t scalar = 0;
    auto next = [&]<typename P>(std::type_identity<P>) -> P {
      if constexpr (std::is_pointer_v<P>) {
        return static_cast<P>(args.operands.at(operand++));
      } else {
        const Scalar kind = scalars.at(scalar++);
        return P(kind == Scalar::Stride ? args.stride : kind == Scalar::Count ? args.count : args.value);
      }
    };
    // Braced initialisation evaluates left to right, so the operands go in order.
    std::tuple<Params...> arguments{next(std::type_identity<Params>{})...};
    if constexpr (std::is_void_v<Result>) {
      std::apply(kernel, arguments);
      return 0;
    } else {
      return int64_t(std::apply(kernel, arguments));
    }
  };
}

// An output that may be passed the memory of an input.
struct InPlace {
  size_t output = 0;
  size_t input = 0;
};

struct BlockContract {
  std::vector<BlockOperand> operands;
  std::vector<int> strides{0};  // in elements; at least the widest strided row
  std::vector<int> counts{0};
  std::optional<ValueDomain> value;  // the scalar argument's values, when there is one
  // Checked at the strides where output and input have the same layout.
  std::vector<InPlace> inPlace;
  bool misalignedAllowed = true;  // operands may sit at any element boundary
  int blocksPerTrial = 12;        // blocks drawn per stride, count, placement, input mix and mode
};

struct BlockKernelCase {
  std::string variant;    // the kernel under test
  std::string reference;  // what it is held against
  SimdLevel level = SimdLevel::None;
  BlockCall callVariant;
  BlockCall callReference;
  BlockContract contract;
  // The kernel pointer the variant is installed into, for the check that every install row has
  // a case; null for portable kernels.
  const void* kernelPointer = nullptr;
};

// Runs the case over its whole contract and prints one summary line; skips when the processor
// lacks the variant's level.
void CheckBlockKernel(const BlockKernelCase& kernelCase);

// "<variant>_vs_<reference>", for INSTANTIATE_TEST_SUITE_P.
std::string BlockKernelCaseName(const testing::TestParamInfo<BlockKernelCase>& info);
void PrintTo(const BlockKernelCase& kernelCase, std::ostream* stream);

}  // namespace kernel_harness
