#include "frames/HdDownconversion.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "framework/Logger.h"
#include "kernels/scale/SubResDrivers.h"

namespace {

// Output rows a driver may add by rounding its rows up to whole steps.
constexpr int kMostExtraRows = 16;

// How an HD source maps onto an SD height class, and what the drivers of the pair read: groups of
// groupRows rows of rowBytes bytes from each source, yielding frameRows output rows with a second
// source and half as many without.
struct HdGeometry {
  int sourceHeight;
  int classHeight;  // 480 or 576
  int numerator;    // source row = target row x numerator / denominator
  int denominator;
  int rowBytes;
  int groupRows;
  int frameRows;
  SubResLumaDriver* luma;
  SubResSplitDriver* split;
  SubResPairDriver* pair;
};

constexpr HdGeometry kGeometries[] = {
    {720, 480, 3, 2, 1280, 3, 2, &SubResHdDriver1, &SubResHdDriver2, &SubResHdDriver3},
    {720, 576, 5, 4, 1280, 5, 4, &SubResHdDriver4, &SubResHdDriver5, &SubResHdDriver6},
    {1080, 480, 9, 4, 1920, 9, 8, &SubResHdDriver7, &SubResHdDriver8, &SubResHdDriver9},
    {1080, 576, 15, 8, 1920, 15, 16, &SubResHdDriver10, &SubResHdDriver11, &SubResHdDriver12},
};

// The geometry of an HD source and an SD target (480, 240, 576 or 288 lines), or none.
const HdGeometry* GeometryOf(const CVideoFrame& source, const CVideoFrame& target) {
  const bool hd = (source.format.width == 1920 && source.format.height == 1080) ||
                  (source.format.width == 1280 && source.format.height == 720);
  if (!hd) return nullptr;
  const uint32_t lines = target.format.height;
  const int heightClass = lines == 480 || lines == 240 ? 480 : lines == 576 || lines == 288 ? 576 : 0;
  for (const HdGeometry& geometry : kGeometries) {
    if (geometry.sourceHeight == int(source.format.height) && geometry.classHeight == heightClass) return &geometry;
  }
  return nullptr;
}

bool OneField(const CVideoFrame& target) { return target.format.height == 240 || target.format.height == 288; }

int MappedRow(const HdGeometry& geometry, int row, int32_t code) {
  const int mapped = int(int64_t(row) * geometry.numerator / geometry.denominator);
  return SubResHalvesHeight(code) ? 2 * mapped : mapped;
}

// Output rows one step of a driver yields: luma and split drivers the rows of a group (half of
// them without a second source), pair drivers half of that (one row per two groups for a field
// of a 720-line picture).
int StepRows(const HdGeometry& geometry, bool pairs, bool second) {
  const int mixed = second ? geometry.frameRows : geometry.frameRows / 2;
  if (!pairs) return mixed;
  return mixed >= 2 ? mixed / 2 : 1;
}

// Source rows each source pointer of a driver call reads for `rows` output rows.
int64_t SourceRowsRead(const HdGeometry& geometry, bool pairs, bool second, int rows) {
  const int stepRows = StepRows(geometry, pairs, second);
  const int stepGroups = pairs && (second ? geometry.frameRows : geometry.frameRows / 2) < 2 ? 2 : 1;
  return (int64_t(rows) + stepRows - 1) / stepRows * stepGroups * geometry.groupRows;
}

int LeastCommonMultiple(int a, int b) {
  int x = a, y = b;
  while (y != 0) {
    const int rest = x % y;
    x = y;
    y = rest;
  }
  return a / x * b;
}

// A stretch of memory a source pointer may read.
struct Extent {
  const uint8_t* begin;
  const uint8_t* end;
};

Extent PlaneExtent(const uint8_t* plane, uint64_t stride, uint64_t rows) {
  return {plane, plane ? plane + stride * rows : nullptr};
}

// Whether rows rows of rowBytes bytes, stride apart from pointer, lie in one of the extents.
bool ReadsWithin(const uint8_t* pointer, int64_t rows, int64_t stride, int rowBytes,
                 std::initializer_list<Extent> extents) {
  if (!pointer) return true;
  if (rows <= 0 || stride <= 0) return rows <= 0;
  for (const Extent& extent : extents) {
    if (!extent.begin || pointer < extent.begin || pointer >= extent.end) continue;
    const int64_t available = extent.end - pointer;
    return (rows - 1) * stride + rowBytes <= available;
  }
  return false;
}

// One driver call's arguments: its sources and the rows they read.
struct DriverSources {
  const uint8_t* first;
  const uint8_t* second;  // null: one field
  int stride;
};

// Per-thread scratch: the driver output rows and the unpacked planes of the packed sources.
struct ThreadScratch {
  std::vector<uint8_t> output[2];
  std::vector<uint8_t> planes[2];  // the picture's band, and the second field's

