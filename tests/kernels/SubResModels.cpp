/*
 * Pairs portable kernels with plain per-sample models of their output and with footprints, the
 * numbers of samples written and read for a given count. Most row and chroma models apply a
 * Formula to a vector of samples, twice where the kernel works through an intermediate line. The
 * frame driver models first mix source rows vertically, then reduce each mixed row to 720 samples,
 * then call the final kernel they are given. How far that kernel may go is looked up by its
 * address in a map built from the same entry tables.
 */
#include "SubResModels.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace subres_model {

// Avg drops the half and Ravg rounds it up: 1 and 2 give 1 and 2. Nested averages lose bits at
// each level, so the nesting in the formulas cannot be folded into one weighted sum without
// changing results.
int Avg(int x, int y) { return (x + y) >> 1; }
int Ravg(int x, int y) { return (x + y + 1) >> 1; }

namespace {

// Both helpers expect n of zero or more and a positive d; RoundUp(7, 3) is 9.
ptrdiff_t CeilDiv(ptrdiff_t n, ptrdiff_t d) { return (n + d - 1) / d; }
ptrdiff_t RoundUp(ptrdiff_t n, ptrdiff_t d) { return CeilDiv(n, d) * d; }

// ---- Formulas on one component: output k from the samples.

enum class Formula {
  Interp3_4,    // rounding 3/4
  Trunc3_4,     // truncating 3/4
  Dec3_4,       // first three of four
  Interp2_3,    // rounding 2/3
  Trunc2_3,     // truncating 2/3
  Dec2_3,       // first two of three
  Half,         // avg of pairs
  Filtered1_2,  // every 2nd sample filtered
  Filtered1_4,  // every 4th sample filtered
  Keep1_2,      // s[2k]
  Keep1_4,      // s[4k]
  ThreeEighths,
  Copy,
};

int Output(Formula formula, const std::vector<int>& s, ptrdiff_t k) {
  // The checked access throws when a formula reaches past the samples it was given, so a footprint
  // that is too small for its formula shows up at once.
  const auto at = [&s](ptrdiff_t i) { return s.at(size_t(i)); };
  switch (formula) {
    case Formula::Interp3_4:
    case Formula::Trunc3_4: {
      const auto half = formula == Formula::Interp3_4 ? Ravg : Avg;
      // g is the first sample of the group of four that output k falls in. The outer outputs weigh
      // their two samples 3 to 1, the middle one evenly. Samples 10 and 21 give 13 for output 0
      // with the rounding inner average, 12 with the truncating one.
      const ptrdiff_t g = 4 * (k / 3);
      if (k % 3 == 0) return Avg(at(g), half(at(g), at(g + 1)));
      if (k % 3 == 1) return Avg(at(g + 1), at(g + 2));
      return Avg(at(g + 3), half(at(g + 3), at(g + 2)));
    }
    case Formula::Dec3_4:
      return at(4 * (k / 3) + k % 3);
    case Formula::Interp2_3:
    case Formula::Trunc2_3: {
      const auto outer = formula == Formula::Interp2_3 ? Ravg : Avg;
      const ptrdiff_t g = 3 * (k / 2);
      // The whole group of three is read whichever output is wanted, so even a single output needs
      // all three samples.
      const int s0 = at(g), s1 = at(g + 1), s2 = at(g + 2);
      // The nesting comes to 11/16 of s0 and 5/16 of s1, close to 2/3 and 1/3. For 0 and 160 the
      // steps are 80, 40, 100 and then 50. The odd output mirrors this from s2.
      if (k % 2 == 0) return outer(s0, Avg(s1, Avg(s0, Avg(s0, s1))));
      return outer(s2, Avg(s1, Avg(s2, Avg(s1, s2))));
    }
    case Formula::Dec2_3:
      return at(3 * (k / 2) + k % 2);
    case Formula::Half:
      return Avg(at(2 * k), at(2 * k + 1));
    case Formula::Filtered1_2:
    case Formula::Filtered1_4: {
      const ptrdiff_t step = formula == Formula::Filtered1_2 ? 2 : 4;
      // The first sample has no left neighbour and stands in for it. Later outputs weigh the
      // centre sample 1/2 and each neighbour 1/4, apart from rounding.
      if (k == 0) return Ravg(at(0), Avg(at(0), at(1)));
      return Ravg(at(step * k), Avg(at(step * k - 1), at(step * k + 1)));
    }
    case Formula::Keep1_2:
      return at(2 * k);
    case Formula::Keep1_4:
      return at(4 * k);
    case Formula::ThreeEighths: {
      const ptrdiff_t g = 8 * (k / 3);
      // Three pairs, 0-1, 3-4 and 6-7, carry 3/4 of one output each. Sample 2 is shared by outputs
      // 0 and 1 and sample 5 by outputs 1 and 2, so before rounding each of the eight samples
      // counts 3/8 over the group.
      const int h = Avg(at(g), at(g + 1)), l = Avg(at(g + 3), at(g + 4)), m = Avg(at(g + 6), at(g + 7));
      if (k % 3 == 0) return Avg(h, Avg(h, at(g + 2)));
      if (k % 3 == 1) return Avg(l, Avg(l, Avg(at(g + 2), at(g + 5))));
      return Avg(m, Avg(m, at(g + 5)));
    }
    case Formula::Copy:
      return at(k);
  }
  return 0;
}

// A zero or negative output count gives an empty vector. The samples may be longer than the
// outputs need, but not shorter.
std::vector<int> Reduce(Formula formula, const std::vector<int>& s, ptrdiff_t outputs) {
  std::vector<int> out(size_t(std::max<ptrdiff_t>(outputs, 0)));
  for (ptrdiff_t k = 0; k < outputs; ++k) out[size_t(k)] = Output(formula, s, k);
  return out;
}

// ---- Footprints.

template <int In, int Out>
Footprint Groups(int count) {
  // Work is done in whole groups, so writes and reads can run past the count: Groups<4, 3> for a
  // count of 4 writes 6 and reads 8. Buffers must be sized from the footprint, not from the count.
  if (count <= 0) return {};
  const ptrdiff_t writes = RoundUp(count, Out);
  return {writes, writes / Out * In};
}

// No rounding to groups here: exactly count samples are written, from Factor times as many.
template <int Factor>
Footprint Exactly(int count) {
  if (count <= 0) return {};
  return {count, ptrdiff_t(Factor) * count};
}

// Each source sample yields two outputs, so an odd count writes one more than asked: 5 writes 6
// and reads 3.
Footprint UpRows(int count) {
  if (count <= 0) return {};
  return {RoundUp(count, 2), CeilDiv(count, 2)};
}

Footprint DepthGroups(int count) { return Groups<8, 8>(count); }

// The 4/9 line: 3 x ceil(n / 2) samples of the first 2/3 pass.
ptrdiff_t FourNinthsLine(int count) { return 3 * CeilDiv(count, 2); }

// The intermediate line is made even so that the second pass of the model has its pairs: a count
// of 5 needs 9 samples, rounded to 10, writes 6 and reads 15. A line longer than Capacity gives an
// empty footprint, meaning that nothing is written.
template <int Capacity>
Footprint FourNinthsRow(int count) {
  if (count <= 0) return {};
  const ptrdiff_t line = RoundUp(FourNinthsLine(count), 2);
  if (line > Capacity) return {};
  return {RoundUp(count, 2), line / 2 * 3};
}

// The line between the passes holds two samples per output, so 2060 is the largest count that
// still writes; a greater one gives an empty footprint.
Footprint TwoPassQuarter(int count) {
  if (count <= 0 || 2 * ptrdiff_t(count) > 4120) return {};
  return {count, 4 * ptrdiff_t(count)};
}

// The line is measured in bytes, two to a Cb/Cr pair, and rounded to 4, while the footprint's
// reads are in pairs. A count of 2 needs 6 bytes, rounded to 8, and reads 6 pairs. The limit
// admits counts up to 2738.
Footprint Split4_9(int count) {
  if (count <= 0) return {};
  const ptrdiff_t bytes = RoundUp(2 * FourNinthsLine(count), 4);
  if (bytes > 8216) return {};
  return {RoundUp(count, 2), bytes / 4 * 6 / 2};
}

// The limit here is on samples of one component, not on bytes: a count of 2730 needs 4095, rounded
// to 4096, and still fits, while 2731 gives an empty footprint.
Footprint Pair4_9(int count) {
  if (count <= 0) return {};
  const ptrdiff_t line = RoundUp(FourNinthsLine(count), 2);
  if (line > 4096) return {};
  return {RoundUp(count, 2), line / 2 * 3};
}

// Counts above 1024 give an empty footprint, since the halfway line takes two samples per output.
Footprint Quarter1_4(int count) {
  if (count <= 0 || 2 * ptrdiff_t(count) > 2048) return {};
  return {count, 4 * ptrdiff_t(count)};
}

// Interleaved: bytes, both components in each group.
template <int In, int Out>
Footprint InterleavedGroups(int count) {
  // Group sizes are doubled because the count is in bytes: InterleavedGroups<4, 3> for a count of
  // 7 writes 12 bytes and reads 16.
  return Groups<2 * In, 2 * Out>(count);
}

// ---- Row models.

template <typename Sample>
std::vector<int> Samples(const Sample* source, ptrdiff_t count) {
  // Widens exactly the samples of the footprint to int, so the formulas work without overflow in
  // the sample type and cannot see anything beyond the declared reads.
  return std::vector<int>(source, source + std::max<ptrdiff_t>(count, 0));
}

template <typename Out>
void Store(Out* destination, const std::vector<int>& values) {
  for (size_t k = 0; k < values.size(); ++k) destination[k] = Out(values[k]);
}

// Formula and footprint are template arguments, which leaves the model with the same signature as
// the kernel and lets both stand side by side in an entry.
template <Formula F, Footprint (*Print)(int), typename Sample>
void RowModel1(Sample* destination, int count, const Sample* source) {
  const Footprint print = Print(count);
  Store(destination, Reduce(F, Samples(source, print.reads), print.writes));
}

// Two passes of 2/3 make 4/9: a count of 4 takes 9 samples to a line of 6 and that to 4. Both
// passes round, and the model must keep the line's truncated values between them.
template <int Capacity, typename Sample>
void FourNinthsModel(Sample* destination, int count, const Sample* source) {
  const Footprint print = FourNinthsRow<Capacity>(count);
  if (print.writes == 0) return;
  const std::vector<int> line =
      Reduce(Formula::Interp2_3, Samples(source, print.reads), RoundUp(FourNinthsLine(count), 2));
  Store(destination, Reduce(Formula::Interp2_3, line, print.writes));
}

// Halving twice differs from averaging four samples at once: 1, 2, 3, 2 become 1 and 2, then 1,
// though their mean is 2.
void TwoPassModel(uint8_t* destination, int count, const uint8_t* source) {
  const Footprint print = TwoPassQuarter(count);
  if (print.writes == 0) return;
  const std::vector<int> line = Reduce(Formula::Half, Samples(source, print.reads), 2 * ptrdiff_t(count));
  Store(destination, Reduce(Formula::Half, line, count));
}

template <int Limit, bool Cubic, typename Sample>
void UpModel(Sample* destination, int count, const Sample* source) {
  const Footprint print = UpRows(count);
  const ptrdiff_t m = print.reads;
  // Neighbours outside the m source samples repeat the edge sample, so no read leaves the
  // footprint.
  const auto s = [source, m](ptrdiff_t k) -> int { return source[std::clamp<ptrdiff_t>(k, 0, m - 1)]; };
  for (ptrdiff_t k = 0; k < m; ++k) {
    destination[2 * k] = source[k];
    // The cubic weights are -1, 9, 9, -1 over 16, with 7 added before the shift. Negative weights
    // can overshoot, hence the clamp: 255, 255, 255, 0 gives 4342 >> 4 = 271, held at 255. The
    // linear form stays between its two samples and needs none.
    const int between =
        Cubic ? std::clamp((9 * s(k) + 9 * s(k + 1) - s(k - 1) - s(k + 2) + 7) >> 4, 0, Limit) : Ravg(s(k), s(k + 1));
    destination[2 * k + 1] = Sample(between);
  }
}

// A sample above 1023 wraps here rather than saturating: 1024 >> 2 is 256, which is stored as 0.
// Output comes in blocks of eight.
void Depth10Model(uint8_t* destination, int count, const uint16_t* source) {
  for (ptrdiff_t k = 0; k < DepthGroups(count).writes; ++k) destination[k] = uint8_t((source[k] >> 2) & 0xFF);
}

void Depth12Model(uint8_t* destination, int count, const uint16_t* source) {
  // Rounds to nearest, which can carry past a byte, so the result is capped: 4095 gives 4103 >> 4
  // = 256, stored as 255.
  for (ptrdiff_t k = 0; k < DepthGroups(count).writes; ++k)
    destination[k] = uint8_t(std::min((source[k] + 8) >> 4, 255));
}

// ---- Chroma models.

std::vector<int> Component(const uint8_t* interleaved, ptrdiff_t pairs, int component) {
  // Both the length and the index count pairs, not bytes; component 0 is the first byte of a pair
  // and 1 the second.
  std::vector<int> values(size_t(std::max<ptrdiff_t>(pairs, 0)));
  for (ptrdiff_t k = 0; k < pairs; ++k) values[size_t(k)] = interleaved[2 * k + component];
  return values;
}

std::vector<int> Averaged(const std::vector<int>& a, const std::vector<int>& b) {
  // The length comes from a, so b must hold at least as many samples.
  std::vector<int> out(a.size());
  for (size_t i = 0; i < a.size(); ++i) out[i] = Avg(a[i], b[i]);
  return out;
}

template <Formula F, Footprint (*Print)(int)>
void SplitModel1(uint8_t* cb, uint8_t* cr, const uint8_t* source, int count) {
  const Footprint print = Print(count);
  Store(cb, Reduce(F, Component(source, print.reads, 0), print.writes));
  Store(cr, Reduce(F, Component(source, print.reads, 1), print.writes));
}

// Vertically first: the rows averaged, then the formula.
template <Formula F, Footprint (*Print)(int)>
void PairVerticalModel(uint8_t* cb, uint8_t* cr, const uint8_t* a, const uint8_t* b, int count) {
  const Footprint print = Print(count);
  for (int c = 0; c < 2; ++c) {
    const std::vector<int> rows = Averaged(Component(a, print.reads, c), Component(b, print.reads, c));
    Store(c == 0 ? cb : cr, Reduce(F, rows, print.writes));
  }
}

// Horizontally first: the formula on each row, then the results averaged.
template <Formula F, Footprint (*Print)(int)>
void PairHorizontalModel(uint8_t* cb, uint8_t* cr, const uint8_t* a, const uint8_t* b, int count) {
  // The order matters because each average truncates: under Half, rows 1, 2 and 1, 0 give 0 when
  // reduced first, but 1 when the rows are averaged first.
  const Footprint print = Print(count);
  for (int c = 0; c < 2; ++c) {
    Store(c == 0 ? cb : cr, Averaged(Reduce(F, Component(a, print.reads, c), print.writes),
                                     Reduce(F, Component(b, print.reads, c), print.writes)));
  }
}

void Split4_9Model(uint8_t* cb, uint8_t* cr, const uint8_t* source, int count) {
  const Footprint print = Split4_9(count);
  if (print.writes == 0) return;
  // The same rounding as in the footprint, turned from bytes back to pairs. For a count of 2 that
  // is 4 pairs, which use up the 6 source pairs; both passes truncate.
  const ptrdiff_t linePairs = RoundUp(2 * FourNinthsLine(count), 4) / 2;
  for (int c = 0; c < 2; ++c) {
    const std::vector<int> line = Reduce(Formula::Trunc2_3, Component(source, print.reads, c), linePairs);
    Store(c == 0 ? cb : cr, Reduce(Formula::Trunc2_3, line, print.writes));
  }
}

void Pair4_9Model(uint8_t* cb, uint8_t* cr, const uint8_t* a, const uint8_t* b, int count) {
  const Footprint print = Pair4_9(count);
  if (print.writes == 0) return;
  const ptrdiff_t line = RoundUp(FourNinthsLine(count), 2);
  for (int c = 0; c < 2; ++c) {
    const std::vector<int> rows = Averaged(Component(a, print.reads, c), Component(b, print.reads, c));
    // The passes differ in rounding: the first truncates and the second rounds, unlike the split
    // model, where both truncate.
    Store(c == 0 ? cb : cr, Reduce(Formula::Interp2_3, Reduce(Formula::Trunc2_3, rows, line), print.writes));
  }
}

template <bool Pair>
void Quarter1_4Model(uint8_t* cb, uint8_t* cr, const uint8_t* a, const uint8_t* b, int count) {
  const Footprint print = Quarter1_4(count);
  if (print.writes == 0) return;
  for (int c = 0; c < 2; ++c) {
    std::vector<int> rows = Component(a, print.reads, c);
    // With Pair false the second row is not touched, so the caller may pass null for it.
    if (Pair) rows = Averaged(rows, Component(b, print.reads, c));
    const std::vector<int> line = Reduce(Formula::Half, rows, 2 * ptrdiff_t(count));
    Store(c == 0 ? cb : cr, Reduce(Formula::Half, line, count));
  }
}

// Gives the one-row case the split kernels' signature.
void Split1_4Model(uint8_t* cb, uint8_t* cr, const uint8_t* source, int count) {
  Quarter1_4Model<false>(cb, cr, source, nullptr, count);
}

template <Formula F, Footprint (*Print)(int)>
void InterleavedModel(uint8_t* destination, const uint8_t* source, int count) {
  // The footprint is in bytes of both components, so each component gets half of the reads and
  // half of the writes.
  const Footprint print = Print(count);
  const std::vector<int> cb = Reduce(F, Component(source, print.reads / 2, 0), print.writes / 2);
  const std::vector<int> cr = Reduce(F, Component(source, print.reads / 2, 1), print.writes / 2);
  for (size_t k = 0; k < cb.size(); ++k) {
    destination[2 * k] = uint8_t(cb[k]);
    destination[2 * k + 1] = uint8_t(cr[k]);
  }
}

// The parameters share one type, so two arguments in the wrong order still compile and would pair
// a kernel with another's formula. Callers must keep this order, which is also the order of their
// name lists.
template <typename Sample>
std::vector<RowEntry<Sample, Sample>> SharedRowEntries(
    void (*row3_4)(Sample*, int, const Sample*), void (*dec3_4)(Sample*, int, const Sample*),
    void (*row2_3)(Sample*, int, const Sample*), void (*dec2_3)(Sample*, int, const Sample*),
    void (*row1_2)(Sample*, int, const Sample*), void (*dec1_2)(Sample*, int, const Sample*),
    void (*row1_4)(Sample*, int, const Sample*), void (*dec1_4)(Sample*, int, const Sample*),
    void (*copy)(Sample*, int, const Sample*), void (*halve)(Sample*, int, const Sample*),
    void (*up)(Sample*, int, const Sample*), void (*upLinear)(Sample*, int, const Sample*)) {
  // Sixteen-bit samples are limited to 4095, not 65535, when the cubic upsampling overshoots.
  constexpr int kLimit = sizeof(Sample) == 1 ? 255 : 4095;
  return {
      {"3_4", row3_4, RowModel1<Formula::Interp3_4, Groups<4, 3>, Sample>, Groups<4, 3>, true},
      {"Dec3_4", dec3_4, RowModel1<Formula::Dec3_4, Groups<4, 3>, Sample>, Groups<4, 3>},
      {"2_3", row2_3, RowModel1<Formula::Interp2_3, Groups<3, 2>, Sample>, Groups<3, 2>},
      {"Dec2_3", dec2_3, RowModel1<Formula::Dec2_3, Groups<3, 2>, Sample>, Groups<3, 2>},
      {"1_2", row1_2, RowModel1<Formula::Half, Groups<2, 1>, Sample>, Groups<2, 1>},
      {"Dec1_2", dec1_2, RowModel1<Formula::Filtered1_2, Exactly<2>, Sample>, Exactly<2>},
      {"1_4", row1_4, RowModel1<Formula::Filtered1_4, Exactly<4>, Sample>, Exactly<4>},
      {"Dec1_4", dec1_4, RowModel1<Formula::Keep1_4, Exactly<4>, Sample>, Exactly<4>},
      {"Copy", copy, RowModel1<Formula::Copy, Exactly<1>, Sample>, Exactly<1>},
      {"Halve", halve, RowModel1<Formula::Keep1_2, Exactly<2>, Sample>, Exactly<2>, true},
      {"Up2_1", up, UpModel<kLimit, true, Sample>, UpRows},
      {"UpLinear2_1", upLinear, UpModel<kLimit, false, Sample>, UpRows},
  };
}

}  // namespace

