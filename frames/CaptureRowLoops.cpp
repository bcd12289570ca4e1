/*
 * Runs row kernels over a band of picture rows in four template loops built on the same helpers.
 * BandWalk turns a row index into source and target pointers and gives null for chroma on rows
 * that carry none; that null travels through the kernel calls and copies as the signal to produce
 * luma only. WriteExactly and ReduceRow decide whether a kernel may write straight into a target
 * row or has to go through a line on the stack. Each loop unpacks a row first, then reduces, joins
 * or converts it, and finishes that row before it starts the next.
 */
#include "frames/CaptureRowLoops.h"

#include <cstring>

namespace {

using Chroma = RowChroma;

// Nothing clears a line, so its samples mean something only as far as the last kernel filled it.
template <typename Sample>
struct alignas(32) Line {
  Sample samples[kConvertLineCapacity];
};

// Walks the band: the source row and the target rows of each step, with the chroma rows only on
// the rows that carry chroma (every row, or the first of each 4:2:0 pair).
template <typename Sample>
class BandWalk {
 public:
  // Keeps a reference to args, which must outlive the walk. For 4:2:0 an odd row count is rounded
  // down: 5 rows become 4, two whole pairs.
  BandWalk(const RowLoopArgs& args, Chroma chroma)
      : args_(args), chroma_(chroma), rows_(chroma == Chroma::k420 ? args.rows & ~1 : args.rows) {}

  int Rows() const { return rows_; }
  bool CarriesChroma(int row) const { return chroma_ != Chroma::k420 || row % 2 == 0; }
  const uint8_t* Source(int row) const { return args_.source + row * args_.sourceStride; }
  // Strides are in bytes, so they are added to the byte pointer before the cast; added to a
  // uint16_t pointer they would step twice as far.
  Sample* Y(int row) const { return As(args_.y + row * args_.lumaStride); }
  // Null on the second row of a 4:2:0 pair. Row 4 of such a band maps to chroma row 2, row 5 to
  // null.
  Sample* U(int row) const { return CarriesChroma(row) ? As(args_.u + ChromaRow(row) * args_.chromaStride) : nullptr; }
  Sample* V(int row) const { return CarriesChroma(row) ? As(args_.v + ChromaRow(row) * args_.chromaStride) : nullptr; }

 private:
  // For 16-bit samples the target addresses and strides must be even, or the resulting pointer is
  // misaligned.
  static Sample* As(uint8_t* row) { return reinterpret_cast<Sample*>(row); }
  ptrdiff_t ChromaRow(int row) const { return chroma_ == Chroma::k420 ? row / 2 : row; }

  const RowLoopArgs& args_;
  Chroma chroma_;
  int rows_;
};

// The test on count keeps a negative value from turning into a huge size_t.
template <typename Sample>
void CopyExactly(Sample* destination, const Sample* source, int count) {
  if (count > 0) memcpy(destination, source, size_t(count) * sizeof(Sample));
}

// Halving rounds down: a 7 pixel row has 3 chroma samples.
int ChromaWidth(Chroma chroma, int width) { return chroma == Chroma::k444 ? width : width / 2; }

// Writes count luma and chromaCount chroma samples into the target rows (chroma rows may be
// null) through write(y, u, v), a kernel that works in whole groups: straight into the rows when
// the count is a whole number of groups, else into the three spare lines, then copied.
template <typename Sample, typename Write>
void WriteExactly(bool wholeGroups, Sample* y, Sample* u, Sample* v, int count, int chromaCount,
                  Line<Sample>* spare, Write write) {
  if (wholeGroups) {
    write(y, u, v);
    return;
  }
  // With a count of 7 and a kernel that works in pairs, an eighth sample lands in the spare line,
  // and only 7 luma and 3 chroma samples reach the target.
  write(spare[0].samples, u ? spare[1].samples : nullptr, v ? spare[2].samples : nullptr);
  CopyExactly(y, spare[0].samples, count);
  if (u) CopyExactly(u, spare[1].samples, chromaCount);
  if (v) CopyExactly(v, spare[2].samples, chromaCount);
}

// Unpacks count pixels into the target rows exactly: the unpackers work in whole pairs.
template <typename Sample>
void UnpackExactly(UnpackKernelOf<Sample> unpack, const uint8_t* source, int count, Sample* y, Sample* u,
                   Sample* v, int chromaCount, Line<Sample>* lines) {
  WriteExactly(count % 2 == 0, y, u, v, count, chromaCount, lines,
               [&](Sample* toY, Sample* toU, Sample* toV) { unpack(source, toY, toU, toV, count); });
}

}  // namespace

