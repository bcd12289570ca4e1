// The motion part of a P or R frame: five range-coded sections right after the header (and the
// RECYCLE section of an R frame) that give every 8x8 block of the slice its vectors, its
// prediction mode and the size of the merged group it belongs to.
//
// Sections, in this order, each a length word (payload / 2 with the stored bit) and a bin
// payload whose 1024 contexts start cleared: MVSIGN (16), MVPRED (17), MVX (18), MVY (19),
// MVSIZE (20). Groups are visited in raster order of their top-left 8x8 position; each codes
// dual, ref, its size code and its first vector (and, when dual, its second) predicted from the
// left and upper neighbours (A and B) as they stand in the map.
#pragma once

#include <cstdint>

#include "codec/coding/slices/Slice.h"
#include "codec/kernels/MvRecord.h"

class CBinDecoder;

namespace zeml5 {

// A motion part of this many bytes or more did not fit.
constexpr int32_t kMvPartDidNotFit = 510000;
constexpr int kMvSections = 5;
constexpr int kMvFirstSectionId = 16;  // MVSIGN; MVPRED, MVX, MVY and MVSIZE follow
// The picture area a decoded vector may make prediction read, in luma samples around the
// slice: columns -16..width+16, rows -30..height+29.
constexpr int kMvReachColumns = 16;
constexpr int kMvReachRows = 30;

// By mvPass: EncodeMvPart on blockMap (0 or less) or EncodeMvPartClustered on clusterMap.
int32_t EncodeMvPartAuto(CSlice* slice, uint8_t* output);
// Merges map (a block map, one record per 8x8 block) in place by raising levels, writes the
// five sections at output and enters their payload sizes in slice->sectionSizes (when there is
// a table); the coder's state goes in slice->workAreas[0]. Returns the bytes written; a section
// that does not fit stops the part, and the result is then the bytes written before it plus
// kMvPartDidNotFit.
int32_t EncodeMvPart(CSlice* slice, uint8_t* output, MvRecord* map);
// The same over a cluster map (one record per 16x16 block, level 1 or more), which merges to
// 32x32 only while mvPass is below 2; also stores slice->mvStats.
int32_t EncodeMvPartClustered(CSlice* slice, uint8_t* output, MvRecord* map);

// The bytes of the five sections at part, of the bytesLeft up to the end of the frame record;
// 0 when one of them is not whole.
int32_t GetMvPartSize(const uint8_t* part, int32_t bytesLeft);
// Decodes the motion part at part (bytesLeft bytes up to the end of the frame record) into
// blockMap of a width x height slice, refresh from recycleMap (column by column per 16x16
// block). Returns the bytes of the five sections, or 0 when the part is damaged: a section
// that is not a bin section or does not lie within bytesLeft, a magnitude longer than any
// vector, a group not aligned to its side, or a vector that makes prediction read outside
// the reach (kMvReach*). The map may hold part of a damaged part's groups.
int32_t DecodeMvPart(const uint8_t* part, int32_t bytesLeft, const uint8_t* recycleMap, MvRecord* blockMap, int width,
                     int height);
// The five decoders of a motion part, in section order.
struct MvDecoders {
  CBinDecoder* sign;
  CBinDecoder* pred;
  CBinDecoder* x;
  CBinDecoder* y;
};
// Decodes one vector predicted from the neighbours' mean (predX, predY) or from no motion.
// False when a magnitude is longer than any difference of two components.
bool DecodeMvVector(uint16_t* x, uint16_t* y, int predX, int predY, const MvDecoders& decoders);

// Expands the merged groups of slice->blockMap whose top-left lies in block rows
// [firstRow, endRow): level 1 to 3 groups copy their vectors, dual and ref into every record of
// the group, a level-0 single-vector record gets its second vector equal to the first. Rows on
// a multiple of 8 never split a group. Returns 0.
int BuildBlockMap(CSlice* slice, int firstRow, int endRow);

}  // namespace zeml5