std::vector<RowEntry<uint8_t, uint8_t>> ByteRowEntries() {
  std::vector<RowEntry<uint8_t, uint8_t>> entries = SharedRowEntries<uint8_t>(
      portable::SubResRow8_3_4, portable::SubResDecRow8_3_4, portable::SubResRow8_2_3, portable::SubResDecRow8_2_3,
      portable::SubResRow8_1_2, portable::SubResDecRow8_1_2, portable::SubResRow8_1_4, portable::SubResDecRow8_1_4,
      portable::CopyRow8, portable::Packed422ToPlanarRow, portable::SubResUpRow8_2_1, portable::SubResUpLinearRow8_2_1);
  const char* names[] = {"SubResRow8_3_4", "SubResDecRow8_3_4",    "SubResRow8_2_3",   "SubResDecRow8_2_3",
                         "SubResRow8_1_2", "SubResDecRow8_1_2",    "SubResRow8_1_4",   "SubResDecRow8_1_4",
                         "CopyRow8",       "Packed422ToPlanarRow", "SubResUpRow8_2_1", "SubResUpLinearRow8_2_1"};
  // Replaces the short shared names with the kernels' own. The loop is bounded by the entries, not
  // by the names, so it must run before the extra entries below are added, and the name list must
  // match the shared rows one for one.
  for (size_t i = 0; i < entries.size(); ++i) entries[i].name = names[i];
  entries.push_back({"SubResRow8_4_9", portable::SubResRow8_4_9, FourNinthsModel<8216, uint8_t>, FourNinthsRow<8216>});
  entries.push_back({"SubResTwoPassRow8_1_4", portable::SubResTwoPassRow8_1_4, TwoPassModel, TwoPassQuarter});
  entries.push_back({"SubResRow8_3_8", portable::SubResRow8_3_8,
                     RowModel1<Formula::ThreeEighths, Groups<8, 3>, uint8_t>, Groups<8, 3>, true});
  return entries;
}

