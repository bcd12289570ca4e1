// Slice decoding: one coded slice frame record back into block records, levels and the
// reconstructed picture of a decoder slice (ZemlDecompress.h).
//
// The record comes from outside. It must hold its length word's L + 4 bytes, and nothing
// beyond them is read; whatever its contents, decoding gives 0 or a picture. Every refusal is
// logged at level 5 under "ZEML". With the slice's concealLosses set (a record rebuilt around
// lost packets), a P or R frame whose sections were cut is decoded as far as they hold and the
// rest rebuilt from the prediction (SectionDecoder.cpp) rather than refused.
#pragma once

#include <cstdint>

#include "codec/coding/slices/Slice.h"

namespace zeml5 {

// Decodes the frame into the slice's current picture: the bytes used (L + 4), or 0. A size
// other than the slice's rebuilds the slice for it first (ParseFrameStart). An S frame uses
// its header only and touches nothing else. With parallel, the motion part of a P or R frame
// and the reference borders are decoded on the task pool while the quantiser matrix, the side
// sections and the AC sections are read, and band work runs on the pool; a motion part that the
// pool's decoding refuses logs "MV part: used MVsz %i != %i real" instead of "Bad MV part".
// Either way the picture is the same.
int DecodeSliceFrame(CSlice* slice, const uint8_t* record);
// The same frames, each component decoded whole and then rebuilt whole (one pool task per
// component with parallel) instead of band by band; the same results and messages. With two
// workers or more the motion part and the reference borders are two pool tasks waited for at
// once.
int DecodeSliceFramePerPlane(CSlice* slice, const uint8_t* record);

// 1 when the record's length is 3..509999, its header parses and it names the slice's size,
// and samplingType is the slice's; else 0. A slice without a size is compatible with nothing.
int CheckFrameCompatible(const CSlice* slice, const uint8_t* record, int samplingType);

// Task bodies of the task pool (arguments: slice, the three AC decoders, component, and whether
// the prediction is wanted; then slice, the AC decoders, destination and reference pictures,
// component). 0, or 1 when the component's AC section is damaged.
int DecodePlaneBandsTask(intptr_t slice, intptr_t decoders, intptr_t component, intptr_t predict, intptr_t,
                         intptr_t, intptr_t, intptr_t);
int DecodePlaneTask(intptr_t slice, intptr_t decoders, intptr_t destination, intptr_t reference,
                    intptr_t component, intptr_t, intptr_t, intptr_t);
// Task body (argument: the slice): CSlice::PrepareSearchPlanes, then the reference's chroma
// borders (CSlice::ExtendReferenceBorders). Returns 0.
int PrepareSearchPlanesTask(intptr_t slice, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t);

// Diagnostic for an encoder slice: decodes the component's AC section as the coder left it in
// acBuffers, block by block as the decoder does, into a copy of the records, and counts the
// blocks whose 64 levels differ from encoderLevels (luma: also those whose class shrank); with
// print, the first such luma block goes to standard output. records: the component's block
// records; map: the usage map in scan order; count: N.
int VerifyAcSection(const CSlice* slice, int component, const BlockRecord* records, const int16_t* encoderLevels,
                    const int16_t* map, int count, bool print);

}  // namespace zeml5