template <typename Sample, RowChroma chroma>
void PackedRows(const RowLoopArgs& args, UnpackKernelOf<Sample> unpack, SubResStep<Sample> subRes) {
  Line<Sample> lines[4];
  const BandWalk<Sample> walk(args, chroma);
  for (int row = 0; row < walk.Rows(); ++row) {
    Sample* const u = walk.U(row);
    Sample* const v = walk.V(row);
    if (!subRes.kernel) {
      UnpackExactly(unpack, walk.Source(row), args.sourceWidth, walk.Y(row), u, v, args.sourceWidth / 2, lines);
      continue;
    }
    unpack(walk.Source(row), lines[0].samples, u ? lines[1].samples : nullptr, v ? lines[2].samples : nullptr,
           args.sourceWidth);
    ReduceRow(subRes, walk.Y(row), args.targetWidth, lines[0].samples, lines[3].samples);
    // U and V are null on the same rows, so testing one covers both.
    if (!u) continue;
    const int chromaCount = args.targetWidth / 2;
    ReduceRow(subRes, u, chromaCount, lines[1].samples, lines[3].samples);
    ReduceRow(subRes, v, chromaCount, lines[2].samples, lines[3].samples);
  }
}

// Planes arrive as G, B, R and take the places of Y, U, V, so the 4:2:0 and 4:2:2 targets thin out
// B and R as if they were chroma.
template <typename Sample, RowChroma chroma>
void RgbRowsToPlanar(const RowLoopArgs& args, UnpackKernelOf<Sample> unpack, SubResStep<Sample> subRes,
                     SubResKernelOf<Sample> halve) {
  Line<Sample> lines[4];
  const BandWalk<Sample> walk(args, chroma);
  const bool full = chroma == Chroma::k444;
  for (int row = 0; row < walk.Rows(); ++row) {
    Sample* const g = walk.Y(row);
    Sample* const b = walk.U(row);
    Sample* const r = walk.V(row);
    // Only here do the unpacked planes already have the size of the target rows; the other cases
    // need whole lines to work on.
    if (!subRes.kernel && full) {
      UnpackExactly(unpack, walk.Source(row), args.sourceWidth, g, b, r, args.sourceWidth, lines);
      continue;
    }
    const int width = subRes.kernel ? args.targetWidth : args.sourceWidth;
    Sample* const lineB = b ? lines[1].samples : nullptr;
    Sample* const lineR = r ? lines[2].samples : nullptr;
    unpack(walk.Source(row), lines[0].samples, lineB, lineR, args.sourceWidth);
    if (subRes.kernel) {
      ReduceRow(subRes, g, width, lines[0].samples, lines[3].samples);
    } else {
      CopyExactly(g, lines[0].samples, width);
    }
    if (!b) continue;
    if (!full) {
      // Halves in place, so the kernel must accept the same line as source and destination. It
      // runs before the reduction: with a 1920 pixel source and a 1280 pixel target, 960 samples
      // are left here and ReduceRow draws 640 from them.
      halve(lineB, args.sourceWidth / 2, lineB);
      halve(lineR, args.sourceWidth / 2, lineR);
    }
    const int chromaCount = ChromaWidth(chroma, width);
    if (subRes.kernel) {
      ReduceRow(subRes, b, chromaCount, lineB, lines[3].samples);
      ReduceRow(subRes, r, chromaCount, lineR, lines[3].samples);
    } else {
      CopyExactly(b, lineB, chromaCount);
      CopyExactly(r, lineR, chromaCount);
    }
  }
}

// All three byte planes are unpacked on every row, luma-only ones included, because the join takes
// its input from all of them; only its chroma outputs become null.
template <typename Sample, RowChroma chroma>
void TunnelRows(const RowLoopArgs& args, UnpackKernelOf<uint8_t> unpack, SubResStep<Sample> subRes,
                ConvertKernelOf<uint8_t, Sample> join, unsigned mode) {
  Line<uint8_t> packed[3];
  Line<Sample> lines[4];
  const BandWalk<Sample> walk(args, chroma);
  const int sourceWidth = args.sourceWidth;
  for (int row = 0; row < walk.Rows(); ++row) {
    unpack(walk.Source(row), packed[0].samples, packed[1].samples, packed[2].samples, sourceWidth);
    Sample* const u = walk.U(row);
    Sample* const v = walk.V(row);
    Sample* const lineU = u ? lines[1].samples : nullptr;
    Sample* const lineV = v ? lines[2].samples : nullptr;
    const uint8_t* const hi = packed[0].samples;
    const uint8_t* const lo = packed[1].samples;
    const uint8_t* const chromaBytes = packed[2].samples;
    // Captures by reference and is called within the same row, while the packed lines still hold
    // that row.
    const auto joinInto = [&](Sample* y, Sample* toU, Sample* toV) {
      join(hi, lo, chromaBytes, sourceWidth, y, toU, toV, mode);
    };
    if (!subRes.kernel) {
      WriteExactly(sourceWidth % 2 == 0, walk.Y(row), u, v, sourceWidth, sourceWidth / 2, lines, joinInto);
      continue;
    }
    joinInto(lines[0].samples, lineU, lineV);
    ReduceRow(subRes, walk.Y(row), args.targetWidth, lines[0].samples, lines[3].samples);
    if (!u) continue;
    ReduceRow(subRes, u, args.targetWidth / 2, lineU, lines[3].samples);
    ReduceRow(subRes, v, args.targetWidth / 2, lineV, lines[3].samples);
  }
}

