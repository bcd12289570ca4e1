// DecodeAcBlock and CSlice::DecodeAcRows: the AC sections back into levels. A section comes
// from outside: whatever its bins, a block ends within its N positions and a magnitude within
// 15 bits.
#include <algorithm>

#include "codec/coding/AcBlockOrder.h"
#include "codec/coding/AcCoding.h"
#include "codec/coding/AcContexts.h"
#include "codec/coding/ZigZagScan.h"
#include "codec/kernels/ZemlKernelTable.h"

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

// DecodeAcBlock on any decoder with DecodeBin. Every decision is inlined (flatten): the
// decoder's registers then stay in the processor's registers from one decision to the next.
template <typename Decoder>
[[gnu::flatten]] int DecodeLevels(int q, int count, int16_t* coefficients, Decoder& decoder, const int16_t* map) {
  if (count <= 1) return int(kBlockClassDc);
  count = std::min(count, kScanPositions);
  const int split = RunSplit(count);
  int g = 1;
  for (int s = 1; s < count; ++s) {
    while (s < count && map[s] == 0) ++s;
    if (s == count || decoder.DecodeBin(EndOfBlock(q, g))) break;
    // The level lies at the first used position whose run bin is 1, or at N - 1 without one.
    for (int z = 0; s != count - 1; ++s) {
      if (map[s] == 0) continue;
      if (decoder.DecodeBin(Run(g, z, split))) break;
      ++z;
    }
    const int magnitude = map[s] == 1 ? 1 : DecodeMagnitude(decoder, s);
    if (magnitude == kAcBlockDamaged) return kAcBlockDamaged;
    const bool negative = decoder.DecodeBin(kSign) != 0;
    coefficients[ZigZagOrder[s]] = int16_t(negative ? -magnitude : magnitude);
    g = s + 1;
  }
  if (g == 1) return int(kBlockClassDc);
  return g <= kLowCornerScanEnd ? int(kBlockClassLowCorner) : int(kBlockClassFull);
}

class AcRowsDecoder {
 public:
  AcRowsDecoder(CSlice& slice, CBinDecoder& decoder, int component)
      : decoder_(decoder),
        records_(slice.blockInfo[component]),
        levels_(slice.coefPlanes[component]),
        map_(slice.UsageMap()),
        count_(slice.qmCount),
        intraFrame_(slice.frameType == kFrameI),
        conceal_(slice.concealLosses != 0 && !intraFrame_) {}

  bool Block(int index) {
    BlockRecord& record = records_[index];
    if (!intraFrame_ && !record.Active) return true;
    int16_t* levels = levels_ + ptrdiff_t(index) * kBlockValues;
    ClearBlock8x8(levels);
    levels[0] = record.stored_dc;
    if (count_ < 2) {
      record.Bsize = kBlockClassDc;
      return true;
    }
    if (conceal_ && decoder_.InputTaken()) return DcOnly(record, levels);
    const int blockClass = DecodeLevels(AcQuantContext(record, intraFrame_), count_, levels, decoder_, map_);
    if (conceal_ && (blockClass == kAcBlockDamaged || decoder_.InputTaken())) return DcOnly(record, levels);
    if (blockClass == kAcBlockDamaged) return false;
    record.Bsize = uint8_t(blockClass);
    return true;
  }

 private:
  // A P or R frame rebuilt around lost packets: a block whose AC levels may rest on bytes past a
  // cut keeps its DC level alone.
  static bool DcOnly(BlockRecord& record, int16_t* levels) {
    ClearBlock8x8(levels);
    levels[0] = record.stored_dc;
    record.Bsize = kBlockClassDc;
    return true;
  }

  LocalBinDecoder decoder_;
  BlockRecord* records_;
  int16_t* levels_;
  const int16_t* map_;
  const int count_;
  const bool intraFrame_;
  const bool conceal_;
};

}  // namespace

int DecodeAcBlock(int q, int count, int16_t* coefficients, CBinDecoder& decoder, const int16_t* map) {
  LocalBinDecoder local(decoder);
  return DecodeLevels(q, count, coefficients, local, map);
}

// Flattened as well: the block walk, the levels and every decision in one loop, where the local
// registers never leave the processor's registers between blocks.
[[gnu::flatten]] bool CSlice::DecodeAcRows(CBinDecoder& decoder, int component, int firstRow, int endRow) {
  AcRowsDecoder rows(*this, decoder, component);
  return VisitAcRows(*this, component, AcRowsOf(*this, component, firstRow, endRow),
                     [&rows](int index) { return rows.Block(index); });
}

bool CSlice::DecodeAcPlane(CBinDecoder& decoder, int component) {
  return DecodeAcRows(decoder, component, 0, BlockRows(kPlaneY));
}

}  // namespace zeml5