  static uint8_t* Grow(std::vector<uint8_t>& buffer, size_t bytes) {
    if (buffer.size() < bytes) buffer.resize(bytes);
    return buffer.data();
  }
};

ThreadScratch& Scratch() {
  thread_local ThreadScratch scratch;
  return scratch;
}

// Copies rows of width samples, packed width apart, into target rows at their stride.
void CopyRows(const uint8_t* rows, int width, int count, uint8_t* target, uint64_t stride) {
  for (int r = 0; r < count; ++r) memcpy(target + uint64_t(r) * stride, rows + size_t(r) * width, size_t(width));
}

// The driver's output rows, rounded up to whole steps, in scratch zeroed so that samples a final
// kernel leaves (a width beyond what it draws from 720) are defined.
uint8_t* OutputRows(int slot, int width, int rows) {
  const size_t bytes = size_t(width) * size_t(rows + kMostExtraRows);
  uint8_t* output = ThreadScratch::Grow(Scratch().output[slot], bytes);
  memset(output, 0, bytes);
  return output;
}

void RunLumaDriver(const HdGeometry& geometry, const DriverSources& sources, SubResRow8Kernel kernel,
                   uint8_t* target, uint64_t stride, int width, int rows) {
  uint8_t* output = OutputRows(0, width, rows);
  (*geometry.luma)(output, width, rows, sources.first, sources.second, sources.stride, kernel);
  CopyRows(output, width, rows, target, stride);
}

// The band's target rows: [first, end) within the class height and the target.
BandRows HdBandRows(const HdGeometry& geometry, const CVideoFrame& target, int first, int end) {
  BandRows rows;
  rows.first = std::max(first, 0);
  rows.end = std::min({end, geometry.classHeight, int(target.format.height)});
  return rows;
}

// Which driver calls have a second source, and whether chroma goes through the pair drivers.
struct Arrangement {
  bool lumaSecond;
  bool chromaSecond;
  bool chromaPairs;
};

// Semi-planar: every plane with both sources unless the target is one field; the pair drivers
// when a 4:2:2 source becomes 4:2:0. The layout, not the format, tells the source's sampling.
Arrangement SemiPlanarArrangement(const CVideoFrame& target, const CVideoFrame& source) {
  const bool second = !OneField(target);
  return {second, second, VideoPackSampling(source.pack) != target.format.sampling};
}

// Packed: the luma drivers on every plane, with both sources unless the code halves the height or
// the target is one field; 4:2:0 chroma of a 1080-line picture as one field of consecutive
// chroma lines.
Arrangement PackedArrangement(const HdGeometry& geometry, const ConvertBufferDesc& desc, const CVideoFrame& target) {
  const bool second = !SubResHalvesHeight(desc.SubRes) && !OneField(target);
  const bool halfChroma = ChromaHalfHeight(target.format.sampling);
  return {second, second && (!halfChroma || geometry.sourceHeight == 720), false};
}

int BandUnit(const HdGeometry& geometry, const Arrangement& arrangement, const CVideoFrame& target) {
  const int luma = StepRows(geometry, false, arrangement.lumaSecond);
  int chroma = StepRows(geometry, arrangement.chromaPairs, arrangement.chromaSecond);
  if (ChromaHalfHeight(target.format.sampling)) chroma *= 2;
  return LeastCommonMultiple(LeastCommonMultiple(luma, chroma), 2);
}

}  // namespace

int DownconvertBandUnit(const ConvertBufferDesc& desc, const CVideoFrame& target, const CVideoFrame& source) {
  const HdGeometry* geometry = desc.Downconvert ? GeometryOf(source, target) : nullptr;
  if (!geometry) return 2;
  if (VideoPackIsSemiPlanar(source.pack)) return BandUnit(*geometry, SemiPlanarArrangement(target, source), target);
  return BandUnit(*geometry, PackedArrangement(*geometry, desc, target), target);
}

