#include "codec/coding/slices/MotionCompensation.h"

#include <cstdlib>

#include "codec/kernels/ZemlKernelTable.h"

namespace zeml5 {

namespace {

// Records this many positions ahead are prefetched.
constexpr int kMcPrefetchDistance = 4;
// A vector component's bias: the value of no displacement, in half samples (kMvZero) and in
// whole samples.
constexpr int kMcFullPelBias = kMvZero / 2;

// The displacement of a component rounded up to whole samples.
inline int FullPart(int v) { return (v >> 1) + (v & 1) - kMcFullPelBias; }

// Index into a half-pel table: diagonal, vertical, horizontal, copy.
inline int KernelIndex(int x, int y) { return (1 - (x & 1)) + 2 * (1 - (y & 1)); }

// A chroma component of 4:2:0 and 4:2:2 from a luma component, and from the two field
// components of a field-predicted block.
inline int ChromaComponent(int v) { return (v >> 1) + kMcFullPelBias; }
inline int FieldChromaComponent(int a, int b) { return ((a + b) >> 2) + kMcFullPelBias; }

inline int Distance(int a, int b) { return std::abs(a - b); }

inline bool RefreshedBefore(const MvRecord& record) { return record.refresh == 1; }

// The sample a vector points the kernels at: the block's first sample moved by the vector's
// full part, in a plane of the stride.
inline const uint16_t* SourceOf(const uint16_t* reference, int x, int y, int column, int row, int stride) {
  return reference + ptrdiff_t(row + FullPart(y)) * stride + column + FullPart(x);
}

// One block of a plane predicted from one reference plane with one vector.
void PredictWithVector(const InterpolateKernel (&table)[kHalfPelKinds], uint16_t* destination,
                       const uint16_t* reference, int x, int y, int column, int row, int stride,
                       int destinationStride) {
  table[KernelIndex(x, y)](SourceOf(reference, x, y, column, row, stride), destination, stride, destinationStride);
}

template <int Side>
void BiPredictBlock(const InterpolateKernel (&table)[kHalfPelKinds], AverageBlockKernel average, uint16_t* destination,
                    const uint16_t* reference, const uint16_t* secondRef, int x1, int y1, int x2, int y2, int column,
                    int row, int stride) {
  alignas(32) uint16_t first[Side * Side];
  alignas(32) uint16_t second[Side * Side];
  PredictWithVector(table, first, reference, x1, y1, column, row, stride, Side);
  PredictWithVector(table, second, secondRef, x2, y2, column, row, stride, Side);
  average(destination, first, second, stride);
}

// An 8x8 block of a full-resolution plane (luma; every plane of 4:4:4) at (8 row, 8 col).
void PredictFullBlock(const McPlanes& planes, int plane, const MvRecord& r, int col, int row, int stride) {
  const int column = 8 * col;
  const int line = 8 * row;
  uint16_t* destination = planes.destination[plane] + ptrdiff_t(line) * stride + column;
  if (r.dual == 0) {
    const uint16_t* reference = r.ref ? planes.secondRef[plane] : planes.reference[plane];
    PredictWithVector(HalfPelInterp8x8, destination, reference, r.x1, r.y1, column, line, stride, stride);
  } else if (r.ref == 0) {
    // Both fields start from the block's first line: the vector alone picks the field, and a
    // vertical half step averages with the line two lines above.
    const uint16_t* reference = planes.reference[plane];
    HalfPelInterp8x4[KernelIndex(r.x1, r.y1)](SourceOf(reference, r.x1, r.y1, column, line, stride), destination,
                                              2 * stride, 2 * stride);
    HalfPelInterp8x4[KernelIndex(r.x2, r.y2)](SourceOf(reference, r.x2, r.y2, column, line, stride),
                                              destination + stride, 2 * stride, 2 * stride);
  } else {
    BiPredict8x8(destination, planes.reference[plane], planes.secondRef[plane], r.x1, r.y1, r.x2, r.y2, column, line,
                 stride);
  }
}

// The chroma of 4:2:0 (Rows 4) or 4:2:2 (Rows 8) of one plane: 4x4 pieces at (Rows row, 4 col).
template <int Rows>
void PredictSubsampledChroma(const McPlanes& planes, int plane, const MvRecord& r, int col, int row, int stride) {
  const int column = 4 * col;
  const int firstLine = Rows * row;
  for (int line = firstLine; line < firstLine + Rows; line += 4) {
    uint16_t* destination = planes.destination[plane] + ptrdiff_t(line) * stride + column;
    if (r.dual != 0 && r.ref != 0) {
      BiPredict4x4(destination, planes.reference[plane], planes.secondRef[plane], ChromaComponent(r.x1),
                   ChromaComponent(r.y1), ChromaComponent(r.x2), ChromaComponent(r.y2), column, line, stride);
      continue;
    }
    int x = ChromaComponent(r.x1);
    int y = ChromaComponent(r.y1);
    if (r.dual != 0) {
      // Field prediction: one vector for the whole chroma block, predicted as a frame block.
      x = FieldChromaComponent(r.x1, r.x2);
      y = FieldChromaComponent(r.y1, r.y2);
    }
    const bool second = r.dual == 0 && r.ref != 0;
    PredictWithVector(HalfPelInterp4x4, destination, second ? planes.secondRef[plane] : planes.reference[plane], x, y,
                      column, line, stride, stride);
  }
}

// Which edges of a block may be filtered: never across an edge where exactly one side was
// refreshed before.
struct EdgeNeighbours {
  const MvRecord* left = nullptr;   // set when the left edge may be filtered
  const MvRecord* upper = nullptr;  // set when the top edge may be filtered
};

EdgeNeighbours NeighboursOf(const MvRecord* record, int col, int row, int width) {
  EdgeNeighbours n;
  const bool refreshed = RefreshedBefore(*record);
  if (col > 0 && RefreshedBefore(record[-1]) == refreshed) n.left = record - 1;
  if (row > 0 && RefreshedBefore(record[-width / 8]) == refreshed) n.upper = record - width / 8;
  return n;
}

constexpr int kMcPlaneBitY = 1 << kPlaneY;
constexpr int kMcPlaneBitU = 1 << kPlaneU;
constexpr int kMcPlaneBitV = 1 << kPlaneV;
constexpr int kMcAllPlanes = kMcPlaneBitY | kMcPlaneBitU | kMcPlaneBitV;

// 4:2:0 and 4:2:2 (ChromaRows 4 and 8), the planes of the mask.
template <int ChromaRows, int Mask>
void McPredictSubsampled(const McPlanes& planes, const MvRecord* record, int col, int row, int width) {
  __builtin_prefetch(record + kMcPrefetchDistance, 0, 0);
  const MvRecord& r = *record;
  const EdgeNeighbours n = NeighboursOf(record, col, row, width);
  const bool bi = r.dual != 0 && r.ref != 0;
  const bool field = r.dual != 0 && r.ref == 0;
  if (Mask & kMcPlaneBitY) {
    PredictFullBlock(planes, kPlaneY, r, col, row, width);
    // Luma test: the first vectors differ, or with bi-prediction either vector.
    if (n.left && (Distance(n.left->x1, r.x1) > 1 || (bi && Distance(n.left->x2, r.x2) > 1))) {
      FilterLeftEdge8(planes.destination[kPlaneY] + ptrdiff_t(8 * row) * width + 8 * col, width);
    }
  }
  const int stride = width / 2;
  const int x = field ? (r.x1 + r.x2) >> 1 : r.x1;
  const int y = field ? (r.y1 + r.y2) >> 1 : r.y1;
  const bool filterLeft = n.left && Distance(n.left->x1, x) > 2;
  const bool filterTop = n.upper && Distance(n.upper->y1, y) > 2;
  for (int plane : {kPlaneU, kPlaneV}) {
    if (!(Mask & (1 << plane))) continue;
    PredictSubsampledChroma<ChromaRows>(planes, plane, r, col, row, stride);
    uint16_t* block = planes.destination[plane] + ptrdiff_t(ChromaRows * row) * stride + 4 * col;
    // Per plane: the left edge of the first four lines, the top edge, then in 4:2:2 the left
    // edge of the last four lines and the inner edge between lines 3 and 4, which the upper
    // record decides as well.
    if (filterLeft) FilterLeftEdge4(block, stride);
    if (filterTop) FilterTopEdge4(block, stride);
    if (ChromaRows == 8) {
      if (filterLeft) FilterLeftEdge4(block + 4 * stride, stride);
      if (filterTop) FilterTopEdge4(block + 4 * stride, stride);
    }
  }
}

// 4:4:4: every plane predicted as luma; one gate on the left record for both edges.
template <int Mask>
void McPredictFull(const McPlanes& planes, const MvRecord* record, int col, int row, int width) {
  __builtin_prefetch(record + kMcPrefetchDistance, 0, 0);
  const MvRecord& r = *record;
  for (int plane : {kPlaneY, kPlaneU, kPlaneV}) {
    if (Mask & (1 << plane)) PredictFullBlock(planes, plane, r, col, row, width);
  }
  const EdgeNeighbours n = NeighboursOf(record, col, row, width);
  if (!n.left && !n.upper) return;
  // The record just before this one, also at column 0 (the last block of the row above).
  const MvRecord& before = record[-1];
  if (Distance(before.x1, r.x1) <= 1 && Distance(before.x2, r.x2) <= 1) return;
  const ptrdiff_t offset = ptrdiff_t(8 * row) * width + 8 * col;
  if (n.left) {
    if (Mask & kMcPlaneBitY) FilterLeftEdge8(planes.destination[kPlaneY] + offset, width);
    for (int plane : {kPlaneU, kPlaneV}) {
      if (!(Mask & (1 << plane))) continue;
      FilterLeftEdge4(planes.destination[plane] + offset, width);
      FilterLeftEdge4(planes.destination[plane] + offset + 4 * width, width);
    }
  }
  if (n.upper) {
    for (int plane : {kPlaneU, kPlaneV}) {
      if (!(Mask & (1 << plane))) continue;
      FilterTopEdge4(planes.destination[plane] + offset, width);
      FilterTopEdge4(planes.destination[plane] + offset + 4, width);
    }
  }
}

// The entries of McPredictTable.
constexpr McPredictFunction McPredictV420 = McPredictSubsampled<4, kMcPlaneBitV>;
constexpr McPredictFunction McPredictV422 = McPredictSubsampled<8, kMcPlaneBitV>;
constexpr McPredictFunction McPredictV444 = McPredictFull<kMcPlaneBitV>;
constexpr McPredictFunction McPredictU420 = McPredictSubsampled<4, kMcPlaneBitU>;
constexpr McPredictFunction McPredictU422 = McPredictSubsampled<8, kMcPlaneBitU>;
constexpr McPredictFunction McPredictU444 = McPredictFull<kMcPlaneBitU>;
constexpr McPredictFunction McPredictY420 = McPredictSubsampled<4, kMcPlaneBitY>;
constexpr McPredictFunction McPredictY422 = McPredictSubsampled<8, kMcPlaneBitY>;
constexpr McPredictFunction McPredictY444 = McPredictFull<kMcPlaneBitY>;
constexpr McPredictFunction McPredict420 = McPredictSubsampled<4, kMcAllPlanes>;
constexpr McPredictFunction McPredict422 = McPredictSubsampled<8, kMcAllPlanes>;
constexpr McPredictFunction McPredict444 = McPredictFull<kMcAllPlanes>;

McPlanes PlanesOf(const CSlice& slice, const ZemlPictureSet& destination) {
  return {destination.planes, slice.reference.planes, slice.secondRef.planes};
}

// Rows [firstRow, endRow) of blocks through one prediction function, in raster order.
int PredictRows(const CSlice& slice, McPredictFunction predict, const MvRecord* blockMap, int firstRow, int endRow,
                const ZemlPictureSet& destination) {
  const McPlanes planes = PlanesOf(slice, destination);
  const int blocksPerRow = slice.width / kBlockSide;
  for (int row = firstRow; row < endRow; ++row) {
    if (slice.StopRequested()) return 0;
    const MvRecord* record = blockMap + ptrdiff_t(row) * blocksPerRow;
    for (int col = 0; col < blocksPerRow; ++col) predict(planes, record + col, col, row, slice.width);
  }
  return 0;
}

McPredictFunction EntryOf(int group, int samplingType) {
  if (samplingType < kSampling420 || samplingType > kSampling444) return nullptr;
  return McPredictTable[group * kMcGroupSize + samplingType];
}

}  // namespace

const McPredictFunction McPredictTable[4 * kMcGroupSize] = {
    McPredictV420, McPredictV422, McPredictV444, nullptr,  // V plane only
    McPredictU420, McPredictU422, McPredictU444, nullptr,  // U plane only
    McPredictY420, McPredictY422, McPredictY444, nullptr,  // Y plane only
    McPredict420,  McPredict422,  McPredict444,  nullptr,  // all planes
};

void BiPredict8x8(uint16_t* destination, const uint16_t* reference, const uint16_t* secondRef, int x1, int y1, int x2,
                  int y2, int column, int row, int stride) {
  BiPredictBlock<8>(HalfPelInterp8x8, AverageBlock8x8, destination, reference, secondRef, x1, y1, x2, y2, column, row,
                    stride);
}

void BiPredict4x4(uint16_t* destination, const uint16_t* reference, const uint16_t* secondRef, int x1, int y1, int x2,
                  int y2, int column, int row, int stride) {
  BiPredictBlock<4>(HalfPelInterp4x4, AverageBlock4x4, destination, reference, secondRef, x1, y1, x2, y2, column, row,
                    stride);
}

void CSlice::PredictBlock(const MvRecord* record, int col, int row, const ZemlPictureSet& destination) const {
  const McPredictFunction predict = EntryOf(kMcGroupAll, samplingType);
  if (predict != nullptr) predict(PlanesOf(*this, destination), record, col, row, width);
}

int CSlice::PredictBlockRows(const MvRecord* map, int firstRow, int endRow, const ZemlPictureSet& destination) const {
  const McPredictFunction predict = EntryOf(kMcGroupAll, samplingType);
  return predict != nullptr ? PredictRows(*this, predict, map, firstRow, endRow, destination) : 0;
}

int CSlice::PredictBlockRowsOfType(const MvRecord* map, int firstRow, int endRow, const ZemlPictureSet& destination,
                                   int type) const {
  static constexpr int kGroupOfPlane[kPlanes] = {kMcGroupY, kMcGroupU, kMcGroupV};
  if (type < kPlaneY || type > kPlaneV) return 0;
  const McPredictFunction predict = EntryOf(kGroupOfPlane[type], samplingType);
  return predict != nullptr ? PredictRows(*this, predict, map, firstRow, endRow, destination) : 0;
}

int PredictSliceBlocks(CSlice* slice, const MvRecord* blockMap, const ZemlPictureSet& destination) {
  return slice->PredictBlockRows(blockMap, 0, slice->height / kBlockSide, destination);
}

}  // namespace zeml5
