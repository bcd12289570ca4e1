// The AC section coders of the encoder: one task per component, each with its own coder and
// bins, reading the slice's levels, records and usage map.
#include <algorithm>
#include <cstdlib>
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

void PutMagnitude(BinSectionWriter& writer, int s, uint32_t magnitude) {
  int i = 0;
  for (; (magnitude >> (i + 1)) != 0; ++i) {
    writer.PutBin(MagnitudeNext(s, i), 0);
    writer.PutBin(MagnitudeBit(i), (magnitude >> i) & 1);
  }
  writer.PutBin(MagnitudeNext(s, i), 1);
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
        map_(slice.UsageMap()) {
    writer_.Init(slice.acBuffers[component], kMaxSectionPayload, pending_, int(std::size(pending_)), kAcFlushAt);
  }

  int Code() {
    if (count_ >= 2 && slice_.BlockCount(component_) > 0 && !slice_.StopRequested()) {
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
    PutAcBlock(writer_, levels_ + ptrdiff_t(index) * kBlockValues, map_, count_, AcQuantContext(record, intraFrame_));
    writer_.FlushBinsIfDue();
    return writer_.CodedBytes() < kMaxSectionPayload - kCapacityReserve;
  }

  CSlice& slice_;
  const int component_;
  const int count_;
  const bool intraFrame_;
  const BlockRecord* records_;
  const int16_t* levels_;
  const int16_t* map_;
  uint16_t pending_[kPendingBins];
  BinSectionWriter writer_;
};

}  // namespace

void PutAcBlock(BinSectionWriter& writer, const int16_t* levels, const int16_t* map, int count, int q) {
  const int split = RunSplit(count);
  int g = 1;
  int run = 0;
  for (int s = 1; s < count; ++s) {
    if (map[s] == 0) continue;
    const int level = levels[ZigZagOrder[s]];
    if (level == 0) {
      ++run;
      continue;
    }
    writer.PutBin(EndOfBlock(q, g), 0);
    for (int z = 0; z < run; ++z) writer.PutBin(Run(g, z, split), 0);
    if (s != count - 1) writer.PutBin(Run(g, run, split), 1);
    if (map[s] < 0) PutMagnitude(writer, s, uint32_t(std::abs(level)));
    writer.PutBin(kSign, level < 0 ? 1 : 0);
    g = s + 1;
    run = 0;
  }
  if (run > 0) writer.PutBin(EndOfBlock(q, g), 1);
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
