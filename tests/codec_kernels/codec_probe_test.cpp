/*
 * Checks how the codec picks a SIMD variant for each kernel pointer from the processor's CPUID
 * flags. The install table is first compared with a design table written out here, then the level
 * chosen for each pointer is checked against fake processors with flags switched off. Further
 * tests run the real probe and compare what it leaves in the pointers, and what it logs, with the
 * lists in these tests. The kernel pointers are shared by the whole process, so those probes run
 * in a child and report back through its exit status and output.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "codec/kernels/CodecCpuProbe.h"
#include "codec/kernels/ZemlKernelTable.h"
#include "codec/kernels/simd/BlockKernelsSimd.h"
#include "codec/kernels/simd/SadKernelsSimd.h"
#include "codec/kernels/simd/Transform8x8Simd.h"
#include "common/ChildProcess.h"
#include "common/FakeCpuIdSource.h"
#include "common/ProbeStopCheck.h"
#include "framework/CpuId.h"

namespace {

constexpr SimdLevel kSse = SimdLevel::Sse;
constexpr SimdLevel kSse2 = SimdLevel::Sse2;
constexpr SimdLevel kSse3 = SimdLevel::Sse3;
constexpr SimdLevel kSsse3 = SimdLevel::Ssse3;
constexpr SimdLevel kSse41 = SimdLevel::Sse41;
constexpr SimdLevel kAvx2 = SimdLevel::Avx2;
constexpr SimdLevel kPortable = SimdLevel::None;

// The install table as the codec's design gives it: each group of pointers and the levels
// that have a variant for it.
struct DesignRow {
  // The group name serves failure messages alone.
  const char* group;
  // These are the addresses of the kernel pointer variables, not of the functions they point to,
  // so they stay the same whichever variant is installed.
  std::vector<const void*> pointers;
  // Applies to each pointer of the group; a pointer whose levels differ needs a row of its own, as
  // FilterLeftEdge4 has beside FilterLeftEdge8.
  std::vector<SimdLevel> levels;
};

// A row stands for pointers times levels: the 8x8 SADs, with four pointers and two levels, stand
// for eight rows of the install table. A kernel without any variant, such as SadBiAvg16x16, does
// not appear here.
const DesignRow kDesignTable[] = {
    {"8x8 SADs", {&Sad8x8, &Sad8x8HalfH, &Sad8x8HalfV, &Sad8x8HalfHV}, {kSse, kSse2}},
    {"16x16 SADs", {&Sad16x16, &Sad16x16HalfH, &Sad16x16HalfV, &Sad16x16HalfHV}, {kSse2, kSse3}},
    {"16x8 SADs", {&Sad16x8, &Sad16x8HalfH, &Sad16x8HalfV, &Sad16x8HalfHV}, {kSse2, kSse3}},
    {"16x16 predictions", {&Pred16x16Copy, &Pred16x16HalfH, &Pred16x16HalfV, &Pred16x16HalfHV}, {kSse2, kSse3}},
    {"packers", {&Pack16x16To8Bit, &Pack16x8To8Bit, &Pack8x8To8Bit}, {kSse2, kAvx2}},
    {"dequantisation", {&DequantizeBlock8x8, &DequantizeBlockLow8x8}, {kSse2, kAvx2}},
    {"OrBlock8x8", {&OrBlock8x8}, {kSse2}},
    {"PreferFieldMotion16x16", {&PreferFieldMotion16x16}, {kSse2}},
    {"line differences", {&FieldLineDiff8x8, &FrameLineDiff8x8}, {kSse2}},
    {"AddBlockClip8x8", {&AddBlockClip8x8}, {kSse2, kAvx2}},
    {"8x8 and 4x4 interpolators",
     {&Interp8x8HalfHV, &Interp8x8HalfV, &Interp8x8HalfH, &Interp8x8Copy, &Interp4x4HalfHV, &Interp4x4HalfV,
      &Interp4x4HalfH, &Interp4x4Copy},
     {kSse2}},
    {"block copy and clear", {&CopyBlock8x8, &ClearBlock8x8}, {kSse2}},
    {"top and 8-line left edge filters", {&FilterTopEdge4, &FilterLeftEdge8}, {kSse2}},
    {"transforms", {&ForwardTransform8x8, &InverseTransform8x8, &InverseTransformLow8x8}, {kSsse3}},
    {"quantiser and classifier", {&QuantizeBlock8x8, &ClassifyQuantBlock8x8}, {kSsse3}},
    {"fused quantiser", {&QuantizeAndClassify8x8}, {kSsse3, kAvx2}},
    {"4-line left edge filter", {&FilterLeftEdge4}, {kSse41}},
    {"activity and energy", {&BlockActivity8x8, &GatherActivity8x8, &ResidualEnergy8x8, &BlockEnergy8x8}, {kAvx2}},
    {"strided copy, subtract and put", {&CopyStridedBlock8x8, &SubtractStridedBlock8x8, &PutBlockClip8x8}, {kAvx2}},
    {"SadMeanRemoved16x16", {&SadMeanRemoved16x16}, {kAvx2}},
};

using Cell = std::pair<const void*, SimdLevel>;

// Compares in both directions: a designed cell must be built exactly once, and a built cell must
// be designed. Adding or dropping a variant row therefore means changing kDesignTable as well.
TEST(CodecKernelProbe, InstallTableHasEveryDesignedRowOnce) {
  std::map<Cell, std::string> designed;
  for (const DesignRow& row : kDesignTable) {
    for (const void* pointer : row.pointers) {
      for (SimdLevel level : row.levels) designed[{pointer, level}] = row.group;
    }
  }
  std::map<Cell, int> built;
  // Counting instead of collecting a set makes a duplicated row show up as 2.
  for (const KernelInstallRow& row : CodecKernelInstallTable()) ++built[{row.pointer, row.level}];

  for (const auto& [cell, group] : designed) {
    // The lookup inserts a count of 0 for a missing cell, which fails the comparison. The inserted
    // cell is a designed one, so the next loop does not report it again.
    EXPECT_EQ(built[cell], 1) << group << " at " << SimdLevelName(cell.second);
  }
  for (const auto& [cell, count] : built) {
    EXPECT_TRUE(designed.contains(cell)) << "a row the design does not have, at " << SimdLevelName(cell.second);
  }
}

struct Choice {
  const char* pointer;
  const void* address;
  // The level expected to win; None means that no row applies and the portable kernel stays.
  SimdLevel level;
};

struct ChoiceCase {
  const char* processor;
  FakeCpuIdSource source;
  std::vector<Choice> choices;
};

// Checks the decision by itself, without running the probe. Which function then ends up in the
// pointer is checked by EachFlagSetLeavesEveryPointerOnItsVariant.
TEST(CodecKernelProbe, EachFlagSetChoosesItsLevelPerPointer) {
  // Levels are not cumulative. Without SSE2, Sad8x8HalfHV drops to SSE, Sad16x8 still takes SSE3,
  // AddBlockClip8x8 still takes AVX2, and OrBlock8x8, which has an SSE2 row alone, stays portable.
  // CPUID reports AVX2 in leaf 7, so a highest leaf of 6 must hide the bit even though it is set.
  const ChoiceCase cases[] = {
      {"every flag",
       FakeCpuIdSource(),
       {{"Sad8x8", &Sad8x8, kSse2},
        {"Sad16x16HalfHV", &Sad16x16HalfHV, kSse3},
        {"Pred16x16Copy", &Pred16x16Copy, kSse3},
        {"Pack8x8To8Bit", &Pack8x8To8Bit, kAvx2},
        {"AddBlockClip8x8", &AddBlockClip8x8, kAvx2},
        {"OrBlock8x8", &OrBlock8x8, kSse2},
        {"ForwardTransform8x8", &ForwardTransform8x8, kSsse3},
        {"QuantizeAndClassify8x8", &QuantizeAndClassify8x8, kAvx2},
        {"BlockActivity8x8", &BlockActivity8x8, kAvx2},
        {"GatherActivity8x8", &GatherActivity8x8, kAvx2},
        {"FilterLeftEdge4", &FilterLeftEdge4, kSse41},
        {"SadMeanRemoved16x16", &SadMeanRemoved16x16, kAvx2},
        {"SadBiAvg16x16", &SadBiAvg16x16, kPortable},
        {"Interp4x4HalfH", &Interp4x4HalfH, kSse2},
        {"RangeDecodeByteBlock", &RangeDecodeByteBlock, kPortable}}},
      // Without AVX2 each pointer of the AVX2 column keeps its earlier variant or its portable kernel.
      {"AVX without AVX2",
       FakeCpuIdSource().With(FakeCpuFlag::Avx2, false),
       {{"Sad8x8", &Sad8x8, kSse2},
        {"Pack8x8To8Bit", &Pack8x8To8Bit, kSse2},
        {"AddBlockClip8x8", &AddBlockClip8x8, kSse2},
        {"QuantizeAndClassify8x8", &QuantizeAndClassify8x8, kSsse3},
        {"BlockActivity8x8", &BlockActivity8x8, kPortable},
        {"GatherActivity8x8", &GatherActivity8x8, kPortable},
        {"SadMeanRemoved16x16", &SadMeanRemoved16x16, kPortable}}},
      {"AVX2 bit behind highest leaf 6",
       FakeCpuIdSource().WithHighestLeaf(6),
       {{"Pack8x8To8Bit", &Pack8x8To8Bit, kSse2},
        {"QuantizeAndClassify8x8", &QuantizeAndClassify8x8, kSsse3},
        {"PutBlockClip8x8", &PutBlockClip8x8, kPortable}}},
      // Each level stands on its own flag.
      {"SSE2 missing",
       FakeCpuIdSource().With(FakeCpuFlag::Sse2, false),
       {{"Sad8x8HalfHV", &Sad8x8HalfHV, kSse},
        {"Sad16x8", &Sad16x8, kSse3},
        {"OrBlock8x8", &OrBlock8x8, kPortable},
        {"Interp8x8Copy", &Interp8x8Copy, kPortable},
        {"ClearBlock8x8", &ClearBlock8x8, kPortable},
        {"AddBlockClip8x8", &AddBlockClip8x8, kAvx2},
        {"DequantizeBlockLow8x8", &DequantizeBlockLow8x8, kAvx2},
        {"DequantizeBlock8x8", &DequantizeBlock8x8, kAvx2}}},
      {"SSE3 missing",
       FakeCpuIdSource().With(FakeCpuFlag::Sse3, false),
       {{"Sad16x16", &Sad16x16, kSse2}, {"Pred16x16HalfV", &Pred16x16HalfV, kSse2}}},
      {"SSSE3 and SSE4.1 missing",
       FakeCpuIdSource().With(FakeCpuFlag::Ssse3, false).With(FakeCpuFlag::Sse41, false),
       {{"InverseTransformLow8x8", &InverseTransformLow8x8, kPortable},
        {"ClassifyQuantBlock8x8", &ClassifyQuantBlock8x8, kPortable},
        {"QuantizeAndClassify8x8", &QuantizeAndClassify8x8, kAvx2},
        {"FilterLeftEdge4", &FilterLeftEdge4, kPortable},
        {"FilterLeftEdge8", &FilterLeftEdge8, kSse2}}},
  };
  for (const ChoiceCase& c : cases) {
    const CpuFeatures features = ReadCpuFeatures(c.source);
    for (const Choice& choice : c.choices) {
      // Names are compared instead of enumerators so that a failure prints readable levels; the
      // std::string on the right makes this a comparison of text, not of addresses.
      EXPECT_EQ(SimdLevelName(ChosenKernelLevel(choice.address, features, CodecKernelInstallTable())),
                std::string(SimdLevelName(choice.level)))
          << c.processor << ": " << choice.pointer;
    }
  }
}

// A template because the kernels have many different signatures, while the list below needs one
// common type.
template <typename Function>
[[maybe_unused]] const void* Address(Function function) {
  // A function pointer does not convert to const void* implicitly. The cast is conditionally
  // supported in C++ and relies on a platform where code and data addresses have the same size.
  return reinterpret_cast<const void*>(function);
}

// The variants built so far, one entry per row of the install table that names its variant;
// each pointer must end on the entry of the highest level the processor supports.
struct BuiltVariant {
  // The address of the kernel pointer, the same key that the install table's rows use.
  const void* pointer;
  SimdLevel level;
  // The function address that the kernel pointer must hold once this level wins.
  const void* variant;
};
// The order of entries does not matter, because ExpectedValue searches the whole list for the
// highest supported level. A new variant needs an entry here together with its install row, or
// EveryBuiltVariantHasItsRow fails.
const std::vector<BuiltVariant> kBuiltVariants = {
    {&Sad8x8, SimdLevel::Sse, Address(Sad8x8_SSE)},
    {&Sad8x8HalfH, SimdLevel::Sse, Address(Sad8x8HalfH_SSE)},
    {&Sad8x8HalfV, SimdLevel::Sse, Address(Sad8x8HalfV_SSE)},
    {&Sad8x8HalfHV, SimdLevel::Sse, Address(Sad8x8HalfHV_SSE)},
    {&Sad8x8, SimdLevel::Sse2, Address(Sad8x8_SSE2)},
    {&Sad8x8HalfH, SimdLevel::Sse2, Address(Sad8x8HalfH_SSE2)},
    {&Sad8x8HalfV, SimdLevel::Sse2, Address(Sad8x8HalfV_SSE2)},
    {&Sad8x8HalfHV, SimdLevel::Sse2, Address(Sad8x8HalfHV_SSE2)},
    {&Sad16x8, SimdLevel::Sse2, Address(Sad16x8_SSE2)},
    {&Sad16x8HalfH, SimdLevel::Sse2, Address(Sad16x8HalfH_SSE2)},
    {&Sad16x8HalfV, SimdLevel::Sse2, Address(Sad16x8HalfV_SSE2)},
    {&Sad16x8HalfHV, SimdLevel::Sse2, Address(Sad16x8HalfHV_SSE2)},
    {&Sad16x16, SimdLevel::Sse2, Address(Sad16x16_SSE2)},
    {&Sad16x16HalfH, SimdLevel::Sse2, Address(Sad16x16HalfH_SSE2)},
    {&Sad16x16HalfV, SimdLevel::Sse2, Address(Sad16x16HalfV_SSE2)},
    {&Sad16x16HalfHV, SimdLevel::Sse2, Address(Sad16x16HalfHV_SSE2)},
    {&Pred16x16Copy, SimdLevel::Sse2, Address(Pred16x16Copy_SSE2)},
    {&Pred16x16HalfH, SimdLevel::Sse2, Address(Pred16x16HalfH_SSE2)},
    {&Pred16x16HalfV, SimdLevel::Sse2, Address(Pred16x16HalfV_SSE2)},
    {&Pred16x16HalfHV, SimdLevel::Sse2, Address(Pred16x16HalfHV_SSE2)},
    {&Sad16x8, SimdLevel::Sse3, Address(Sad16x8_SSE3)},
    {&Sad16x8HalfH, SimdLevel::Sse3, Address(Sad16x8HalfH_SSE3)},
    {&Sad16x8HalfV, SimdLevel::Sse3, Address(Sad16x8HalfV_SSE3)},
    {&Sad16x8HalfHV, SimdLevel::Sse3, Address(Sad16x8HalfHV_SSE3)},
    {&Sad16x16, SimdLevel::Sse3, Address(Sad16x16_SSE3)},
    {&Sad16x16HalfH, SimdLevel::Sse3, Address(Sad16x16HalfH_SSE3)},
    {&Sad16x16HalfV, SimdLevel::Sse3, Address(Sad16x16HalfV_SSE3)},
    {&Sad16x16HalfHV, SimdLevel::Sse3, Address(Sad16x16HalfHV_SSE3)},
    {&Pred16x16Copy, SimdLevel::Sse3, Address(Pred16x16Copy_SSE3)},
    {&Pred16x16HalfH, SimdLevel::Sse3, Address(Pred16x16HalfH_SSE3)},
    {&Pred16x16HalfV, SimdLevel::Sse3, Address(Pred16x16HalfV_SSE3)},
    {&Pred16x16HalfHV, SimdLevel::Sse3, Address(Pred16x16HalfHV_SSE3)},
    {&SadMeanRemoved16x16, SimdLevel::Avx2, Address(SadMeanRemoved16x16_AVX2)},
    {&ForwardTransform8x8, SimdLevel::Ssse3, Address(ForwardTransform8x8_SSSE3)},
    {&InverseTransform8x8, SimdLevel::Ssse3, Address(InverseTransform8x8_SSSE3)},
    {&InverseTransformLow8x8, SimdLevel::Ssse3, Address(InverseTransformLow8x8_SSSE3)},
    {&QuantizeBlock8x8, SimdLevel::Ssse3, Address(QuantizeBlock8x8_SSSE3)},
    {&ClassifyQuantBlock8x8, SimdLevel::Ssse3, Address(ClassifyQuantBlock8x8_SSSE3)},
    {&QuantizeAndClassify8x8, SimdLevel::Ssse3, Address(QuantizeAndClassify8x8_SSSE3)},
    {&QuantizeAndClassify8x8, SimdLevel::Avx2, Address(QuantizeAndClassify8x8_AVX2)},
    {&BlockActivity8x8, SimdLevel::Avx2, Address(BlockActivity8x8_AVX2)},
    {&GatherActivity8x8, SimdLevel::Avx2, Address(GatherActivity8x8_AVX2)},
    {&BlockEnergy8x8, SimdLevel::Avx2, Address(BlockEnergy8x8_AVX2)},
    {&ResidualEnergy8x8, SimdLevel::Avx2, Address(ResidualEnergy8x8_AVX2)},
    {&PreferFieldMotion16x16, SimdLevel::Sse2, Address(PreferFieldMotion16x16_SSE2)},
    {&FieldLineDiff8x8, SimdLevel::Sse2, Address(FieldLineDiff8x8_SSE2)},
    {&FrameLineDiff8x8, SimdLevel::Sse2, Address(FrameLineDiff8x8_SSE2)},
    {&FilterTopEdge4, SimdLevel::Sse2, Address(FilterTopEdge4_SSE2)},
    {&FilterLeftEdge8, SimdLevel::Sse2, Address(FilterLeftEdge8_SSE2)},
    {&FilterLeftEdge4, SimdLevel::Sse41, Address(FilterLeftEdge4_SSE41)},
    {&CopyStridedBlock8x8, SimdLevel::Avx2, Address(CopyStridedBlock8x8_AVX2)},
    {&SubtractStridedBlock8x8, SimdLevel::Avx2, Address(SubtractStridedBlock8x8_AVX2)},
    {&PutBlockClip8x8, SimdLevel::Avx2, Address(PutBlockClip8x8_AVX2)},
    {&Pack16x16To8Bit, SimdLevel::Sse2, Address(Pack16x16To8Bit_SSE2)},
    {&Pack16x16To8Bit, SimdLevel::Avx2, Address(Pack16x16To8Bit_AVX2)},
    {&Pack16x8To8Bit, SimdLevel::Sse2, Address(Pack16x8To8Bit_SSE2)},
    {&Pack16x8To8Bit, SimdLevel::Avx2, Address(Pack16x8To8Bit_AVX2)},
    {&Pack8x8To8Bit, SimdLevel::Sse2, Address(Pack8x8To8Bit_SSE2)},
    {&Pack8x8To8Bit, SimdLevel::Avx2, Address(Pack8x8To8Bit_AVX2)},
    {&ClearBlock8x8, SimdLevel::Sse2, Address(ClearBlock8x8_SSE2)},
    {&CopyBlock8x8, SimdLevel::Sse2, Address(CopyBlock8x8_SSE2)},
    {&AddBlockClip8x8, SimdLevel::Sse2, Address(AddBlockClip8x8_SSE2)},
    {&AddBlockClip8x8, SimdLevel::Avx2, Address(AddBlockClip8x8_AVX2)},
    {&OrBlock8x8, SimdLevel::Sse2, Address(OrBlock8x8_SSE2)},
    {&Interp8x8HalfHV, SimdLevel::Sse2, Address(Interp8x8HalfHV_SSE2)},
    {&Interp8x8HalfV, SimdLevel::Sse2, Address(Interp8x8HalfV_SSE2)},
    {&Interp8x8HalfH, SimdLevel::Sse2, Address(Interp8x8HalfH_SSE2)},
    {&Interp8x8Copy, SimdLevel::Sse2, Address(Interp8x8Copy_SSE2)},
    {&Interp4x4Copy, SimdLevel::Sse2, Address(Interp4x4Copy_SSE2)},
    {&Interp4x4HalfH, SimdLevel::Sse2, Address(Interp4x4HalfH_SSE2)},
    {&Interp4x4HalfV, SimdLevel::Sse2, Address(Interp4x4HalfV_SSE2)},
    {&Interp4x4HalfHV, SimdLevel::Sse2, Address(Interp4x4HalfHV_SSE2)},
    {&DequantizeBlock8x8, SimdLevel::Sse2, Address(DequantizeBlock8x8_SSE2)},
    {&DequantizeBlockLow8x8, SimdLevel::Sse2, Address(DequantizeBlockLow8x8_SSE2)},
    {&DequantizeBlock8x8, SimdLevel::Avx2, Address(DequantizeBlock8x8_AVX2)},
    {&DequantizeBlockLow8x8, SimdLevel::Avx2, Address(DequantizeBlockLow8x8_AVX2)},
};

// Distinct values that no kernel has, written into the pointers before a probe so that a
// pointer the probe leaves alone, or writes wrongly, shows even where the kernel is not built.
const void* StandIn(size_t index) { return reinterpret_cast<const void*>(0x1000 + 0x10 * index); }

// Reads the stored address by copying its bytes, because the object is a function pointer of some
// kernel type and reading it through a const void* lvalue would break the aliasing rules. This
// assumes that function and data pointers have the same size.
const void* ValueAt(const void* pointer) {
  const void* value = nullptr;
  memcpy(&value, pointer, sizeof(value));
  return value;
}

// A pointer has one row per level, so the set reduces Sad8x8, with its SSE and SSE2 rows, to one
// entry. The resulting index also selects the pointer's StandIn value, so filling and checking
// must use the same vector.
std::vector<const void*> PointersWithRows() {
  std::set<const void*> pointers;
  for (const KernelInstallRow& row : CodecKernelInstallTable()) pointers.insert(row.pointer);
  return {pointers.begin(), pointers.end()};
}

// Works out the winner from kBuiltVariants without asking ChosenKernelLevel, so a mistake there
// cannot hide itself. If no listed level is supported, the result is the value written before the
// probe, meaning that the probe must leave the pointer alone.
const void* ExpectedValue(const void* pointer, const CpuFeatures& features, const void* standIn) {
  const void* expected = standIn;
  SimdLevel reached = SimdLevel::None;
  for (const BuiltVariant& built : kBuiltVariants) {
    // Relies on SimdLevel being ordered from None upwards. For QuantizeAndClassify8x8 with every
    // flag, the SSSE3 entry is taken first and the AVX2 entry then replaces it; without AVX2 the
    // SSSE3 entry stays.
    if (built.pointer == pointer && features.Supports(built.level) && built.level > reached) {
      expected = built.variant;
      reached = built.level;
    }
  }
  return expected;
}

// Each probe runs in a child: the stand-ins must never reach this process's pointers.
TEST(CodecKernelProbe, EachFlagSetLeavesEveryPointerOnItsVariant) {
  const struct {
    const char* processor;
    FakeCpuIdSource source;
  } cases[] = {
      {"every flag", FakeCpuIdSource()},
      {"AVX without AVX2", FakeCpuIdSource().With(FakeCpuFlag::Avx2, false)},
      {"AVX2 bit behind highest leaf 6", FakeCpuIdSource().WithHighestLeaf(6)},
      {"SSE2 missing", FakeCpuIdSource().With(FakeCpuFlag::Sse2, false)},
      {"SSE3 missing", FakeCpuIdSource().With(FakeCpuFlag::Sse3, false)},
      {"SSSE3 and SSE4.1 missing", FakeCpuIdSource().With(FakeCpuFlag::Ssse3, false).With(FakeCpuFlag::Sse41, false)},
  };
  // Collected once, so each case fills and checks the same pointers in the same order.
  const std::vector<const void*> pointers = PointersWithRows();
  for (const auto& c : cases) {
    const ChildResult result = RunInChild([&] {
      // Must come before the probe, otherwise an untouched pointer could not be told from a
      // written one. From here until the probe has run, calling one of these kernels would jump to
      // an invalid address.
      for (size_t i = 0; i < pointers.size(); ++i) {
        const void* standIn = StandIn(i);
        // The const_cast is valid because the kernel pointers are modifiable variables; just the
        // list holds their addresses as const.
        memcpy(const_cast<void*>(pointers[i]), &standIn, sizeof(standIn));
      }
      DetectCpuAndSelectCodecKernels(c.source);
      // Uses the same source as the probe, so the expectation and the installation see the same
      // flags.
      const CpuFeatures features = ReadCpuFeatures(c.source);
      int wrong = 0;
      for (size_t i = 0; i < pointers.size(); ++i) {
        // A pointer without a supported variant must still hold its StandIn value, so a probe that
        // rewrites it, even with the portable kernel, counts as wrong.
        if (ValueAt(pointers[i]) == ExpectedValue(pointers[i], features, StandIn(i))) continue;
        // The number is the position in the address-ordered list, not the row of the install
        // table. The line reaches the parent through result.output.
        printf("pointer %zu of the table holds %p\n", i, ValueAt(pointers[i]));
        ++wrong;
      }
      // A failed expectation inside the child would not be recorded in the parent, so the verdict
      // travels as the exit status. exit also flushes stdio, which keeps the lines printed above.
      exit(wrong == 0 ? 0 : 1);
    });
    // If the child did not exit normally, its status says nothing, so the test stops here and
    // shows the output.
    ASSERT_TRUE(result.exited) << c.processor << "\n" << result.output;
    EXPECT_EQ(result.status, 0) << c.processor << "\n" << result.output;
  }
}

// Ties kBuiltVariants to the install table, so that ExpectedValue cannot work from an outdated
// list.
TEST(CodecKernelProbe, EveryBuiltVariantHasItsRow) {
  std::set<std::pair<const void*, SimdLevel>> rows;
  for (const KernelInstallRow& row : CodecKernelInstallTable()) {
    // A row may have no install step; it then names a level without a variant and is left out of
    // the count.
    if (row.install) rows.insert({row.pointer, row.level});
  }
  // With distinct entries on both sides, equal sizes and the containment check below together
  // prove that the two sets are the same.
  EXPECT_EQ(rows.size(), kBuiltVariants.size()) << "rows that name a variant against the variants listed here";
  for (const BuiltVariant& built : kBuiltVariants) {
    EXPECT_TRUE(rows.contains({built.pointer, built.level})) << SimdLevelName(built.level);
  }
}

// The probe runs in a child so that whatever it installs stays out of this process.
TEST(CodecKernelProbe, LogsTheFeatureLineUnderItsTag) {
  struct Case {
    FakeCpuIdSource processor;
    const char* line;
  };
  // The first case prints AMD64 for the vendor AuthenticAMD; the other two vendors print EM64T.
  // With highest leaf 6 the AVX2 box is empty while AVX stays marked.
  const Case cases[] = {
      {FakeCpuIdSource().WithVendor("AuthenticAMD").With(FakeCpuFlag::Aes, false).With(FakeCpuFlag::Ht, false),
       "OX86: AMD64 AuthenticAMD HT[ ] SSE[X] SSE2[X] SSE3[X] SSSE3[X] SSE4.1[X] SSE4.2[X] AVX[X] AVX2[X] AES[ ]\n"},
      {FakeCpuIdSource(),
       "OX86: EM64T GenuineIntel HT[X] SSE[X] SSE2[X] SSE3[X] SSSE3[X] SSE4.1[X] SSE4.2[X] AVX[X] AVX2[X] AES[X]\n"},
      {FakeCpuIdSource().WithVendor("CentaurHauls").WithHighestLeaf(6),
       "OX86: EM64T CentaurHauls HT[X] SSE[X] SSE2[X] SSE3[X] SSSE3[X] SSE4.1[X] SSE4.2[X] AVX[X] AVX2[ ] AES[X]\n"},
  };
  for (const Case& c : cases) {
    // The probe returns 0 on success, which the child passes on as its exit status.
    const ChildResult result = RunInChild([&c] { exit(DetectCpuAndSelectCodecKernels(c.processor) == 0 ? 0 : 1); });
    ASSERT_TRUE(result.exited) << result.output;
    EXPECT_EQ(result.status, 0) << result.output;
    // Searches for the line inside the output, so other messages around it do not matter, but its
    // text, spacing and final newline must match exactly.
    EXPECT_NE(result.output.find(c.line), std::string::npos) << result.output;
  }
}

// AVX is the requirement here, not AVX2: earlier cases without AVX2 complete normally. The lambda
// drops the probe's return value and always passes the processor explicitly.
TEST(CodecKernelProbe, StopsInOrderWithoutUsableAvx) {
  ExpectProbeStopsWithoutAvx(
      "OX86", [](const CpuIdSource& processor) { DetectCpuAndSelectCodecKernels(processor); });
}

// The one probe here that reads the real CPUID, through the call without an argument. The variants
// it installs depend on the machine, so the test asks for success and a tagged line, not for
// particular flags.
TEST(CodecKernelProbe, PassesOnThisProcessor) {
  // Checked first so that a machine without usable AVX fails with this message and not with a
  // child that stopped early.
  ASSERT_TRUE(ReadCpuFeatures(HardwareCpuIdSource()).AvxUsable()) << "the encoder runs only on processors with AVX";
  const ChildResult result = RunInChild([] { exit(DetectCpuAndSelectCodecKernels() == 0 ? 0 : 1); });
  ASSERT_TRUE(result.exited) << result.output;
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_NE(result.output.find("OX86: "), std::string::npos) << result.output;
}

}  // namespace
