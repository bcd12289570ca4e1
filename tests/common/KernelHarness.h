// Checks SIMD and portable kernels against their references, in the manner of the checkasm
// harnesses: each variant is registered with its contract (input domain, what it reads and
// writes, what it returns) and a reference, often a model of the variant's own arithmetic
// where it differs from the portable kernel on purpose. The harness calls both on random and
// extreme inputs, on every count from 0 to a few blocks past the widest step and on real picture
// widths, with misaligned pointers where allowed, and checks every byte of a poisoned area with
// guards before and after the output, so that a missing write or a write one byte too far fails.
// Variants the running processor lacks are skipped.
//
// Row kernels (destination, source, count) and fills (destination, value, count) have a
// ready-made driver, CheckRowKernel; kernels of other shapes build on GuardedArea, ExactBuffer,
// InputGenerator and CheckOutputBytes.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "framework/CpuId.h"

namespace kernel_harness {

// The processor under the test has the level and its operating system the registers for it.
bool ProcessorSupports(SimdLevel level);

// Widths of real pictures, as counts of samples or pixels, and of the chroma rows of the
// narrowest (360, not a multiple of 16).
constexpr int kPictureWidths[] = {360, 720, 1280, 1920, 3840, 4096};

// Every count from 0 to a few blocks past the widest step (at least 72), then the picture widths.
std::vector<int> CountsPastBlock(int block);

// n rounded up or down to a multiple of the group; 0 for n of 0 or below.
ptrdiff_t RoundUp(ptrdiff_t n, ptrdiff_t group);
ptrdiff_t RoundDown(ptrdiff_t n, ptrdiff_t group);

// The harness's random bits: SplitMix64, a generator of the standard library's kind whose seeding
// and steps cost a few instructions. (The Mersenne twister fills 624 words at every seeding, and
// the harness seeds a generator for every poisoned area: under AddressSanitizer that was most of
// the harness's time.)
class HarnessRandom {
 public:
  using result_type = uint64_t;
  explicit HarnessRandom(uint64_t seed) : state_(seed) {}
  static constexpr result_type min() { return 0; }
  static constexpr result_type max() { return ~result_type(0); }
  result_type operator()() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  }

 private:
  uint64_t state_;
};

// Values a kernel accepts for one input element (or a fill value), inclusive.
struct InputDomain {
  uint32_t min = 0;
  uint32_t max = 0;
  // Values where the arithmetic changes (clamps, wrap-arounds); mixed into the extreme inputs.
  std::vector<uint32_t> edges;
};

enum class InputMix { Random, Extremes };
const char* InputMixName(InputMix mix);

class InputGenerator {
 public:
  explicit InputGenerator(uint32_t seed) : random_(seed) {}
  // Random: uniform over the domain. Extremes: the domain's ends and edges, now and then a
  // random value.
  uint32_t Next(const InputDomain& domain, InputMix mix);
  // count little-endian elements of elementSize bytes (1, 2 or 4).
  void Fill(void* data, size_t count, size_t elementSize, const InputDomain& domain, InputMix mix);

 private:
  HarnessRandom random_;
};

// Memory that ends exactly where a kernel may stop reading, so that AddressSanitizer catches a
// read past it; its data starts the given number of bytes after a 64-byte boundary.
class ExactBuffer {
 public:
  ExactBuffer(size_t bytes, size_t misalignment);
  uint8_t* Data() { return storage_.get() + misalignment_; }
  const uint8_t* Data() const { return storage_.get() + misalignment_; }
  size_t Size() const { return bytes_; }

 private:
  struct AlignedDelete {
    void operator()(uint8_t* memory) const;
  };
  std::unique_ptr<uint8_t[], AlignedDelete> storage_;
  size_t bytes_;
  size_t misalignment_;
};

// The input rows of a kernel that reads several rows (a vertical filter), taken from a row
// kernel's source that holds them one after another, rowBytes each: every row in memory of its
// own that ends at its last byte, so that a read past any row is caught. The rows start where
// the source's placement says: all on 64-byte boundaries when the source is on one; otherwise
// row r is misaligned by (r + 1) elements when bit r of the source's misalignment in elements is
// set, and aligned when it is clear. The harness's placements then meet every mix of aligned and
// misaligned rows for four rows, beside aligned and misaligned destinations.
class SeparateRows {
 public:
  SeparateRows(const void* source, size_t rows, size_t rowBytes, size_t element);
  const uint8_t* Row(size_t r) const { return rows_[r]->Data(); }

 private:
  std::vector<std::unique_ptr<ExactBuffer>> rows_;
};