std::vector<RowEntry<uint16_t, uint16_t>> WordRowEntries() {
  std::vector<RowEntry<uint16_t, uint16_t>> entries = SharedRowEntries<uint16_t>(
      portable::SubResRow16_3_4, portable::SubResDecRow16_3_4, portable::SubResRow16_2_3, portable::SubResDecRow16_2_3,
      portable::SubResRow16_1_2, portable::SubResDecRow16_1_2, portable::SubResRow16_1_4, portable::SubResDecRow16_1_4,
      portable::CopyRow16, portable::Planar422ToPackedRow, portable::SubResUpRow16_2_1,
      portable::SubResUpLinearRow16_2_1);
  const char* names[] = {"SubResRow16_3_4", "SubResDecRow16_3_4",   "SubResRow16_2_3",   "SubResDecRow16_2_3",
                         "SubResRow16_1_2", "SubResDecRow16_1_2",   "SubResRow16_1_4",   "SubResDecRow16_1_4",
                         "CopyRow16",       "Planar422ToPackedRow", "SubResUpRow16_2_1", "SubResUpLinearRow16_2_1"};
  // As for bytes, this has to come before the extra entry is added, while entries and names still
  // correspond.
  for (size_t i = 0; i < entries.size(); ++i) entries[i].name = names[i];
  // The word kernel's line holds 8192 samples against 8216 for bytes, so the counts at which the
  // two stop writing differ.
  entries.push_back(
      {"SubResRow16_4_9", portable::SubResRow16_4_9, FourNinthsModel<8192, uint16_t>, FourNinthsRow<8192>});
  return entries;
}

