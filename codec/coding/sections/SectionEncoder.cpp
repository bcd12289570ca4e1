#include "codec/coding/sections/SectionEncoder.h"

#include <cstring>
#include <iterator>

#include "codec/coding/sections/DcCoding.h"
#include "codec/coding/sections/MacroblockRecords.h"
#include "codec/coding/sections/SectionList.h"
#include "codec/coding/sections/SectionWriter.h"

namespace zeml5 {

namespace {

// Output capacities; the raw buffers of the byte sections take as much: 12, 4 and 3 bits for
// each of the largest slice's macroblocks, and 16 bytes.
constexpr int32_t kPresentCapacity = kMaxByteSectionRaw;
constexpr int32_t kIntraCapacity = 6544;
constexpr int32_t kQuantCapacity = 2192;
constexpr int32_t kDcCapacity = kMaxSectionPayload;
constexpr int32_t kInterlaceCapacity = 1648;
constexpr int kIntraFlushAt = 128;
constexpr int kDcFlushAt = 256;
// The bins of one macroblock's intra flags, of one DC value.
constexpr int kIntraBinsPerStep = kPatternBits;
constexpr int kDcBinsPerStep = 64;

// Where each section is written in sectionBuffer before it joins the ones before it.
enum Slot { kSlotPresent, kSlotIntra, kSlotQuant, kSlotDcval, kSlotInterlace };

struct SideWriters {
  uint8_t presentRaw[kPresentCapacity];
  uint8_t quantRaw[kQuantCapacity];
  uint8_t interlaceRaw[kInterlaceCapacity];
  uint16_t intraBins[kIntraFlushAt + kIntraBinsPerStep];
  uint16_t dcBins[kDcFlushAt + kDcBinsPerStep];
  ByteSectionWriter present;
  ByteSectionWriter quant;
  ByteSectionWriter interlace;
  BinSectionWriter intra;
  BinSectionWriter dcval;

  explicit SideWriters(uint8_t* buffer) {
    present.Init(presentRaw, kPresentCapacity, SlotAt(buffer, kSlotPresent), kPresentCapacity);
    quant.Init(quantRaw, kQuantCapacity, SlotAt(buffer, kSlotQuant), kQuantCapacity);
    interlace.Init(interlaceRaw, kInterlaceCapacity, SlotAt(buffer, kSlotInterlace), kInterlaceCapacity);
    intra.Init(SlotAt(buffer, kSlotIntra), kIntraCapacity, intraBins, int(std::size(intraBins)), kIntraFlushAt);
    dcval.Init(SlotAt(buffer, kSlotDcval), kDcCapacity, dcBins, int(std::size(dcBins)), kDcFlushAt);
  }