// An output area with guard bytes on both sides; its data starts the given number of bytes
// after a 64-byte boundary. Byte offsets below run from -kGuard to Size() + kGuard.
class GuardedArea {
 public:
  static constexpr ptrdiff_t kGuard = 64;
  GuardedArea(size_t bytes, size_t misalignment);
  uint8_t* Data() { return whole_.Data() + kGuard; }
  const uint8_t* Data() const { return whole_.Data() + kGuard; }
  size_t Size() const { return bytes_; }
  // Fills guards and data with a pattern from the seed; inverted gives the complement of
  // every byte, so that a byte left unwritten cannot match under both.
  void Poison(uint32_t seed, bool inverted);
  // Takes guards and data of an area of the same size.
  void CopyFrom(const GuardedArea& other);
  uint8_t At(ptrdiff_t offset) const { return Data()[offset]; }

 private:
  ExactBuffer whole_;
  size_t bytes_;
};

// Byte offsets [begin, end) from an area's data.
struct ByteRange {
  ptrdiff_t begin = 0;
  ptrdiff_t end = 0;
  bool Contains(ptrdiff_t offset) const { return offset >= begin && offset < end; }
};

// Compares one output after the reference wrote `reference` and the variant wrote `variant`,
// both from the contents of `before`: inside the footprint the variant must equal the
// reference; outside it, guards included, both must still hold what `before` holds. Reports the
// first difference through GoogleTest with `context`, stores its byte offset in failedAt (when
// given) and returns false; true when all agree.
bool CheckOutputBytes(const std::string& context, const GuardedArea& before, const GuardedArea& reference,
                      const GuardedArea& variant, ByteRange footprint, size_t elementSize,
                      ptrdiff_t* failedAt = nullptr);
// The same for a footprint of several ranges (the rows of a strided block).
bool CheckOutputBytes(const std::string& context, const GuardedArea& before, const GuardedArea& reference,
                      const GuardedArea& variant, const std::vector<ByteRange>& footprint, size_t elementSize,
                      ptrdiff_t* failedAt = nullptr);

// Calls a row kernel: destination, source (null for fills), count, the value of a fill.
// Returns the pointer the kernel returned.
using RowCall = std::function<const void*(void* destination, const void* source, int count, uint32_t value)>;

// Elements [begin, end) relative to the destination.
struct ElementRange {
  ptrdiff_t begin = 0;
  ptrdiff_t end = 0;
};

struct RowContract {
  size_t destinationElement = 1;  // bytes per written element
  size_t sourceElement = 0;       // bytes per read element; 0 for a fill, whose input is its value
  InputDomain domain;             // of every source element, or of the fill value
  int block = 8;                  // widest step in elements; counts run a few blocks past it
  bool misalignedAllowed = true;  // pointers may sit at any element boundary
  bool inPlaceAllowed = false;    // the destination may be the source (checked as well)
  std::function<ptrdiff_t(int count)> reads;                            // source elements read
  std::function<ElementRange(int count, uintptr_t destination)> writes;  // elements written
  std::function<ptrdiff_t(int count, uintptr_t destination)> returns;   // returned - destination
  std::function<bool(int count)> countAllowed;                          // empty: every count
};

struct RowKernelCase {
  std::string variant;    // the kernel under test
  std::string reference;  // what it is held against: its portable kernel or a model
  SimdLevel level = SimdLevel::None;
  RowCall callVariant;
  RowCall callReference;
  RowContract contract;
};

template <typename Out, typename In>
RowCall RowCallOf(Out* (*kernel)(Out*, const In*, int)) {
  return [kernel](void* destination, const void* source, int count, uint32_t) -> const void* {
    return kernel(static_cast<Out*>(destination), static_cast<const In*>(source), count);
  };
}

template <typename Out, typename Value>
RowCall FillCallOf(Out* (*kernel)(Out*, Value, int)) {
  return [kernel](void* destination, const void*, int count, uint32_t value) -> const void* {
    return kernel(static_cast<Out*>(destination), Value(value), count);
  };
}

// Runs the case on every count, placement and input mix of its contract, twice with
// complementary poison, and prints one summary line. Skips the test when the processor lacks
// the variant's level.
void CheckRowKernel(const RowKernelCase& kernelCase);

// "<variant>_vs_<reference>", for INSTANTIATE_TEST_SUITE_P.
std::string RowKernelCaseName(const testing::TestParamInfo<RowKernelCase>& info);
// How GoogleTest shows a case: "WordsTo8BitSse2 (SSE2) vs SignedLanesModel".
void PrintTo(const RowKernelCase& kernelCase, std::ostream* stream);

// Saves kernel pointers and puts their values back when it goes out of scope, so that a test
// may run a probe (with a fake processor) without changing the pointers for the tests after it.
template <auto&... Pointers>
class ScopedKernelPointers {
 public:
  ScopedKernelPointers() : saved_(Pointers...) {}
  ~ScopedKernelPointers() { std::tie(Pointers...) = saved_; }
  ScopedKernelPointers(const ScopedKernelPointers&) = delete;
  ScopedKernelPointers& operator=(const ScopedKernelPointers&) = delete;

 private:
  std::tuple<std::remove_reference_t<decltype(Pointers)>...> saved_;
};

}  // namespace kernel_harness
