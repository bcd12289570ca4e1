// CSlice::DecodeSections and CSlice::ResetBlockRecords: the side sections back into block
// records. The frame comes from outside: every section must lie within the record, every field
// the macroblock walk reads must be there, and a pattern may name only blocks that exist.
//
// A P or R frame rebuilt around lost packets (concealLosses) is read as far as its sections
// hold: from the first macroblock whose fields are missing, or whose range-coded values may rest
// on bytes past a cut, every block is left uncoded, and so rebuilt from its prediction alone.
// The blocks left uncoded end each component's coding order, so that the AC sections stay in
// step for every block before them.
#include <algorithm>
#include <climits>
#include <iterator>

#include "codec/coding/sections/DcCoding.h"
#include "codec/coding/sections/MacroblockRecords.h"
#include "codec/coding/sections/SectionReader.h"
#include "codec/coding/sections/SectionWriter.h"
#include "framework/Logger.h"

namespace zeml5 {

namespace {

constexpr const char* kTag = "ZEML";
// Payload limits of the byte sections: the walk of the largest slice reads no more.
constexpr int32_t kPresentLimit = 6530;
constexpr int32_t kQuantLimit = 2178;
constexpr int32_t kInterlaceLimit = 1634;
constexpr uint32_t kChromaBitsOutside420 = 0xC0;  // the lower-left chroma blocks of 4:2:2

enum class Part { kPresent, kIntra, kQuant, kDc, kInterlace };

// The section's message; length is its payload length as the length word gives it.
bool Damaged(const CSlice& slice, Part part, int32_t length) {
  switch (part) {
    case Part::kPresent:
      LogPrint(LOG_ERROR, LogTimer(), kTag, "Sl#%i Sect::Present error Size %i Body %i", slice.sliceIndex, length,
               kPresentLimit);
      break;
    case Part::kIntra:
      LogPrint(LOG_ERROR, LogTimer(), kTag, "Sl#%i Sect::Intra error (not store mode) Size %i", slice.sliceIndex,
               length);
      break;
    case Part::kQuant:
      LogPrint(LOG_ERROR, LogTimer(), kTag, "Sl#%i Sect::Quant error Size %i Body %i", slice.sliceIndex, length,
               kQuantLimit);
      break;
    case Part::kDc:
      LogPrint(LOG_ERROR, LogTimer(), kTag, "Sl#%i Sect::DC error (not store mode) Size %i", slice.sliceIndex, length);
      break;
    case Part::kInterlace:
      LogPrint(LOG_ERROR, LogTimer(), kTag, "Sl#%i Sect::Scan error Size %i Body %i", slice.sliceIndex, length,
               kInterlaceLimit);
      break;
  }
  return false;
}

int32_t PayloadLength(const uint8_t* section, int32_t bytesLeft) {
  return bytesLeft >= kLengthWordBytes ? LengthWordBytes(ReadLengthWord(section)) : 0;
}

// A byte section: its fields, stored or decoded into buffer, read bit by bit.
template <int32_t Limit>
struct ByteSection {
  uint8_t buffer[Limit];
  SectionReader reader;
  int32_t length = 0;  // the payload length, for the messages
};

// A bin section: a range decoder over its payload, which must be stored.
struct BinSection {
  CBinDecoder decoder;
  int32_t length = 0;
};

// All five sections and where the next one begins.
class SideSections {
 public:
  SideSections(const CSlice& slice, const uint8_t* sections, int32_t bytesLeft)
      : slice_(slice), sections_(sections), bytesLeft_(bytesLeft) {}

  template <int32_t Limit>
  bool Open(ByteSection<Limit>& s, Part part) {
    s.length = PayloadLength(At(), Left());
    s.reader.data = s.buffer;
    s.reader.capacity = Limit;
    const int32_t size = OpenSectionReader(At(), Left(), s.reader);
    if (size == 0 || size > Left()) return Damaged(slice_, part, s.length);
    used_ += size;
    return true;
  }

