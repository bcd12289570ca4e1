// The AC section coders of the encoder: one task per component, each with its own coder and
// bins, reading the slice's levels, records and usage map.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "codec/coding/AcBlockOrder.h"
#include "codec/coding/AcCoding.h"
#include "codec/coding/AcContexts.h"
#include "codec/coding/ZigZagScan.h"

namespace zeml5 {

namespace {

using namespace ac_contexts;

// Room for a batch and the bins of one more block (at most about 2100), so that bins are coded
// only between blocks.
constexpr int kPendingBins = 2 * kAcFlushAt;
// Coding stops once the coder has this many bytes of its capacity left, or fewer.
constexpr int32_t kCapacityReserve = 3;

// Bins written past the block's last are overwritten by the next ones or left unused: the
// writer's room has this many to spare beyond the block's most.
constexpr int kSpareBins = 8;
static_assert(kPendingBins >= kAcFlushAt + kMaxAcBlockBins + kSpareBins);
// Run zeros and magnitude bits up to these counts are written without a loop, so that the usual
// short runs and small magnitudes take no branch that depends on them.
constexpr int kStraightRunZeros = 4;
constexpr int kStraightMagnitudeBits = 4;

// The zeros of a run of run used positions after position g - 1.
uint16_t* PutRunZeros(uint16_t* out, int g, int run, int split) {
  for (int z = 0; z < kStraightRunZeros; ++z) out[z] = MakeBin(Run(g, z, split), 0);
  for (int z = kStraightRunZeros; z < run; ++z) out[z] = MakeBin(Run(g, z, split), 0);
  return out + run;
}

// A magnitude of 1 or more: below its top bit, a continue bin and the bit itself per bit, then
// the stop bin.
// The continue bin and the bit of magnitude bit i, as one store: assembled in a register, the
// pair keeps the compiler from building it through memory.
void PutMagnitudeBit(uint16_t* out, int s, int i, uint32_t magnitude) {
  const uint32_t pair = uint32_t(MakeBin(MagnitudeNext(s, i), 0)) |
                        uint32_t(MakeBin(MagnitudeBit(i), (magnitude >> i) & 1)) << 16;
  const uint16_t bins[2] = {uint16_t(pair), uint16_t(pair >> 16)};
  memcpy(out, bins, sizeof bins);
}

uint16_t* PutMagnitude(uint16_t* out, int s, uint32_t magnitude) {
  const int top = 31 - __builtin_clz(magnitude);
  for (int i = 0; i < kStraightMagnitudeBits; ++i) PutMagnitudeBit(out + 2 * i, s, i, magnitude);
  for (int i = kStraightMagnitudeBits; i < top; ++i) PutMagnitudeBit(out + 2 * i, s, i, magnitude);
  out[2 * top] = MakeBin(MagnitudeNext(s, top), 1);
  return out + 2 * top + 1;
}

// What a block's bins need of the usage map, worked out once per section: the used positions
// 1..N-1 as a mask, and the count of used positions below each.
struct AcScanPlan {
  AcScanPlan(const int16_t* usageMap, int positions) : map(usageMap), count(positions), split(RunSplit(positions)) {
    for (int s = 1; s < count; ++s) {
      usedBelow[s] = uint8_t(usedCount);
      if (map[s] != 0) {
        used |= uint64_t(1) << s;
        ++usedCount;
      }
    }
  }