std::vector<RowEntry<uint8_t, uint16_t>> DepthRowEntries() {
  return {{"SubResDepth10To8", portable::SubResDepth10To8, Depth10Model, DepthGroups},
          {"SubResDepth12To8", portable::SubResDepth12To8, Depth12Model, DepthGroups}};
}

std::vector<SplitEntry> SplitEntries() {
  // Counts and footprints are in samples per component, which is also Cb/Cr pairs of the source.
  return {
      {"SubResPlanar422_3_4", portable::SubResPlanar422_3_4, SplitModel1<Formula::Trunc3_4, Groups<4, 3>>,
       Groups<4, 3>},
      {"SubResPlanar422_2_3", portable::SubResPlanar422_2_3, SplitModel1<Formula::Trunc2_3, Groups<3, 2>>,
       Groups<3, 2>},
      {"SubResPlanar422_1_2", portable::SubResPlanar422_1_2, SplitModel1<Formula::Half, Exactly<2>>, Exactly<2>},
      {"SubResPlanar422_1_1", portable::SubResPlanar422_1_1, SplitModel1<Formula::Copy, Exactly<1>>, Exactly<1>},
      {"SubResPlanar422_4_9", portable::SubResPlanar422_4_9, Split4_9Model, Split4_9},
      {"SubResPlanar422_1_4", portable::SubResPlanar422_1_4, Split1_4Model, Quarter1_4},
      {"SubResPlanar422_3_8", portable::SubResPlanar422_3_8, SplitModel1<Formula::ThreeEighths, Groups<8, 3>>,
       Groups<8, 3>},
  };
}

