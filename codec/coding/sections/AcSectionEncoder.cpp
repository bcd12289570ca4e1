// The AC section coders of the encoder: one task per component, each with its own coder and
// bins, reading the slice's levels, records and usage map; beside the luma coder, a helper task
// may model its bins ahead.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <type_traits>

#include "codec/coding/sections/AcBlockOrder.h"
#include "codec/coding/sections/AcCoding.h"
#include "codec/coding/sections/AcContexts.h"
#include "codec/coding/sections/ZigZagScan.h"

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
// straight into the room at out, level by level, short runs and magnitudes without a loop. The
// room must hold kMaxAcBlockBins + kSpareBins; returns the end of the block's bins.
uint16_t* WritePlannedAcBins(uint16_t* out, const int16_t* levels, const AcScanPlan& plan, int q) {
  uint64_t coded = 0;
  // (Written with "? 1 : 0", this loop gave 0 from GCC 12 at -O1 with the address and
  // undefined-behaviour sanitizers.)
  for (int s = 1; s < plan.count; ++s) coded |= uint64_t(levels[ZigZagOrder[s]] != 0) << s;
  coded &= plan.used;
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
  return out;
}

void PutPlannedAcBlock(BinSectionWriter& writer, const int16_t* levels, const AcScanPlan& plan, int q) {
  writer.CommitBins(WritePlannedAcBins(writer.ReserveBins(kMaxAcBlockBins + kSpareBins), levels, plan, q));
}

// The luma section's bins modelled ahead of its coder. The luma section is the longest of a slice
// and its coder the last task of the slice's coding step to end; a helper task beside it works
// out the bins of the blocks ahead, in the coder's order, and the coder takes them as they are,
// coding the same bins at the same points as alone. The coder never waits: a block the helper has
// not published it models itself. A helper that finds the coder past it (it started late, or was
// held up) starts a new window of blocks a little ahead of the coder, its bins again from the
// start of the room: the coder has left the old window behind and never reads it again. The
// helper stops once the coder has ended or its room is full. The record lives in the slice's
// second work area, which only the motion search uses.
struct LumaBinsAhead {
  static constexpr int kMaxBlocks = kMaxSlicePixels / kBlockValues;

  // The published window of blocks (in visiting order) whose bins are in place: the first in the
  // low half, the end in the high half, read together.
  std::atomic<uint64_t> window;
  std::atomic<int32_t> coderVisit;  // blocks the coder has begun
  std::atomic<int32_t> coderEnded;
  int32_t binRoom;
  uint32_t binStart[kMaxBlocks + 1];  // block v's bins: Bins()[binStart[v], binStart[v + 1])

  // binRoom bins after the record, to the end of the work area.
  uint16_t* Bins() { return reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(this) + sizeof(LumaBinsAhead)); }
  static uint64_t Window(int32_t first, int32_t end) { return uint64_t(uint32_t(first)) | uint64_t(uint32_t(end)) << 32; }
  static bool InWindow(uint64_t window, int32_t visit) {
    return uint32_t(visit) >= uint32_t(window) && uint32_t(visit) < uint32_t(window >> 32);
  }
  static int32_t MostBinRoom() {
    return int32_t((size_t(kWorkAreaBytes) - sizeof(LumaBinsAhead)) / sizeof(uint16_t));
  }
};
static_assert(std::is_standard_layout_v<LumaBinsAhead>);
static_assert(std::atomic<uint64_t>::is_always_lock_free && std::atomic<int32_t>::is_always_lock_free);
static_assert(sizeof(LumaBinsAhead) % alignof(uint16_t) == 0);
static_assert(sizeof(LumaBinsAhead) + sizeof(uint16_t) * (kMaxAcBlockBins + kSpareBins) <= size_t(kWorkAreaBytes));

// How far ahead of the coder a new window starts: modelling a block takes a fraction of coding it,
// so the helper soon runs ahead again from there.
constexpr int32_t kBinsAheadLead = 8;

LumaBinsAhead& BinsAheadOf(CSlice& slice) { return *std::launder(reinterpret_cast<LumaBinsAhead*>(slice.workAreas[1])); }

// Whether a coder codes the component's section at all; the helper asks the same.
bool CodesAcLevels(CSlice& slice, int component, int count) {
  return count >= 2 && slice.BlockCount(component) > 0 && !slice.StopRequested();
}

class AcSectionCoder {
 public:
  // ahead: the luma bins a helper models beside this coder, or null.
  AcSectionCoder(CSlice& slice, int component, int count, bool intraFrame, LumaBinsAhead* ahead = nullptr)
      : slice_(slice),
        component_(component),
        count_(std::min(count, kScanPositions)),
        intraFrame_(intraFrame),
        records_(slice.blockInfo[component]),
        levels_(slice.coefPlanes[component]),
        plan_(nullptr, 0),
        ahead_(ahead) {
    writer_.Init(slice.acBuffers[component], kMaxSectionPayload, pending_, int(std::size(pending_)), kAcFlushAt);
  }

  int Code() {
    if (CodesAcLevels(slice_, component_, count_)) {
      plan_ = AcScanPlan(slice_.UsageMap(), count_);
      if (component_ == kPlaneY) {
        LumaBlocks();
      } else {
        ChromaBlocks();
      }
    }
    if (ahead_) ahead_->coderEnded.store(1, std::memory_order_relaxed);
    const int32_t size = kLengthWordBytes + writer_.Finish();
    slice_.acBytes[component_] = size;
    return size > kSectionSlotBytes ? 1 : 0;
  }

