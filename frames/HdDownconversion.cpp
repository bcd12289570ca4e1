#include "frames/HdDownconversion.h"

#include <algorithm>
#include <cstring>
#include <numeric>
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

// Per-thread scratch: the driver output rows and the unpacked Y, Cb, Cr lines of a packed
// source's band, for the picture and for its second field.
struct ThreadScratch {
  std::vector<uint8_t> output[2];
  std::vector<uint8_t> planes[2][3];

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
  return std::lcm(std::lcm(luma, chroma), 2);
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
  const bool separate = HasSecondField(source);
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

namespace {

// Bytes of a packed 4:2:2 row of width pixels as the line unpackers read it.
uint64_t PackedRowBytes(VideoPack pack, uint32_t width) {
  if (pack == kVideoPackV210) return (uint64_t(width) + 5) / 6 * 16;
  return (uint64_t(width) + 1) / 2 * 4;
}

// The rows of a packed picture (or of its second field) by line number; null past its lines.
struct PackedPictureRows {
  const uint8_t* first;   // the picture
  const uint8_t* second;  // frame lines alternate between the picture and this one, when given
  int64_t stride, secondStride;
  int64_t lines, secondLines;

  const uint8_t* Row(int64_t line) const {
    if (line < 0) return nullptr;
    if (!second) return line < lines ? first + line * stride : nullptr;
    const int64_t fieldLine = line / 2;
    if (line % 2 == 0) return fieldLine < lines ? first + fieldLine * stride : nullptr;
    return fieldLine < secondLines ? second + fieldLine * secondStride : nullptr;
  }
};

// How the luma driver reads one scratch plane: from line firstLine, `read` driver rows
// strideLines lines apart, with a second source (the next line for 1080-line pictures, the same
// line or the second field's for 720-line ones) or without, lineBytes per line.
struct PlanePass {
  int64_t firstLine;
  int64_t read;
  int strideLines;
  bool second;
  int lineBytes;