std::vector<PairEntry> PairEntries() {
  // The 3/4 entry reduces each row before averaging the two; the others average the rows first.
  // The choice shows in the low bits, so it has to follow the kernel.
  return {
      {"SubResPlanar420_3_4", portable::SubResPlanar420_3_4, PairHorizontalModel<Formula::Trunc3_4, Groups<4, 3>>,
       Groups<4, 3>},
      {"SubResPlanar420_2_3", portable::SubResPlanar420_2_3, PairVerticalModel<Formula::Trunc2_3, Groups<3, 2>>,
       Groups<3, 2>},
      {"SubResPlanar420_1_2", portable::SubResPlanar420_1_2, PairVerticalModel<Formula::Half, Exactly<2>>, Exactly<2>},
      {"SubResPlanar420_1_1", portable::SubResPlanar420_1_1, PairVerticalModel<Formula::Copy, Exactly<1>>, Exactly<1>},
      {"SubResPlanar420_4_9", portable::SubResPlanar420_4_9, Pair4_9Model, Pair4_9},
      {"SubResPlanar420_1_4", portable::SubResPlanar420_1_4, Quarter1_4Model<true>, Quarter1_4},
  };
}

std::vector<InterleavedEntry> InterleavedEntries() {
  // Unlike the split and pair entries, these count bytes of both components together.
  return {
      {"SubResInterleaved3_4", portable::SubResInterleaved3_4,
       InterleavedModel<Formula::Trunc3_4, InterleavedGroups<4, 3>>, InterleavedGroups<4, 3>},
      {"SubResInterleaved2_3", portable::SubResInterleaved2_3,
       InterleavedModel<Formula::Trunc2_3, InterleavedGroups<3, 2>>, InterleavedGroups<3, 2>},
      {"SubResInterleaved3_8", portable::SubResInterleaved3_8,
       InterleavedModel<Formula::ThreeEighths, InterleavedGroups<8, 3>>, InterleavedGroups<8, 3>},
  };
}