 private:
  // I frames look at the stop word between blocks, the others between macroblock rows.
  void LumaBlocks() {
    int visit = 0;
    for (int row = 0; row < slice_.MacroblockRows(); ++row) {
      const bool completed = VisitLumaMacroblockRow(slice_, row, [this, &visit](int index) {
        const bool room = ahead_ ? BlockOrAhead(index, visit++) : Block(index);
        return room && (!intraFrame_ || !slice_.StopRequested());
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
    return BlockCoded();
  }

  // Block, taking the block's bins from the helper when it has published them: the writer then
  // gets the same bins in the same room as from PutPlannedAcBlock. The visit is announced before
  // the window is read (release), so that the helper reuses no room the coder may still read.
  bool BlockOrAhead(int index, int visit) {
    ahead_->coderVisit.store(visit + 1, std::memory_order_release);
    if (!LumaBinsAhead::InWindow(ahead_->window.load(std::memory_order_acquire), visit)) return Block(index);
    if (!intraFrame_ && !records_[index].Active) return true;
    const uint32_t first = ahead_->binStart[visit];
    const uint32_t end = ahead_->binStart[visit + 1];
    uint16_t* out = writer_.ReserveBins(kMaxAcBlockBins + kSpareBins);
    memcpy(out, ahead_->Bins() + first, (end - first) * sizeof(uint16_t));
    writer_.CommitBins(out + (end - first));
    return BlockCoded();
  }

  bool BlockCoded() {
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
  LumaBinsAhead* const ahead_;
  uint16_t pending_[kPendingBins];
  BinSectionWriter writer_;
};

// The helper's side of LumaBinsAhead: the luma blocks' bins in the coder's order, each block
// published once its bins are in place.
class LumaBinsModel {
 public:
  explicit LumaBinsModel(CSlice& slice)
      : slice_(slice),
        ahead_(BinsAheadOf(slice)),
        intraFrame_(slice.frameType == kFrameI),
        records_(slice.blockInfo[kPlaneY]),
        levels_(slice.coefPlanes[kPlaneY]),
        plan_(slice.UsageMap(), std::min(int(slice.qmCount), kScanPositions)) {}

  void Run() {
    if (!CodesAcLevels(slice_, kPlaneY, plan_.count)) return;
    int visit = 0;
    for (int row = 0; row < slice_.MacroblockRows(); ++row) {
      if (!VisitLumaMacroblockRow(slice_, row, [this, &visit](int index) { return Visit(index, visit++); })) return;
    }
  }

 private:
  // False once modelling ahead no longer helps or fits.
  bool Visit(int index, int32_t visit) {
    if (ahead_.coderEnded.load(std::memory_order_relaxed) != 0) return false;
    if (visit < next_) return true;
    const int32_t coder = ahead_.coderVisit.load(std::memory_order_acquire);
    if (coder > visit) {
      windowFirst_ = next_ = coder + kBinsAheadLead;
      return true;
    }
    if (visit == windowFirst_) ahead_.binStart[visit] = 0;
    const uint32_t first = ahead_.binStart[visit];
    if (first + uint32_t(kMaxAcBlockBins + kSpareBins) > uint32_t(ahead_.binRoom)) return false;
    uint16_t* const bins = ahead_.Bins();
    uint16_t* out = bins + first;
    const BlockRecord& record = records_[index];
    if (intraFrame_ || record.Active) {
      out = WritePlannedAcBins(out, levels_ + ptrdiff_t(index) * kBlockValues, plan_, AcQuantContext(record, intraFrame_));
    }
    ahead_.binStart[visit + 1] = uint32_t(out - bins);
    next_ = visit + 1;
    ahead_.window.store(LumaBinsAhead::Window(windowFirst_, next_), std::memory_order_release);
    return true;
  }

  CSlice& slice_;
  LumaBinsAhead& ahead_;
  const bool intraFrame_;
  const BlockRecord* records_;
  const int16_t* levels_;
  const AcScanPlan plan_;
  int32_t windowFirst_ = 0;
  int32_t next_ = 0;  // the visit to model next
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

void StartLumaBinsAhead(CSlice* slice, int32_t binRoom) {
  LumaBinsAhead* ahead = new (slice->workAreas[1]) LumaBinsAhead;
  ahead->window.store(0, std::memory_order_relaxed);
  ahead->coderVisit.store(0, std::memory_order_relaxed);
  ahead->coderEnded.store(0, std::memory_order_relaxed);
  ahead->binRoom = std::clamp(binRoom, 0, LumaBinsAhead::MostBinRoom());
}

int ModelLumaBinsAhead(CSlice* slice) {
  LumaBinsModel(*slice).Run();
  return 0;
}

int EncodeLumaAcSectionBesideModel(CSlice* slice) {
  const int result =
      AcSectionCoder(*slice, kPlaneY, slice->qmCount, slice->frameType == kFrameI, &BinsAheadOf(*slice)).Code();
  if (result != 0) slice->overflowFlag.store(1, std::memory_order_relaxed);
  return result;
}

}  // namespace zeml5
