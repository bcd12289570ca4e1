/*
 * Maps a frame type to constant parallel tables of section ids and printable names in stream
 * order, handing out references to static data that callers neither own nor free.
 */
#include "codec/coding/sections/SectionList.h"

#include "codec/coding/slices/Slice.h"

namespace zeml5 {

namespace {

// QUANT, DCVAL and INTERLACE stand in the order in which EncodeSections joins them and
// DecodeSections opens them; reordering them here alone would put the list out of step with the
// stream.
const int32_t kIFrameIds[] = {kSectionHeader,    kSectionQmatrix, kSectionQuant, kSectionDcval,
                              kSectionInterlace, kSectionAcV,     kSectionAcU,   kSectionAcY};
const char* const kIFrameNames[] = {"HEADER   ", "QMATRIX  ", "QUANT    ", "DCVAL    ",
                                    "INTERLACE", "AC_V     ", "AC_U     ", "AC_Y     "};

const int32_t kPFrameIds[] = {kSectionHeader,  kSectionMvSign,  kSectionMvPred, kSectionMvX,   kSectionMvY,
                              kSectionMvSize,  kSectionQmatrix, kSectionPresent, kSectionIntra, kSectionQuant,
                              kSectionDcval,   kSectionInterlace, kSectionAcV,  kSectionAcU,   kSectionAcY};
const char* const kPFrameNames[] = {"HEADER   ", "MVSIGN   ", "MVPRED   ", "MVX      ", "MVY      ",
                                    "MVSIZE   ", "QMATRIX  ", "PRESENT  ", "INTRA    ", "QUANT    ",
                                    "DCVAL    ", "INTERLACE", "AC_V     ", "AC_U     ", "AC_Y     "};

// The P list with RECYCLE inserted after the header, so 16 entries against 15.
const int32_t kRFrameIds[] = {kSectionHeader,  kSectionRecycle, kSectionMvSign, kSectionMvPred,
                              kSectionMvX,     kSectionMvY,     kSectionMvSize, kSectionQmatrix,
                              kSectionPresent, kSectionIntra,   kSectionQuant,  kSectionDcval,
                              kSectionInterlace, kSectionAcV,   kSectionAcU,    kSectionAcY};
const char* const kRFrameNames[] = {"HEADER   ", "RECYCLE  ", "MVSIGN   ", "MVPRED   ", "MVX      ", "MVY      ",
                                    "MVS      ", "QMATRIX  ", "PRESENT  ", "INTRA    ", "QUANT    ", "DCVAL    ",
                                    "INTERLACE", "AC_V     ", "AC_U     ", "AC_Y     "};

const int32_t kSFrameIds[] = {kSectionHeader};
const char* const kSFrameNames[] = {"HEADER   "};

// N is deduced from both arrays, so tables of unequal length do not compile; a swapped pair of
// entries would still go unnoticed.
template <size_t N>
constexpr SectionList MakeList(const int32_t (&ids)[N], const char* const (&names)[N]) {
  return {int(N), ids, names};
}

// Indexed directly by frame type, so the order must follow the kFrame* values.
const SectionList kLists[] = {
    MakeList(kIFrameIds, kIFrameNames),
    MakeList(kPFrameIds, kPFrameNames),
    MakeList(kRFrameIds, kRFrameNames),
    MakeList(kSFrameIds, kSFrameNames),
};
const SectionList kEmptyList = {0, nullptr, nullptr};

}  // namespace

const SectionList& SectionListOf(int32_t frameType) {
  // The range test comes before the indexing; any other value gets count 0 with null tables, so
  // check count before reading them.
  return frameType >= kFrameI && frameType <= kFrameS ? kLists[frameType] : kEmptyList;
}

}  // namespace zeml5
