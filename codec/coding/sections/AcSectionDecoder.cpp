// DecodeAcBlock and CSlice::DecodeAcRows: the AC sections back into levels. A section comes
// from outside: whatever its bins, a block ends within its N positions and a magnitude within
// 15 bits.
#include <algorithm>
#include <cstring>

#include "codec/coding/sections/AcBlockOrder.h"
#include "codec/coding/sections/AcCoding.h"
#include "codec/coding/sections/AcContexts.h"
#include "codec/coding/sections/ZigZagScan.h"

namespace zeml5 {

namespace {

using namespace ac_contexts;

// A magnitude of 1..32767, or kAcBlockDamaged when its continue bins run past bit 14.
template <typename Decoder>
int DecodeMagnitude(Decoder& decoder, int s) {
  int value = 0;
  for (int i = 0; i < kMagnitudeBits; ++i) {
    if (decoder.DecodeBin(MagnitudeNext(s, i))) return value + (1 << i);
    if (decoder.DecodeBin(MagnitudeBit(i))) value += 1 << i;
  }
  return kAcBlockDamaged;
}

// What the block loop needs of the usage map, worked out once per call: the steps of a block's
// walk, the positions 1..N-2 that the map uses and then N-1 whatever its entry (a run that has
// not stopped before N-1 ends there), each with its place in the block and whether its magnitude
// is coded. The loop then never meets an unused position.
class AcScanSteps {
 public:
  struct Step {
    uint8_t position;
    uint8_t blockIndex;   // ZigZagOrder of the position
    bool magnitudeCoded;  // map entry other than 1
  };

  AcScanSteps(const int16_t* map, int count) : count_(std::min(count, kScanPositions)), split_(RunSplit(count_)) {
    if (count_ < 2) return;
    for (int s = 1; s < count_ - 1; ++s) {
      if (map[s] != 0) Add(s, map[s]);
    }
    Add(count_ - 1, map[count_ - 1]);
    levelStarts_ = map[count_ - 1] != 0 ? stepCount_ : stepCount_ - 1;
  }

  // Fewer than two positions: no block has AC levels.
  bool DcOnly() const { return count_ < 2; }
  int Split() const { return split_; }
  const Step* First() const { return steps_; }
  const Step* Last() const { return steps_ + stepCount_ - 1; }
  // The steps from which a level may follow an end-of-block 0: every step but N-1 when the map
  // leaves N-1 unused.
  const Step* LevelStartsEnd() const { return steps_ + levelStarts_; }

 private:
  void Add(int s, int16_t entry) {
    steps_[stepCount_++] = {uint8_t(s), ZigZagOrder[s], entry != 1};
  }

  const int count_;
  const int split_;
  int stepCount_ = 0;
  int levelStarts_ = 0;
  Step steps_[kScanPositions] = {};
};

// The zeros of a run from the step after a level (or the first step), up to the step whose run
// bin is 1, or the last step without one; returns the level's step. The first kSplit zeros have
// odd contexts of their own, the rest even ones: written as two loops, the context follows the
// step without a count of zeros beside it.
template <int kSplit, typename Decoder>
const AcScanSteps::Step* DecodeRun(Decoder& decoder, int g, const AcScanSteps::Step* step,
                                   const AcScanSteps::Step* last) {
  uint32_t context = Run(g, 0, kSplit);
  for (int z = 0; z < kSplit; ++z, ++step, context += 2) {
    if (step == last || decoder.DecodeBin(context)) return step;
  }
  for (context = Run(g, kSplit, kSplit); step != last; ++step, context += 2) {
    if (decoder.DecodeBin(context)) return step;
  }
  return step;
}

// DecodeAcBlock on any decoder with DecodeBin, for a run split of kSplit.
template <int kSplit, typename Decoder>
int DecodeLevels(int q, const AcScanSteps& scan, int16_t* coefficients, Decoder& decoder) {
  const AcScanSteps::Step* step = scan.First();
  const AcScanSteps::Step* const last = scan.Last();
  const AcScanSteps::Step* const levelStartsEnd = scan.LevelStartsEnd();
  int g = 1;
  while (step < levelStartsEnd) {
    if (decoder.DecodeBin(EndOfBlock(q, g))) break;
    step = DecodeRun<kSplit>(decoder, g, step, last);
    const int s = step->position;
    const int magnitude = step->magnitudeCoded ? DecodeMagnitude(decoder, s) : 1;
    if (magnitude == kAcBlockDamaged) return kAcBlockDamaged;
    const bool negative = decoder.DecodeBin(kSign) != 0;
    coefficients[step->blockIndex] = int16_t(negative ? -magnitude : magnitude);
    g = s + 1;
    ++step;
  }
  if (g == 1) return int(kBlockClassDc);
  return g <= kLowCornerScanEnd ? int(kBlockClassLowCorner) : int(kBlockClassFull);
}

// One block's levels, the decoder's registers in locals from its first decision to its last.
// Every decision is inlined (flatten) into a function of its own that the block walk calls: the
// registers then stay in the processor's registers from one decision to the next, with no block
// walk beside them to compete for registers. A block takes some ninety decisions on average at
// high rates, so loading and storing the registers once per block costs little.
template <typename Contexts>
[[gnu::noinline, gnu::flatten]] int DecodeBlockLevels(int q, const AcScanSteps& scan, int16_t* coefficients,
                                                     CBinDecoder& decoder, Contexts contexts) {
  if (scan.DcOnly()) return int(kBlockClassDc);
  BasicLocalBinDecoder<Contexts> local(decoder, contexts);
  if (scan.Split() == kShortScanRunSplit) return DecodeLevels<kShortScanRunSplit>(q, scan, coefficients, local);
  return DecodeLevels<kLongScanRunSplit>(q, scan, coefficients, local);
}

// The splits of a decoder's contexts beside its words (range_coder::ContextWordsWithSplits), worked
// out when a call's block walk starts: a thousand splits against the tens of thousands of
// decisions of a macroblock row at high rates.
class ContextSplits {
 public:
  explicit ContextSplits(const CBinDecoder& decoder) {
    for (int c = 0; c < kRangeContextCount; ++c) {
      splits_[c] = range_coder::ContextWordsWithSplits::Pack(range_coder::SplitOfContext(decoder.contexts[c]));
    }
  }

