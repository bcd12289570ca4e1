// The per-block analysis: CSlice::AnalyseActivity over rows of one plane, AnalyseLumaBlock for
// one block and AnalyseBand, the task body over all three planes.
#include "codec/coding/quant/BlockAnalysis.h"

#include "codec/kernels/ZemlKernelTable.h"

namespace zeml5 {

namespace {

// Chroma activities of refreshed macroblocks; luma ones become 0.
constexpr int16_t kRefreshedChromaActivity = 1;
constexpr int kResidualActivityLimit = 49;
// The residual's activity has to pass only the lower of this floor and the source activity plus
// the margin: 80 for a source activity of 30, 90 from 40 on.
constexpr int kResidualActivityFloor = 90;
constexpr int kResidualActivityMargin = 50;
constexpr int kFlatQuality = 19;

// The two 8x8 blocks of a luma pair, upper then lower, as one 8x16 area, so that the field
// arrangement reads the area at a stride of two rows.
struct alignas(32) PairScratch {
  // Both arrays hold the upper block in their first kBlockValues entries and the lower block right
  // behind it; the field transform depends on the two being adjacent.
  int16_t source[2 * kBlockValues];
  int16_t residual[2 * kBlockValues];
};

// The fields the analysis owns; Quant, Bsize and stored_dc stay as the quantisation left them.
void StartRecord(BlockRecord& record, bool intraForced, bool chroma, int recycle) {
  // Active and Progressive start at 1 because the later steps only ever clear them.
  record.Active = 1;
  record.intra = intraForced ? 1 : 0;
  record.Progressive = 1;
  record.Chroma = chroma ? 1 : 0;
  record.Recycle = uint8_t(recycle & 3);
}

// Decides from the cheapest test to the dearest, measuring the residual's activity only in the
// last one. The limit relative to activity is the tighter one up to activity 153 (153 * 2048 =
// 313344); at activity 0 any energy above 0 makes the block intra.
bool IntraByResidual(int energy, int activity, int quality, const int16_t* residual) {
  if (energy > kIntraEnergy || energy > activity * kIntraEnergyPerActivity) return true;
  if (energy > kFlatBlockEnergy && activity <= 1 && quality <= kFlatQuality) return true;
  // Only activities of 3 to 49 get this far, since for 2 or less an energy above 4096 has already
  // exceeded activity * 2048.
  if (energy > kTexturedResidualEnergy && activity <= kResidualActivityLimit) {
    const int residualActivity = BlockActivity8x8(residual);
    return residualActivity > kResidualActivityFloor || residualActivity > activity + kResidualActivityMargin;
  }
  return false;
}

bool FieldSwitchesOn(const CSlice& slice) { return slice.fieldSwitches[0] != 0 && slice.fieldSwitches[1] != 0; }

// Luma: macroblock rows of pairs. Returns the intra blocks.
int AnalyseLumaRows(CSlice& slice, const AnalysisBand& band, int firstRow, int endRow, int32_t* activitySum,
                    int64_t* squareSum) {
  const int width = slice.width;
  const int columns = slice.BlocksPerRow(kPlaneY);
  BlockRecord* records = slice.blockInfo[kPlaneY];
  int16_t* transforms = slice.transformPlanes[kPlaneY];
  PairScratch scratch;
  int intra = 0;
  // Steps by whole pairs, so firstRow must be even and the row after the last upper row must
  // belong to this band too.
  for (int blockRow = firstRow; blockRow < endRow; blockRow += 2) {
    // On a stop request the remaining rows keep their old records and transforms, and the sums and
    // the count cover only the rows done so far.
    if (slice.StopRequested()) break;
    const int macroblockRow = blockRow / 2;
    for (int column = 0; column < columns; ++column) {
      const int recycle = slice.RecycleClass(macroblockRow, column / 2);
      // Without a prediction every block is forced intra, which also keeps the null pointer from
      // being used in AnalyseLumaBlock.
      const bool forced = band.prediction == nullptr || recycle == kRefreshedNow;
      const ptrdiff_t upperIndex = ptrdiff_t(blockRow) * columns + column;
      const ptrdiff_t lowerIndex = upperIndex + columns;
      BlockRecord& upper = records[upperIndex];
      BlockRecord& lower = records[lowerIndex];
      StartRecord(upper, forced, false, recycle);
      StartRecord(lower, forced, false, recycle);
      // Sample position of the upper block: at width 64, block row 2 and column 3 give 2 * 8 * 64
      // + 24 = 1048.
      const ptrdiff_t offset = ptrdiff_t(blockRow) * kBlockSide * width + column * kBlockSide;
      const int16_t* upperInput = AnalyseLumaBlock(forced, upper, offset, width, band.prediction, band.source,
                                                   scratch.source, scratch.residual, slice.quality);
      const int16_t* lowerInput =
          AnalyseLumaBlock(forced, lower, offset + ptrdiff_t(kBlockSide) * width, width, band.prediction, band.source,
                           scratch.source + kBlockValues, scratch.residual + kBlockValues, slice.quality);
      int16_t* upperTransform = transforms + upperIndex * kBlockValues;
      int16_t* lowerTransform = transforms + lowerIndex * kBlockValues;
      // Equal intra flags mean that both inputs lie in the same scratch array, one behind the
      // other. Field order reads across both blocks from upperInput alone, so a mixed pair must
      // stay in frame order.
      const bool pairComparable = FieldSwitchesOn(slice) && upper.Active && lower.Active && upper.intra == lower.intra;
      // The choice rests on the source samples even when the pair is inter and its residual is
      // what gets transformed.
      if (pairComparable && PreferFieldTransform(scratch.source, scratch.source + kBlockValues) != 0) {
        // Even lines of the macroblock to the upper block, odd ones to the lower.
        upper.Progressive = 0;
        lower.Progressive = 0;
        const auto* area = reinterpret_cast<const uint16_t*>(scratch.source);
        // The activities measured in frame order no longer describe the regrouped lines, so both
        // are taken again before they enter the sums.
        upper.activity = int16_t(BlockVariance8x8(area, 2 * kBlockSide));
        lower.activity = int16_t(BlockVariance8x8(area + kBlockSide, 2 * kBlockSide));
        ForwardTransform8x8(upperInput, 2 * kBlockSide, upperTransform);
        ForwardTransform8x8(upperInput + kBlockSide, 2 * kBlockSide, lowerTransform);
      } else {
        // An inactive block's transform storage is left as it was, so its contents mean nothing
        // while Active is 0.
        if (upper.Active) ForwardTransform8x8(upperInput, kBlockSide, upperTransform);
        if (lower.Active) ForwardTransform8x8(lowerInput, kBlockSide, lowerTransform);
      }
      *activitySum += upper.activity + lower.activity;
      if (squareSum != nullptr) {
        *squareSum += int64_t(upper.activity) * upper.activity + int64_t(lower.activity) * lower.activity;
      }
      // Inactive blocks add nothing: Active is cleared only on the path where the block was not
      // forced and intra is still 0.
      intra += upper.intra + lower.intra;
      // Zeroed only after the sums were taken, so the frame's mean activity still counts refreshed
      // blocks at their measured value.
      if (recycle == kRefreshedNow) {
        upper.activity = 0;
        lower.activity = 0;
      }
    }
  }
  return intra;
}

// Chroma: block rows one at a time. Returns the intra blocks.
int AnalyseChromaRows(CSlice& slice, const AnalysisBand& band, int firstRow, int endRow) {
  const int plane = band.plane;
  const int width = slice.uvWidth;
  const int columns = slice.BlocksPerRow(plane);
  BlockRecord* records = slice.blockInfo[plane];
  int16_t* transforms = slice.transformPlanes[plane];
  // Block rows and columns per macroblock.
  const int rowsPerMacroblock = slice.samplingType == kSampling420 ? 1 : 2;
  // Only 4:4:4 has two chroma block columns per macroblock. Together with the rows this maps a
  // block back to its macroblock: in 4:2:2, block row 5 and column 3 belong to macroblock row 2,
  // column 3.
  const int columnsPerMacroblock = slice.samplingType == kSampling444 ? 2 : 1;
  PairScratch scratch;
  int intra = 0;
  for (int blockRow = firstRow; blockRow < endRow; ++blockRow) {
    if (slice.StopRequested()) break;
    for (int column = 0; column < columns; ++column) {
      const int recycle = slice.RecycleClass(blockRow / rowsPerMacroblock, column / columnsPerMacroblock);
      const bool forced = band.prediction == nullptr || recycle == kRefreshedNow;
      const ptrdiff_t index = ptrdiff_t(blockRow) * columns + column;
      BlockRecord& record = records[index];
      StartRecord(record, forced, true, recycle);
      const ptrdiff_t offset = ptrdiff_t(blockRow) * kBlockSide * width + column * kBlockSide;
      // The luma routine serves chroma unchanged, since it sees only an offset and a stride. Just
      // the first half of the scratch is used, as chroma blocks are not paired.
      const int16_t* input = AnalyseLumaBlock(forced, record, offset, width, band.prediction, band.source,
                                              scratch.source, scratch.residual, slice.quality);
      if (recycle == kRefreshedNow) record.activity = kRefreshedChromaActivity;
      if (record.Active) {
        ForwardTransform8x8(input, kBlockSide, transforms + index * kBlockValues);
        intra += record.intra;
      }
    }
  }
  return intra;
}

}  // namespace

// Returns a pointer into one of the caller's two scratch blocks, so the result must be transformed
// before that scratch is used for the next block. It relies on record having been reset with
// Active 1 and intra set from intraForced, and changes those flags only where its own tests
// decide.
const int16_t* AnalyseLumaBlock(bool intraForced, BlockRecord& record, ptrdiff_t sampleOffset, int rowStride,
                                const uint16_t* prediction, const uint16_t* source, int16_t* sourceScratch,
                                int16_t* residualScratch, int quality) {
  const int activity = GatherActivity8x8(source + sampleOffset, sourceScratch, rowStride);
  record.activity = int16_t(activity);
  // Leaves before prediction is touched, so prediction may be null only when intraForced is set.
  if (intraForced) return sourceScratch;
  const int energy = ResidualEnergy8x8(sourceScratch, prediction + sampleOffset, residualScratch, rowStride);
  // The energy is a sum of squares shifted right by 8, so a small residual counts as zero too: 63
  // samples off by 2 give 252, which becomes 0.
  if (energy == 0) {
    record.Active = 0;
    return residualScratch;
  }
  if (IntraByResidual(energy, activity, quality, residualScratch)) {
    record.intra = 1;
    return sourceScratch;
  }
  return residualScratch;
}

int CSlice::AnalyseActivity(const AnalysisBand& band, int firstRow, int endRow, int32_t* activitySum,
                            int64_t* squareSum) {
  // Only luma feeds the activity sums, and there activitySum must not be null while squareSum may
  // be; the chroma path ignores both.
  if (band.plane == kPlaneY) return AnalyseLumaRows(*this, band, firstRow, endRow, activitySum, squareSum);
  return AnalyseChromaRows(*this, band, firstRow, endRow);
}

int AnalyseBand(const AnalysisBand* bands, int firstLumaRow, int endLumaRow, int firstChromaRow, int endChromaRow,
                AnalysisTotals* totals) {
  CSlice& slice = *bands[kPlaneY].slice;
  // The intra counts are overwritten but the sums are added to, so totals must be zeroed before
  // the first call.
  totals->intra[kPlaneY] =
      slice.AnalyseActivity(bands[kPlaneY], firstLumaRow, endLumaRow, &totals->activitySum, &totals->squareSum);
  for (int plane = kPlaneU; plane <= kPlaneV; ++plane) {
    totals->intra[plane] = slice.AnalyseActivity(bands[plane], firstChromaRow, endChromaRow, nullptr, nullptr);
  }
  return 0;
}

}  // namespace zeml5
