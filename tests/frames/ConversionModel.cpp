/*
 * Computes, in plain integer arithmetic, the samples a conversion should leave in the target
 * planes. ModelConversion picks one of four paths by pack: planar, packed YCbCr, semi-planar or
 * RGB. Each path works row by row: it copies a component row out of the source picture, brings it
 * to the target depth, shrinks it with a sub-resolution kernel and puts it into the image. Cases a
 * path does not convert return before the first Put, so the image keeps its earlier contents. The
 * kernels truncate or round at fixed places, so the order of depth change, reduction and averaging
 * is part of the result.
 */
#include "ConversionModel.h"

#include <algorithm>

#include "MatrixModel.h"

namespace {

// Truncates the half where Ravg rounds it up: for 2 and 3 Avg gives 2 and Ravg gives 3. Nested
// calls lose or gain these halves step by step, so the formulas below can't be folded into one
// weighted sum.
int Avg(int a, int b) { return (a + b) >> 1; }
int Ravg(int a, int b) { return (a + b + 1) >> 1; }

// The row with zeros past its end (outputs that read there are never kept).
struct Row {
  // Held by reference, so the vector must outlive the Row; the kernels build it over their own
  // parameter.
  const std::vector<int>& samples;
  int operator[](int i) const { return i >= 0 && i < int(samples.size()) ? samples[size_t(i)] : 0; }
};

// Reads 2n samples. A negative n gives an empty row, as in the other kernels.
std::vector<int> Half(const std::vector<int>& row, int n) {
  std::vector<int> out(size_t(std::max(n, 0)));
  const Row s{row};
  for (int i = 0; i < n; ++i) out[size_t(i)] = Avg(s[2 * i], s[2 * i + 1]);
  return out;
}

// d[k] = ravg(s[step k], avg(s[step k - 1], s[step k + 1])), d[0] from s[0] and s[1].
std::vector<int> Filtered(const std::vector<int>& row, int n, int step) {
  std::vector<int> out(size_t(std::max(n, 0)));
  const Row s{row};
  for (int k = 0; k < n; ++k) {
    // The first output has no left neighbour and would mix in a zero, so s[0] stands in for it.
    // With step 2 and samples 10, 20, 31, 40: d[0] = Ravg(10, 15) = 13 and d[1] = Ravg(31, Avg(20,
    // 40)) = 31. With step 4 the neighbours are still one sample away, so the sample midway
    // between two centres is not read.
    out[size_t(k)] = k == 0 ? Ravg(s[0], Avg(s[0], s[1])) : Ravg(s[step * k], Avg(s[step * k - 1], s[step * k + 1]));
  }
  return out;
}

// The 2/3 and 3/4 formulas round where marked (the row kernels) or truncate throughout (the
// chroma kernels of the semi-planar sources).
enum class Rounding { kRound, kTruncate };

// Turns each three samples into two, mirrored: the even output leans on s0, the odd one on s2. The
// nested averages weigh the near sample 11/16 and the middle one 5/16, close to 2/3 and 1/3. Only
// the outermost average depends on the rounding: s0 = 0 and s1 = 2 give an inner value of 1, so
// the output is 1 when rounding and 0 when truncating.
std::vector<int> TwoThirds(const std::vector<int>& row, int n, Rounding rounding = Rounding::kRound) {
  const auto outer = rounding == Rounding::kRound ? Ravg : Avg;
  std::vector<int> out(size_t(std::max(n, 0)));
  const Row s{row};
  for (int i = 0; i < n; ++i) {
    const int g = 3 * (i / 2);
    const int s0 = s[g], s1 = s[g + 1], s2 = s[g + 2];
    out[size_t(i)] = i % 2 == 0 ? outer(s0, Avg(s1, Avg(s0, Avg(s0, s1)))) : outer(s2, Avg(s1, Avg(s2, Avg(s1, s2))));
  }
  return out;
}

// Turns each four samples into three with weights 3:1, 1:1 and 1:3. Here the inner average is the
// one that may round, and the outer one truncates, the reverse of TwoThirds: s0 = 0 and s1 = 3
// give Avg(0, 2) = 1 when rounding and Avg(0, 1) = 0 when truncating. The middle output is the
// same in both modes.
std::vector<int> ThreeQuarters(const std::vector<int>& row, int n, Rounding rounding = Rounding::kRound) {
  const auto inner = rounding == Rounding::kRound ? Ravg : Avg;
  std::vector<int> out(size_t(std::max(n, 0)));
  const Row s{row};
  for (int i = 0; i < n; ++i) {
    const int g = 4 * (i / 3);
    const int s0 = s[g], s1 = s[g + 1], s2 = s[g + 2], s3 = s[g + 3];
    const int k = i % 3;
    out[size_t(i)] = k == 0 ? Avg(s0, inner(s0, s1)) : k == 1 ? Avg(s1, s2) : Avg(s3, inner(s3, s2));
  }
  return out;
}

// Keeps `keep` of every `of` samples.
std::vector<int> Decimated(const std::vector<int>& row, int n, int keep, int of) {
  std::vector<int> out(size_t(std::max(n, 0)));
  const Row s{row};
  // Takes the first `keep` samples of each group with no filtering: 2 of 3 reads indices 0, 1, 3,
  // 4, 6, 7.
  for (int i = 0; i < n; ++i) out[size_t(i)] = s[of * (i / keep) + i % keep];
  return out;
}

// Unlike the kernels, which pad with zeros, this returns fewer than n samples when the row is
// shorter, so PutRow then leaves the rest of the target row alone.
std::vector<int> Prefix(const std::vector<int>& row, int n) {
  return std::vector<int>(row.begin(), row.begin() + std::min<size_t>(size_t(std::max(n, 0)), row.size()));
}

// Codes 0, 1, 2, 4 and 7 have a kernel in both modes, code 5 only when interpolating. The rest
// pass the row through.
bool HasSubResKernel(int code, bool interpolate) {
  return code >= 0 && code <= 7 && code != 3 && code != 6 && (code != 5 || interpolate);
}

// The widest output a code can make from a source width, rounded down. Code 5 is two thirds taken
// twice, so 720 gives 320.
int SubResOutputs(int code, int width) {
  switch (code) {
    case 0:
    case 4:
      return width / 2;
    case 1:
      return width * 2 / 3;
    case 2:
      return width * 3 / 4;
    case 5:
      return width * 4 / 9;
    case 7:
      return width / 4;
    default:
      return width;
  }
}

// The result serves as the `interpolate` flag of the kernels, so it selects the formulas and also
// decides whether code 5 reduces at all.
bool IsSd(const VideoFrameFormat& format) {
  const uint32_t h = format.height;
  return format.width == 720 && (h == 480 || h == 483 || h == 486 || h == 487 || h == 576);
}

// The widths of a row-loop conversion: count outputs per luma row (0: nothing converted), and
// whether a sub-resolution kernel runs.
struct Widths {
  int count = 0;
  bool reduce = false;
};
Widths RowLoopWidths(const ConversionCase& test, bool wholePairs) {
  const int code = test.desc.SubRes;
  // Packed YCbCr shares chroma between two pixels, so an odd last pixel is dropped there; RGB
  // sources keep it.
  const int sourceWidth = wholePairs ? int(test.source.width) & ~1 : int(test.source.width);
  const int targetWidth = int(test.target.width);
  Widths widths;
  widths.reduce = HasSubResKernel(code, IsSd(test.source));
  if (widths.reduce) {
    widths.count = std::min(targetWidth, SubResOutputs(code, sourceWidth));
  } else {
    // Without a kernel a source wider than the target is not cropped: the count of 0 makes the
    // callers return. A narrower source fills only the left part of the target rows.
    widths.count = sourceWidth > targetWidth ? 0 : sourceWidth;
  }
  return widths;
}

std::vector<int> ReduceTo(const ConversionCase& test, const Widths& widths, const std::vector<int>& line, int count) {
  return widths.reduce ? ModelSubRes(test.desc.SubRes, IsSd(test.source), line, count) : Prefix(line, count);
}

bool HalvesHeight(int code) { return code >= 4 && code <= 7; }

// Luma rows converted by the row loops: [0, end).
int RowLoopEnd(const ConversionCase& test) {
  const int step = HalvesHeight(test.desc.SubRes) ? 2 : 1;
  const int readable = (int(test.source.height) + step - 1) / step;
  int end = std::min(int(test.target.height) & ~1, readable);
  if (test.target.sampling == 0) end &= ~1;
  return end;
}

void PutRow(PlaneImage* image, int plane, int row, const std::vector<int>& samples) {
  for (size_t x = 0; x < samples.size(); ++x) image->Put(plane, int(x), row, samples[x]);
}

// The source rows of the packed layouts at the target depth.
int UnpackRgb(VideoPack pack, int value, bool wide) {
  const int bits = PackedComponentBits(pack);
  if (!wide) return value >> (bits - 8);
  return bits <= 12 ? value << (12 - bits) : value >> (bits - 12);
}

int UnpackYcc(VideoPack pack, int value, bool wide, bool luma) {
  if (pack != kVideoPackV210) return wide ? value << 4 : value;
  if (wide) return value << 2;
  // Luma rounds and chroma truncates: a 10-bit 2 becomes 1 in luma but 0 in chroma. The clamp is
  // needed because 1023 would round to 256.
  return luma ? std::min((value + 2) >> 2, 255) : value >> 2;
}

// Copies the row, so callers may change it freely. The row isn't checked against the plane height;
// the loop limits of the callers must keep it in range.
std::vector<int> SourceRow(const ComponentPicture& source, int plane, int row) {
  const auto begin = source.planes[plane].begin() + ptrdiff_t(row) * source.planeWidth[plane];
  return std::vector<int>(begin, begin + source.planeWidth[plane]);
}

template <typename Map>
std::vector<int> Mapped(std::vector<int> row, Map map) {
  for (int& value : row) value = map(value);
  return row;
}

void ModelPacked(const ConversionCase& test, const ComponentPicture& source, PlaneImage* image) {
  const VideoFrameFormat& target = test.target;
  // 4:4:4 targets and the Downconvert case are left untouched on this path.
  if (target.sampling == 2 || test.desc.Downconvert) return;
  const Widths widths = RowLoopWidths(test, true);
  if (widths.count == 0) return;
  const bool wide = target.bits > 8;
  const int step = HalvesHeight(test.desc.SubRes) ? 2 : 1;
  for (int r = 0; r < RowLoopEnd(test); ++r) {
    const int row = step * r;
    const auto luma = Mapped(SourceRow(source, 0, row), [&](int v) { return UnpackYcc(test.pack, v, wide, true); });
    PutRow(image, 0, r, ReduceTo(test, widths, luma, widths.count));
    // A 4:2:0 target takes its chroma from the even loop rows and drops that of the odd ones; the
    // two are not averaged.
    if (target.sampling == 0 && r % 2 == 1) continue;
    const int chromaRow = target.sampling == 0 ? r / 2 : r;
    const int chromaCount = widths.count / 2;
    for (int p = 1; p <= 2; ++p) {
      const auto chroma = Mapped(SourceRow(source, p, row), [&](int v) { return UnpackYcc(test.pack, v, wide, false); });
      // The chroma plane of an odd-width source has one sample more than there are whole pairs.
      // Cutting it off first makes the kernel read zero there instead of the sample of the half
      // pair.
      PutRow(image, p, chromaRow, ReduceTo(test, widths, Prefix(chroma, int(test.source.width) / 2), chromaCount));
    }
  }
}

std::vector<int> EverySecond(const std::vector<int>& row) {
  std::vector<int> out(row.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) out[i] = row[2 * i];
  return out;
}

// RGB into YCbCr: the unpacked rows reduced, then the matrix row of the target's colorimetry and
// both ranges (the source's range being the target's when unknown); chroma from the first pixel
// of each pair for 4:2:2 and 4:2:0, and none on the second row of a 4:2:0 pair.
void ModelMatrixRow(const ConversionCase& test, const ComponentPicture& source, int row, int r, const Widths& widths,
                    PlaneImage* image) {
  const VideoFrameFormat& target = test.target;
  const bool wide = target.bits > 8;
  const int bits = wide ? 12 : 8;
  std::vector<int> rgb[3];
  for (int p = 0; p < 3; ++p) {
    rgb[p] = ReduceTo(test, widths, Mapped(SourceRow(source, p, row), [&](int v) { return UnpackRgb(test.pack, v, wide); }),
                      widths.count);
  }
  // A source range of -1 means unknown and takes the target's, so the matrix then makes no range
  // change.
  const int sourceRange = test.source.range == -1 ? target.range : test.source.range;
  const int mode = ModelModeCode(target.colorimetry, sourceRange, target.range);
  const bool chroma = target.sampling != 0 || r % 2 == 0;
  const int chromaRow = target.sampling == 0 ? r / 2 : r;
  for (int x = 0; x < widths.count; ++x) {
    int y, cb, cr;
    ModelRgbToYCbCr(mode, bits, bits, rgb[0][size_t(x)], rgb[1][size_t(x)], rgb[2][size_t(x)], &y, &cb, &cr);
    image->Put(0, x, r, y);
    if (!chroma) continue;
    if (target.sampling == 2) {
      image->Put(1, x, chromaRow, cb);
      image->Put(2, x, chromaRow, cr);
    } else if (x % 2 == 0 && x / 2 < widths.count / 2) {
      image->Put(1, x / 2, chromaRow, cb);
      image->Put(2, x / 2, chromaRow, cr);
    }
  }
}

// Planes 0, 1 and 2 of the source hold G, B and R. A target of model 1 takes them as they are,
// while model 0 goes through the matrix, or through the tunnel, where the RGB components carry
// YCbCr bits. Only the matrix path writes its own rows; the others fill `planes` and share the
// reduction below.
void ModelRgb(const ConversionCase& test, const ComponentPicture& source, PlaneImage* image) {
  const VideoFrameFormat& target = test.target;
  const bool tunnel = target.model == 0 && test.desc.Tunnel;
  if (target.model != 0 && target.model != 1) return;
  if (tunnel && target.sampling == 2) return;
  const Widths widths = RowLoopWidths(test, false);
  if (widths.count == 0) return;
  const bool wide = target.bits > 8;
  const int step = HalvesHeight(test.desc.SubRes) ? 2 : 1;
  const int sourceWidth = int(test.source.width);
  for (int r = 0; r < RowLoopEnd(test); ++r) {
    const int row = step * r;
    std::vector<int> planes[3];
    const bool chroma = target.sampling != 0 || r % 2 == 0;
    const int chromaRow = target.sampling == 0 ? r / 2 : r;
    if (tunnel) {
      // Bytes of the layout: luma bits 11-4 in G, chroma bits 11-4 in R, their low nibbles in B.
      std::vector<int> bytes[3];
      for (int p = 0; p < 3; ++p) bytes[p] = Mapped(SourceRow(source, p, row), [&](int v) { return UnpackRgb(test.pack, v, false); });
      planes[0].resize(size_t(sourceWidth));
      planes[1].resize(size_t(sourceWidth / 2));
      planes[2].resize(size_t(sourceWidth / 2));
      // The samples are rebuilt before ReduceTo, because averaging the separate bytes would lose
      // the carries between them. For a wide target G = 0x12, B = 0x34 and R = 0x56 give luma
      // 0x124 and chroma 0x563. An 8-bit target uses the G and R bytes alone.
      for (int x = 0; x < sourceWidth; ++x) planes[0][size_t(x)] = wide ? bytes[0][x] << 4 | (bytes[1][x] & 15) : bytes[0][x];
      for (int i = 0; i < sourceWidth / 2; ++i) {
        for (int p = 1; p <= 2; ++p) {
          // Cb sits in the even pixel of a pair and Cr in the odd one.
          const int x = 2 * i + p - 1;
          planes[p][size_t(i)] = wide ? bytes[2][x] << 4 | bytes[1][x] >> 4 : bytes[2][x];
        }
      }
    } else if (target.model == 0) {
      ModelMatrixRow(test, source, row, r, widths, image);
      continue;
    } else {
      for (int p = 0; p < 3; ++p) planes[p] = Mapped(SourceRow(source, p, row), [&](int v) { return UnpackRgb(test.pack, v, wide); });
      if (target.sampling != 2) {
        // Chroma is thinned before the reduction, so the kernel filters over samples that are
        // already two pixels apart.
        planes[1] = EverySecond(planes[1]);
        planes[2] = EverySecond(planes[2]);
      }
    }
    PutRow(image, 0, r, ReduceTo(test, widths, planes[0], widths.count));
    if (!chroma) continue;
    int chromaCount = widths.reduce ? widths.count : sourceWidth;
    if (target.sampling != 2) chromaCount /= 2;
    for (int p = 1; p <= 2; ++p) PutRow(image, p, chromaRow, ReduceTo(test, widths, planes[p], chromaCount));
  }
}

int PlanarDepth(int value, int sourceBits, int targetBits) {
  // Narrowing rounds, unlike the RGB unpacking, and needs the clamp: 4095 + 8 shifted by 4 is 256.
  if (targetBits <= 8) return sourceBits <= 8 ? value : std::min((value + 8) >> 4, 255);
  return sourceBits <= 8 ? value << 4 : value;
}

void ModelPlanar(const ConversionCase& test, const ComponentPicture& source, PlaneImage* image) {
  const VideoFrameFormat& in = test.source;
  const VideoFrameFormat& out = test.target;
  // Chroma is never widened: a target with finer sampling than the source is not converted.
  if (in.sampling < out.sampling) return;
  const int code = test.desc.SubRes;
  const int sourceWidth = int(in.width);
  // Without a kernel a wider source is cropped to the target width here, where the row loops of
  // the packed sources convert nothing.
  int width = std::min(int(out.width), sourceWidth);
  const bool reduce = out.width != in.width && HasSubResKernel(code, IsSd(in));
  if (reduce) width = std::min(width, SubResOutputs(code, sourceWidth));
  // Depth comes first, then the reduction. Both may drop low bits, so swapping them would change
  // the results.
  const auto convert = [&](std::vector<int> line, int count) {
    line = Mapped(std::move(line), [&](int v) { return PlanarDepth(v, int(in.bits), int(out.bits)); });
    return reduce ? ModelSubRes(code, IsSd(in), line, count) : Prefix(line, count);
  };
  // Rows are skipped only if the code halves the height and the heights differ; otherwise the top
  // rows are taken one for one.
  const int step = out.height == in.height || !HalvesHeight(code) ? 1 : 2;
  const int end = std::min(int(out.height) & ~1, (int(in.height) + step - 1) / step);
  for (int r = 0; r < end; ++r) PutRow(image, 0, r, convert(SourceRow(source, 0, step * r), width));

  const bool halve = in.sampling == 2 && out.sampling != 2;
  const int chromaWidth = out.sampling == 2 ? width : width / 2;
  int chromaStep = step;
  int chromaEnd = end;
  if (out.sampling == 0) {
    chromaEnd = end / 2;
    // A 4:2:0 source already has half the chroma rows; from the others each second row is skipped
    // on top of the luma step. A 4:2:2 source of 1080 rows going to 540 with code 4 has step 2 and
    // chroma step 4, which gives 270 rows: 0, 4, up to 1076.
    if (in.sampling != 0) chromaStep *= 2;
  }
  const int sourceChromaRows = source.planeHeight[1];
  // Keeps chromaStep * c inside the source plane when it has fewer rows than the target asks for.
  chromaEnd = std::min(chromaEnd, (sourceChromaRows + chromaStep - 1) / chromaStep);
  for (int c = 0; c < chromaEnd; ++c) {
    for (int p = 1; p <= 2; ++p) {
      std::vector<int> line = SourceRow(source, p, chromaStep * c);
      if (halve) line = EverySecond(line);
      PutRow(image, p, c, convert(line, chromaWidth));
    }
  }
}

// ---- Semi-planar sources: the luma kernels of the codes, and their split (one row) and pair (two
// rows) chroma kernels, on one component at a time.

std::vector<int> Avg2(const std::vector<int>& a, const std::vector<int>& b) {
  std::vector<int> out(std::min(a.size(), b.size()));
  for (size_t i = 0; i < out.size(); ++i) out[i] = Avg(a[i], b[i]);
  return out;
}

std::vector<int> SemiPlanarLuma(int code, const std::vector<int>& row, int n) {
  switch (code) {
    case 0:
    case 4:
      return Half(row, n);
    case 1:
      return TwoThirds(row, n);
    case 2:
      return ThreeQuarters(row, n);
    case 5:
      // The second pass makes two outputs from three samples, so the first must supply 3 * ceil(n
      // / 2) of them: 8 outputs need 12, which in turn read 18 source samples.
      return TwoThirds(TwoThirds(row, 3 * ((n + 1) / 2)), n);
    case 7:
      return Half(Half(row, 2 * n), n);
    default:
      return Prefix(row, n);
  }
}

// Same shapes as the luma kernels, but the 2/3 and 3/4 formulas truncate throughout.
std::vector<int> SemiPlanarSplit(int code, const std::vector<int>& component, int n) {
  switch (code) {
    case 0:
    case 4:
      return Half(component, n);
    case 1:
      return TwoThirds(component, n, Rounding::kTruncate);
    case 2:
      return ThreeQuarters(component, n, Rounding::kTruncate);
    case 5:
      return TwoThirds(TwoThirds(component, 3 * ((n + 1) / 2), Rounding::kTruncate), n, Rounding::kTruncate);
    case 7:
      return Half(Half(component, 2 * n), n);
    default:
      return Prefix(component, n);
  }
}

// Merges two chroma rows into one for a 4:2:0 target. Mostly the rows are averaged first and then
// reduced; code 2 reduces each row and averages last. The order shows in the low bit: for the
// middle output, rows with s1, s2 of 1, 0 and 1, 2 give Avg(0, 1) = 0, while averaging first would
// give 1.
std::vector<int> SemiPlanarPair(int code, const std::vector<int>& a, const std::vector<int>& b, int n) {
  switch (code) {
    case 2:
      return Avg2(ThreeQuarters(a, n, Rounding::kTruncate), ThreeQuarters(b, n, Rounding::kTruncate));
    case 5:
      // The first pass truncates, the second uses the default rounding, unlike code 5 in
      // SemiPlanarSplit.
      return TwoThirds(TwoThirds(Avg2(a, b), 3 * ((n + 1) / 2), Rounding::kTruncate), n);
    default:
      return SemiPlanarSplit(code, Avg2(a, b), n);
  }
}

// The source width that yields `width` outputs, the inverse of SubResOutputs. The divisions are
// exact only for whole groups, which ModelSemiPlanar checks before it goes on.
int SemiPlanarSourceWidth(int code, int width) {
  switch (code) {
    case 0:
    case 4:
      return 2 * width;
    case 1:
      return 3 * width / 2;
    case 2:
      return 4 * width / 3;
    case 5:
      return 9 * width / 4;
    case 7:
      return 4 * width;
    default:
      return width;
  }
}

// A row of one component from `offset` on.
std::vector<int> From(const std::vector<int>& row, int offset) {
  return std::vector<int>(row.begin() + std::min<size_t>(size_t(offset), row.size()), row.end());
}

void ModelSemiPlanar(const ConversionCase& test, const ComponentPicture& source, PlaneImage* image) {
  const VideoFrameFormat& in = test.source;
  const VideoFrameFormat& out = test.target;
  const int code = test.desc.SubRes;
  // The range check on the code must come before `multiple` is indexed with it.
  if (code < 0 || code > 7 || out.bits > 8 || out.sampling > 1 || test.desc.Downconvert) return;
  const bool sourceHalf = in.sampling == 0;
  const bool targetHalf = out.sampling == 0;
  if (sourceHalf && !targetHalf) return;
  const int width = int(out.width);
  const int sourceWidth = SemiPlanarSourceWidth(code, width);
  // Whole groups of every kernel, luma and half-width chroma.
  const int multiple[8] = {2, 4, 6, 2, 2, 8, 2, 2};
  if (sourceWidth > int(in.width) || width % multiple[code] != 0) return;
  // Centres the part that is read, rounded down to a multiple of 8: 24 spare pixels give an offset
  // of 8, not 12. The multiple keeps offset / 2 exact for the chroma rows.
  const int offset = (int(in.width) - sourceWidth) / 16 * 8;
  // Progressive sources only: the field-separated sources have tests of their own.
  const bool half = out.height == in.height / 2;
  const int step = half && !in.interlaced ? 2 : 1;
  const int end = std::min(int(out.height) & ~1, int(in.height) / (half ? 2 : 1));
  const int chromaRows = source.planeHeight[1];
  for (int r = 0; r < end; ++r) {
    if (step * r < int(in.height)) PutRow(image, 0, r, SemiPlanarLuma(code, From(SourceRow(source, 0, step * r), offset), width));
    if (targetHalf && r % 2 != 0) continue;
    // The first chroma row for this target row. From 4:2:2 to 4:2:0, r = 4 merges rows 4 and 5
    // with step 1, or 8 and 10 with step 2, into target row 2.
    const int line = (sourceHalf ? r / 2 : r) * step;
    const int row = targetHalf ? r / 2 : r;
    for (int p = 1; p <= 2; ++p) {
      if (sourceHalf == targetHalf) {
        if (line < chromaRows) PutRow(image, p, row, SemiPlanarSplit(code, From(SourceRow(source, p, line), offset / 2), width / 2));
      } else if (line + step < chromaRows) {
        PutRow(image, p, row,
               SemiPlanarPair(code, From(SourceRow(source, p, line), offset / 2),
                              From(SourceRow(source, p, line + step), offset / 2), width / 2));
      }
    }
  }
}

}  // namespace