  const int16_t* map;
  int count;
  int split;
  uint64_t used = 0;
  int usedCount = 0;
  uint8_t usedBelow[kScanPositions] = {};
};

// The positions holding a level are found first, without a branch per position; the bins then go
// straight into the writer's room, level by level, short runs and magnitudes without a loop.
void PutPlannedAcBlock(BinSectionWriter& writer, const int16_t* levels, const AcScanPlan& plan, int q) {
  uint64_t coded = 0;
  // (Written with "? 1 : 0", this loop gave 0 from GCC 12 at -O1 with the address and
  // undefined-behaviour sanitizers.)
  for (int s = 1; s < plan.count; ++s) coded |= uint64_t(levels[ZigZagOrder[s]] != 0) << s;
  coded &= plan.used;
  uint16_t* out = writer.ReserveBins(kMaxAcBlockBins + kSpareBins);
  int g = 1;
  int usedBeforeG = 0;  // used positions below g
  while (coded != 0) {
    const int s = __builtin_ctzll(coded);
    coded &= coded - 1;
    const int level = levels[ZigZagOrder[s]];
    const int run = plan.usedBelow[s] - usedBeforeG;
    *out++ = MakeBin(EndOfBlock(q, g), 0);
    out = PutRunZeros(out, g, run, plan.split);
    if (s != plan.count - 1) *out++ = MakeBin(Run(g, run, plan.split), 1);
    if (plan.map[s] < 0) out = PutMagnitude(out, s, uint32_t(std::abs(level)));
    *out++ = MakeBin(kSign, level < 0 ? 1 : 0);
    g = s + 1;
    usedBeforeG = plan.usedBelow[s] + 1;
  }
  if (plan.usedCount > usedBeforeG) *out++ = MakeBin(EndOfBlock(q, g), 1);
  writer.CommitBins(out);
}

class AcSectionCoder {
 public:
  AcSectionCoder(CSlice& slice, int component, int count, bool intraFrame)
      : slice_(slice),
        component_(component),
        count_(std::min(count, kScanPositions)),
        intraFrame_(intraFrame),
        records_(slice.blockInfo[component]),
        levels_(slice.coefPlanes[component]),
        plan_(nullptr, 0) {
    writer_.Init(slice.acBuffers[component], kMaxSectionPayload, pending_, int(std::size(pending_)), kAcFlushAt);
  }

  int Code() {
    if (count_ >= 2 && slice_.BlockCount(component_) > 0 && !slice_.StopRequested()) {
      plan_ = AcScanPlan(slice_.UsageMap(), count_);
      if (component_ == kPlaneY) {
        LumaBlocks();
      } else {
        ChromaBlocks();
      }
    }
    const int32_t size = kLengthWordBytes + writer_.Finish();
    slice_.acBytes[component_] = size;
    return size > kSectionSlotBytes ? 1 : 0;
  }

 private:
  // I frames look at the stop word between blocks, the others between macroblock rows.
  void LumaBlocks() {
    for (int row = 0; row < slice_.MacroblockRows(); ++row) {
      const bool completed = VisitLumaMacroblockRow(slice_, row, [this](int index) {
        return Block(index) && (!intraFrame_ || !slice_.StopRequested());
      });
      if (!completed || slice_.StopRequested()) return;
    }
  }

  void ChromaBlocks() {
    for (int row = 0; row < slice_.BlockRows(component_); ++row) {
      const bool completed = VisitChromaRow(slice_, component_, row, [this](int index) {
        return Block(index) && !slice_.StopRequested();
      });
      if (!completed) return;
    }
  }

  // Codes one block; false once the output is nearly full.
  bool Block(int index) {
    const BlockRecord& record = records_[index];
    if (!intraFrame_ && !record.Active) return true;
    PutPlannedAcBlock(writer_, levels_ + ptrdiff_t(index) * kBlockValues, plan_, AcQuantContext(record, intraFrame_));
    writer_.FlushBinsIfDue();
    return writer_.CodedBytes() < kMaxSectionPayload - kCapacityReserve;
  }

  CSlice& slice_;
  const int component_;
  const int count_;
  const bool intraFrame_;
  const BlockRecord* records_;
  const int16_t* levels_;
  AcScanPlan plan_;
  uint16_t pending_[kPendingBins];
  BinSectionWriter writer_;
};

}  // namespace

void PutAcBlock(BinSectionWriter& writer, const int16_t* levels, const int16_t* map, int count, int q) {
  PutPlannedAcBlock(writer, levels, AcScanPlan(map, count), q);
}

int EncodeAcSectionI(CSlice* slice, int component, int count) {
  return AcSectionCoder(*slice, component, count, true).Code();
}

int EncodeAcSectionP(CSlice* slice, int component, int count) {
  return AcSectionCoder(*slice, component, count, false).Code();
}

int EncodeAcSectionTask(CSlice* slice, int component) {
  const int result = slice->frameType == kFrameI ? EncodeAcSectionI(slice, component, slice->qmCount)
                                                 : EncodeAcSectionP(slice, component, slice->qmCount);
  if (result != 0) slice->overflowFlag.store(1, std::memory_order_relaxed);
  return result;
}

}  // namespace zeml5