  range_coder::ContextWordsWithSplits With(CBinDecoder& decoder) { return {decoder.contexts, splits_}; }

 private:
  uint32_t splits_[kRangeContextCount];
};

// A block's levels start cleared with the DC level in place. Cleared inline rather than through
// the kernel table: around a call through a pointer the compiler would save the decoder's
// registers at every block.
void StartLevels(int16_t* levels, int16_t dc) {
  memset(levels, 0, kBlockValues * sizeof(int16_t));
  levels[0] = dc;
}

// The blocks of one component's rows. Each kind of frame gets a loop of its own, so that the
// per-block choices of the others stay out of it: I frames code every block, P and R frames their
// Active blocks, and a P or R frame rebuilt around lost packets (concealing) keeps the DC level
// alone of a block whose AC levels may rest on bytes past a cut.
template <bool kIntraFrame, bool kConcealing>
class AcRowsDecoder {
 public:
  AcRowsDecoder(CSlice& slice, CBinDecoder& decoder, int component)
      : decoder_(decoder),
        records_(slice.blockInfo[component]),
        levels_(slice.coefPlanes[component]),
        scan_(slice.UsageMap(), slice.qmCount),
        splits_(decoder) {}

  bool Block(int index) {
    BlockRecord& record = records_[index];
    if (!kIntraFrame && !record.Active) return true;
    int16_t* levels = levels_ + ptrdiff_t(index) * kBlockValues;
    StartLevels(levels, record.stored_dc);
    if (scan_.DcOnly()) return DcOnly(record);
    if (kConcealing && decoder_.InputTaken()) return DcOnly(record);
    const int blockClass =
        DecodeBlockLevels(AcQuantContext(record, kIntraFrame), scan_, levels, decoder_, splits_.With(decoder_));
    if (kConcealing && (blockClass == kAcBlockDamaged || decoder_.InputTaken())) {
      StartLevels(levels, record.stored_dc);
      return DcOnly(record);
    }
    if (blockClass == kAcBlockDamaged) return false;
    record.Bsize = uint8_t(blockClass);
    return true;
  }

 private:
  static bool DcOnly(BlockRecord& record) {
    record.Bsize = kBlockClassDc;
    return true;
  }

  CBinDecoder& decoder_;
  BlockRecord* records_;
  int16_t* levels_;
  const AcScanSteps scan_;
  ContextSplits splits_;
};

template <bool kIntraFrame, bool kConcealing>
bool DecodeAcRowsOf(CSlice& slice, CBinDecoder& decoder, int component, AcRowRange range) {
  AcRowsDecoder<kIntraFrame, kConcealing> rows(slice, decoder, component);
  return VisitAcRows(slice, component, range, [&rows](int index) { return rows.Block(index); });
}

}  // namespace

int DecodeAcBlock(int q, int count, int16_t* coefficients, CBinDecoder& decoder, const int16_t* map) {
  const range_coder::ContextWords words{decoder.contexts};
  return DecodeBlockLevels(q, AcScanSteps(map, count), coefficients, decoder, words);
}

bool CSlice::DecodeAcRows(CBinDecoder& decoder, int component, int firstRow, int endRow) {
  const AcRowRange range = AcRowsOf(*this, component, firstRow, endRow);
  if (frameType == kFrameI) return DecodeAcRowsOf<true, false>(*this, decoder, component, range);
  if (concealLosses != 0) return DecodeAcRowsOf<false, true>(*this, decoder, component, range);
  return DecodeAcRowsOf<false, false>(*this, decoder, component, range);
}

bool CSlice::DecodeAcPlane(CBinDecoder& decoder, int component) {
  return DecodeAcRows(decoder, component, 0, BlockRows(kPlaneY));
}

}  // namespace zeml5