std::vector<int> ModelSubRes(int code, bool interpolate, const std::vector<int>& row, int count) {
  // After this test code 5 reaches the switch only when interpolating, and the default case stands
  // for code 7 alone, whose filter ignores the flag.
  if (!HasSubResKernel(code, interpolate)) return Prefix(row, count);
  switch (code) {
    case 0:
    case 4:
      return interpolate ? Half(row, count) : Filtered(row, count, 2);
    case 1:
      return interpolate ? TwoThirds(row, count) : Decimated(row, count, 2, 3);
    case 2:
      return interpolate ? ThreeQuarters(row, count) : Decimated(row, count, 3, 4);
    case 5:
      return TwoThirds(TwoThirds(row, 3 * ((count + 1) / 2)), count);
    default:
      return Filtered(row, count, 4);
  }
}

void ModelConversion(const ConversionCase& test, const ComponentPicture& source, PlaneImage* target) {
  switch (test.pack) {
    case kVideoPackPLAN:
      ModelPlanar(test, source, target);
      break;
    case kVideoPackV210:
    case kVideoPackUYVY:
    case kVideoPackYUY2:
      ModelPacked(test, source, target);
      break;
    case kVideoPackNV12:
    case kVideoPackNV16:
      ModelSemiPlanar(test, source, target);
      break;
    // Any pack not named above is taken as RGB.
    default:
      ModelRgb(test, source, target);
      break;
  }
}