// The reduction comes before the matrix, so the matrix handles only target-width pixels and
// derives chroma from reduced RGB.
template <typename Sample, RowChroma chroma>
void RgbRowsToYCbCr(const RowLoopArgs& args, UnpackKernelOf<Sample> unpack, SubResStep<Sample> subRes,
                    ConvertKernelOf<Sample, Sample> matrix, unsigned mode) {
  Line<Sample> rgb[3];
  Line<Sample> reduced[3];
  const BandWalk<Sample> walk(args, chroma);
  const int width = subRes.kernel ? args.targetWidth : args.sourceWidth;
  // The 4:2:2 rows work in pixel pairs: an odd count goes through the spare lines.
  const int group = chroma == Chroma::k444 ? 1 : 2;
  for (int row = 0; row < walk.Rows(); ++row) {
    unpack(walk.Source(row), rgb[0].samples, rgb[1].samples, rgb[2].samples, args.sourceWidth);
    // The lines not read by the matrix row serve as its spare lines.
    const Line<Sample>* in = rgb;
    Line<Sample>* spare = reduced;
    if (subRes.kernel) {
      // The kernel is called without ReduceRow because its destination is a line, where a last
      // group running past width does no harm.
      for (int plane = 0; plane < 3; ++plane) subRes.kernel(reduced[plane].samples, width, rgb[plane].samples);
      in = reduced;
      spare = rgb;
    }
    // The lambda takes the rows as plain pointers: this function has external linkage, so its
    // lambda must not hold the file's own Line type.
    const Sample* const in0 = in[0].samples;
    const Sample* const in1 = in[1].samples;
    const Sample* const in2 = in[2].samples;
    Sample* const y = walk.Y(row);
    Sample* const u = walk.U(row);
    Sample* const v = walk.V(row);
    // The spare lines are overwritten here, so they must be the set that in does not point to.
    WriteExactly(width % group == 0, y, u, v, width, ChromaWidth(chroma, width), spare,
                 [&](Sample* toY, Sample* toU, Sample* toV) {
                   matrix(in0, in1, in2, width, toY, toU, toV, mode);
                 });
  }
}

// The loop bodies are defined in this source file, so other sources can link only to the
// combinations instantiated here. A new sample type or chroma layout needs its own line below.
#define INSTANTIATE_ROW_LOOPS(Sample, chroma)                                                                    \
  template void PackedRows<Sample, chroma>(const RowLoopArgs&, UnpackKernelOf<Sample>, SubResStep<Sample>);        \
  template void RgbRowsToPlanar<Sample, chroma>(const RowLoopArgs&, UnpackKernelOf<Sample>, SubResStep<Sample>,    \
                                                SubResKernelOf<Sample>);                                          \
  template void TunnelRows<Sample, chroma>(const RowLoopArgs&, UnpackKernelOf<uint8_t>, SubResStep<Sample>,        \
                                           ConvertKernelOf<uint8_t, Sample>, unsigned);                          \
  template void RgbRowsToYCbCr<Sample, chroma>(const RowLoopArgs&, UnpackKernelOf<Sample>, SubResStep<Sample>,     \
                                               ConvertKernelOf<Sample, Sample>, unsigned);
INSTANTIATE_ROW_LOOPS(uint8_t, RowChroma::k420)
INSTANTIATE_ROW_LOOPS(uint8_t, RowChroma::k422)
INSTANTIATE_ROW_LOOPS(uint8_t, RowChroma::k444)
INSTANTIATE_ROW_LOOPS(uint16_t, RowChroma::k420)
INSTANTIATE_ROW_LOOPS(uint16_t, RowChroma::k422)
INSTANTIATE_ROW_LOOPS(uint16_t, RowChroma::k444)
#undef INSTANTIATE_ROW_LOOPS