  bool Open(BinSection& s, Part part) {
    s.length = PayloadLength(At(), Left());
    const int32_t size = OpenBinSection(At(), Left(), s.decoder);
    if (size == 0) return Damaged(slice_, part, s.length);
    used_ += size;
    return true;
  }

  int32_t Used() const { return used_; }

 private:
  const uint8_t* At() const { return sections_ + used_; }
  int32_t Left() const { return bytesLeft_ - used_; }

  const CSlice& slice_;
  const uint8_t* sections_;
  int32_t bytesLeft_;
  int32_t used_ = 0;
};

struct SideReaders {
  ByteSection<kPresentLimit> present;
  BinSection intra;
  ByteSection<kQuantLimit> quant;
  BinSection dc;
  ByteSection<kInterlaceLimit> interlace;
};

// A record of a block that is not coded, frame transformed, with its macroblock's refresh class.
BlockRecord UncodedRecord(bool chroma, int recycleClass) {
  BlockRecord record{};
  record.Progressive = 1;
  record.Chroma = chroma;
  record.Recycle = uint8_t(recycleClass);
  return record;
}

void ResetMacroblock(const MacroblockRecords& mb, int recycleClass) {
  for (int bit = 0; bit < kPatternBits; ++bit) {
    if (mb.byBit[bit] != nullptr) *mb.byBit[bit] = UncodedRecord(!IsLumaBit(bit), recycleClass);
  }
}

// The flags and the quant level of a record; stored_dc and Bsize stay as they were.
void SetRecord(BlockRecord& record, bool active, uint32_t intra, uint32_t progressive, bool chroma, int recycleClass,
               uint32_t quant) {
  record.Active = active;
  record.intra = intra & 1;
  record.Progressive = progressive & 1;
  record.Chroma = chroma;
  record.Recycle = uint8_t(recycleClass);
  record.Quant = uint8_t(quant);
}

// Chroma blocks from these raster indices on (one per chroma plane) were left uncoded.
struct ChromaCut {
  int32_t first[kPlanes] = {INT32_MAX, INT32_MAX, INT32_MAX};
};

class SideDecoder {
 public:
  SideDecoder(const CSlice& slice, SideReaders& readers, const PlaneRecords& records, bool conceal)
      : slice_(slice), r_(readers), records_(records), intraFrame_(slice.frameType == kFrameI), conceal_(conceal) {}

  bool Macroblock(int row, int column) {
    const MacroblockRecords mb(slice_, records_, row, column);
    const bool read = intraFrame_ ? IntraMacroblock(mb) : InterMacroblock(mb, row, column);
    return read && LumaDcValues(mb, row, column);
  }

  // U, then V, in raster order within the macroblocks. Concealing, a value that cannot be read
  // and every chroma value after it leave their blocks uncoded, as do the blocks from cut on.
  bool ChromaDcValues(const ChromaCut& cut) {
    const int perRow = slice_.BlocksPerRow(kPlaneU);
    bool lost = false;
    for (int plane = kPlaneU; plane <= kPlaneV; ++plane) {
      for (int row = 0; row < ChromaRowsInMacroblocks(slice_); ++row) {
        for (int column = 0; column < ChromaColumnsInMacroblocks(slice_); ++column) {
          const int32_t index = row * perRow + column;
          BlockRecord* record = records_.plane[plane] + index;
          lost = lost || index >= cut.first[plane];
          if (!record->Active) continue;
          if (!lost && DecodeDc(record, column, row, perRow)) continue;
          if (!conceal_) return false;
          lost = true;
          record->Active = 0;
        }
      }
    }
    return true;
  }

 private:
  template <int32_t Limit>
  bool ReadBits(ByteSection<Limit>& s, int count, Part part, uint32_t& value) {
    return Take(s.reader, s.length, count, part, value);
  }
  bool Take(SectionReader& reader, int32_t length, int count, Part part, uint32_t& value) {
    if (!reader.HasBits(count)) return Damaged(slice_, part, length);
    value = reader.ReadBits(count);
    return true;
  }

