/*
 * Checks that the seven half-pel lookup tables hold the right kernel in each slot, when the
 * program loads, after a direct fill and after ZemlInit. The kernel pointers and the tables are
 * globals that the tests change. One test therefore saves both, points the pointers at numbered
 * fakes, fills the tables and compares. The other two run in a child process, whose changes end
 * with it, and hand their verdict back through the exit status and the captured output. Expected
 * tables are written in two ways, as literal lists in slot order and as an index computed from the
 * parity of a vector.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

#include "codec/coding/ZemlInit.h"
#include "codec/kernels/BitLengthTable.h"
#include "codec/kernels/ClipTable.h"
#include "codec/kernels/HalfPelInterpolation.h"
#include "codec/kernels/SadKernels.h"
#include "codec/kernels/ZemlKernelTable.h"
#include "common/ChildProcess.h"
#include "common/KernelHarness.h"

namespace {

// Recognisable stand-ins for the 28 half-pel kernels: each tag gives a distinct function.
template <size_t Tag>
uint32_t FakeSad(const uint8_t*, const uint8_t*, int) {
  return Tag;
}
template <size_t Tag>
void FakePredict(const uint8_t*, uint8_t*, int, int) {}
template <size_t Tag>
void FakeInterpolate(const uint16_t*, uint16_t*, int, int) {}

template <size_t... Tags>
constexpr std::array<SadKernel, sizeof...(Tags)> SadFakes(std::index_sequence<Tags...>) {
  // The pack expands in order, so entry i holds the fake of tag i: three tags give FakeSad<0>,
  // FakeSad<1>, FakeSad<2>.
  return {FakeSad<Tags>...};
}
template <size_t... Tags>
constexpr std::array<Predict16x16Kernel, sizeof...(Tags)> PredictFakes(std::index_sequence<Tags...>) {
  return {FakePredict<Tags>...};
}
template <size_t... Tags>
constexpr std::array<InterpolateKernel, sizeof...(Tags)> InterpolateFakes(std::index_sequence<Tags...>) {
  return {FakeInterpolate<Tags>...};
}

// These are addresses of the global kernel pointers, not of kernels, so a write through an entry
// redirects the global itself.
SadKernel* const kSadPointers[] = {&Sad8x8,   &Sad8x8HalfH,   &Sad8x8HalfV,   &Sad8x8HalfHV,
                                   &Sad16x8,  &Sad16x8HalfH,  &Sad16x8HalfV,  &Sad16x8HalfHV,
                                   &Sad16x16, &Sad16x16HalfH, &Sad16x16HalfV, &Sad16x16HalfHV};
Predict16x16Kernel* const kPredictPointers[] = {&Pred16x16Copy, &Pred16x16HalfH, &Pred16x16HalfV, &Pred16x16HalfHV};
InterpolateKernel* const kInterpolatePointers[] = {&Interp8x8Copy, &Interp8x8HalfH, &Interp8x8HalfV, &Interp8x8HalfHV,
                                                   &Interp8x4Copy, &Interp8x4HalfH, &Interp8x4HalfV, &Interp8x4HalfHV,
                                                   &Interp4x4Copy, &Interp4x4HalfH, &Interp4x4HalfV, &Interp4x4HalfHV};

// Gives each of the 28 half-pel pointers a function of its own, so that a table slot filled
// from the wrong pointer shows.
void PointHalfPelPointersAtFakes() {
  // The sequence length comes from the pointer list, so a pointer added there gets a fake without
  // another edit. Tags restart at 0 for each family; that is harmless to the comparison because
  // the families have different function types and never share a table.
  const auto sads = SadFakes(std::make_index_sequence<std::size(kSadPointers)>());
  const auto predictions = PredictFakes(std::make_index_sequence<std::size(kPredictPointers)>());
  const auto interpolations = InterpolateFakes(std::make_index_sequence<std::size(kInterpolatePointers)>());
  // This overwrites process-wide state and restores nothing. The caller must hold a
  // SavedHalfPelPointers or run in a child process.
  for (size_t i = 0; i < sads.size(); ++i) *kSadPointers[i] = sads[i];
  for (size_t i = 0; i < predictions.size(); ++i) *kPredictPointers[i] = predictions[i];
  for (size_t i = 0; i < interpolations.size(); ++i) *kInterpolatePointers[i] = interpolations[i];
}

// The table is taken by reference to an array of kHalfPelKinds, so a table of another length does
// not compile. EXPECT_EQ lets the loop go on, and a failure names the table and the slot.
template <typename Kernel>
void ExpectTable(const char* name, const Kernel (&table)[kHalfPelKinds], std::array<Kernel, kHalfPelKinds> expected) {
  for (int kind = 0; kind < kHalfPelKinds; ++kind) {
    EXPECT_EQ(table[kind], expected[kind]) << name << " entry " << kind;
  }
}

// Each table against the current values of its pointers, in the documented order.
void ExpectTablesHoldThePointers() {
  // Slot 0 is the diagonal kernel and slot 3 the plain copy, the order that (1 - (dx & 1)) + 2 (1
  // - (dy & 1)) produces: both steps odd give 0, both even give 3.
  ExpectTable("HalfPelInterp4x4", HalfPelInterp4x4, {Interp4x4HalfHV, Interp4x4HalfV, Interp4x4HalfH, Interp4x4Copy});
  ExpectTable("HalfPelInterp8x4", HalfPelInterp8x4, {Interp8x4HalfHV, Interp8x4HalfV, Interp8x4HalfH, Interp8x4Copy});
  ExpectTable("HalfPelInterp8x8", HalfPelInterp8x8, {Interp8x8HalfHV, Interp8x8HalfV, Interp8x8HalfH, Interp8x8Copy});
  ExpectTable("HalfPelPred16x16", HalfPelPred16x16, {Pred16x16HalfHV, Pred16x16HalfV, Pred16x16HalfH, Pred16x16Copy});
  ExpectTable("HalfPelSad16x16", HalfPelSad16x16, {Sad16x16HalfHV, Sad16x16HalfV, Sad16x16HalfH, Sad16x16});
  ExpectTable("HalfPelSad16x8", HalfPelSad16x8, {Sad16x8HalfHV, Sad16x8HalfV, Sad16x8HalfH, Sad16x8});
  // The 8x8 SADs run the other way, plain kernel first, since their index is (dx & 1) + 2 (dy &
  // 1).
  ExpectTable("HalfPelSad8x8", HalfPelSad8x8, {Sad8x8, Sad8x8HalfH, Sad8x8HalfV, Sad8x8HalfHV});
}

using SavedHalfPelPointers = kernel_harness::ScopedKernelPointers<
    Sad8x8, Sad8x8HalfH, Sad8x8HalfV, Sad8x8HalfHV, Sad16x8, Sad16x8HalfH, Sad16x8HalfV, Sad16x8HalfHV, Sad16x16,
    Sad16x16HalfH, Sad16x16HalfV, Sad16x16HalfHV, Pred16x16Copy, Pred16x16HalfH, Pred16x16HalfV, Pred16x16HalfHV,
    Interp8x8Copy, Interp8x8HalfH, Interp8x8HalfV, Interp8x8HalfHV, Interp8x4Copy, Interp8x4HalfH, Interp8x4HalfV,
    Interp8x4HalfHV, Interp4x4Copy, Interp4x4HalfH, Interp4x4HalfV, Interp4x4HalfHV>;

// Puts the seven tables back when it goes out of scope.
class SavedHalfPelTables {
 public:
  SavedHalfPelTables() {
    // Saving and restoring share ForEachTable; only the direction of the copy and the side that is
    // const differ.
    ForEachTable([](const auto& table, auto& copy) { std::copy(std::begin(table), std::end(table), copy); });
  }
  ~SavedHalfPelTables() {
    ForEachTable([](auto& table, const auto& copy) { std::copy(std::begin(copy), std::end(copy), table); });
  }
  // A copy would write the tables back a second time, at the end of its own life, so copying is
  // ruled out.
  SavedHalfPelTables(const SavedHalfPelTables&) = delete;
  SavedHalfPelTables& operator=(const SavedHalfPelTables&) = delete;

 private:
  // One list pairs each table with its member, so a table cannot be saved and then missed on the
  // way back.
  template <typename Visit>
  void ForEachTable(Visit visit) {
    visit(HalfPelInterp4x4, interp4x4_);
    visit(HalfPelInterp8x4, interp8x4_);
    visit(HalfPelInterp8x8, interp8x8_);
    visit(HalfPelPred16x16, pred16x16_);
    visit(HalfPelSad16x16, sad16x16_);
    visit(HalfPelSad16x8, sad16x8_);
    visit(HalfPelSad8x8, sad8x8_);
  }

  InterpolateKernel interp4x4_[kHalfPelKinds];
  InterpolateKernel interp8x4_[kHalfPelKinds];
  InterpolateKernel interp8x8_[kHalfPelKinds];
  Predict16x16Kernel pred16x16_[kHalfPelKinds];
  SadKernel sad16x16_[kHalfPelKinds];
  SadKernel sad16x8_[kHalfPelKinds];
  SadKernel sad8x8_[kHalfPelKinds];
};

// Both savers must exist before the fakes go in, or they would save the fakes. They put the old
// values back even when an expectation fails.
TEST(HalfPelTables, FillCopiesEachPointerIntoItsSlot) {
  SavedHalfPelPointers savedPointers;
  SavedHalfPelTables savedTables;
  PointHalfPelPointersAtFakes();
  FillHalfPelTables();
  ExpectTablesHoldThePointers();
}

// The four kernels of a family by the half steps of a vector: [dy & 1][dx & 1].
template <typename Kernel>
using KernelsByStep = std::array<std::array<Kernel, 2>, 2>;

// Both functions below fill this by position. Three members share the SAD type and three the
// interpolation type, so reordering them would still compile and pair kernels with the wrong
// tables.
struct NamedHalfPelKernels {
  KernelsByStep<SadKernel> sad8x8, sad16x8, sad16x16;
  KernelsByStep<Predict16x16Kernel> pred16x16;
  KernelsByStep<InterpolateKernel> interp8x8, interp8x4, interp4x4;
};

NamedHalfPelKernels PortableNamedKernels() {
  return {{{{portable::Sad8x8, portable::Sad8x8HalfH}, {portable::Sad8x8HalfV, portable::Sad8x8HalfHV}}},
          {{{portable::Sad16x8, portable::Sad16x8HalfH}, {portable::Sad16x8HalfV, portable::Sad16x8HalfHV}}},
          {{{portable::Sad16x16, portable::Sad16x16HalfH}, {portable::Sad16x16HalfV, portable::Sad16x16HalfHV}}},
          {{{portable::Pred16x16Copy, portable::Pred16x16HalfH}, {portable::Pred16x16HalfV, portable::Pred16x16HalfHV}}},
          {{{portable::Interp8x8Copy, portable::Interp8x8HalfH}, {portable::Interp8x8HalfV, portable::Interp8x8HalfHV}}},
          {{{portable::Interp8x4Copy, portable::Interp8x4HalfH}, {portable::Interp8x4HalfV, portable::Interp8x4HalfHV}}},
          {{{portable::Interp4x4Copy, portable::Interp4x4HalfH}, {portable::Interp4x4HalfV, portable::Interp4x4HalfHV}}}};
}

// Reads the global pointers at the moment of the call, so the result shows ZemlInit's choice only
// when it is called afterwards.
NamedHalfPelKernels InstalledNamedKernels() {
  return {{{{Sad8x8, Sad8x8HalfH}, {Sad8x8HalfV, Sad8x8HalfHV}}},
          {{{Sad16x8, Sad16x8HalfH}, {Sad16x8HalfV, Sad16x8HalfHV}}},
          {{{Sad16x16, Sad16x16HalfH}, {Sad16x16HalfV, Sad16x16HalfHV}}},
          {{{Pred16x16Copy, Pred16x16HalfH}, {Pred16x16HalfV, Pred16x16HalfHV}}},
          {{{Interp8x8Copy, Interp8x8HalfH}, {Interp8x8HalfV, Interp8x8HalfHV}}},
          {{{Interp8x4Copy, Interp8x4HalfH}, {Interp8x4HalfV, Interp8x4HalfHV}}},
          {{{Interp4x4Copy, Interp4x4HalfH}, {Interp4x4HalfV, Interp4x4HalfHV}}}};
}

// Indexes every table as its callers do, for each vector parity: the 8x8 SADs by
// (dx & 1) + 2 (dy & 1), every other table by (1 - (dx & 1)) + 2 (1 - (dy & 1)).
void ExpectTablesHoldTheNamedKernels(const NamedHalfPelKernels& named, const char* when) {
  // One even and one odd value per axis cover the four parity pairs. With dx 16385 and dy 16384,
  // up is 1 and down is 0 + 2 * 1 = 2, and both must lead to the horizontal kernel, named[0][1].
  for (int dy = 16384; dy <= 16385; ++dy) {
    for (int dx = 16384; dx <= 16385; ++dx) {
      const int up = (dx & 1) + 2 * (dy & 1);
      const int down = (1 - (dx & 1)) + 2 * (1 - (dy & 1));
      const auto v = size_t(dy & 1);
      const auto h = size_t(dx & 1);
      SCOPED_TRACE(std::string(when) + ", dx " + std::to_string(dx) + ", dy " + std::to_string(dy));
      EXPECT_EQ(HalfPelSad8x8[up], named.sad8x8[v][h]);
      EXPECT_EQ(HalfPelSad16x8[down], named.sad16x8[v][h]);
      EXPECT_EQ(HalfPelSad16x16[down], named.sad16x16[v][h]);
      EXPECT_EQ(HalfPelPred16x16[down], named.pred16x16[v][h]);
      EXPECT_EQ(HalfPelInterp8x8[down], named.interp8x8[v][h]);
      EXPECT_EQ(HalfPelInterp8x4[down], named.interp8x4[v][h]);
      EXPECT_EQ(HalfPelInterp4x4[down], named.interp4x4[v][h]);
    }
  }
}

TEST(HalfPelTables, HoldTheNamedKernelsBeforeAndAfterInitialisation) {
  // The child keeps the kernels that ZemlInit installs away from the other tests of this process.
  const ChildResult result = RunInChild([] {
    ExpectTablesHoldTheNamedKernels(PortableNamedKernels(), "at load");
    EXPECT_EQ(ZemlInit(), 0);
    ExpectTablesHoldTheNamedKernels(InstalledNamedKernels(), "after ZemlInit");
    // A failed expectation in the child is not recorded in the parent, so the exit status carries
    // it across.
    exit(testing::Test::HasFailure() ? 1 : 0);
  });
  // The status means something only after a normal exit, hence the ASSERT before it is read.
  ASSERT_TRUE(result.exited) << result.output;
  EXPECT_EQ(result.status, 0) << result.output;
}

// Counts matches that do not overlap: "aa" occurs once in "aaa". The part must not be empty,
// because the search advances by its length.
std::string::size_type CountOf(const std::string& text, const std::string& part) {
  std::string::size_type count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// The once-flag cannot be reset, so each run has a process of its own.
TEST(ZemlInit, SelectsKernelsFillsTablesOnceAndLogsTheProbe) {
  const ChildResult result = RunInChild([] {
    // Stand-ins for whatever the pointers hold when the probe leaves them alone.
    PointHalfPelPointersAtFakes();
    EXPECT_NE(HalfPelSad8x8[0], Sad8x8) << "the tables must not follow the pointers before initialisation";
    // The first call returns 0; the repeated call further down returns 1.
    EXPECT_EQ(ZemlInit(), 0);
    // The pointers are read again here, so this holds whether the probe replaced a fake or left
    // it.
    ExpectTablesHoldThePointers();
    // The expected values are positions of the highest set bit: 32768 is 2 to the 15th, and 3 lies
    // between 2 and 4.
    EXPECT_EQ(BitLengthTable[32768], 15);
    EXPECT_EQ(BitLengthTable[3], 1);
    // The offset is added to the value to be clipped: 300 comes down to 255 and 100 passes
    // unchanged.
    EXPECT_EQ(ClipTable[kClipTableOffset + 300], 255);
    EXPECT_EQ(ClipTable[kClipTableOffset + 100], 100);

    const SadKernel selected = HalfPelSad8x8[0];
    // Tag 99 lies outside the tags handed out above, so a second fill would put a function in slot
    // 0 that cannot equal the saved one.
    Sad8x8 = FakeSad<99>;
    EXPECT_EQ(ZemlInit(), 1);
    EXPECT_EQ(HalfPelSad8x8[0], selected) << "a second initialisation refilled the tables";
    exit(testing::Test::HasFailure() ? 1 : 0);
  });
  ASSERT_TRUE(result.exited) << result.output;
  EXPECT_EQ(result.status, 0) << result.output;
  // One probe, one feature line, whatever the processor.
  EXPECT_EQ(CountOf(result.output, "OX86: "), 1u) << result.output;
  EXPECT_NE(result.output.find(" AVX[X] "), std::string::npos) << result.output;
}

}  // namespace
