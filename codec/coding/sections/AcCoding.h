// The AC coefficients of a slice frame: one bin section per component (AC_V, AC_U, AC_Y in
// the frame), each block's AC levels in scan order, the DC left to DCVAL.
//
// A block, with N the coded scan positions and the usage map of QMATRIX (QmatrixSection.h):
// walking the positions 1..N-1 that the map uses, each non-zero level is sent as an
// end-of-block 0, the run of zero positions before it (a 0 per zero, then a 1, left out at
// position N-1), its magnitude (map -1: a continue bin per bit, each below the top followed by
// the bit itself; map 1: nothing) and its sign; a block ends with an end-of-block 1 unless its
// last used position held a level. G is the position after the last level (1 at the start),
// Q the quant context, z the zero's index in its run, I = 3 for N <= 36 else 2:
//
//   end of block      128 + Q + G
//   run               2 (G + z) + (z < I)
//   magnitude next    256 + 12 s + i (modulo 1024)
//   magnitude bit     1000 + i
//   sign              1023 (1 negative)
#pragma once

#include <cstdint>

#include "codec/coding/sections/SectionWriter.h"
#include "codec/coding/slices/Slice.h"
#include "codec/kernels/RangeCoder.h"

namespace zeml5 {

// Pending bins are coded once this many wait.
constexpr int kAcFlushAt = 2112;
// The most bins of one block: 63 levels of 15-bit magnitudes, each with its end-of-block, run,
// 29 magnitude and sign bins, and a final end-of-block.
constexpr int kMaxAcBlockBins = 63 * 32 + 1;
// DecodeAcBlock's answer for a block no encoder writes: a magnitude prefix reaching bit 15.
constexpr int kAcBlockDamaged = -1;

// The quant context of a block: Quant >> 1 in I frames, Quant otherwise.
inline int AcQuantContext(const BlockRecord& record, bool intraFrame) {
  return intraFrame ? record.Quant >> 1 : record.Quant;
}

// Appends the bins of one block's AC levels (block order) for N = count (2..64), with the
// scan-order usage map and quant context q.
void PutAcBlock(BinSectionWriter& writer, const int16_t* levels, const int16_t* map, int count, int q);

// Codes the AC section of one component (kPlane*) into acBuffers[component] with its size in
// acBytes[component]: every block of an I frame, the Active blocks of a P or R frame, with
// N = count and the slice's usage map. Stops early when the coder's output nears its capacity
// or overflowFlag is raised; returns 1 when the section does not fit (payload over 131070
// bytes), else 0.
int EncodeAcSectionI(CSlice* slice, int component, int count);
int EncodeAcSectionP(CSlice* slice, int component, int count);
// Task body of the frame driver: the coder of the slice's frame type with N = qmCount; raises
// overflowFlag when the section does not fit. Returns the coder's result.
int EncodeAcSectionTask(CSlice* slice, int component);

// The luma section coded with a helper beside it (two tasks of one step): StartLumaBinsAhead
// readies the slice's second work area before either task starts, ModelLumaBinsAhead is the
// helper's task body and EncodeLumaAcSectionBesideModel the coder's, which codes the section that
// EncodeAcSectionTask codes for kPlaneY, whenever and however far the helper runs. The work area
// then belongs to the two tasks until both have ended. binRoom bounds the bins the helper holds;
// the work area bounds them too, to somewhat fewer than this default.
constexpr int32_t kLumaBinsAheadMostRoom = kWorkAreaBytes / 2;
void StartLumaBinsAhead(CSlice* slice, int32_t binRoom = kLumaBinsAheadMostRoom);
int ModelLumaBinsAhead(CSlice* slice);
int EncodeLumaAcSectionBesideModel(CSlice* slice);

// Decodes one block's AC levels into coefficients (block order, cleared by the caller, DC
// set) for N = count; returns the block's class (1 no AC level, 4 the last at scan position 9
// or lower, else 8), or kAcBlockDamaged.
int DecodeAcBlock(int q, int count, int16_t* coefficients, CBinDecoder& decoder, const int16_t* map);

}  // namespace zeml5