  // Intra frames decode every value as intra, whatever a record says.
  bool DecodeDc(BlockRecord* record, int column, int row, int perRow) {
    const int prediction = PredictDc(record, column, row, perRow, intraFrame_);
    const int value = intraFrame_ ? DecodeDcValueIntra(prediction, r_.dc.decoder)
                                  : DecodeDcValue(prediction, r_.dc.decoder, record->intra);
    if (value == kBadDcValue || (conceal_ && r_.dc.decoder.InputTaken())) {
      return Damaged(slice_, Part::kDc, r_.dc.length);
    }
    record->stored_dc = int16_t(value);
    return true;
  }

  // The coded luma blocks of a macroblock, column by column, upper block first.
  bool LumaDcValues(const MacroblockRecords& mb, int row, int column) {
    const int perRow = slice_.BlocksPerRow(kPlaneY);
    const int bits[] = {kPatternTL, kPatternBL, kPatternTR, kPatternBR};
    const int columns[] = {2 * column, 2 * column, 2 * column + 1, 2 * column + 1};
    const int rows[] = {2 * row, 2 * row + 1, 2 * row, 2 * row + 1};
    for (int i = 0; i < 4; ++i) {
      BlockRecord* record = mb.byBit[bits[i]];
      if (record->Active && !DecodeDc(record, columns[i], rows[i], perRow)) return false;
    }
    return true;
  }

  bool InterMacroblock(const MacroblockRecords& mb, int row, int column) {
    const int recycleClass = slice_.RecycleClass(row, column);
    uint32_t pattern = 0;
    if (!ReadBits(r_.present, mb.bitCount, Part::kPresent, pattern)) return false;
    // Blocks the sampling type lacks have no records to write.
    if (slice_.samplingType == kSampling420 && (pattern & kChromaBitsOutside420)) {
      return Damaged(slice_, Part::kPresent, r_.present.length);
    }
    if (pattern == 0) {
      ResetMacroblock(mb, recycleClass);
      return true;
    }
    uint32_t leftColumn = 1;
    uint32_t rightColumn = 1;
    if ((pattern & kPatternLumaMask) && (!ReadBits(r_.interlace, 1, Part::kInterlace, leftColumn) ||
                                         !ReadBits(r_.interlace, 1, Part::kInterlace, rightColumn))) {
      return false;
    }
    uint32_t quant = 0;
    if (!ReadBits(r_.quant, kQuantFieldBits, Part::kQuant, quant)) return false;
    uint32_t intra[kPatternBits] = {};
    for (int bit : kPatternOrder) {
      if (pattern & (1u << bit)) intra[bit] = r_.intra.decoder.DecodeBin(IntraFlagContext(quant, bit));
    }
    if (conceal_ && r_.intra.decoder.InputTaken()) return Damaged(slice_, Part::kIntra, r_.intra.length);
    for (int bit = 0; bit < kPatternBits; ++bit) {
      if (mb.byBit[bit] == nullptr) continue;
      const bool luma = IsLumaBit(bit);
      const uint32_t progressive = !luma ? 1 : bit == kPatternTL || bit == kPatternBL ? leftColumn : rightColumn;
      SetRecord(*mb.byBit[bit], (pattern >> bit) & 1, intra[bit], progressive, !luma, recycleClass, quant);
    }
    return true;
  }

  bool IntraMacroblock(const MacroblockRecords& mb) {
    uint32_t quant = 0;
    if (!ReadBits(r_.quant, kQuantFieldBits, Part::kQuant, quant)) return false;
    for (int bit = 0; bit < kPatternBits; ++bit) {
      if (mb.byBit[bit] != nullptr && !IsLumaBit(bit)) SetRecord(*mb.byBit[bit], true, 1, 1, true, 0, quant);
    }
    uint32_t columns = 0;
    if (!ReadBits(r_.interlace, kIntraInterlaceBits, Part::kInterlace, columns)) return false;
    const uint32_t lead = columns & 1;
    const uint32_t left = (columns >> 1) & 1;
    const uint32_t right = (columns >> 2) & 1;
    SetRecord(*mb.byBit[kPatternTL], true, 1, left, false, 0, quant);
    SetRecord(*mb.byBit[kPatternBL], true, 1, left, false, 0, quant);
    SetRecord(*mb.byBit[kPatternTR], true, 1, right, false, 0, quant);
    SetRecord(*mb.byBit[kPatternBR], true, 1, right, false, 0, quant);
    if (lead != 0) {
      // Never written: only the top-left block is coded, the others keep no DC value.
      for (int bit : {kPatternTR, kPatternBL, kPatternBR}) {
        mb.byBit[bit]->Active = 0;
        mb.byBit[bit]->stored_dc = 0;
      }
    }
    return true;
  }

