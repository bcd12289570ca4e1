// Diagnostics that hold what the decoder reads against what the encoder wrote: the side
// sections block record by block record, and an AC section block by block.
#include <cstdio>
#include <cstring>

#include "codec/coding/decoding/SliceDecoding.h"
#include "codec/coding/packets/FrameHeader.h"
#include "codec/coding/sections/AcBlockOrder.h"
#include "codec/coding/sections/AcCoding.h"
#include "codec/coding/sections/DcCoding.h"
#include "codec/coding/sections/SectionWriter.h"
#include "framework/Logger.h"

namespace zeml5 {

namespace {

constexpr const char* kTag = "ZEML";

// Both values arrive as int, so record fields of narrower types are converted before they reach
// the variadic call and match its %d.
void Report(const char* format, int a, int b) { LogPrint(LOG_ERROR, LogTimer(), kTag, format, a, b); }

// The lines of the first differing block of a component.
void ReportBlock(const CSlice& slice, int plane, int index, const BlockRecord* decoded, const BlockRecord* original) {
  const BlockRecord& d = decoded[index];
  const BlockRecord& o = original[index];
  LogPrint(LOG_ERROR, LogTimer(), kTag, "Comp#%i err, bn#%i", plane, index);
  if (d.Active != o.Active) Report("field Active   dec %d != org %d", d.Active, o.Active);
  if (d.Recycle != o.Recycle) Report("field Recycle  dec %d != org %d", d.Recycle, o.Recycle);
  if (d.Chroma != o.Chroma) Report("field Chroma   dec %d != org %d", d.Chroma, o.Chroma);
  if (d.intra != o.intra) Report("field intra   dec %d != org %d", d.intra, o.intra);
  if (d.Progressive != o.Progressive) Report("field Progressive dec %d != org %d", d.Progressive, o.Progressive);
  if (d.Quant != o.Quant) Report("field Quant   dec %d != org %d", d.Quant, o.Quant);
  // Position, quality and prediction follow only for a DC mismatch; when just the flags or Quant
  // differ, the field lines above are the whole report.
  if (d.stored_dc == o.stored_dc) return;
  Report("field stored_dc  dec %d != org %d", d.stored_dc, o.stored_dc);
  // Records lie row by row, so with 40 blocks per row index 85 is column 5 of row 2.
  const int perRow = slice.BlocksPerRow(plane);
  const int column = index % perRow;
  const int row = index / perRow;
  LogPrint(LOG_ERROR, LogTimer(), kTag, "RI=%i : Intra=%i : Quant=%i : Quality = %i/%i", o.Recycle, o.intra, o.Quant,
           slice.quality, slice.plannedQuality);
  LogPrint(LOG_ERROR, LogTimer(), kTag, "Position xy = [%d:%d] of [%d:%d]", column, row, perRow,
           slice.BlockRows(plane));
  const bool intraFrame = slice.frameType == kFrameI;
  // The two calls differ only in the record array they point into, so unequal predictions mean the
  // arrays already disagree in what the prediction reads, not just in this block's own value.
  Report("Prediction DC dec = %d  org %d", PredictDc(&d, column, row, perRow, intraFrame),
         PredictDc(&o, column, row, perRow, intraFrame));
}

// Compares the same seven fields that ReportBlock prints, so a reported block has at least one
// field line; keep the two lists in step. Bsize is left out, and records that differ only there
// count as equal.
bool SameRecord(const BlockRecord& a, const BlockRecord& b) {
  return a.Active == b.Active && a.Recycle == b.Recycle && a.Chroma == b.Chroma && a.intra == b.intra &&
         a.Progressive == b.Progressive && a.Quant == b.Quant && a.stored_dc == b.stored_dc;
}

void PrintBlock(const int16_t* values) {
  for (int row = 0; row < kBlockSide; ++row) {
    printf("[%2i] :", row);
    for (int column = 0; column < kBlockSide; ++column) printf(" %5i", values[row * kBlockSide + column]);
    printf("\n");
  }
}

}  // namespace

// Decodes the side sections into decoded, then compares them with the encoder's records and
// returns how many differ over all planes. Both arrays hold the planes back to back, starting with
// Y.
int CSlice::VerifyDecodedBlocks(const uint8_t* sections, int32_t bytesLeft, BlockRecord* decoded,
                                const BlockRecord* encoderRecords) {
  // With no coded coefficients the encoder writes no side sections, so there is nothing to read
  // and decoded stays untouched.
  if (qmCount == 0) return 0;
  DecodeSections(sections, bytesLeft, decoded);
  int total = 0;
  ptrdiff_t first = 0;
  for (int plane = kPlaneY; plane < kPlanes; ++plane) {
    const BlockRecord* d = decoded + first;
    const BlockRecord* o = encoderRecords + first;
    const int blocks = BlockCount(plane);
    bool differs = false;
    for (int index = 0; index < blocks; ++index) {
      if (SameRecord(d[index], o[index])) continue;
      // Only the first differing block of each plane is described; later ones are just counted,
      // which keeps the log short when one error spreads.
      if (!differs) ReportBlock(*this, plane, index, d, o);
      differs = true;
      ++total;
    }
    // The total runs on across planes: 3 differences in Y and 2 in U log 3, then 5.
    if (differs) LogPrint(LOG_ERROR, LogTimer(), kTag, "Total err %i FrameType = %c", total, FrameTypeLetter(this));
    first += blocks;
  }
  return total;
}

// Decodes one AC section again from the slice's own buffer and returns the number of blocks that
// differ from encoderLevels, which holds kBlockValues values per block, indexed like records.
int VerifyAcSection(const CSlice* slice, int component, const BlockRecord* records, const int16_t* encoderLevels,
                    const int16_t* map, int count, bool print) {
  const CSlice& s = *slice;
  // acBytes counts the leading length word too; a section too short to hold it has nothing to
  // check.
  const int32_t payload = s.acBytes[component] - kLengthWordBytes;
  if (payload < 0) return 0;
  CBinDecoder decoder;
  decoder.Init(s.acBuffers[component] + kLengthWordBytes, payload, 1);
  const bool intraFrame = s.frameType == kFrameI;
  int differing = 0;
  bool printed = false;
  auto block = [&](int index) {
    const BlockRecord& record = records[index];
    if (!intraFrame && !record.Active) return true;
    alignas(16) int16_t levels[kBlockValues] = {};
    // The DC value comes from the record, not from this section; the other values start at zero,
    // so positions that are not decoded compare as zero.
    levels[0] = record.stored_dc;
    // With fewer than two coded positions there is no AC value to read, and the class is taken as
    // 1.
    const int blockClass =
        count >= 2 ? DecodeAcBlock(AcQuantContext(record, intraFrame), count, levels, decoder, map) : 1;
    const int16_t* original = encoderLevels + ptrdiff_t(index) * kBlockValues;
    // A luma block also fails when its decoded class is below the recorded one, even with equal
    // levels: 2 against Bsize 4 counts, 4 against 2 does not.
    const bool shrank = component == kPlaneY && blockClass < int(record.Bsize);
    if (memcmp(levels, original, sizeof(levels)) == 0 && !shrank) return true;
    ++differing;
    if (print && component == kPlaneY && !printed) {
      printed = true;
      printf("ORG Bsize %u NEW %i luma_len %i stored_DC %i\n", unsigned(record.Bsize), blockClass, payload,
             record.stored_dc);
      printf("Org Coeffs\n");
      PrintBlock(original);
      printf("\nNew Coeffs\n");
      PrintBlock(levels);
      printf("\nZERO MAP\n");
      PrintBlock(map);
    }
    return true;
  };
  // The row range is given in luma block rows for chroma components as well.
  VisitAcRows(s, component, AcRowsOf(s, component, 0, s.BlockRows(kPlaneY)), block);
  return differing;
}

}  // namespace zeml5