// Finds the largest count whose reads fit, trying one after another: for Groups<4, 3> and 720
// samples it is 540, since 541 would read 724. The available length must be below the point where
// a capacity-limited footprint turns empty, because an empty one reads 0 and always fits.
int ReachWithin(Footprint (*footprint)(int count), ptrdiff_t available) {
  int count = 0;
  while (footprint(count + 1).reads <= available) ++count;
  return count;
}

Footprint (*FootprintOf(const void* kernel))(int count) {
  // Built once, on the first call, and keyed by the addresses of the portable kernels; an
  // installed variant or a kernel from outside these three tables yields null.
  static const std::map<const void*, Footprint (*)(int)> known = [] {
    std::map<const void*, Footprint (*)(int)> map;
    for (const auto& entry : ByteRowEntries()) map[reinterpret_cast<const void*>(entry.kernel)] = entry.footprint;
    for (const auto& entry : SplitEntries()) map[reinterpret_cast<const void*>(entry.kernel)] = entry.footprint;
    for (const auto& entry : PairEntries()) map[reinterpret_cast<const void*>(entry.kernel)] = entry.footprint;
    return map;
  }();
  const auto found = known.find(kernel);
  return found == known.end() ? nullptr : found->second;
}

void RowMixModel(uint8_t* destination, const uint8_t* a, const uint8_t* b, int count, int weightA, int weightB,
                 int shift) {
  for (int i = 0; i < count; ++i) destination[i] = uint8_t((weightA * a[i] + weightB * b[i]) >> shift);
}

namespace {

// Output o of the 9-to-4 group at column i.
int Rows9To4At(const uint8_t* source, ptrdiff_t stride, ptrdiff_t i, int o) {
  const auto r = [&](int row) -> int64_t { return source[row * stride + i]; };
  // In units of 7280 the weights are 4 4 1, 3 6, 2 4 3 and 1 4 4, nine units per output. They add
  // up to 65520 rather than 65536, so a flat area of 255 comes out as 254.
  switch (o) {
    case 0:
      return int(((r(0) + r(1)) * 29120 + r(2) * 7280) >> 16);
    case 1:
      return int((r(2) * 21840 + r(3) * 43680) >> 16);
    case 2:
      return int((r(5) * 29120 + r(4) * 14560 + r(6) * 21840) >> 16);
    default:
      return int(((r(7) + r(8)) * 29120 + r(6) * 7280) >> 16);
  }
}

// Output o of the 15-to-8 group at column i, from the weight table.
int Rows15To8At(const uint8_t* source, ptrdiff_t stride, ptrdiff_t i, int o) {
  static const int kWeights[8][3] = {{0, 137, 119}, {17, 137, 102}, {34, 137, 85},  {51, 137, 68},
                                     {68, 137, 51}, {85, 137, 34},  {102, 137, 17}, {119, 137, 0}};
  int sum = 0;
  for (int k = 0; k < 3; ++k) {
    const int row = 2 * o - 1 + k;
    // The zero weights must be skipped, not multiplied: output 0 would otherwise read row -1 and
    // output 7 row 15, both outside the group. Each set of weights adds up to 256, matching the
    // shift.
    if (kWeights[o][k] != 0) sum += kWeights[o][k] * source[row * stride + i];
  }
  return sum >> 8;
}

}  // namespace

// Handles a single group and packs the output rows count bytes apart, while source rows are stride
// bytes apart.
void Rows9To4Model(uint8_t* destination, const uint8_t* source, int count, int stride) {
  for (int o = 0; o < 4; ++o) {
    for (int i = 0; i < count; ++i) destination[o * count + i] = uint8_t(Rows9To4At(source, stride, i, o));
  }
}

void Rows15To8Model(uint8_t* destination, const uint8_t* source, int count, int stride) {
  for (int o = 0; o < 8; ++o) {
    for (int i = 0; i < count; ++i) destination[o * count + i] = uint8_t(Rows15To8At(source, stride, i, o));
  }
}

// ---- Frame drivers.