  static uint8_t* SlotAt(uint8_t* buffer, Slot slot) { return buffer + ptrdiff_t(slot) * kSectionSlotBytes; }
};

void WalkInterMacroblock(const MacroblockRecords& mb, SideWriters& w) {
  uint32_t pattern = 0;
  for (int bit = 0; bit < kPatternBits; ++bit) {
    if (mb.byBit[bit] != nullptr && mb.byBit[bit]->Active) pattern |= 1u << bit;
  }
  w.present.PutBits(pattern, mb.bitCount);
  const BlockRecord& tl = *mb.byBit[kPatternTL];
  if (pattern & kPatternLumaMask) {
    w.interlace.PutBits(tl.Progressive, 1);
    w.interlace.PutBits(mb.byBit[kPatternTR]->Progressive, 1);
  }
  if (pattern == 0) return;
  w.quant.PutBits(tl.Quant, kQuantFieldBits);
  for (int bit : kPatternOrder) {
    if (pattern & (1u << bit)) w.intra.PutBin(IntraFlagContext(tl.Quant, bit), mb.byBit[bit]->intra);
  }
  w.intra.FlushBinsIfDue();
}

void WalkIntraMacroblock(const MacroblockRecords& mb, SideWriters& w) {
  const BlockRecord& tl = *mb.byBit[kPatternTL];
  // A lead bit of 0: both columns of the macroblock carry their transform bit.
  w.interlace.PutBits(uint32_t(tl.Progressive) << 1 | uint32_t(mb.byBit[kPatternTR]->Progressive) << 2,
                      kIntraInterlaceBits);
  w.quant.PutBits(tl.Quant, kQuantFieldBits);
}

void PutBlockDc(const BlockRecord* record, int column, int row, int perRow, bool intraFrame, BinSectionWriter& dcval) {
  if (!record->Active) return;
  PutDcValue(dcval, record->stored_dc, PredictDc(record, column, row, perRow, intraFrame), record->intra);
  dcval.FlushBinsIfDue();
}

// Luma by macroblock rows, each by 8-wide columns, upper block before lower; then U and V in
// raster order.
void WalkDcValues(const CSlice& slice, const PlaneRecords& records, BinSectionWriter& dcval) {
  const bool intraFrame = slice.frameType == kFrameI;
  const int lumaPerRow = slice.BlocksPerRow(kPlaneY);
  for (int row = 0; row < 2 * slice.MacroblockRows(); row += 2) {
    for (int column = 0; column < 2 * slice.MacroblockColumns(); ++column) {
      for (int line = row; line < row + 2; ++line) {
        PutBlockDc(records.plane[kPlaneY] + ptrdiff_t(line) * lumaPerRow + column, column, line, lumaPerRow,
                   intraFrame, dcval);
      }
    }
  }
  const int chromaPerRow = slice.BlocksPerRow(kPlaneU);
  for (int plane = kPlaneU; plane <= kPlaneV; ++plane) {
    for (int row = 0; row < ChromaRowsInMacroblocks(slice); ++row) {
      for (int column = 0; column < ChromaColumnsInMacroblocks(slice); ++column) {
        PutBlockDc(records.plane[plane] + ptrdiff_t(row) * chromaPerRow + column, column, row, chromaPerRow,
                   intraFrame, dcval);
      }
    }
  }
}

// A section finished in its slot.
struct FinishedSection {
  SectionId id;
  const uint8_t* section;
  int32_t payload;
  int32_t capacity;
};

template <typename Writer>
FinishedSection Finish(Writer& writer, SectionId id) {
  const int32_t payload = writer.Finish();
  return {id, writer.Section(), payload, writer.OutputCapacity()};
}

int Overflow(CSlice& slice) {
  slice.sectionBytes = kMaxFrameBytes;
  slice.overflowFlag.store(1, std::memory_order_relaxed);
  return 1;
}

// Joins the sections one after another at the start of sectionBuffer, in list order. After
// each but the last, a stop raised elsewhere (an AC coder's overflow, a skip request) ends the
// call with what is joined.
int JoinSections(CSlice& slice, const FinishedSection* sections, int count) {
  int32_t written = 0;
  for (int i = 0; i < count; ++i) {
    const FinishedSection& s = sections[i];
    if (s.payload > kMaxSectionPayload || s.payload > s.capacity) return Overflow(slice);
    if (slice.sectionSizes != nullptr) slice.sectionSizes[s.id] = s.payload;
    const int32_t size = s.payload + kLengthWordBytes;
    // Each slot lies at or after the end of the sections before it: the copy only moves down.
    memmove(slice.sectionBuffer + written, s.section, size_t(size));
    written += size;
    if (written > kMaxFrameBytes - 1) return Overflow(slice);
    if (i + 1 < count && slice.StopRequested()) break;
  }
  slice.sectionBytes = written;
  return 0;
}

}  // namespace

int EncodeSections(CSlice* slice, const BlockRecord* records) {
  const bool intraFrame = slice->frameType == kFrameI;
  // The records are only read; the record views are shared with the decoder, which writes.
  const PlaneRecords planes(*slice, const_cast<BlockRecord*>(records));
  SideWriters writers(slice->sectionBuffer);
  for (int row = 0; row < slice->MacroblockRows(); ++row) {
    for (int column = 0; column < slice->MacroblockColumns(); ++column) {
      const MacroblockRecords mb(*slice, planes, row, column);
      if (intraFrame) {
        WalkIntraMacroblock(mb, writers);
      } else {
        WalkInterMacroblock(mb, writers);
      }
    }
  }
  WalkDcValues(*slice, planes, writers.dcval);
  if (intraFrame) {
    const FinishedSection sections[] = {Finish(writers.quant, kSectionQuant), Finish(writers.dcval, kSectionDcval),
                                        Finish(writers.interlace, kSectionInterlace)};
    return JoinSections(*slice, sections, int(std::size(sections)));
  }
  const FinishedSection sections[] = {
      Finish(writers.present, kSectionPresent), Finish(writers.intra, kSectionIntra),
      Finish(writers.quant, kSectionQuant),     Finish(writers.dcval, kSectionDcval),
      Finish(writers.interlace, kSectionInterlace)};
  return JoinSections(*slice, sections, int(std::size(sections)));
}

}  // namespace zeml5