  // The lines the driver touches: its rows of rowBytes bytes run into the following lines of a
  // narrower plane, and a 1080-line second source starts a line further.
  int64_t Span(const HdGeometry& geometry) const {
    if (read <= 0) return 0;
    const int64_t rowLines = (geometry.rowBytes + lineBytes - 1) / lineBytes;
    return (read - 1) * strideLines + rowLines + (second && geometry.sourceHeight == 1080 ? 1 : 0);
  }
};

// A plane of a 1080-line picture takes lines two apart (one field) for each source and the next
// line as the second source; a 720-line picture reads consecutive lines, its second source being
// the same line (or the second field's). A 4:2:0 chroma plane, half as high, reads as a frame of
// consecutive lines (1080) or with the same line again (720).
PlanePass PassOf(const HdGeometry& geometry, bool frame, bool halfHeightPlane, int64_t firstLine, int rows,
                 int lineBytes) {
  const bool wide1080 = geometry.sourceHeight == 1080;
  PlanePass pass{};
  pass.firstLine = firstLine;
  pass.second = frame && !(wide1080 && halfHeightPlane);
  pass.strideLines = wide1080 && !(frame && halfHeightPlane) ? 2 : 1;
  pass.read = SourceRowsRead(geometry, false, pass.second, rows);
  pass.lineBytes = lineBytes;
  return pass;
}

// The scratch lines of one pass: the unpacked lines from firstLine on, zero past the picture.
struct ScratchPlane {
  uint8_t* lines;
  const PlanePass* pass;
};

DriverSources SourcesOf(const HdGeometry& geometry, const ScratchPlane& plane, const uint8_t* secondField) {
  const PlanePass& pass = *plane.pass;
  DriverSources sources{plane.lines, nullptr, pass.strideLines * pass.lineBytes};
  if (pass.second) {
    sources.second = geometry.sourceHeight == 1080 ? plane.lines + pass.lineBytes : secondField ? secondField : plane.lines;
  }
  return sources;
}

// Unpacks the lines a band's passes read: luma lines [luma.firstLine, + span) and chroma lines
// [chroma.firstLine, + span), a chroma line being source line 2n for a half-height plane; lines
// past the picture stay 0.
void UnpackBand(const PackedPictureRows& rows, UnpackRow8Kernel unpack, int width, const HdGeometry& geometry,
                const PlanePass& luma, const PlanePass& chroma, bool halfHeightChroma, uint8_t* const planes[3],
                uint8_t* spareLuma) {
  const int64_t lumaSpan = luma.Span(geometry), chromaSpan = chroma.Span(geometry);
  memset(planes[0], 0, size_t(lumaSpan) * size_t(luma.lineBytes));
  memset(planes[1], 0, size_t(chromaSpan) * size_t(chroma.lineBytes));
  memset(planes[2], 0, size_t(chromaSpan) * size_t(chroma.lineBytes));
  const int64_t chromaScale = halfHeightChroma ? 2 : 1;
  const int64_t begin = std::min(luma.firstLine, chroma.firstLine * chromaScale);
  const int64_t end = std::max(luma.firstLine + lumaSpan, (chroma.firstLine + chromaSpan) * chromaScale);
  for (int64_t line = begin; line < end; ++line) {
    const uint8_t* row = rows.Row(line);
    if (!row) break;
    const int64_t lumaLine = line - luma.firstLine;
    const bool withLuma = lumaLine >= 0 && lumaLine < lumaSpan;
    const int64_t chromaLine = line / chromaScale - chroma.firstLine;
    const bool withChroma = line % chromaScale == 0 && chromaLine >= 0 && chromaLine < chromaSpan;
    if (!withLuma && !withChroma) continue;
    uint8_t* y = withLuma ? planes[0] + lumaLine * luma.lineBytes : spareLuma;
    uint8_t* u = withChroma ? planes[1] + chromaLine * chroma.lineBytes : nullptr;
    uint8_t* v = withChroma ? planes[2] + chromaLine * chroma.lineBytes : nullptr;
    unpack(row, y, u, v, width);
  }
}

}  // namespace

int DownconvertPacked(const ConvertBufferDesc& desc, SubResRow8Kernel lumaKernel, UnpackRow8Kernel unpack,
                      CVideoFrame* target, int first, int end, const CVideoFrame& source) {
  const HdGeometry* geometry = GeometryOf(source, *target);
  if (!geometry) return kMarkUnchanged;
  const bool separate = HasSecondField(source);
  const bool marked = target->format.interlaced != 0;
  const bool fieldsApart = separate && marked;
  const int mark = desc.SubRes <= 3 && (source.format.interlaced || fieldsApart) ? 1 : 0;
  // Every row the unpacker reads lies in its picture.
  const uint64_t rowBytes = PackedRowBytes(source.pack, source.format.width);
  if (source.rowBytes < rowBytes || (separate && source.field2.rowBytes < rowBytes)) return kMarkUnchanged;
  const BandRows rows = HdBandRows(*geometry, *target, first, end);
  if (rows.Empty()) return mark;

  const int width = int(source.format.width);
  const bool wide1080 = geometry->sourceHeight == 1080;
  const bool halfChroma = ChromaHalfHeight(target->format.sampling);
  const bool frame = !SubResHalvesHeight(desc.SubRes) && !OneField(*target);
  const int count = rows.end - rows.first;
  const int chromaFirst = halfChroma ? rows.first / 2 : rows.first;
  const int chromaCount = halfChroma ? count / 2 : count;
  const PlanePass luma = PassOf(*geometry, frame, false, MappedRow(*geometry, rows.first, desc.SubRes), count, width);
  const PlanePass chroma = PassOf(*geometry, frame, halfChroma, MappedRow(*geometry, chromaFirst, desc.SubRes),
                                  chromaCount, width / 2);

  // A 1080-line picture with its fields apart is read as one frame of alternating lines; a
  // 720-line one reads the second field as its second source, from scratch of its own.
  const PackedPictureRows picture{source.planeY, wide1080 && separate ? source.field2.planeY : nullptr,
                           SignedStride(source.stride), SignedStride(source.field2.stride),
                           int64_t(source.lines), int64_t(source.field2.lines)};
  ThreadScratch& scratch = Scratch();
  uint8_t* spare = ThreadScratch::Grow(scratch.output[1], size_t(width));
  const int sets = !wide1080 && fieldsApart && frame ? 2 : 1;
  uint8_t* planes[2][3] = {};
  for (int set = 0; set < sets; ++set) {
    const size_t bytes[3] = {size_t(luma.Span(*geometry)) * size_t(luma.lineBytes),
                             size_t(chroma.Span(*geometry)) * size_t(chroma.lineBytes),
                             size_t(chroma.Span(*geometry)) * size_t(chroma.lineBytes)};
    for (int p = 0; p < 3; ++p) planes[set][p] = ThreadScratch::Grow(scratch.planes[set][p], bytes[p]);
    const PackedPictureRows rowsOfSet = set == 0 ? picture
                                          : PackedPictureRows{source.field2.planeY, nullptr, SignedStride(source.field2.stride),
                                                       0, int64_t(source.field2.lines), 0};
    UnpackBand(rowsOfSet, unpack, width, *geometry, luma, chroma, halfChroma, planes[set], spare);
  }

  const int targetWidth = int(target->format.width);
  const DriverSources lumaSources = SourcesOf(*geometry, {planes[0][0], &luma}, planes[1][0]);
  RunLumaDriver(*geometry, lumaSources, lumaKernel, target->planeY + int64_t(rows.first) * SignedStride(target->stride),
                target->stride, targetWidth, count);
  uint8_t* const chromaTargets[2] = {target->planeU, target->planeV};
  for (int p = 1; p <= 2; ++p) {
    const DriverSources sources = SourcesOf(*geometry, {planes[0][p], &chroma}, planes[1][p]);
    RunLumaDriver(*geometry, sources, lumaKernel,
                  chromaTargets[p - 1] + int64_t(chromaFirst) * SignedStride(target->chromaStride),
                  target->chromaStride, targetWidth / 2, chromaCount);
  }
  return mark;
}