namespace {

// In order: source lines, output lines, source width, source rows per group, and mixed rows per
// group when there are two sources. With 1080 lines each source gives half of those: 540 rows in
// groups of 9, 4 outputs from each of two sources, make 480.
constexpr DriverGeometry k720To480{720, 480, 1280, 3, 2};
constexpr DriverGeometry k720To576{720, 576, 1280, 5, 4};
constexpr DriverGeometry k1080To480{1080, 480, 1920, 9, 8};
constexpr DriverGeometry k1080To576{1080, 576, 1920, 15, 16};

// Mixed rows a group yields, and the output rows and source groups of one step.
int Mixed(const DriverGeometry& geometry, bool frame) { return frame ? geometry.frameRows : geometry.frameRows / 2; }

struct StepShape {
  int rows;
  int groups;
};

StepShape StepOf(const DriverGeometry& geometry, DriverShape shape, bool frame) {
  const int mixed = Mixed(geometry, frame);
  if (shape != DriverShape::Pair) return {mixed, 1};
  // A pair step takes two mixed rows for each chroma row. Where a group yields a single mixed row,
  // as 720 to 480 does without a second source, two groups go into one output row.
  return mixed >= 2 ? StepShape{mixed / 2, 1} : StepShape{1, 2};
}

// The weights passed in add up to 256, so the shift restores the scale and the result stays within
// a byte.
int Mix(int a, int b, int weightA, int weightB) { return (weightA * a + weightB * b) >> 8; }

// Mixed row r of the frame (or of the field, without a second source) at full source width.
std::vector<int> MixedRow(const DriverGeometry& geometry, const uint8_t* s, const uint8_t* t, ptrdiff_t stride,
                          ptrdiff_t r) {
  const bool frame = t != nullptr;
  const int width = geometry.sourceWidth;
  std::vector<int> row(size_t(width), 0);
  const auto S = [&](ptrdiff_t k, int i) -> int { return s[k * stride + i]; };
  // Without a second source the first one serves for both, so the same expressions cover frame and
  // field.
  const auto T = [&](ptrdiff_t k, int i) -> int { return frame ? t[k * stride + i] : S(k, i); };
  for (int i = 0; i < width; ++i) {
    if (geometry.sourceLines == 720 && geometry.outputLines == 480) {
      if (frame) {
        // Rows 0 and 2 of each group of three lead with about 2/3 and the middle row fills in.
        // Even rows come from the first source and odd ones from the second: r = 5 gives g = 6 and
        // mixes rows 8 and 7 of the second.
        const ptrdiff_t g = 3 * (r / 2);
        row[size_t(i)] = r % 2 == 0 ? Mix(S(g, i), S(g + 1, i), 171, 85) : Mix(T(g + 2, i), T(g + 1, i), 171, 85);
      } else {
        const ptrdiff_t g = 3 * r;
        // One field row stands for both frame rows of the group, averaged after each has been
        // mixed and truncated.
        row[size_t(i)] = Avg(Mix(S(g, i), S(g + 1, i), 171, 85), Mix(S(g + 2, i), S(g + 1, i), 171, 85));
      }
    } else if (geometry.sourceLines == 720) {
      // The four outputs of a group of five, with weights near 4/5 and 1/5 or 3/5 and 2/5, taken
      // from the two sources in turn. For a frame, r = 6 is output 2 of the group at row 5 and
      // mixes rows 8 and 7 of the first source.
      const auto q = [&](ptrdiff_t g, int which) {
        switch (which) {
          case 0:
            return Mix(S(g, i), S(g + 1, i), 205, 51);
          case 1:
            return Mix(T(g + 1, i), T(g + 2, i), 154, 102);
          case 2:
            return Mix(S(g + 3, i), S(g + 2, i), 154, 102);
          default:
            return Mix(T(g + 4, i), T(g + 3, i), 205, 51);
        }
      };
      if (frame) {
        row[size_t(i)] = q(5 * (r / 4), int(r % 4));
      } else {
        // A field row averages two neighbouring outputs: 0 and 1 for even r, 2 and 3 for odd r.
        const int first = int(r % 2) * 2;
        row[size_t(i)] = Avg(q(5 * (r / 2), first), q(5 * (r / 2), first + 1));
      }
    } else {
      const int perSource = geometry.frameRows / 2;
      const bool fromSecond = frame && r % 2 == 1;
      // Frame rows alternate between the sources, so both advance together by group. For 1080 to
      // 480, r = 11 is output 1 of group 1 in the second source, nine rows down; in a field the
      // same r is output 3 of group 2.
      const ptrdiff_t group = frame ? r / (2 * perSource) : r / perSource;
      const int o = int(frame ? (r % (2 * perSource)) / 2 : r % perSource);
      const uint8_t* from = (fromSecond ? t : s) + group * geometry.groupRows * stride;
      row[size_t(i)] = geometry.outputLines == 480 ? Rows9To4At(from, stride, i, o) : Rows15To8At(from, stride, i, o);
    }
  }
  return row;
}

// A mixed row reduced to 720 samples, as bytes in a buffer of exactly 720 (so that a final
// kernel reading past them is caught).
std::vector<uint8_t> ReducedLuma(const DriverGeometry& geometry, const std::vector<int>& row) {
  // A 1920 row reaches 720 in one 3/8 pass; a 1280 row goes through 960 in two rounding 3/4
  // passes.
  const std::vector<int> reduced = geometry.sourceWidth == 1920
                                       ? Reduce(Formula::ThreeEighths, row, 720)
                                       : Reduce(Formula::Interp3_4, Reduce(Formula::Interp3_4, row, 960), 720);
  return std::vector<uint8_t>(reduced.begin(), reduced.end());
}

std::vector<uint8_t> ReducedChroma(const DriverGeometry& geometry, const std::vector<int>& row) {
  std::vector<uint8_t> out(720);
  for (int c = 0; c < 2; ++c) {
    std::vector<int> component(row.size() / 2);
    for (size_t k = 0; k < component.size(); ++k) component[k] = row[2 * k + size_t(c)];
    // Each component has half the row's width: 960 goes to 360 directly, 640 by way of 480. The
    // 3/4 passes truncate here, while luma uses the rounding ones.
    const std::vector<int> reduced = geometry.sourceWidth == 1920
                                         ? Reduce(Formula::ThreeEighths, component, 360)
                                         : Reduce(Formula::Trunc3_4, Reduce(Formula::Trunc3_4, component, 480), 360);
    for (size_t k = 0; k < reduced.size(); ++k) out[2 * k + size_t(c)] = uint8_t(reduced[k]);
  }
  return out;
}

// The final count: the kernel's reach within the reduced samples, 1/1 for unknown kernels.
int FinalCount(int width, const void* kernel, ptrdiff_t available) {
  const auto footprint = FootprintOf(kernel);
  // The width is cut down so that the kernel's whole-group reads stay inside the reduced row: a
  // 3/4 kernel asked for 600 out of 720 samples gets a count of 540.
  return std::min<int>(width, footprint ? ReachWithin(footprint, available) : int(available));
}

ptrdiff_t RowsWritten(const DriverGeometry& geometry, DriverShape shape, bool frame, int rows) {
  if (rows <= 0) return 0;
  const StepShape step = StepOf(geometry, shape, frame);
  // Rows come in whole steps, so the output can run past the request: 5 luma rows for 1080 to 480
  // with two sources become 8.
  return RoundUp(rows, step.rows);
}

}  // namespace

