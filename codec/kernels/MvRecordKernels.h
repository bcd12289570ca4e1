// Copies of motion records within a map: the first ten bytes of a record (the four vector
// components, dual and ref) and its level. Portable only: a record copy is two loads and stores.
#pragma once

#include "codec/kernels/ZemlKernelTable.h"

namespace portable {

void CopyMvRecord3(const MvRecord* source, MvRecord* first, MvRecord* second, MvRecord* third);
// The first ten bytes of source into destination[0], [1], [stride] and [stride + 1]; the level
// of destination[0] becomes level.
void FillMvRecord2x2(const MvRecord* source, MvRecord* destination, int stride, int level);
// All sixteen bytes of source into the same four records; the level of destination[0] becomes
// level, that of the other three 0.
void FillMvPair2x2(const MvRecord* source, MvRecord* destination, int stride, int level);

}  // namespace portable