int DownconvertSemiPlanar(const ConvertBufferDesc& desc, const SemiPlanarKernels& kernels, CVideoFrame* target,
                          int first, int end, const CVideoFrame& source) {
  const HdGeometry* geometry = GeometryOf(source, *target);
  if (!geometry) return kMarkUnchanged;
  const bool oneField = OneField(*target);
  const bool separate = source.field2.lines != 0 && source.field2.planeY;
  const bool marked = target->format.interlaced != 0;
  const bool wide1080 = geometry->sourceHeight == 1080;
  const int mark = marked && !oneField && (separate || (wide1080 && source.format.interlaced)) ? 1 : 0;
  const BandRows rows = HdBandRows(*geometry, *target, first, end);
  if (rows.Empty()) return mark;
  const int count = rows.end - rows.first;
  const int mapped = MappedRow(*geometry, rows.first, desc.SubRes);
  const bool sourceHalfChroma = ChromaHalfHeight(VideoPackSampling(source.pack));
  const bool targetHalfChroma = ChromaHalfHeight(target->format.sampling);

  // 720 lines: one plane read as both sources (or the second field for a field-separated source
  // into an interlaced target); 1080 lines: the two fields of the mapped row.
  DriverSources luma{};
  DriverSources chroma{};
  if (!wide1080) {
    const int chromaRow = sourceHalfChroma ? mapped / 2 : mapped;
    luma = {source.planeY + int64_t(mapped) * int64_t(source.stride), nullptr, int(source.stride)};
    chroma = {source.planeU + int64_t(chromaRow) * int64_t(source.chromaStride), nullptr, int(source.chromaStride)};
    luma.second = separate && marked ? source.field2.planeY + int64_t(mapped) * int64_t(source.field2.stride) : luma.first;
    chroma.second = separate && marked && source.field2.planeU
                        ? source.field2.planeU + int64_t(chromaRow) * int64_t(source.field2.chromaStride)
                        : chroma.first;
  } else {
    const int stride = int(separate ? source.chromaStride : 2 * source.chromaStride);
    luma = {source.LumaLine(uint64_t(mapped)), source.LumaLine(uint64_t(mapped) + 1), stride};
    chroma = {source.ChromaLineU(uint64_t(mapped)), source.ChromaLineU(uint64_t(mapped) + 1), stride};
  }
  if (oneField) luma.second = chroma.second = nullptr;

  const bool sameSampling = !SemiPlanarArrangement(*target, source).chromaPairs;
  const int chromaCount = targetHalfChroma ? count / 2 : count;
  const uint64_t chromaLines = sourceHalfChroma ? source.lines / 2 : source.lines;
  const uint64_t secondChromaLines = sourceHalfChroma ? source.field2.lines / 2 : source.field2.lines;
  const std::initializer_list<Extent> lumaPlanes = {PlaneExtent(source.planeY, source.stride, source.lines),
                                                    PlaneExtent(source.field2.planeY, source.field2.stride,
                                                                source.field2.lines)};
  const std::initializer_list<Extent> chromaPlanes = {
      PlaneExtent(source.planeU, source.chromaStride, chromaLines),
      PlaneExtent(source.field2.planeU, source.field2.chromaStride, secondChromaLines)};
  const int64_t lumaRead = SourceRowsRead(*geometry, false, luma.second != nullptr, count);
  const int64_t chromaRead = SourceRowsRead(*geometry, !sameSampling, chroma.second != nullptr, chromaCount);
  for (const uint8_t* pointer : {luma.first, luma.second}) {
    if (!ReadsWithin(pointer, lumaRead, luma.stride, geometry->rowBytes, lumaPlanes)) return kMarkUnchanged;
  }
  for (const uint8_t* pointer : {chroma.first, chroma.second}) {
    if (!ReadsWithin(pointer, chromaRead, chroma.stride, geometry->rowBytes, chromaPlanes)) return kMarkUnchanged;
  }

  const int width = int(target->format.width);
  RunLumaDriver(*geometry, luma, kernels.luma, target->planeY + int64_t(rows.first) * int64_t(target->stride),
                target->stride, width, count);
  const int chromaWidth = width / 2;
  const int chromaFirst = targetHalfChroma ? rows.first / 2 : rows.first;
  uint8_t* cb = OutputRows(0, chromaWidth, chromaCount);
  uint8_t* cr = OutputRows(1, chromaWidth, chromaCount);
  if (sameSampling) {
    (*geometry->split)(cb, cr, chromaWidth, chromaCount, chroma.first, chroma.second, chroma.stride, kernels.split);
  } else {
    (*geometry->pair)(cb, cr, chromaWidth, chromaCount, chroma.first, chroma.second, chroma.stride, kernels.pair);
  }
  const int64_t chromaOffset = int64_t(chromaFirst) * int64_t(target->chromaStride);
  CopyRows(cb, chromaWidth, chromaCount, target->planeU + chromaOffset, target->chromaStride);
  CopyRows(cr, chromaWidth, chromaCount, target->planeV + chromaOffset, target->chromaStride);
  return mark;
}