void LumaDriverModel(const DriverGeometry& geometry, uint8_t* destination, int width, int rows, const uint8_t* source,
                     const uint8_t* second, int stride, SubResRow8Kernel kernel) {
  if (width <= 0) return;
  // A width of 720 or a null kernel means a plain copy of the reduced row, at most 720 bytes.
  const bool direct = width == 720 || !kernel;
  const int count = direct ? std::min(width, 720) : FinalCount(width, reinterpret_cast<const void*>(kernel), 720);
  for (ptrdiff_t r = 0; r < RowsWritten(geometry, DriverShape::Luma, second != nullptr, rows); ++r) {
    const std::vector<uint8_t> reduced = ReducedLuma(geometry, MixedRow(geometry, source, second, stride, r));
    // Rows are width bytes apart even when count is smaller, so the tail of such a row is left as
    // it was, apart from what the kernel's group rounding writes.
    uint8_t* out = destination + r * width;
    if (direct) {
      memcpy(out, reduced.data(), size_t(count));
    } else {
      kernel(out, count, reduced.data());
    }
  }
}

void SplitDriverModel(const DriverGeometry& geometry, uint8_t* cb, uint8_t* cr, int width, int rows,
                      const uint8_t* source, const uint8_t* second, int stride, SubResSplitKernel kernel) {
  // A null kernel writes nothing here, whereas luma falls back to a copy.
  if (width <= 0 || !kernel) return;
  const int count = FinalCount(width, reinterpret_cast<const void*>(kernel), 360);
  for (ptrdiff_t r = 0; r < RowsWritten(geometry, DriverShape::Split, second != nullptr, rows); ++r) {
    const std::vector<uint8_t> reduced = ReducedChroma(geometry, MixedRow(geometry, source, second, stride, r));
    kernel(cb + r * width, cr + r * width, reduced.data(), count);
  }
}

void PairDriverModel(const DriverGeometry& geometry, uint8_t* cb, uint8_t* cr, int width, int rows,
                     const uint8_t* source, const uint8_t* second, int stride, SubResPairKernel kernel) {
  if (width <= 0 || !kernel) return;
  const int count = FinalCount(width, reinterpret_cast<const void*>(kernel), 360);
  for (ptrdiff_t c = 0; c < RowsWritten(geometry, DriverShape::Pair, second != nullptr, rows); ++c) {
    // Output row c consumes mixed rows 2c and 2c + 1, each reduced to 360 pairs before the kernel
    // combines them.
    const std::vector<uint8_t> a = ReducedChroma(geometry, MixedRow(geometry, source, second, stride, 2 * c));
    const std::vector<uint8_t> b = ReducedChroma(geometry, MixedRow(geometry, source, second, stride, 2 * c + 1));
    kernel(cb + c * width, cr + c * width, a.data(), b.data(), count);
  }
}

std::vector<DriverEntry> HdDriverEntries() {
  const DriverGeometry geometries[] = {k720To480, k720To576, k1080To480, k1080To576};
  const SubResLumaDriver luma[] = {portable::SubResHdDriver1, portable::SubResHdDriver4, portable::SubResHdDriver7,
                                   portable::SubResHdDriver10};
  const SubResSplitDriver split[] = {portable::SubResHdDriver2, portable::SubResHdDriver5, portable::SubResHdDriver8,
                                     portable::SubResHdDriver11};
  const SubResPairDriver pair[] = {portable::SubResHdDriver3, portable::SubResHdDriver6, portable::SubResHdDriver9,
                                   portable::SubResHdDriver12};
  std::vector<DriverEntry> entries;
  // The four arrays share one index, so their order must agree: i = 2 gives drivers 7, 8 and 9,
  // the luma, split and pair forms for 1080 to 480.
  for (int i = 0; i < 4; ++i) {
    const std::string base = "SubResHdDriver";
    entries.push_back({base + std::to_string(3 * i + 1), geometries[i], DriverShape::Luma, luma[i], nullptr, nullptr});
    entries.push_back(
        {base + std::to_string(3 * i + 2), geometries[i], DriverShape::Split, nullptr, split[i], nullptr});
    entries.push_back({base + std::to_string(3 * i + 3), geometries[i], DriverShape::Pair, nullptr, nullptr, pair[i]});
  }
  return entries;
}

ptrdiff_t DriverRowsWritten(const DriverEntry& driver, bool frame, int rows) {
  return RowsWritten(driver.geometry, driver.shape, frame, rows);
}

ptrdiff_t DriverSourceRows(const DriverEntry& driver, bool frame, int rows) {
  if (rows <= 0) return 0;
  const StepShape step = StepOf(driver.geometry, driver.shape, frame);
  // Counts rows in each source, by whole steps. Three pair rows of 720 to 480 need 9 with two
  // sources, but 3 * 2 * 3 = 18 with one.
  return CeilDiv(rows, step.rows) * step.groups * driver.geometry.groupRows;
}

int DriverRowSamples(const DriverEntry& driver, int width, const void* kernel) {
  if (width <= 0) return 0;
  if (driver.shape == DriverShape::Luma && (width == 720 || !kernel)) return std::min(width, 720);
  if (!kernel) return 0;
  const int count = FinalCount(width, kernel, driver.shape == DriverShape::Luma ? 720 : 360);
  const auto footprint = FootprintOf(kernel);
  // The kernel's group rounding counts too, so the result may exceed the width: a 3/4 kernel with
  // width 100 writes 102 samples.
  return footprint ? int(footprint(count).writes) : count;
}

}  // namespace subres_model
