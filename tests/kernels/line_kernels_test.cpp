/*
 * Checks the kernels that scale one line of 8-bit or 16-bit samples, both portable and SIMD. Model
 * functions compute the expected samples, and footprints derive from the two lengths how many
 * samples may be read and written. LineCase joins a kernel, its model, its footprint and a
 * LengthRule into a RowKernelCase, which CheckRowKernel runs; the cases are grouped by kernel, so
 * one parameterized test covers all its length rules. The tests at the end call kernels through
 * ScaleWith on small inputs with results worked out by hand.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/KernelHarness.h"
#include "kernels/scale/LineKernels.h"
#include "kernels/simd/LineKernelsSimd.h"

namespace {

using namespace kernel_harness;

// ---- Models of the line kernels, written from their rules.

template <typename Sample>
Sample* NearestModel(Sample* destination, int destinationLength, const Sample* source, int sourceLength) {
  if (destinationLength <= 0 || sourceLength <= 0) return destination;
  // The step is a 16.16 fixed-point number, rounded down. For 8 samples to 3 it is 174762, and
  // starting half a step in gives the positions 1.33, 3.99998 and 6.67, so samples 1, 3 and 6; the
  // exact middle position would have been 4.
  const int64_t step = int64_t(sourceLength) * 65536 / destinationLength;
  // The step is 0 when the destination is more than 65536 times as long as the source; nothing is
  // written then.
  if (step == 0) return destination;
  for (int i = 0; i < destinationLength; ++i) destination[i] = source[(step / 2 + i * step) / 65536];
  return destination + destinationLength;
}

int CopyCount(int destinationLength, int sourceLength) {
  // With both lengths positive the shorter one counts. Otherwise the larger counts, but not below
  // zero: (0, 5) gives 5, (2, 0) gives 2 and (-1, -3) gives 0.
  if (destinationLength > 0 && sourceLength > 0) return std::min(destinationLength, sourceLength);
  return std::max({destinationLength, sourceLength, 0});
}

template <typename Sample>
Sample* CopyModel(Sample* destination, int destinationLength, const Sample* source, int sourceLength) {
  const int count = CopyCount(destinationLength, sourceLength);
  std::copy(source, source + count, destination);
  return destination + count;
}

template <typename Sample>
int ClampedSample(int value) {
  // Computed 16-bit samples are limited to 12 bits, although the test inputs go up to 65535;
  // samples that are copied pass through unclamped.
  return std::clamp(value, 0, sizeof(Sample) == 1 ? 255 : 4095);
}

template <typename Sample>
Sample MidModel(int a, int b, int c, int d) {
  // Weights -1, 9, 9, -1 over 16. Adding 7 instead of 8 rounds an exact half down: 0, 0, 255, 255
  // gives 2047 >> 4 = 127, where the true value is 127.5.
  return Sample(ClampedSample<Sample>((9 * b + 9 * c - a - d + 7) >> 4));
}

int DoublingCount(int destinationLength, int sourceLength) {
  // A length that is not positive leaves the decision to the other one: (6, 0) uses 3 samples and
  // (0, 4) uses 4. With neither positive the result may be negative, so callers have to test or
  // clamp it.
  if (destinationLength <= 0) return sourceLength;
  if (sourceLength <= 0) return destinationLength / 2;
  return std::min(destinationLength / 2, sourceLength);
}

// The n used samples with their edges repeated: padded[k + 1] = s[k], one before, two after.
template <typename Sample>
std::vector<int> EdgePadded(const Sample* source, int n) {
  // Needs n of at least 1, since it reads the first and the last used sample. The result has n + 3
  // entries, just enough for p[k + 3] at k = n - 1.
  std::vector<int> padded{source[0]};
  padded.insert(padded.end(), source, source + n);
  padded.insert(padded.end(), 2, source[n - 1]);
  return padded;
}

// Each used sample followed by a midpoint made from the edge-padded samples around it.
template <typename Sample, Sample (*Midpoint)(int before, int at, int next, int after)>
Sample* DoublingModel(Sample* destination, int destinationLength, const Sample* source, int sourceLength) {
  const int n = DoublingCount(destinationLength, sourceLength);
  // Has to come before EdgePadded, which cannot handle an empty line.
  if (n <= 0) return destination;
  const std::vector<int> p = EdgePadded(source, n);
  for (int k = 0; k < n; ++k) {
    destination[2 * k] = source[k];
    // p is shifted by one, so the arguments are samples k - 1, k, k + 1 and k + 2 with the edges
    // repeated. At k = 0 the first two are both the first sample; at k = n - 1 the last three are
    // all the last one.
    destination[2 * k + 1] = Midpoint(p[k], p[k + 1], p[k + 2], p[k + 3]);
  }
  return destination + 2 * n;
}

template <typename Sample>
Sample LinearMidpoint(int, int at, int next, int) {
  // An exact half rounds up, unlike in MidModel: 0 and 255 give 128. The two outer samples are
  // accepted just to fit the Midpoint signature.
  return Sample((at + next + 1) / 2);
}

template <typename Sample>
Sample* Up2Model(Sample* destination, int destinationLength, const Sample* source, int sourceLength) {
  return DoublingModel<Sample, MidModel<Sample>>(destination, destinationLength, source, sourceLength);
}

// Up2Line16Ssse3's own midpoint, lane by lane: rounded-up averages A of the inner and B of the
// outer samples, A + ((A - B) >> 3) in wrapping 16-bit lanes, clamped as a signed value.
uint16_t AveragesMidpoint(int before, int at, int next, int after) {
  // Keeps the low 16 bits and reads them as signed, as a 16-bit lane does. With inner samples
  // 65535 and outer samples 0 the difference becomes -1, the sum 65534 becomes -2 and the clamp
  // gives 0, where MidModel gives 4095. The inputs of the harness go that far, so the model has to
  // wrap too.
  auto lane = [](int value) { return int16_t(uint16_t(value)); };
  const int inner = (at + next + 1) >> 1;
  const int outer = (before + after + 1) >> 1;
  return uint16_t(std::clamp<int>(lane(inner + (lane(inner - outer) >> 3)), 0, 4095));
}

uint16_t* Up2AveragesModel(uint16_t* destination, int destinationLength, const uint16_t* source, int sourceLength) {
  return DoublingModel<uint16_t, AveragesMidpoint>(destination, destinationLength, source, sourceLength);
}

template <typename Sample>
Sample* Up2LinearModel(Sample* destination, int destinationLength, const Sample* source, int sourceLength) {
  return DoublingModel<Sample, LinearMidpoint<Sample>>(destination, destinationLength, source, sourceLength);
}

// Whole groups of the used samples: min(wanted, source length) rounded down, none when not positive.
int LineKernelsGroups(int wanted, int sourceLength, int group) { return std::max(std::min(wanted, sourceLength), 0) / group; }

int Up3To4Groups(int destinationLength, int sourceLength) {
  // Whole groups of four outputs and three samples count, whichever runs out first: (8, 6) gives 2
  // groups, (11, 6) also 2 with three outputs left unwritten, and (8, 5) gives 1.
  return LineKernelsGroups(3 * (destinationLength / 4), sourceLength, 3);
}

int Up2To3Pairs(int destinationLength, int sourceLength) {
  return LineKernelsGroups(2 * (destinationLength / 3), sourceLength, 2);
}

// LineKernelsGroups of `Group` samples kept, each followed by the four-tap midpoint towards the next group
// (s[Group - 2], s[Group - 1], s[Group], s[Group + 1]) or, for the last, its last sample again.
template <int Group, typename Sample>
Sample* KeepGroupsModel(Sample* destination, int groups, const Sample* source) {
  std::vector<Sample> out;
  for (int g = 0; g < groups; ++g) {
    const Sample* s = source + Group * g;
    out.insert(out.end(), s, s + Group);
    // The midpoint needs two samples of the next group, which the last group lacks; repeating its
    // last sample keeps the reads within whole groups. For 0, 16, 32, 48, 64, 80 in groups of
    // three, the first midpoint is made from 16, 32, 48, 64 and is 647 >> 4 = 40.
    out.push_back(g == groups - 1 ? s[Group - 1] : MidModel<Sample>(s[Group - 2], s[Group - 1], s[Group], s[Group + 1]));
  }
  std::copy(out.begin(), out.end(), destination);
  return destination + out.size();
}

template <typename Sample>
Sample* Up3To4Model(Sample* destination, int destinationLength, const Sample* source, int sourceLength) {
  return KeepGroupsModel<3>(destination, Up3To4Groups(destinationLength, sourceLength), source);
}

template <typename Sample>
Sample* Up2To3Model(Sample* destination, int destinationLength, const Sample* source, int sourceLength) {
  return KeepGroupsModel<2>(destination, Up2To3Pairs(destinationLength, sourceLength), source);
}

template <int Group>
int DownTo15Groups(int destinationLength, int sourceLength) {
  // Groups of 15 outputs for every 16 or 32 samples; a destination of 29 still gets one group at
  // most.
  return LineKernelsGroups(Group * (destinationLength / 15), sourceLength, Group);
}

// The rule's own form: weights 2048 (15 - i) and 2048 (i + 1) over 32768.
template <int Group, typename Sample>
Sample* DownTo15Model(Sample* destination, int destinationLength, const Sample* source, int sourceLength) {
  const int groups = DownTo15Groups<Group>(destinationLength, sourceLength);
  // The distance between the samples used: 1 in a group of 16 and 2 in a group of 32. The larger
  // group therefore uses its even samples 0 to 30 and skips the odd ones.
  const int apart = Group / 16;
  for (int g = 0; g < groups; ++g) {
    for (int i = 0; i < 15; ++i) {
      const int64_t a = source[Group * g + apart * i];
      const int64_t b = source[Group * g + apart * (i + 1)];
      // The two weights add up to 32768, so a flat line keeps its value. The weight moves from the
      // left sample to the right one along the group: 15 to 1 at i = 0, and 1 to 15 at i = 14.
      destination[15 * g + i] = Sample((2048 * (15 - i) * a + 2048 * (i + 1) * b) >> 15);
    }
  }
  return destination + 15 * groups;
}

int Down3To2Groups(int destinationLength, int sourceLength) {
  return LineKernelsGroups(3 * (destinationLength / 2), sourceLength, 3);
}

template <typename Sample>
Sample* Down3To2Model(Sample* destination, int destinationLength, const Sample* source, int sourceLength) {
  const int groups = Down3To2Groups(destinationLength, sourceLength);
  for (int g = 0; g < groups; ++g) {
    const int64_t s0 = source[3 * g], s1 = source[3 * g + 1], s2 = source[3 * g + 2];
    // Thirds over 32768, with the odd units placed so that each pair adds up to exactly 32768. For
    // 0, 30, 60 the sums are 327690 and 1638420, just above 10 and 50 times 32768; a weight of
    // 10922 in the first would give 9 after the shift.
    destination[2 * g] = Sample((s0 * 21845 + s1 * 10923) >> 15);
    destination[2 * g + 1] = Sample((s1 * 10922 + s2 * 21846) >> 15);
  }
  return destination + 2 * groups;
}

// The spline scaler's tables for one pair of lengths, from its rule: index (i * source) /
// destination, x the remainder over the destination, weights int(x * 2184), int(x^2 * 6553),
// int(x^3 * 10922).
struct SplineTableSet {
  std::vector<int32_t> index, x1, x2, x3;
  // Hands out raw pointers into the vectors, so the set has to stay alive and unchanged while a
  // kernel uses the view.
  SplineTables View() const { return {index.data(), x1.data(), x2.data(), x3.data()}; }
};

SplineTableSet SplineTablesFor(int destinationLength, int sourceLength) {
  SplineTableSet tables;
  // The 64-bit counter makes i * sourceLength a 64-bit product. For 5 samples to 2 outputs, output
  // 1 has index 2 and x = 0.5, so its weights are 1092, 1638 and 1365, each with the fraction cut
  // off.
  for (int64_t i = 0; i < destinationLength; ++i) {
    const double x = double(i * sourceLength % destinationLength) / destinationLength;
    tables.index.push_back(int32_t(i * sourceLength / destinationLength));
    tables.x1.push_back(int32_t(x * 2184));
    tables.x2.push_back(int32_t(x * x * 6553));
    tables.x3.push_back(int32_t(x * x * x * 10922));
  }
  return tables;
}

template <typename Sample>
Sample* SplineModel(Sample* destination, int destinationLength, const Sample* source, int sourceLength,
                    const SplineTables& tables) {
  for (int i = 0; i < destinationLength; ++i) {
    const int v = tables.index[i];
    // Past the end this returns the sample at the output's own index, so on the last sample f
    // equals a and the difference f - a becomes 0.
    auto at = [&](int k) -> int64_t { return k < sourceLength ? source[k] : source[v]; };
    const int64_t a = source[v];
    // b, f - a and g are the steps between neighbouring samples before, at and after the position;
    // a step that would leave the source counts as 0, and so does e.
    const int64_t b = v > 0 ? a - source[v - 1] : 0;
    const int64_t f = at(v + 1);
    const int64_t e = v + 1 < sourceLength ? 2 * (a - f) : 0;
    const int64_t g = v + 2 < sourceLength ? source[v + 2] - f : 0;
    // On a ramp with equal steps d, the factor of x1 is 15d and those of x2 and x3 cancel to 0. As
    // 15 * 2184 is 32760, nearly 32768, the output is then close to a + d * x, plain linear
    // interpolation.
    const int64_t sum = (7 * b + 10 * (f - a) - 2 * g) * tables.x1[i] + (-4 * b + 5 * (f - a) - g) * tables.x2[i] +
                        (g + b + e) * tables.x3[i];
    // Rounds halves away from zero on both sides: a sum of 16384 gives 1 and -16384 gives -1. A
    // plain shift would treat the two signs differently.
    const int64_t change = sum >= 0 ? (sum + 16384) / 32768 : -((16384 - sum) / 32768);
    destination[i] = Sample(std::clamp<int64_t>(a + change, 0, sizeof(Sample) == 1 ? 255 : 4095));
  }
  return destination + std::max(destinationLength, 0);
}

// ---- Footprints: the source samples a kernel uses and the destination samples it writes, from
// the two lengths.

struct LineFootprint {
  // Plain function pointers of the two lengths, so the footprint lambdas below must not capture
  // anything.
  ptrdiff_t (*reads)(int destinationLength, int sourceLength);
  ptrdiff_t (*writes)(int destinationLength, int sourceLength);
};

ptrdiff_t NearestWrites(int destinationLength, int sourceLength) {
  // The same condition as a nonzero step in NearestModel, written without the division.
  const bool steps = sourceLength > 0 && destinationLength > 0 && int64_t(sourceLength) * 65536 >= destinationLength;
  return steps ? destinationLength : 0;
}

// Gives the whole source as the read limit, although the kernel picks single samples from it.
const LineFootprint kNearestFootprint{[](int, int sourceLength) -> ptrdiff_t { return std::max(sourceLength, 0); },
                                      NearestWrites};
const LineFootprint kCopyFootprint{[](int d, int s) -> ptrdiff_t { return CopyCount(d, s); },
                                   [](int d, int s) -> ptrdiff_t { return CopyCount(d, s); }};
const LineFootprint kDoublingFootprint{[](int d, int s) -> ptrdiff_t { return std::max(DoublingCount(d, s), 0); },
                                       [](int d, int s) -> ptrdiff_t { return 2 * std::max(DoublingCount(d, s), 0); }};
const LineFootprint kUp3To4Footprint{[](int d, int s) -> ptrdiff_t { return 3 * Up3To4Groups(d, s); },
                                     [](int d, int s) -> ptrdiff_t { return 4 * Up3To4Groups(d, s); }};
const LineFootprint kUp2To3Footprint{[](int d, int s) -> ptrdiff_t { return 2 * Up2To3Pairs(d, s); },
                                     [](int d, int s) -> ptrdiff_t { return 3 * Up2To3Pairs(d, s); }};
const LineFootprint kDown16To15Footprint{[](int d, int s) -> ptrdiff_t { return 16 * DownTo15Groups<16>(d, s); },
                                         [](int d, int s) -> ptrdiff_t { return 15 * DownTo15Groups<16>(d, s); }};
const LineFootprint kDown32To15Footprint{[](int d, int s) -> ptrdiff_t { return 32 * DownTo15Groups<32>(d, s); },
                                         [](int d, int s) -> ptrdiff_t { return 15 * DownTo15Groups<32>(d, s); }};
const LineFootprint kDown3To2Footprint{[](int d, int s) -> ptrdiff_t { return 3 * Down3To2Groups(d, s); },
                                       [](int d, int s) -> ptrdiff_t { return 2 * Down3To2Groups(d, s); }};

// How the source length follows the destination length (the harness's count), so that each
// kernel meets both lengths varied: equal, shorter, longer, far longer, a single sample, none.
struct LengthRule {
  const char* name;
  // May return zero or less, which the kernels have to accept: OneSampleLess gives -1 for a count
  // of 0.
  int (*sourceLength)(int destinationLength);
};

// Some rules match a kernel's own ratio: for 8 outputs, HalfSource gives the 4 samples that
// doubling uses and ThreeQuarterSource the 6 of Up3To4. With the others one of the two lengths
// runs out first, so the choice between them is tested as well.
const LengthRule kLengthRules[] = {
    {"SameLength", [](int n) { return n; }},
    {"HalfSource", [](int n) { return n / 2; }},
    {"DoubleSource", [](int n) { return 2 * n; }},
    {"ThreeQuarterSource", [](int n) { return 3 * n / 4; }},
    {"FourThirdsSource", [](int n) { return 4 * n / 3; }},
    {"OneMoreSample", [](int n) { return n + 1; }},
    {"OneSampleLess", [](int n) { return n - 1; }},
    {"OneSample", [](int) { return 1; }},
    {"NoSource", [](int) { return 0; }},
    {"WideSource", [](int n) { return 21 * n + 5; }},
};

template <typename Sample>
RowCall LineCallOf(LineKernel<Sample> kernel, int (*sourceLength)(int)) {
  // Adapts a typed kernel to the harness's untyped call: `count` is the destination length and the
  // rule supplies the source length. The kernel's end pointer is passed on, so the harness can
  // compare it with the contract's `returns`.
  return [kernel, sourceLength](void* destination, const void* source, int count, uint32_t) -> const void* {
    return kernel(static_cast<Sample*>(destination), count, static_cast<const Sample*>(source), sourceLength(count));
  };
}

template <typename Sample>
InputDomain SampleDomain() {
  if (sizeof(Sample) == 1) return {0, 255, {1, 127, 128, 254}};
  // Goes beyond 12 bits on purpose; the listed values lie around the clamp at 4095 and around
  // 32768, where a signed 16-bit lane changes sign.
  return {0, 65535, {1, 2047, 2048, 4094, 4095, 4096, 32767, 32768, 65534}};
}

// Samples in, samples out; the footprint is left to the case.
template <typename Sample>
RowContract SampleContract() {
  RowContract contract;
  contract.destinationElement = sizeof(Sample);
  contract.sourceElement = sizeof(Sample);
  contract.domain = SampleDomain<Sample>();
  contract.block = 32;
  return contract;
}

template <typename Sample>
RowKernelCase LineCase(const std::string& name, LineKernel<Sample> kernel, const std::string& modelName,
                       LineKernel<Sample> model, const LineFootprint& footprint, const LengthRule& rule) {
  RowContract contract = SampleContract<Sample>();
  const auto sourceLength = rule.sourceLength;
  // The lambdas hold copies of the footprint and of the rule's function, because the finished case
  // outlives the arguments of this call.
  contract.reads = [footprint, sourceLength](int count) { return footprint.reads(count, sourceLength(count)); };
  contract.writes = [footprint, sourceLength](int count, uintptr_t) {
    return ElementRange{0, footprint.writes(count, sourceLength(count))};
  };
  contract.returns = [footprint, sourceLength](int count, uintptr_t) {
    return footprint.writes(count, sourceLength(count));
  };
  // The level is given as None, which suits the portable kernels; SimdCases sets the real level
  // afterwards.
  return {name + "_" + rule.name, modelName, SimdLevel::None, LineCallOf(kernel, sourceLength),
          LineCallOf(model, sourceLength), contract};
}

struct LineKernelEntry {
  std::string name;
  LineKernel<uint8_t> bytes;
  LineKernel<uint16_t> words;
  std::string modelName;
  LineKernel<uint8_t> bytesModel;
  LineKernel<uint16_t> wordsModel;
  LineFootprint footprint;
};

// One kernel at one depth under every length rule: a test each, not a test per rule, so that the
// test programs start less often.
struct KernelUnderRules {
  std::string name;
  std::vector<RowKernelCase> cases;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the kernel's name for a
// parameter instead of its raw bytes.
void PrintTo(const KernelUnderRules& kernel, std::ostream* stream) { *stream << kernel.name; }

std::vector<KernelUnderRules> LinePortableCases() {
  const LineKernelEntry entries[] = {
      {"NearestLine", portable::NearestLine8, portable::NearestLine16, "NearestModel", NearestModel<uint8_t>,
       NearestModel<uint16_t>, kNearestFootprint},
      {"CopyLine", portable::CopyLine8, portable::CopyLine16, "CopyModel", CopyModel<uint8_t>, CopyModel<uint16_t>,
       kCopyFootprint},
      {"Up2Line", portable::Up2Line8, portable::Up2Line16, "FourTapDoublingModel", Up2Model<uint8_t>,
       Up2Model<uint16_t>, kDoublingFootprint},
      {"Up2LinearLine", portable::Up2LinearLine8, portable::Up2LinearLine16, "LinearDoublingModel",
       Up2LinearModel<uint8_t>, Up2LinearModel<uint16_t>, kDoublingFootprint},
      {"Up3To4Line", portable::Up3To4Line8, portable::Up3To4Line16, "Up3To4Model", Up3To4Model<uint8_t>,
       Up3To4Model<uint16_t>, kUp3To4Footprint},
      {"Up2To3Line", portable::Up2To3Line8, portable::Up2To3Line16, "Up2To3Model", Up2To3Model<uint8_t>,
       Up2To3Model<uint16_t>, kUp2To3Footprint},
      {"Down16To15Line", portable::Down16To15Line8, portable::Down16To15Line16, "WeightsOver32768Model",
       DownTo15Model<16, uint8_t>, DownTo15Model<16, uint16_t>, kDown16To15Footprint},
      {"Down32To15Line", portable::Down32To15Line8, portable::Down32To15Line16, "WeightsOver32768Model",
       DownTo15Model<32, uint8_t>, DownTo15Model<32, uint16_t>, kDown32To15Footprint},
      {"Down3To2Line", portable::Down3To2Line8, portable::Down3To2Line16, "Down3To2Model", Down3To2Model<uint8_t>,
       Down3To2Model<uint16_t>, kDown3To2Footprint},
  };
  std::vector<KernelUnderRules> kernels;
  for (const LineKernelEntry& entry : entries) {
    // The name gets the sample size as a suffix, which keeps the 8-bit and 16-bit test names
    // apart.
    KernelUnderRules bytes{entry.name + "8", {}};
    KernelUnderRules words{entry.name + "16", {}};
    for (const LengthRule& rule : kLengthRules) {
      bytes.cases.push_back(LineCase(bytes.name, entry.bytes, entry.modelName, entry.bytesModel, entry.footprint, rule));
      words.cases.push_back(LineCase(words.name, entry.words, entry.modelName, entry.wordsModel, entry.footprint, rule));
    }
    kernels.push_back(bytes);
    kernels.push_back(words);
  }
  return kernels;
}

// The spline row with the tables its scaler makes for the two lengths; a source of at least one
// sample, as the scaler's set-up requires.
template <typename Sample>
RowCall SplineCallOf(SplineRowKernel<Sample> kernel, int (*sourceLength)(int)) {
  return [kernel, sourceLength](void* destination, const void* source, int count, uint32_t) -> const void* {
    // The lower limit of 1 is repeated in SplineCase's `reads`; the two must agree, or the
    // contract would describe a different source from the one the kernel is given.
    const int length = std::max(sourceLength(count), 1);
    // The tables are made for each call, since both lengths vary with the count, and they live
    // until the kernel has returned. A count of zero or less gives empty tables.
    const SplineTableSet tables = SplineTablesFor(count, length);
    return kernel(static_cast<Sample*>(destination), count, static_cast<const Sample*>(source), length,
                  tables.View());
  };
}

template <typename Sample>
RowKernelCase SplineCase(const std::string& name, SplineRowKernel<Sample> kernel, const LengthRule& rule) {
  RowContract contract = SampleContract<Sample>();
  const auto sourceLength = rule.sourceLength;
  contract.reads = [sourceLength](int count) -> ptrdiff_t { return count > 0 ? std::max(sourceLength(count), 1) : 0; };
  contract.writes = [](int count, uintptr_t) { return ElementRange{0, std::max(count, 0)}; };
  contract.returns = [](int count, uintptr_t) -> ptrdiff_t { return std::max(count, 0); };
  return {name + "_" + rule.name, "SplineModel", SimdLevel::None, SplineCallOf(kernel, sourceLength),
          SplineCallOf<Sample>(SplineModel<Sample>, sourceLength), contract};
}

template <typename Sample>
RowKernelCase CopySamplesCase(const std::string& name, CopySamplesKernel<Sample> kernel) {
  // Wraps the kernel and the model in the same way, so that both run through identical casts.
  auto call = [](CopySamplesKernel<Sample> copy) -> RowCall {
    return [copy](void* destination, const void* source, int count, uint32_t) -> const void* {
      return copy(static_cast<Sample*>(destination), count, static_cast<const Sample*>(source));
    };
  };
  RowContract contract = SampleContract<Sample>();
  contract.reads = [](int count) -> ptrdiff_t { return std::max(count, 0); };
  contract.writes = [](int count, uintptr_t) { return ElementRange{0, std::max(count, 0)}; };
  contract.returns = [](int count, uintptr_t) -> ptrdiff_t { return std::max(count, 0); };
  // CopyModel gets n for both lengths: a positive n copies n samples, a negative or zero one
  // copies none.
  return {name, "CopyModel", SimdLevel::None, call(kernel), call([](Sample* d, int n, const Sample* s) {
            return CopyModel(d, n, s, n);
          }),
          contract};
}

std::vector<KernelUnderRules> OtherShapeCases() {
  KernelUnderRules bytes{"SplineRow8", {}};
  KernelUnderRules words{"SplineRow16", {}};
  for (const LengthRule& rule : kLengthRules) {
    bytes.cases.push_back(SplineCase(bytes.name, portable::SplineRow8, rule));
    words.cases.push_back(SplineCase(words.name, portable::SplineRow16, rule));
  }
  return {bytes, words, {"CopySamples8", {CopySamplesCase("CopySamples8", portable::CopySamples8)}},
          {"CopySamples16", {CopySamplesCase("CopySamples16", portable::CopySamples16)}}};
}

class LineKernelHarness : public testing::TestWithParam<KernelUnderRules> {};

TEST_P(LineKernelHarness, MatchesModelUnderEveryLengthRule) {
  for (const RowKernelCase& kernelCase : GetParam().cases) {
    CheckRowKernel(kernelCase);
    // Ends the test at the first length rule that fails, so the report is not filled with the same
    // fault under the rules that follow.
    if (HasFailure()) return;
  }
}

// GoogleTest accepts only letters, digits and underscores in these names and wants them unique
// within a suite, so a new kernel's name has to keep to that.
std::string KernelName(const testing::TestParamInfo<KernelUnderRules>& info) { return info.param.name; }

std::vector<KernelUnderRules> SimdCases() {
  // The 8-bit variant is compared with the portable kernel, so it must agree with it exactly. The
  // 16-bit variant rounds in another way and gets a model of its own; its distance from the
  // portable kernel is checked by a separate test at the end.
  KernelUnderRules bytes{"Up2Line8Sse41", {}};
  KernelUnderRules words{"Up2Line16Ssse3", {}};
  for (const LengthRule& rule : kLengthRules) {
    bytes.cases.push_back(
        LineCase<uint8_t>(bytes.name, Up2Line8Sse41, "Up2Line8", portable::Up2Line8, kDoublingFootprint, rule));
    bytes.cases.back().level = SimdLevel::Sse41;
    words.cases.push_back(
        LineCase<uint16_t>(words.name, Up2Line16Ssse3, "AveragesModel", Up2AveragesModel, kDoublingFootprint, rule));
    words.cases.back().level = SimdLevel::Ssse3;
  }
  return {bytes, words};
}

INSTANTIATE_TEST_SUITE_P(Portable, LineKernelHarness, testing::ValuesIn(LinePortableCases()), KernelName);
INSTANTIATE_TEST_SUITE_P(Simd, LineKernelHarness, testing::ValuesIn(SimdCases()), KernelName);
INSTANTIATE_TEST_SUITE_P(OtherShapes, LineKernelHarness, testing::ValuesIn(OtherShapeCases()), KernelName);

// ---- The rules' own examples.

constexpr int kWholeSource = INT32_MIN;

template <typename Sample>
std::vector<Sample> ScaleWith(LineKernel<Sample> kernel, const std::vector<Sample>& source, int destinationLength,
                        int sourceLength = kWholeSource) {
  // Room for the longer of the two lengths, since CopyLine given no destination length copies the
  // whole source. Doubling would then write twice the source, so a doubling kernel must be given
  // its destination length here.
  std::vector<Sample> destination(std::max(size_t(std::max(destinationLength, 0)), source.size()) + 4, Sample(0xA5));
  // kWholeSource is a value far from any real length, because zero and small negative source
  // lengths are themselves under test.
  const Sample* end = kernel(destination.data(), destinationLength, source.data(),
                             sourceLength == kWholeSource ? int(source.size()) : sourceLength);
  // Cuts the buffer at the end the kernel returned, so comparing the vectors checks the returned
  // count along with the samples.
  destination.resize(size_t(end - destination.data()));
  return destination;
}

using Bytes = std::vector<uint8_t>;

TEST(LineKernelValues, NearestLineDoublesAndPicksCentredSamples) {
  EXPECT_EQ(ScaleWith(NearestLine8, Bytes{10, 20, 30, 40}, 8), (Bytes{10, 10, 20, 20, 30, 30, 40, 40}));
  EXPECT_EQ(ScaleWith(NearestLine8, Bytes{0, 1, 2, 3, 4, 5, 6, 7}, 3), (Bytes{1, 3, 6}));
  EXPECT_EQ(ScaleWith(NearestLine8, Bytes{1, 2}, 0), Bytes{});
  EXPECT_EQ(ScaleWith(NearestLine8, Bytes{1, 2}, 3, 0), Bytes{});
}

TEST(LineKernelValues, NearestLineStepsIn64BitsOnWideRows) {
  // 40000 samples to 1920: a 32-bit 16.16 step wraps (40000 << 16 > 2^31).
  std::vector<uint16_t> source(40000);
  // Each sample holds its own index, so an output directly tells which source position was picked;
  // 40000 still fits in 16 bits.
  for (size_t i = 0; i < source.size(); ++i) source[i] = uint16_t(i);
  const std::vector<uint16_t> line = ScaleWith(NearestLine16, source, 1920);
  ASSERT_EQ(line.size(), 1920u);
  const int64_t step = (int64_t(40000) << 16) / 1920;
  for (int i = 0; i < 1920; i += 97) EXPECT_EQ(line[size_t(i)], (step / 2 + i * step) >> 16) << "output " << i;
  // The last position is 2620756693, or 39989.57 in 16.16. It is above 2^31 as well, so both the
  // step and the running position need more than a signed 32-bit number.
  EXPECT_EQ(line.back(), 39989);
}

TEST(LineKernelValues, Up2LineClampsItsMidpoints) {
  // The second and sixth values clamp from -16 and 271.
  EXPECT_EQ(ScaleWith(Up2Line8, Bytes{0, 0, 255, 255}, 8), (Bytes{0, 0, 0, 127, 255, 255, 255, 255}));
  // The middle value is (8 * 4095 + 7) >> 4 = 2047, again an exact half rounded down, while the
  // linear kernel below rounds its own half up to 128.
  EXPECT_EQ(ScaleWith(Up2Line16, std::vector<uint16_t>{0, 0, 4095, 4095}, 8),
            (std::vector<uint16_t>{0, 0, 0, 2047, 4095, 4095, 4095, 4095}));
  EXPECT_EQ(ScaleWith(Up2LinearLine8, Bytes{0, 0, 255, 255}, 8), (Bytes{0, 0, 0, 128, 255, 255, 255, 255}));
  // The doubling cascade passes no source length: the destination's half is used.
  EXPECT_EQ(ScaleWith(Up2Line8, Bytes{10, 10, 10, 10}, 6, 0), (Bytes{10, 10, 10, 10, 10, 10}));
}

// On samples 16i the weighted sum over 16 is (15 - i) * i + (i + 1)^2, which comes to 17i + 1. The
// largest value, 239, fits in a byte.
TEST(LineKernelValues, Down16To15OnARampGives17iPlus1) {
  Bytes ramp;
  for (int i = 0; i < 16; ++i) ramp.push_back(uint8_t(16 * i));
  Bytes expected;
  for (int i = 0; i < 15; ++i) expected.push_back(uint8_t(17 * i + 1));
  EXPECT_EQ(ScaleWith(Down16To15Line8, ramp, 15), expected);
}

TEST(LineKernelValues, RestoreKernelsKeepTheSourceSamplesAndRepeatTheLast) {
  EXPECT_EQ(ScaleWith(Up3To4Line8, Bytes{0, 16, 32, 48, 64, 80}, 8), (Bytes{0, 16, 32, 40, 48, 64, 80, 80}));
  // The first pair is followed by the midpoint of 0, 16, 32, 48, which is 391 >> 4 = 24; the last
  // pair repeats 48.
  EXPECT_EQ(ScaleWith(Up2To3Line8, Bytes{0, 16, 32, 48}, 6), (Bytes{0, 16, 24, 32, 48, 48}));
  EXPECT_EQ(ScaleWith(Down3To2Line8, Bytes{0, 30, 60}, 2), (Bytes{10, 50}));
}

// For output 0 the index and the remainder are 0, so all three weights are 0 and the first sample
// comes through unchanged, however sharp the step next to it.
TEST(LineKernelValues, SplineOutputZeroIsTheFirstSample) {
  const Bytes source{200, 0, 255, 10, 90};
  for (int destinationLength : {1, 3, 7, 13}) {
    const SplineTableSet tables = SplineTablesFor(destinationLength, 5);
    Bytes destination(static_cast<size_t>(destinationLength));
    SplineRow8(destination.data(), destinationLength, source.data(), 5, tables.View());
    EXPECT_EQ(destination[0], 200) << destinationLength;
  }
  // Equal lengths: every weight is 0, every output its sample.
  const SplineTableSet same = SplineTablesFor(5, 5);
  Bytes destination(5);
  SplineRow8(destination.data(), 5, source.data(), 5, same.View());
  EXPECT_EQ(destination, source);
}

TEST(LineKernelValues, CopyLineCopiesTheShorterOrThePositiveLength) {
  const Bytes source{1, 2, 3, 4, 5};
  EXPECT_EQ(ScaleWith(CopyLine8, source, 3), (Bytes{1, 2, 3}));
  EXPECT_EQ(ScaleWith(CopyLine8, source, 9, 4), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(ScaleWith(CopyLine8, source, 0, 5), source);
  EXPECT_EQ(ScaleWith(CopyLine8, source, 2, 0), (Bytes{1, 2}));
  EXPECT_EQ(ScaleWith(CopyLine8, source, -1, -3), Bytes{});
}

TEST(LineKernelValues, SimdDoublingWritesEveryUsedSample) {
  // 12 and 7 samples: one block and a tail, a tail alone; the right edge is the last sample.
  if (ProcessorSupports(SimdLevel::Sse41)) {
    for (int n : {12, 7}) {
      Bytes source;
      // Peaks of 250 at every third sample make the outer taps count: between 20 and 40, with 250
      // on both sides, the midpoint is 47 >> 4 = 2, far from their average of 30.
      for (int i = 0; i < n; ++i) source.push_back(uint8_t(i % 3 == 0 ? 250 : 20 * i));
      const Bytes doubled = ScaleWith(Up2Line8Sse41, source, 2 * n);
      EXPECT_EQ(doubled.size(), size_t(2 * n));
      EXPECT_EQ(doubled, ScaleWith(portable::Up2Line8, source, 2 * n)) << n << " samples";
    }
  }
  if (ProcessorSupports(SimdLevel::Ssse3)) {
    // The rounded averages give 5 where (90 + 7) >> 4 gives 6.
    const std::vector<uint16_t> source{0, 5, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const std::vector<uint16_t> doubled = ScaleWith(Up2Line16Ssse3, source, 24);
    ASSERT_EQ(doubled.size(), 24u);
    EXPECT_EQ(doubled[3], 5);
    EXPECT_EQ(ScaleWith(portable::Up2Line16, source, 24)[3], 6);
  }
}

TEST(LineKernelValues, Up2Line16Ssse3IsWithinOneOfThePortableKernel) {
  if (!ProcessorSupports(SimdLevel::Ssse3)) GTEST_SKIP() << "the processor lacks SSSE3";
  // The range stays within 12 bits, because larger samples can wrap in the 16-bit lanes and the
  // difference would no longer be held to one.
  const InputDomain twelveBitNearTheClamps{0, 4095, {1, 2, 3, 7, 8, 2048, 4088, 4093, 4094}};
  InputGenerator inputs(36);
  for (int round = 0; round < 24; ++round) {
    // The lengths 180 to 203 are 24 in a row, so they leave every possible remainder for vector
    // blocks of up to 24 samples.
    const int n = 180 + round;
    std::vector<uint16_t> source(static_cast<size_t>(n));
    const InputMix mix = round % 2 ? InputMix::Extremes : InputMix::Random;
    inputs.Fill(source.data(), source.size(), 2, twelveBitNearTheClamps, mix);
    const std::vector<uint16_t> variant = ScaleWith(Up2Line16Ssse3, source, 2 * n);
    const std::vector<uint16_t> reference = ScaleWith(portable::Up2Line16, source, 2 * n);
    ASSERT_EQ(variant.size(), reference.size());
    for (size_t i = 0; i < variant.size(); ++i) {
      const int difference = variant[i] - reference[i];
      // Even outputs are copies of source samples and must be equal; odd ones are midpoints, where
      // the averages may round one away from the portable result.
      ASSERT_LE(std::abs(difference), i % 2 ? 1 : 0) << "output " << i << " of " << 2 * n;
    }
  }
}

}  // namespace
