// The side sections of a coded frame: which blocks are coded (PRESENT), their intra flags
// (INTRA), the quant level of each macroblock (QUANT), the DC values (DCVAL) and the frame or
// field transform of each luma column (INTERLACE).
#pragma once

#include "codec/coding/slices/BlockRecord.h"
#include "codec/coding/slices/Slice.h"

namespace zeml5 {

// Codes the side sections of the slice's current frame (P and R: PRESENT, INTRA, QUANT, DCVAL,
// INTERLACE; I: QUANT, DCVAL, INTERLACE) from records (Y, with U and V behind it as in
// blockInfo) into sectionBuffer, one after another, with each payload size in sectionSizes.
// Returns 1 when a section does not fit (sectionBytes kMaxFrameBytes, overflowFlag raised);
// else 0 with the bytes written in sectionBytes, also when it stopped after a section because
// overflowFlag had been raised elsewhere. Reads the records only; runs beside the AC coders.
int EncodeSections(CSlice* slice, const BlockRecord* records);

}  // namespace zeml5
