/*
 * Holds fill, copy and sample-width kernels to reference results, the portable ones against models
 * and the SIMD ones against models or the portable kernel. A case pairs a kernel call with a
 * reference call and a contract that says, for a given count, what is read, written and returned;
 * both case lists run through one parameterized suite into CheckRowKernel. The value tables need
 * no model: literal numbers are packed into bytes by Elements and compared by CheckValueTable,
 * which skips levels the processor lacks. The remaining tests pin partial groups, chained copies
 * and 10-bit field extraction.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "common/KernelHarness.h"
#include "kernels/KernelPointers.h"
#include "kernels/TenBitFields.h"
#include "kernels/simd/SampleKernelsSimd.h"

namespace {

using namespace kernel_harness;

// ---- Models of what each kernel computes, written from the rules rather than the code.

uint8_t* FillBytesModel(uint8_t* destination, int value, int count) {
  // The value arrives as an int, so only its low byte counts: 0x1FF stores 0xFF and 0x100 stores
  // 0.
  for (int i = 0; i < count; ++i) destination[i] = uint8_t(value & 0xFF);
  return destination;
}

uint16_t* FillWordsModel(uint16_t* destination, uint16_t value, int count) {
  for (int i = 0; i < count; ++i) destination[i] = value;
  return destination;
}

template <typename T>
T* SampleKernelsCopyModel(T* destination, const T* source, int count) {
  for (int i = 0; i < count; ++i) destination[i] = source[i];
  // The end pointer must not move backwards: a count of -5 writes nothing and returns destination
  // itself.
  return destination + (count > 0 ? count : 0);
}

// The portable width kernels: whole groups of 8, rounded up.
template <typename Out, typename In, Out (*Convert)(In)>
Out* GroupsUpModel(Out* destination, const In* source, int count) {
  // A count of 12 converts 16 samples, so both buffers need room for the rounded total, and the
  // returned end follows that total, not the count.
  const ptrdiff_t total = RoundUp(count, 8);
  for (ptrdiff_t i = 0; i < total; ++i) destination[i] = Convert(source[i]);
  return destination + total;
}

uint16_t Shift4(uint8_t in) { return uint16_t(in * 16); }
uint16_t Shift8(uint8_t in) { return uint16_t(in * 256); }
// The product is an int, so the bits above 16 are dropped explicitly: 0x1234 gives 0x12340, which
// leaves 0x2340.
uint16_t Shift4Wrapping(uint16_t in) { return uint16_t((in * 16) % 65536); }
// Adds half a step before dividing. The sum is an int and cannot wrap: 4071 gives 4079 / 16 = 254,
// 4072 gives 255, and 4088 gives 256, which the clamp brings back to 255.
uint8_t Round12To8(uint16_t in) { return uint8_t(std::min((in + 8) / 16, 255)); }
uint16_t Round16To12(uint16_t in) { return uint16_t(std::min((in + 8) / 16, 4095)); }
// Half a step is 128 here: 65151 gives 254 and 65152 gives 255. From 65408 on the quotient is 256
// and needs the clamp.
uint8_t Round16To8(uint16_t in) { return uint8_t(std::min((in + 128) / 256, 255)); }

// The narrowing as the SIMD lanes do it: (x + 8) wraps in a signed 16-bit lane, the shift is
// arithmetic and the pack saturates; inputs from 32760 on come out 0.
uint8_t Narrow12To8InSignedLanes(uint16_t in) {
  // The inner cast keeps 16 bits, the outer one reads them as signed. 32759 becomes 32767, shifts
  // to 2047 and clamps to 255; 32760 becomes -32768, shifts to -2048 and clamps to 0. 65535 wraps
  // past zero to 7, which also shifts to 0.
  const int lane = int16_t(uint16_t(in + 8));
  return uint8_t(std::clamp(lane >> 4, 0, 255));
}

// The same with a saturating addition: 32760 to 32767 give 255, the top bit set 0.
uint8_t Narrow12To8Saturating(uint16_t in) {
  // The cap acts before the shift, so 32767 + 8 stays 32767 and ends as 255. 32768 is read as
  // -32768 and stays negative after the addition, so the clamp makes it 0.
  const int lane = std::min(int(int16_t(in)) + 8, 32767);
  return uint8_t(std::clamp(lane >> 4, 0, 255));
}

// Whole groups rounded down: the SIMD variants leave a remainder alone.
template <ptrdiff_t Group, uint8_t (*Convert)(uint16_t)>
uint8_t* GroupsDownModel(uint8_t* destination, const uint16_t* source, int count) {
  const ptrdiff_t total = RoundDown(count, Group);
  for (ptrdiff_t i = 0; i < total; ++i) destination[i] = Convert(source[i]);
  return destination + total;
}

// ---- Contracts.

constexpr uint32_t kWordMax = 65535;

// The listed values are mostly neighbours where a result changes: 7 and 8 (0 to 1), 4071 and 4072
// (254 to 255), 32759 and 32760 where adding 8 leaves the signed range, 65527 and 65528 where it
// leaves 16 bits. The list does not depend on max, which only sets the end of the range.
InputDomain TwelveBitEdges(uint32_t max) {
  return {0, max, {7, 8, 23, 24, 4071, 4072, 4095, 4096, 32759, 32760, 32767, 32768, 65527, 65528, 65535}};
}

// A fill has a value instead of a source row, so no source element or reads are set and the domain
// describes that value. The return offset is 0 because the fills hand back the start, not the end.
RowContract FillContract(size_t element, InputDomain values) {
  RowContract contract;
  contract.destinationElement = element;
  contract.domain = std::move(values);
  contract.writes = [](int count, uintptr_t) { return ElementRange{0, count > 0 ? count : 0}; };
  contract.returns = [](int, uintptr_t) -> ptrdiff_t { return 0; };
  return contract;
}

RowContract CopyContract(size_t element, int block) {
  RowContract contract;
  contract.destinationElement = element;
  contract.sourceElement = element;
  contract.domain = {0, element == 1 ? 255u : kWordMax, {}};
  contract.block = block;
  contract.reads = [](int count) -> ptrdiff_t { return count > 0 ? count : 0; };
  contract.writes = [](int count, uintptr_t) { return ElementRange{0, count > 0 ? count : 0}; };
  contract.returns = [](int count, uintptr_t) -> ptrdiff_t { return count > 0 ? count : 0; };
  return contract;
}

// Reads and writes whole groups of `group` within the count, rounded up or down.
RowContract GroupsContract(size_t out, size_t in, InputDomain domain, ptrdiff_t group, bool roundUp, int block) {
  RowContract contract;
  contract.destinationElement = out;
  contract.sourceElement = in;
  contract.domain = std::move(domain);
  contract.block = block;
  // Reads, writes and returns share this one function, so they cannot disagree. For a count of 20
  // and a group of 8 it gives 24 rounded up or 16 rounded down. The captures are copies because
  // the contract outlives this call.
  auto elements = [group, roundUp](int count) { return roundUp ? RoundUp(count, group) : RoundDown(count, group); };
  contract.reads = elements;
  contract.writes = [elements](int count, uintptr_t) { return ElementRange{0, elements(count)}; };
  contract.returns = [elements](int count, uintptr_t) { return elements(count); };
  return contract;
}

// The destination may also be the source (the bytes overwrite words already read).
RowContract InPlace(RowContract contract) {
  // Fits only kernels whose output element is no wider than the input: ascending writes then land
  // on samples already read, while words written over bytes would destroy input still to come.
  contract.inPlaceAllowed = true;
  return contract;
}

RowContract WithCounts(RowContract contract, std::function<bool(int)> allowed) {
  contract.countAllowed = std::move(allowed);
  return contract;
}

bool MultipleOf32(int count) { return count % 32 == 0; }

// Takes each call next to its name and reorders them for the aggregate, which wants both names
// first. Swapped names or calls would still compile, so the order here must follow RowKernelCase.
RowKernelCase SampleKernelsCase(std::string variant, SimdLevel level, RowCall call, std::string reference, RowCall referenceCall,
                   RowContract contract) {
  return {std::move(variant), std::move(reference), level, std::move(call), std::move(referenceCall),
          std::move(contract)};
}

// These cases need no processor feature, hence level None throughout. FillBytes gets values up to
// 0x3FF to exercise the cut to a byte, and only WordsTo8Bit and WordsShiftUp4 are also run in
// place.
std::vector<RowKernelCase> SamplePortableCases() {
  const InputDomain bytes{0, 255, {1, 127, 128, 254}};
  const InputDomain words = TwelveBitEdges(kWordMax);
  const SimdLevel none = SimdLevel::None;
  std::vector<RowKernelCase> cases = {
      SampleKernelsCase("FillBytes", none, FillCallOf(portable::FillBytes), "FillBytesModel", FillCallOf(FillBytesModel),
           FillContract(1, {0, 0x3FF, {0xFF, 0x100, 0x1FF}})),
      SampleKernelsCase("FillWords", none, FillCallOf(portable::FillWords), "FillWordsModel", FillCallOf(FillWordsModel),
           FillContract(2, {0, kWordMax, {0xFF, 0xFF00, 0x0800}})),
      SampleKernelsCase("CopyBytes", none, RowCallOf(portable::CopyBytes), "SampleKernelsCopyModel", RowCallOf(SampleKernelsCopyModel<uint8_t>),
           CopyContract(1, 8)),
      SampleKernelsCase("CopyWords", none, RowCallOf(portable::CopyWords), "SampleKernelsCopyModel", RowCallOf(SampleKernelsCopyModel<uint16_t>),
           CopyContract(2, 8)),
      SampleKernelsCase("BytesTo12Bit", none, RowCallOf(portable::BytesTo12Bit), "ShiftLeft4Model",
           RowCallOf(GroupsUpModel<uint16_t, uint8_t, Shift4>), GroupsContract(2, 1, bytes, 8, true, 8)),
      SampleKernelsCase("BytesToWordsHigh", none, RowCallOf(portable::BytesToWordsHigh), "ShiftLeft8Model",
           RowCallOf(GroupsUpModel<uint16_t, uint8_t, Shift8>), GroupsContract(2, 1, bytes, 8, true, 8)),
      SampleKernelsCase("Words16To12Bit", none, RowCallOf(portable::Words16To12Bit), "Round16To12Model",
           RowCallOf(GroupsUpModel<uint16_t, uint16_t, Round16To12>), GroupsContract(2, 2, words, 8, true, 8)),
      SampleKernelsCase("Words16To8Bit", none, RowCallOf(portable::Words16To8Bit), "Round16To8Model",
           RowCallOf(GroupsUpModel<uint8_t, uint16_t, Round16To8>),
           GroupsContract(1, 2, {0, kWordMax, {127, 128, 65151, 65152}}, 8, true, 8)),
      SampleKernelsCase("WordsTo8Bit", none, RowCallOf(portable::WordsTo8Bit), "Round12To8Model",
           RowCallOf(GroupsUpModel<uint8_t, uint16_t, Round12To8>), InPlace(GroupsContract(1, 2, words, 8, true, 8))),
  };
  cases.push_back(SampleKernelsCase("WordsShiftUp4", none, RowCallOf(portable::WordsShiftUp4), "ShiftLeft4WrappingModel",
                       RowCallOf(GroupsUpModel<uint16_t, uint16_t, Shift4Wrapping>),
                       InPlace(GroupsContract(2, 2, words, 8, true, 8))));
  return cases;
}

// The narrowing kernels appear twice: against a lane model over the full word range, and against
// the portable kernel up to the last input where both agree. That is 32759 for the wrapping
// addition and 32767 for the saturating one. The 32-sample kernel meets the portable one on
// multiples of 32 only, where rounding down to 32 and up to 8 give the same total.
std::vector<RowKernelCase> SampleKernelsSimdCases() {
  const RowCall portableNarrowing = RowCallOf(portable::WordsTo8Bit);
  const RowCall lanesModel = RowCallOf(GroupsUpModel<uint8_t, uint16_t, Narrow12To8InSignedLanes>);
  return {
      SampleKernelsCase("CopyBytesSse2", SimdLevel::Sse2, RowCallOf(CopyBytesSse2), "CopyBytes", RowCallOf(portable::CopyBytes),
           CopyContract(1, 64)),
      SampleKernelsCase("CopyBytesSse2B", SimdLevel::Sse2, RowCallOf(CopyBytesSse2B), "CopyBytes", RowCallOf(portable::CopyBytes),
           CopyContract(1, 16)),
      SampleKernelsCase("WordsTo8BitSse2", SimdLevel::Sse2, RowCallOf(WordsTo8BitSse2), "SignedLanesModel", lanesModel,
           InPlace(GroupsContract(1, 2, TwelveBitEdges(kWordMax), 8, true, 16))),
      SampleKernelsCase("WordsTo8BitAvx2", SimdLevel::Avx2, RowCallOf(WordsTo8BitAvx2), "SignedLanesModel", lanesModel,
           InPlace(GroupsContract(1, 2, TwelveBitEdges(kWordMax), 8, true, 32))),
      SampleKernelsCase("WordsTo8BitAvx2B", SimdLevel::Avx2, RowCallOf(WordsTo8BitAvx2B), "SaturatingLanesModel",
           RowCallOf(GroupsDownModel<32, Narrow12To8Saturating>),
           InPlace(GroupsContract(1, 2, TwelveBitEdges(kWordMax), 32, false, 32))),
      // Where the variants promise the portable result: inputs below 32760, every count (the
      // whole-block kernel on whole blocks).
      SampleKernelsCase("WordsTo8BitSse2", SimdLevel::Sse2, RowCallOf(WordsTo8BitSse2), "WordsTo8Bit", portableNarrowing,
           InPlace(GroupsContract(1, 2, TwelveBitEdges(32759), 8, true, 16))),
      SampleKernelsCase("WordsTo8BitAvx2", SimdLevel::Avx2, RowCallOf(WordsTo8BitAvx2), "WordsTo8Bit", portableNarrowing,
           InPlace(GroupsContract(1, 2, TwelveBitEdges(32759), 8, true, 32))),
      SampleKernelsCase("WordsTo8BitAvx2B", SimdLevel::Avx2, RowCallOf(WordsTo8BitAvx2B), "WordsTo8Bit", portableNarrowing,
           WithCounts(GroupsContract(1, 2, TwelveBitEdges(32767), 8, true, 32), MultipleOf32)),
  };
}

class SampleKernelHarness : public testing::TestWithParam<RowKernelCase> {};

TEST_P(SampleKernelHarness, MatchesReference) { CheckRowKernel(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Portable, SampleKernelHarness, testing::ValuesIn(SamplePortableCases()), RowKernelCaseName);
INSTANTIATE_TEST_SUITE_P(Simd, SampleKernelHarness, testing::ValuesIn(SampleKernelsSimdCases()), RowKernelCaseName);

// ---- Value tables: one group of 8 through every implementation of a kernel, in a destination
// of two groups whose second group must stay as it was.

struct SampleImplementation {
  const char* name;
  // Has to be checked before the call, because an instruction the processor lacks would end the
  // whole test program.
  SimdLevel level;
  RowCall call;
};

// The numbers are stored one per sample whatever the element size, and the two sizes in bytes tell
// Elements how to pack them. Both lists need the same length, as the count comes from inputs and
// the expected bytes from outputs.
struct ValueTable {
  const char* kernel;
  size_t outputElement;
  size_t inputElement;
  std::vector<SampleImplementation> implementations;
  std::vector<uint32_t> inputs;
  std::vector<uint32_t> outputs;
};

std::vector<uint8_t> Elements(const std::vector<uint32_t>& values, size_t elementSize) {
  std::vector<uint8_t> bytes(values.size() * elementSize);
  // Lowest byte first, as x86 stores words: 0x1234 with an element size of 2 becomes 0x34, 0x12.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(values[i / elementSize] >> (8 * (i % elementSize)));
  return bytes;
}

void CheckValueTable(const ValueTable& table) {
  const int count = int(table.inputs.size());
  const std::vector<uint8_t> input = Elements(table.inputs, table.inputElement);
  std::vector<uint8_t> expected = Elements(table.outputs, table.outputElement);
  // Eight words make 16 expected bytes, and the resize adds 16 bytes of fill. The output starts
  // with the same fill, so one comparison finds both wrong results and writes past the group.
  expected.resize(2 * expected.size(), 0xA5);
  for (const SampleImplementation& implementation : table.implementations) {
    if (!ProcessorSupports(implementation.level)) continue;
    SCOPED_TRACE(std::string(table.kernel) + " through " + implementation.name);
    std::vector<uint8_t> output(expected.size(), 0xA5);
    const void* end = implementation.call(output.data(), input.data(), count, 0);
    EXPECT_EQ(end, output.data() + count * table.outputElement);
    EXPECT_EQ(output, expected);
  }
}

// The narrowing tables split where the implementations part: up to 32759 they share their results,
// from 32760 on the portable kernel gives 255 and the SIMD ones 0. WordsTo8BitAvx2B has no entry,
// since a count of 8 holds no whole block of 32.
TEST(SampleKernelValues, OneGroupThroughEveryImplementation) {
  const SampleImplementation narrowing[] = {{"portable", SimdLevel::None, RowCallOf(portable::WordsTo8Bit)},
                                      {"SSE2", SimdLevel::Sse2, RowCallOf(WordsTo8BitSse2)},
                                      {"AVX2", SimdLevel::Avx2, RowCallOf(WordsTo8BitAvx2)}};
  const std::vector<SampleImplementation> narrowingAll(std::begin(narrowing), std::end(narrowing));
  const ValueTable tables[] = {
      {"WordsTo8Bit", 1, 2, narrowingAll, {0, 7, 8, 23, 24, 4071, 4072, 4095}, {0, 0, 1, 1, 2, 254, 255, 255}},
      {"WordsTo8Bit", 1, 2, narrowingAll, {32759, 4080, 4087, 4088, 15, 16, 2048, 1}, {255, 255, 255, 255, 1, 1, 128, 0}},
      {"WordsTo8Bit",
       1,
       2,
       {narrowing[0]},
       {32760, 32767, 32768, 65535, 65527, 65528, 40000, 4096},
       {255, 255, 255, 255, 255, 255, 255, 255}},
      {"WordsTo8Bit",
       1,
       2,
       {narrowing[1], narrowing[2]},
       {32760, 32767, 32768, 65535, 65527, 65528, 40000, 32759},
       {0, 0, 0, 0, 0, 0, 0, 255}},
      {"Words16To12Bit",
       2,
       2,
       {{"portable", SimdLevel::None, RowCallOf(portable::Words16To12Bit)}},
       {65527, 65535, 8, 7, 65511, 65512, 0, 4096},
       {4095, 4095, 1, 0, 4094, 4095, 0, 256}},
      {"Words16To8Bit",
       1,
       2,
       {{"portable", SimdLevel::None, RowCallOf(portable::Words16To8Bit)}},
       {127, 128, 65535, 65151, 65152, 383, 384, 0},
       {0, 1, 255, 254, 255, 1, 2, 0}},
      {"BytesTo12Bit",
       2,
       1,
       {{"portable", SimdLevel::None, RowCallOf(portable::BytesTo12Bit)}},
       {0, 1, 2, 15, 16, 128, 254, 255},
       {0, 16, 32, 240, 256, 2048, 4064, 4080}},
      {"BytesToWordsHigh",
       2,
       1,
       {{"portable", SimdLevel::None, RowCallOf(portable::BytesToWordsHigh)}},
       {0, 1, 2, 15, 16, 128, 254, 255},
       {0, 256, 512, 3840, 4096, 32768, 65024, 65280}},
      {"WordsShiftUp4",
       2,
       2,
       {{"portable", SimdLevel::None, RowCallOf(portable::WordsShiftUp4)}},
       {0, 1, 4095, 4096, 0x1234, 0x0FFF, 0xFFFF, 0x8001},
       {0, 16, 65520, 0, 0x2340, 0xFFF0, 0xFFF0, 0x0010}},
  };
  for (const ValueTable& table : tables) CheckValueTable(table);
}

TEST(SampleKernelValues, WidthKernelsRoundTheCountUpToAGroup) {
  std::vector<uint16_t> source(16, 4095);
  std::vector<uint8_t> output(24, 0xA5);
  // 12 rounds up to 16, exactly the length of the source; the last 8 output bytes are there to
  // show an overrun.
  EXPECT_EQ(portable::WordsTo8Bit(output.data(), source.data(), 12), output.data() + 16);
  EXPECT_EQ(std::vector<uint8_t>(output.begin(), output.begin() + 16), std::vector<uint8_t>(16, 255));
  EXPECT_EQ(output[16], 0xA5);
  EXPECT_EQ(portable::WordsTo8Bit(output.data(), source.data(), 0), output.data());
  EXPECT_EQ(portable::WordsTo8Bit(output.data(), source.data(), -5), output.data());
}

TEST(SampleKernelValues, SimdNarrowingWritesTheLastPartialGroup) {
  // 20 samples are two groups and a half: 24 read (exactly sized), 24 written, the rest kept.
  std::vector<uint16_t> source(24, 4095);
  // Index 19 is the last sample asked for, 20 and 23 lie in the rounded-up part. Their own values
  // prove that they too are converted: 8 gives 1, and 32760 wraps to 0.
  source[19] = 32759;
  source[20] = 8;
  source[23] = 32760;
  for (const SampleImplementation& variant : {SampleImplementation{"SSE2", SimdLevel::Sse2, RowCallOf(WordsTo8BitSse2)},
                                        SampleImplementation{"AVX2", SimdLevel::Avx2, RowCallOf(WordsTo8BitAvx2)}}) {
    if (!ProcessorSupports(variant.level)) continue;
    SCOPED_TRACE(variant.name);
    std::vector<uint8_t> output(32, 0xA5);
    EXPECT_EQ(variant.call(output.data(), source.data(), 20, 0), output.data() + 24);
    std::vector<uint8_t> expected(24, 255);
    expected[20] = 1;
    expected[23] = 0;
    expected.resize(32, 0xA5);
    EXPECT_EQ(output, expected);
    EXPECT_EQ(variant.call(output.data(), source.data(), 24, 0), output.data() + 24);
    EXPECT_EQ(output, expected);
  }
}

TEST(SampleKernelValues, CopyBytesAppends) {
  const std::string parts[] = {"live ", "", "video"};
  for (CopyBytesKernel copy : {CopyBytesKernel(portable::CopyBytes), CopyBytesKernel(CopyBytesSse2)}) {
    char text[16] = {};
    uint8_t* end = reinterpret_cast<uint8_t*>(text);
    for (const std::string& part : parts) {
      // The returned end is the next destination, so the empty part must return its destination
      // unchanged for the last word to follow the first.
      end = copy(end, reinterpret_cast<const uint8_t*>(part.data()), int(part.size()));
    }
    EXPECT_STREQ(text, "live video");
  }
}

TEST(TenBitFields, EachFieldInItsThreeForms) {
  // Fields 1023 (bits 0-9), 2 (bits 10-19) and 513 (bits 20-29), with the top bits set too.
  const uint32_t word = 0xC0000000u | (513u << 20) | (2u << 10) | 1023u;
  EXPECT_EQ(Field10LowTo12Bit(word), 4092);
  EXPECT_EQ(Field10MidTo12Bit(word), 8);
  EXPECT_EQ(Field10HighTo12Bit(word), 2052);
  EXPECT_EQ(Field10LowToRounded8Bit(word), 256);  // not clamped
  EXPECT_EQ(Field10MidToRounded8Bit(word), 1);
  EXPECT_EQ(Field10HighToRounded8Bit(word), 128);
  EXPECT_EQ(Field10LowToTop8Bit(word), 255);
  EXPECT_EQ(Field10MidToTop8Bit(word), 0);
  EXPECT_EQ(Field10HighToTop8Bit(word), 128);
  // The rounded form needs nine bits from 1022 on: 1024 >> 2 is 256, while 1021 gives 1023 >> 2 =
  // 255.
  EXPECT_EQ(Field10LowToRounded8Bit(1022), 256);
  EXPECT_EQ(Field10LowToRounded8Bit(1021), 255);
}

}  // namespace