  const CSlice& slice_;
  SideReaders& r_;
  const PlaneRecords& records_;
  bool intraFrame_;
  bool conceal_;  // concealing: a value that may rest on bytes past a cut counts as missing
};

bool OpenSections(SideSections& sections, SideReaders& r, bool intraFrame) {
  if (!intraFrame && (!sections.Open(r.present, Part::kPresent) || !sections.Open(r.intra, Part::kIntra))) {
    return false;
  }
  return sections.Open(r.quant, Part::kQuant) && sections.Open(r.dc, Part::kDc) &&
         sections.Open(r.interlace, Part::kInterlace);
}

// Leaves uncoded the macroblocks from (row, column) on in raster order (the luma coding order),
// and in each chroma plane the blocks from the macroblock's first one on in raster order (the
// chroma coding order); returns where the chroma planes were cut.
ChromaCut ConcealFrom(const CSlice& slice, const PlaneRecords& planes, int row, int column) {
  ChromaCut cut;
  const MacroblockRecords first(slice, planes, row, column);
  for (int bit = 0; bit < kPatternBits; ++bit) {
    if (first.byBit[bit] == nullptr || IsLumaBit(bit)) continue;
    const int plane = PlaneOfBit(bit);
    cut.first[plane] = std::min(cut.first[plane], int32_t(first.byBit[bit] - planes.plane[plane]));
  }
  for (int plane = kPlaneU; plane <= kPlaneV; ++plane) {
    for (int32_t i = cut.first[plane]; i < slice.BlockCount(plane); ++i) planes.plane[plane][i].Active = 0;
  }
  for (int r = row; r < slice.MacroblockRows(); ++r) {
    for (int c = r == row ? column : 0; c < slice.MacroblockColumns(); ++c) {
      ResetMacroblock(MacroblockRecords(slice, planes, r, c), slice.RecycleClass(r, c));
    }
  }
  return cut;
}

}  // namespace

int CSlice::DecodeSections(const uint8_t* sections, int32_t bytesLeft, BlockRecord* records) {
  const bool intraFrame = frameType == kFrameI;
  const bool conceal = concealLosses != 0 && !intraFrame;
  SideSections side(*this, sections, bytesLeft);
  SideReaders readers;
  if (!OpenSections(side, readers, intraFrame)) return 0;
  const PlaneRecords planes(*this, records);
  SideDecoder decoder(*this, readers, planes, conceal);
  ChromaCut cut;
  bool cutDone = false;
  for (int row = 0; row < MacroblockRows() && !cutDone; ++row) {
    for (int column = 0; column < MacroblockColumns(); ++column) {
      if (decoder.Macroblock(row, column)) continue;
      if (!conceal) return 0;
      cut = ConcealFrom(*this, planes, row, column);
      cutDone = true;
      break;
    }
  }
  if (!decoder.ChromaDcValues(cut)) return 0;
  return side.Used();
}

void CSlice::ResetBlockRecords() {
  const PlaneRecords planes(*this, blockInfo[kPlaneY]);
  for (int row = 0; row < MacroblockRows(); ++row) {
    for (int column = 0; column < MacroblockColumns(); ++column) {
      ResetMacroblock(MacroblockRecords(*this, planes, row, column), RecycleClass(row, column));
    }
  }
}

}  // namespace zeml5
