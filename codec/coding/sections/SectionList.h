// The sections of a coded frame: their ids, and the list of sections each frame type carries,
// in stream order. Every section but the header starts with a 3-byte length word
// (SectionWriter.h); sections follow one another without gaps. When the first payload byte of
// QMATRIX is 0 (no coded scan positions), the frame ends after QMATRIX.
#pragma once

#include <cstdint>

namespace zeml5 {

enum SectionId : int32_t {
  kSectionHeader = 0,
  kSectionQmatrix = 1,
  kSectionPresent = 2,
  kSectionIntra = 3,
  kSectionQuant = 4,
  kSectionDcval = 5,
  kSectionAcV = 7,
  kSectionAcU = 8,
  kSectionAcY = 9,
  kSectionMvSign = 16,
  kSectionMvPred = 17,
  kSectionMvX = 18,
  kSectionMvY = 19,
  kSectionMvSize = 20,
  kSectionInterlace = 58,
  kSectionRecycle = 62,
};

// One frame type's list: parallel tables of ids and of names, each name 9 characters padded
// with blanks ("HEADER   ", "INTERLACE").
struct SectionList {
  int count;
  const int32_t* ids;
  const char* const* names;
};

// The list of a frame type (kFrame*); an empty list for another value.
const SectionList& SectionListOf(int32_t frameType);

}  // namespace zeml5
