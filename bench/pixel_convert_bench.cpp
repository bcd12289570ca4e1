// Speed of the capture line unpackers (packed 4:2:2, V210, the RGB layouts), the packed 4:2:2
// writers and pictures with SIMD forms, the tunnel joins,
// the big-endian packers, the colour-matrix rows, the frame converters, planar pictures into
// BGRA, AB30, R12L, tunnel, L48R and V210 pictures, the overlay blend rows
// and the picture difference rows: each kernel's portable form and SIMD variants on one
// 1920-pixel row (two for the kernels that take line pairs), which stays in cache, and on a
// whole 1920 x 1080 picture, which does not, row by row as their callers call them. The
// yardstick is a memcpy of the larger of the bytes the kernel reads and writes; after the runs
// one ratio line per kernel, form and size, and the speed-up of each SIMD form over the portable
// one at both sizes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "common/BenchCpu.h"
#include "common/BenchRatios.h"
#include "common/CopyYardstick.h"
#include "framework/CpuId.h"
#include "kernels/BlendKernels.h"
#include "kernels/ColourMatrixKernels.h"
#include "kernels/FrameConverters.h"
#include "kernels/PackedFrameWriters.h"
#include "kernels/PackedLineKernels.h"
#include "kernels/PlanarToPackedConverters.h"
#include "kernels/RgbRowKernels.h"
#include "kernels/simd/ColourMatrixKernelsSimd.h"
#include "kernels/simd/FrameConvertersSimd.h"
#include "kernels/simd/PackedLineKernelsSimd.h"
#include "kernels/simd/RgbRowKernelsSimd.h"

namespace {

// A multiple of 6 and of 8, so that whole V210 groups (6 pixels in 16 bytes) and R12L groups (8
// pixels in 36 bytes) fill a row and the row sizes below divide exactly.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// Bytes per row of every input and output plane at kWidth pixels. An input of 0 bytes is one
// the kernel does not read.
struct Shape {
  // One entry per plane, in the order the wrappers below hand the planes to a kernel; Planes::In
  // and Planes::Out take the same indices.
  std::vector<size_t> inputRow;
  std::vector<size_t> outputRow;
  int rowsPerCall = 1;  // 2 for the line-pair kernels; the small size is this many rows
};

// The planes of one run: `rows` rows of each plane, back to back.
class Planes {
 public:
  // Fills the inputs from a fixed seed, so that each form of a kernel converts the same bytes. The
  // outputs start as zeros.
  Planes(const Shape& shape, int rows) : shape_(shape) {
    uint32_t state = 0x12345678;
    for (size_t bytes : shape.inputRow) {
      std::vector<uint8_t> plane(bytes * size_t(rows));
      // One step of a linear congruential generator. The byte is taken from the top because the
      // low bits of such a generator repeat after short periods.
      for (uint8_t& byte : plane) byte = uint8_t((state = state * 1664525u + 1013904223u) >> 24);
      inputs_.push_back(std::move(plane));
    }
    for (size_t bytes : shape.outputRow) outputs_.emplace_back(bytes * size_t(rows));
  }
  // A plane of 0 bytes gives null instead of a pointer into an empty vector.
  const uint8_t* In(size_t plane, int row) const {
    return inputs_[plane].empty() ? nullptr : inputs_[plane].data() + shape_.inputRow[plane] * size_t(row);
  }
  uint8_t* Out(size_t plane, int row) { return outputs_[plane].data() + shape_.outputRow[plane] * size_t(row); }
  int InputStride(size_t plane) const { return int(shape_.inputRow[plane]); }

 private:
  // Held by reference, so the shape must outlive the planes, as RunConvert's parameter does.
  const Shape& shape_;
  std::vector<std::vector<uint8_t>> inputs_;
  std::vector<std::vector<uint8_t>> outputs_;
};

// Converts `rows` rows of the planes.
using ConvertCall = std::function<void(Planes& planes, int rows)>;

// Each EachRow, EachLinePair, WholePicture and WholeBlock wraps one kernel signature in a
// ConvertCall, so that RunConvert can time them all alike. The indirect call through std::function
// happens once per iteration; inside it the kernel is called through its plain pointer.
template <typename Out>
ConvertCall EachRow(void (*kernel)(const void*, Out*, Out*, Out*, int)) {
  return [kernel](Planes& p, int rows) {
    for (int row = 0; row < rows; ++row) {
      kernel(p.In(0, row), reinterpret_cast<Out*>(p.Out(0, row)), reinterpret_cast<Out*>(p.Out(1, row)),
             reinterpret_cast<Out*>(p.Out(2, row)), kWidth);
    }
  };
}

// Three rows in, three rows out. The forms of a kernel all get the same last argument, 4, so their
// times compare.
template <typename In, typename Out>
ConvertCall EachRow(ThreeRowKernel<In, Out> kernel) {
  return [kernel](Planes& p, int rows) {
    for (int row = 0; row < rows; ++row) {
      kernel(reinterpret_cast<const In*>(p.In(0, row)), reinterpret_cast<const In*>(p.In(1, row)),
             reinterpret_cast<const In*>(p.In(2, row)), kWidth, reinterpret_cast<Out*>(p.Out(0, row)),
             reinterpret_cast<Out*>(p.Out(1, row)), reinterpret_cast<Out*>(p.Out(2, row)), 4);
    }
  };
}

// Three planes into one row of 32-bit words; this signature takes the target first.
template <typename In>
ConvertCall EachRow(PackRowKernel<In> kernel) {
  return [kernel](Planes& p, int rows) {
    for (int row = 0; row < rows; ++row) {
      kernel(reinterpret_cast<uint32_t*>(p.Out(0, row)), reinterpret_cast<const In*>(p.In(0, row)),
             reinterpret_cast<const In*>(p.In(1, row)), reinterpret_cast<const In*>(p.In(2, row)), kWidth);
    }
  };
}

ConvertCall EachRow(UyvyRowKernel kernel) {
  return [kernel](Planes& p, int rows) {
    for (int row = 0; row < rows; ++row) kernel(p.In(0, row), kWidth, p.Out(0, row), p.Out(1, row), p.Out(2, row));
  };
}

// Line pairs: the luma rows are kWidth apart, so row r of the luma plane; the chroma rows,
// stored as half rows in the shape, are at row r too.
ConvertCall EachLinePair(UyvyPairKernel kernel) {
  return [kernel](Planes& p, int rows) {
    // The kernel finds the second row through the stride. The condition would leave out an odd
    // last row, but the sizes used, 2 and 1080, are even. With 480 chroma bytes counted per row,
    // the pair at row 2 writes its chroma from byte 960, right behind the 960 bytes of the first
    // pair.
    for (int row = 0; row + 1 < rows; row += 2) {
      kernel(p.In(0, row), kWidth, p.InputStride(0), p.Out(0, row), p.Out(1, row), p.Out(2, row));
    }
  };
}

// One call covers all rows, so the kernel's own row loop is timed too. Source and target have the
// same size, kWidth x rows.
ConvertCall WholePicture(PackedPictureKernel kernel) {
  return [kernel](Planes& p, int rows) {
    kernel(p.In(0, 0), kWidth, rows, p.InputStride(0), p.Out(0, 0), p.Out(1, 0), p.Out(2, 0), kWidth, rows);
  };
}

// Planar pictures into packed ones: planes kWidth wide, the destination 2 x kWidth bytes a row.
ConvertCall WholePicture(PlanarPictureKernel kernel) {
  // The source planes go in without strides; only the target's row length, 3840 bytes, is passed.
  return [kernel](Planes& p, int rows) {
    kernel(p.In(0, 0), p.In(1, 0), p.In(2, 0), kWidth, rows, p.Out(0, 0), kWidth, rows, 2 * kWidth);
  };
}

ConvertCall EachRow(SwapBytePairsKernel kernel) {
  // This kernel's length is in bytes, not pixels: 3840 for a row.
  return [kernel](Planes& p, int rows) {
    for (int row = 0; row < rows; ++row) kernel(p.In(0, row), p.Out(0, row), 2 * kWidth);
  };
}

template <typename Out>
ConvertCall WholePicture(FrameConverter<Out> kernel) {
  return [kernel](Planes& p, int rows) {
    kernel(p.In(0, 0), kWidth, rows, p.InputStride(0), reinterpret_cast<Out*>(p.Out(0, 0)),
           reinterpret_cast<Out*>(p.Out(1, 0)), reinterpret_cast<Out*>(p.Out(2, 0)), kWidth, rows);
  };
}

// Differs from the converter above only in the trailing 4, the same value the three-row kernels
// get.
template <typename Out>
ConvertCall WholePicture(MatrixFrameConverter<Out> kernel) {
  return [kernel](Planes& p, int rows) {
    kernel(p.In(0, 0), kWidth, rows, p.InputStride(0), reinterpret_cast<Out*>(p.Out(0, 0)),
           reinterpret_cast<Out*>(p.Out(1, 0)), reinterpret_cast<Out*>(p.Out(2, 0)), kWidth, rows, 4);
  };
}

// The call with the V210 line kernels' pointers at their AVX2 variants, as the probe leaves them.
ConvertCall WithAvx2LineKernels(ConvertCall call) {
  // The V210 frame converters reach their line kernels through these two pointers, so the variants
  // are timed by setting the pointers around the unchanged converter. The pointers are shared by
  // the whole program, so this suits runs on one thread only.
  return [call](Planes& p, int rows) {
    const UnpackRow8Kernel saved8 = Pack10ToPlanar8;
    const UnpackRow16Kernel saved12 = Pack10ToPlanar12;
    Pack10ToPlanar8 = Pack10ToPlanar8Avx2;
    Pack10ToPlanar12 = Pack10ToPlanar12Avx2;
    call(p, rows);
    // Restored after each call, so that a portable run that follows does not pick up the AVX2 line
    // kernels.
    Pack10ToPlanar8 = saved8;
    Pack10ToPlanar12 = saved12;
  };
}

// Blend rows: planes 0 to 3 of the input are the overlay Y, U, V and alpha; the targets are
// read and written.
template <typename Target>
ConvertCall EachRow(BlendRowKernel<Target> kernel) {
  // The targets are not reset between iterations: the first blends over zeros, the later ones over
  // the result of the one before.
  return [kernel](Planes& p, int rows) {
    for (int row = 0; row < rows; ++row) {
      kernel(reinterpret_cast<Target*>(p.Out(0, row)), reinterpret_cast<Target*>(p.Out(1, row)),
             reinterpret_cast<Target*>(p.Out(2, row)), p.In(0, row), p.In(1, row), p.In(2, row), p.In(3, row), kWidth);
    }
  };
}

// Difference rows: two planes, one call over the whole block.
template <typename Sample, typename Result>
ConvertCall WholeBlock(Result (*kernel)(const Sample*, int, int, int, const Sample*, int)) {
  return [kernel](Planes& p, int rows) {
    // These kernels write no plane, so the returned value is what has to be kept alive; without
    // DoNotOptimize the call could be dropped.
    Result result = kernel(reinterpret_cast<const Sample*>(p.In(0, 0)), kWidth, rows, p.InputStride(0),
                           reinterpret_cast<const Sample*>(p.In(1, 0)), p.InputStride(1));
    benchmark::DoNotOptimize(result);
  };
}

// One way to run a kernel. In a list of forms the portable one must come first and bear the name
// "portable": RegisterKernel computes speed-ups for the entries after it and looks up the portable
// run by that name.
struct Form {
  const char* name;  // "portable" or the variant's level
  SimdLevel level;
  ConvertCall call;
};

void RunConvert(benchmark::State& state, const Shape& shape, const ConvertCall& call, SimdLevel level) {
  // Leaves before the planes are made when the level cannot be run; no time is measured then, so
  // the ratios that name this run are not printed.
  if (!SkipUnlessSupported(state, level)) return;
  const int rows = int(state.range(0));
  // Allocated and filled outside the loop, so only the conversion is timed.
  Planes planes(shape, rows);
  for (auto _ : state) {
    call(planes, rows);
    benchmark::ClobberMemory();
  }
  // Counts the input bytes alone, whereas the yardstick counts the larger of input and output.
  // Bytes per second of the two therefore need not compare directly; the ratio lines use times
  // instead.
  const size_t read = std::accumulate(shape.inputRow.begin(), shape.inputRow.end(), size_t(0));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(read) * rows);
}

// Google Benchmark's name of a run: "<kernel>/<form>/<rows>".
std::string RunName(const std::string& kernel, const std::string& form, int rows) {
  // Must match the registered name and argument exactly, as in "SwapBytePairs/Sse2/1080", or the
  // ratio finds no run. No suffix follows, since these runs are registered without UseRealTime.
  std::string name = kernel;
  name += '/';
  name += form;
  name += '/';
  name += std::to_string(rows);
  return name;
}

// The kernel's forms beside its yardstick at both sizes, and their ratio lines.
void RegisterKernel(const std::string& kernel, const Shape& shape, const std::vector<Form>& forms) {
  // Both sums are per picture row. UyvyToPlanar12 reads 3840 bytes and writes 3840 + 1920 + 1920 =
  // 7680, so its yardstick copies 7680 bytes per row.
  const size_t read = std::accumulate(shape.inputRow.begin(), shape.inputRow.end(), size_t(0));
  const size_t written = std::accumulate(shape.outputRow.begin(), shape.outputRow.end(), size_t(0));
  // The run's argument is a number of rows: one call's worth for the small size, the whole picture
  // for the large one.
  const int sizes[] = {shape.rowsPerCall, kHeight};
  const char* sizeNames[] = {"row", "picture"};
  // The last argument is passed on as bytesPerUnit, so the copy's size is the number of rows times
  // that.
  benchmark::RegisterBenchmark((kernel + "/memcpy").c_str(), MemcpyYardstick, std::max(read, written))
      ->Arg(sizes[0])
      ->Arg(sizes[1]);
  for (const Form& form : forms) {
    // Google Benchmark keeps copies of the shape and the call, so the callers' local shapes and
    // forms may go out of scope before the runs.
    benchmark::RegisterBenchmark((kernel + "/" + form.name).c_str(), RunConvert, shape, form.call, form.level)
        ->Arg(sizes[0])
        ->Arg(sizes[1]);
    for (int size = 0; size < 2; ++size) {
      DeclareTimeRatio(kernel + " " + form.name + "/memcpy " + sizeNames[size], RunName(kernel, form.name, sizes[size]),
                       RunName(kernel, "memcpy", sizes[size]));
    }
  }
  // Here the portable time is the numerator, so a value above 1 means the SIMD form is faster,
  // while in the memcpy ratios a lower value is better. Index 0 is the portable form itself.
  for (size_t index = 1; index < forms.size(); ++index) {
    for (int size = 0; size < 2; ++size) {
      DeclareTimeRatio(kernel + " " + forms[index].name + " speed-up over portable, " + sizeNames[size],
                       RunName(kernel, "portable", sizes[size]), RunName(kernel, forms[index].name, sizes[size]));
    }
  }
}

template <typename Call>
std::vector<Form> PortableOnly(Call call) {
  return {{"portable", SimdLevel::None, std::move(call)}};
}

constexpr size_t W = kWidth;

void RegisterPackedLines() {
  // Packed 4:2:2 takes two bytes per pixel, 3840 a row. The planes add up to the same at 8 bits
  // and to twice that at 12 bits, where a sample fills two bytes.
  const Shape to8{{2 * W}, {W, W / 2, W / 2}};
  const Shape to12{{2 * W}, {2 * W, W, W}};
  // 1920 / 6 * 16 = 5120 bytes.
  const size_t v210Row = W / 6 * 16;
  RegisterKernel("UyvyToPlanar8", to8, PortableOnly(EachRow(portable::UyvyToPlanar8)));
  RegisterKernel("UyvyToPlanar12", to12, PortableOnly(EachRow(portable::UyvyToPlanar12)));
  RegisterKernel("YuyvToPlanar8", to8, PortableOnly(EachRow(portable::YuyvToPlanar8)));
  RegisterKernel("YuyvToPlanar12", to12, PortableOnly(EachRow(portable::YuyvToPlanar12)));
  RegisterKernel("Pack10ToPlanar8", {{v210Row}, to8.outputRow},
                 {{"portable", SimdLevel::None, EachRow(portable::Pack10ToPlanar8)},
                  {"Avx2", SimdLevel::Avx2, EachRow(Pack10ToPlanar8Avx2)}});
  RegisterKernel("Pack10ToPlanar12", {{v210Row}, to12.outputRow},
                 {{"portable", SimdLevel::None, EachRow(portable::Pack10ToPlanar12)},
                  {"Avx2", SimdLevel::Avx2, EachRow(Pack10ToPlanar12Avx2)}});
  RegisterKernel("UyvyRowToPlanar8", to8,
                 {{"portable", SimdLevel::None, EachRow(portable::UyvyRowToPlanar8)},
                  {"Sse", SimdLevel::Sse, EachRow(UyvyRowToPlanar8Sse)},
                  {"Sse2", SimdLevel::Sse2, EachRow(UyvyRowToPlanar8Sse2)}});
  // A 4:2:0 chroma row is 960 bytes long but serves two picture rows, so 480 are counted per row.
  // The 2 makes the small size a whole pair; a single row would have room for only half a chroma
  // row.
  const Shape to420{{2 * W}, {W, W / 4, W / 4}, 2};
  RegisterKernel("Packed422ToPlanar8", to8,
                 {{"portable", SimdLevel::None, WholePicture(portable::Packed422ToPlanar8)},
                  {"Sse2", SimdLevel::Sse2, WholePicture(Packed422ToPlanar8Sse2)}});
  // Two forms may share a level, as Sse2 and Sse2B do here, but each needs a name of its own,
  // because the run names and ratio labels are built from it.
  RegisterKernel("Packed422To420Picture", to420,
                 {{"portable", SimdLevel::None, WholePicture(portable::Packed422To420Picture)},
                  {"Sse2", SimdLevel::Sse2, WholePicture(Packed422To420PictureSse2)},
                  {"Sse2B", SimdLevel::Sse2, WholePicture(Packed422To420PictureSse2B)}});
  RegisterKernel("UyvyPairToPlanar420", to420,
                 {{"portable", SimdLevel::None, EachLinePair(portable::UyvyPairToPlanar420)},
                  {"Sse2", SimdLevel::Sse2, EachLinePair(UyvyPairToPlanar420Sse2)}});
}

// The packed 4:2:2 kernels whose pointers nothing reads but which have SSE or SSE2 forms.
void RegisterPackedWriters() {
  const Shape to422{{2 * W}, {W, W / 2, W / 2}};
  const Shape to420{{2 * W}, {W, W / 4, W / 4}, 2};
  // The reverse of the two shapes above: three planes in, one packed row of 3840 bytes out. For
  // from420 the kernel reads 2880 bytes per row, so the yardstick follows the written side.
  const Shape from422{{W, W / 2, W / 2}, {2 * W}};
  const Shape from420{{W, W / 4, W / 4}, {2 * W}, 2};
  RegisterKernel("SwapBytePairs", {{2 * W}, {2 * W}},
                 {{"portable", SimdLevel::None, EachRow(portable::SwapBytePairs)},
                  {"Sse2", SimdLevel::Sse2, EachRow(SwapBytePairsSse2)}});
  RegisterKernel("YuyvToPlanar420Picture", to420,
                 {{"portable", SimdLevel::None, WholePicture(portable::YuyvToPlanar420Picture)},
                  {"Sse2", SimdLevel::Sse2, WholePicture(YuyvToPlanar420PictureSse2)}});
  RegisterKernel("YuyvToPlanar422Picture", to422,
                 {{"portable", SimdLevel::None, WholePicture(portable::YuyvToPlanar422Picture)},
                  {"Sse2", SimdLevel::Sse2, WholePicture(YuyvToPlanar422PictureSse2)}});
  RegisterKernel("UyvyToInterleavedChromaPicture", to420,
                 {{"portable", SimdLevel::None, WholePicture(portable::UyvyToInterleavedChromaPicture)},
                  {"Sse2", SimdLevel::Sse2, WholePicture(UyvyToInterleavedChromaPictureSse2)}});
  RegisterKernel("Planar420ToUyvyPicture", from420,
                 {{"portable", SimdLevel::None, WholePicture(portable::Planar420ToUyvyPicture)},
                  {"Sse", SimdLevel::Sse, WholePicture(Planar420ToUyvyPictureSse)}});
  RegisterKernel("Planar420ToYuyvPicture", from420,
                 {{"portable", SimdLevel::None, WholePicture(portable::Planar420ToYuyvPicture)},
                  {"Sse2", SimdLevel::Sse2, WholePicture(Planar420ToYuyvPictureSse2)}});
  RegisterKernel("Planar422ToYuyvPicture", from422,
                 {{"portable", SimdLevel::None, WholePicture(portable::Planar422ToYuyvPicture)},
                  {"Sse2", SimdLevel::Sse2, WholePicture(Planar422ToYuyvPictureSse2)}});
  RegisterKernel("Planar422ToUyvyPicture", from422,
                 {{"portable", SimdLevel::None, WholePicture(portable::Planar422ToUyvyPicture)},
                  {"Sse2", SimdLevel::Sse2, WholePicture(Planar422ToUyvyPictureSse2)}});
  RegisterKernel("InterleavedChromaToYuyvPicture", from420,
                 {{"portable", SimdLevel::None, WholePicture(portable::InterleavedChromaToYuyvPicture)},
                  {"Sse2", SimdLevel::Sse2, WholePicture(InterleavedChromaToYuyvPictureSse2)}});
}

// One pixel layout with its kernels for 8-bit and 16-bit output. A layout without SIMD forms
// leaves the last two members null.
struct RgbUnpackers {
  const char* layout;
  size_t pixelBytesTimes2;  // R12L has 4.5
  UnpackRow8Kernel row8;
  UnpackRow16Kernel row16;
  // To be set together with row16Avx2 or not at all: RegisterRgbRows tests this one alone and then
  // registers both.
  UnpackRow8Kernel row8Avx2 = nullptr;
  UnpackRow16Kernel row16Avx2 = nullptr;
};

void RegisterRgbRows() {
  const RgbUnpackers unpackers[] = {
      {"Rgb24", 6, portable::UnpackRgb24Row, portable::UnpackRgb24Row16},
      {"ARGB", 8, portable::UnpackARGBRow8, portable::UnpackARGBRow16, UnpackARGBRow8Avx2, UnpackARGBRow16Avx2},
      {"BGRA", 8, portable::UnpackBGRARow8, portable::UnpackBGRARow16, UnpackBGRARow8Avx2, UnpackBGRARow16Avx2},
      {"RGBA", 8, portable::UnpackRGBARow8, portable::UnpackRGBARow16, UnpackRGBARow8Avx2, UnpackRGBARow16Avx2},
      {"R10L", 8, portable::UnpackR10LRow8, portable::UnpackR10LRow16, UnpackR10LRow8Avx2, UnpackR10LRow16Avx2},
      {"R10B", 8, portable::UnpackR10BRow8, portable::UnpackR10BRow16, UnpackR10BRow8Avx2, UnpackR10BRow16Avx2},
      {"R210", 8, portable::UnpackR210Row8, portable::UnpackR210Row16, UnpackR210Row8Avx2, UnpackR210Row16Avx2},
      {"AB30", 8, portable::UnpackAB30Row8, portable::UnpackAB30Row16, UnpackAB30Row8Avx2, UnpackAB30Row16Avx2},
      {"R12L", 9, portable::UnpackR12LRow8, portable::UnpackR12LRow16},
      {"L48R", 12, portable::UnpackL48RRow8, portable::UnpackL48RRow16},
      {"B48R", 12, portable::UnpackB48RRow8, portable::UnpackB48RRow16},
      {"L64A", 16, portable::UnpackL64ARow8, portable::UnpackL64ARow16, UnpackL64ARow8Avx2, UnpackL64ARow16Avx2},
      {"B64A", 16, portable::UnpackB64ARow8, portable::UnpackB64ARow16, UnpackB64ARow8Avx2, UnpackB64ARow16Avx2},
      {"A46L", 16, portable::UnpackA46LRow8, portable::UnpackA46LRow16, UnpackA46LRow8Avx2, UnpackA46LRow16Avx2},
  };
  for (const RgbUnpackers& unpacker : unpackers) {
    const std::string name = std::string("Unpack") + unpacker.layout;
    // Multiplied before halving, so that an odd factor loses nothing: Rgb24 gives 6 * 1920 / 2 =
    // 5760 bytes and R12L 9 * 1920 / 2 = 8640.
    const size_t source = unpacker.pixelBytesTimes2 * W / 2;
    std::vector<Form> row8 = PortableOnly(EachRow(unpacker.row8));
    std::vector<Form> row16 = PortableOnly(EachRow(unpacker.row16));
    if (unpacker.row8Avx2) {
      row8.push_back({"Avx2", SimdLevel::Avx2, EachRow(unpacker.row8Avx2)});
      row16.push_back({"Avx2", SimdLevel::Avx2, EachRow(unpacker.row16Avx2)});
    }
    // Both depths write three planes of full width, so Row16 differs from Row8 only in having two
    // bytes per sample.
    RegisterKernel(name + "Row8", {{source}, {W, W, W}}, row8);
    RegisterKernel(name + "Row16", {{source}, {2 * W, 2 * W, 2 * W}}, row16);
  }
  // The template arguments are the input and output sample types: bytes in, 16-bit words out. That
  // is why the second half-width plane here takes 1920 bytes.
  RegisterKernel("PlanarHiLoTo12Row", {{W, W, W}, {2 * W, W, W}},
                 PortableOnly(EachRow<uint8_t, uint16_t>(portable::PlanarHiLoTo12Row)));
  // The middle input has 0 bytes, so the kernel gets null for it. It reads 1920 + 1920 bytes and
  // writes 1920 + 960 + 960, the same total.
  RegisterKernel("PlanarCopyRow", {{W, 0, W}, {W, W / 2, W / 2}},
                 PortableOnly(EachRow<uint8_t, uint8_t>(portable::PlanarCopyRow)));
  RegisterKernel("PlanarHiLoWordsTo12Row", {{2 * W, 2 * W, 2 * W}, {2 * W, W, W}},
                 PortableOnly(EachRow<uint16_t, uint16_t>(portable::PlanarHiLoWordsTo12Row)));
  // Four bytes per pixel are written, 7680 a row, against 5760 read from the three planes, so the
  // yardstick copies 7680.
  RegisterKernel("PlanarToR10b", {{W, W, W}, {4 * W}}, PortableOnly(EachRow<uint8_t>(portable::PlanarToR10b)));
  RegisterKernel("PlanarToR210", {{W, W, W}, {4 * W}}, PortableOnly(EachRow<uint8_t>(portable::PlanarToR210)));
  RegisterKernel("Planar12ToR10b", {{2 * W, 2 * W, 2 * W}, {4 * W}},
                 PortableOnly(EachRow<uint16_t>(portable::Planar12ToR10b)));
  RegisterKernel("Planar12ToR210", {{2 * W, 2 * W, 2 * W}, {4 * W}},
                 PortableOnly(EachRow<uint16_t>(portable::Planar12ToR210)));
}

// Row bytes of the three planes of a matrix row for its input or output samples.
std::vector<size_t> MatrixPlanes(size_t sampleBytes, bool halfChroma) {
  // Two-byte samples give 3840 bytes per plane, or 3840, 1920 and 1920 with half-width chroma.
  const size_t chroma = halfChroma ? W / 2 : W;
  return {sampleBytes * W, sampleBytes * chroma, sampleBytes * chroma};
}

template <typename In, typename Out>
void RegisterMatrixRow(const char* name, MatrixRowKernel<In, Out> portableKernel, MatrixRowKernel<In, Out> avx2,
                       const char* procedure) {
  // The procedure's name tells which side is 4:2:2: YCbCrToRgb422 reads half-width chroma and
  // RgbToYCbCr422 writes it. Any other name means full width on both sides.
  const std::string shape = procedure;
  const bool luma = shape == "RgbToLuma";
  Shape planes{MatrixPlanes(sizeof(In), shape == "YCbCrToRgb422"), MatrixPlanes(sizeof(Out), shape == "RgbToYCbCr422")};
  // Only the first plane counts as output here; the empty ones keep bytes that are not written out
  // of the yardstick.
  if (luma) planes.outputRow = {sizeof(Out) * W, 0, 0};
  RegisterKernel(name, planes,
                 {{"portable", SimdLevel::None, EachRow<In, Out>(portableKernel)},
                  {"Avx2", SimdLevel::Avx2, EachRow<In, Out>(avx2)}});
}

void RegisterMatrixRows() {
// Expanded for each entry of COLOUR_MATRIX_ROWS, so a kernel added to that list is timed without a
// change here. It needs a portable form and one whose name ends in Avx2, or this does not compile.
// The procedure arrives as text, which RegisterMatrixRow compares.
#define REGISTER_MATRIX_ROW(Name, In, Out, Procedure) \
  RegisterMatrixRow<In, Out>(#Name, portable::Name, Name##Avx2, #Procedure);
  COLOUR_MATRIX_ROWS(REGISTER_MATRIX_ROW)
#undef REGISTER_MATRIX_ROW
}

// Bytes of a source row of kWidth pixels.
size_t SourceRowBytes(const std::string& layout) {
  // 5120 bytes for V210, 8640 for R12L and 7680 for the rest, which are taken to have four bytes
  // per pixel. A layout of another size needs its own case, or its input planes get the wrong
  // length.
  if (layout == "V210") return W / 6 * 16;
  return layout == "R12L" ? W / 2 * 9 : 4 * W;
}

// Target rows as the shape counts them: 4:2:0 chroma planes have half the rows, so a quarter
// row per picture row.
std::vector<size_t> FramePlanes(size_t sampleBytes, int sampling) {
  // Any value other than 444 and 422 is treated as 4:2:0. With two-byte samples that gives 3840,
  // 960 and 960 bytes per picture row.
  const size_t chroma = sampling == 444 ? W : sampling == 422 ? W / 2 : W / 4;
  return {sampleBytes * W, sampleBytes * chroma, sampleBytes * chroma};
}

template <typename Kernel>
void RegisterFrameConverter(const char* name, Kernel kernel, const char* layout, int sampling, size_t sampleBytes) {
  // 4:2:0 converters get two rows as their small size, since one chroma row covers two picture
  // rows.
  const Shape shape{{SourceRowBytes(layout)}, FramePlanes(sampleBytes, sampling), sampling == 420 ? 2 : 1};
  std::vector<Form> forms = PortableOnly(WholePicture(kernel));
  // The AVX2 form wraps the portable call itself: the converter stays the same, only the line
  // kernels under it change.
  if (std::string(layout) == "V210") forms.push_back({"Avx2", SimdLevel::Avx2, WithAvx2LineKernels(forms[0].call)});
  // This converter has an AVX2 frame function of its own, so that is called directly instead of
  // going through the line kernel pointers.
  if (std::string(name) == "Rgb32To444Frame8") {
    forms.push_back({"Avx2", SimdLevel::Avx2, WholePicture(MatrixFrameConverter<uint8_t>(Rgb32To444Frame8Avx2))});
  }
  RegisterKernel(name, shape, forms);
}

void RegisterFrameConverters() {
// The same macro serves as both arguments of the list: the overloads of WholePicture tell plain
// converters from those that take the extra argument by the type of the function.
#define REGISTER_FRAME_CONVERTER(Name, Out, Layout, Sampling) \
  RegisterFrameConverter(#Name, portable::Name, #Layout, Sampling, sizeof(Out));
  FRAME_CONVERTER_MEMBERS(REGISTER_FRAME_CONVERTER, REGISTER_FRAME_CONVERTER)
#undef REGISTER_FRAME_CONVERTER
}

// Planar pictures into packed ones, whole pictures in one call: `call` gets the three planes, the
// target and its row bytes.
template <typename In>
void RegisterPlanarWriter(const char* name, size_t targetRow, int sampling,
                          std::function<void(const In*, const In*, const In*, int, uint8_t*, int)> call) {
  // targetRow is used twice, as the output bytes per row that size the plane and as the row length
  // given to the call, so the two cannot disagree.
  const Shape shape{FramePlanes(sizeof(In), sampling), {targetRow}, sampling == 420 ? 2 : 1};
  RegisterKernel(name, shape, PortableOnly(ConvertCall([call, targetRow](Planes& p, int rows) {
                   call(reinterpret_cast<const In*>(p.In(0, 0)), reinterpret_cast<const In*>(p.In(1, 0)),
                        reinterpret_cast<const In*>(p.In(2, 0)), rows, p.Out(0, 0), int(targetRow));
                 })));
}

// The converters differ in their target types and trailing arguments. Each lambda below fits one
// of them to the common call and fills in the picture sizes, the same for source and target.
void RegisterPlanarWriters() {
  using B = uint8_t;
  using Wd = uint16_t;
  RegisterPlanarWriter<B>("YCbCr422ToBgraFrame8", 4 * W, 422, [](const B* y, const B* u, const B* v, int rows,
                                                                  uint8_t* out, int stride) {
    portable::YCbCr422ToBgraFrame8(y, u, v, kWidth, rows, out, kWidth, rows, stride, 1);
  });
  RegisterPlanarWriter<Wd>("YCbCr444ToAb30Frame12", 4 * W, 444, [](const Wd* y, const Wd* u, const Wd* v, int rows,
                                                                    uint8_t* out, int stride) {
    portable::YCbCr444ToAb30Frame12(y, u, v, kWidth, rows, out, kWidth, rows, stride, 1);
  });
  RegisterPlanarWriter<Wd>("PlanarRgb444ToR12LFrame12", W / 2 * 9, 444,
                           [](const Wd* g, const Wd* b, const Wd* r, int rows, uint8_t* out, int stride) {
                             portable::PlanarRgb444ToR12LFrame12(g, b, r, kWidth, rows, out, kWidth, rows, stride);
                           });
  RegisterPlanarWriter<Wd>("TunnelYcc422ToBGRAFrame12", 4 * W, 422,
                           [](const Wd* y, const Wd* u, const Wd* v, int rows, uint8_t* out, int stride) {
                             // Static, so the payload is not built anew in the timed call.
                             static const uint8_t payload[64] = {0xA5};
                             portable::TunnelYcc422ToBGRAFrame12(y, u, v, kWidth, rows, out, kWidth, rows, stride,
                                                                 payload, 64);
                           });
  RegisterPlanarWriter<Wd>("Ycc422ToL48RFrame12", 6 * W, 422,
                           [](const Wd* y, const Wd* u, const Wd* v, int rows, uint8_t* out, int stride) {
                             // This target is addressed in 16-bit words and its stride is halved
                             // to match: 6 * 1920 = 11,520 bytes become 5760 words.
                             portable::Ycc422ToL48RFrame12(y, u, v, kWidth, rows, reinterpret_cast<uint16_t*>(out),
                                                           kWidth, rows, stride / 2, 1);
                           });
  RegisterPlanarWriter<Wd>("GbrToV210Frame12", W / 6 * 16, 444,
                           [](const Wd* g, const Wd* b, const Wd* r, int rows, uint8_t* out, int stride) {
                             // The target is passed as 32-bit words here too, but the row length
                             // goes in undivided, 5120, unlike for the L48R writer above.
                             portable::GbrToV210Frame12(g, b, r, kWidth, rows, reinterpret_cast<uint32_t*>(out), kWidth,
                                                        rows, stride, 1);
                           });
}

void RegisterBlendAndDifferenceRows() {
  // The planes are Y, U, V and alpha. Alpha keeps the full width in the 4:2:2 overlay too, so its
  // row has 1920 + 960 + 960 + 1920 = 5760 bytes.
  const std::vector<size_t> overlay444{W, W, W, W}, overlay422{W, W / 2, W / 2, W};
  // The overlays have one byte per sample throughout; only the targets change between 16-bit words
  // and bytes.
  RegisterKernel("BlendOverlay444W", {overlay444, {2 * W, 2 * W, 2 * W}},
                 PortableOnly(EachRow(BlendRowKernel<uint16_t>(portable::BlendOverlay444W))));
  RegisterKernel("BlendOverlay444B", {overlay444, {W, W, W}},
                 PortableOnly(EachRow(BlendRowKernel<uint8_t>(portable::BlendOverlay444B))));
  RegisterKernel("BlendOverlay422W", {overlay422, {2 * W, W, W}},
                 PortableOnly(EachRow(BlendRowKernel<uint16_t>(portable::BlendOverlay422W))));
  RegisterKernel("BlendOverlay422B", {overlay422, {W, W / 2, W / 2}},
                 PortableOnly(EachRow(BlendRowKernel<uint8_t>(portable::BlendOverlay422B))));
  // Without chroma the overlay's U and V pointers are null and the target's chroma planes have no
  // bytes, so this kernel may touch only the luma and alpha rows.
  RegisterKernel("BlendOverlayLumaW", {{W, 0, 0, W}, {2 * W, 0, 0}},
                 PortableOnly(EachRow(BlendRowKernel<uint16_t>(portable::BlendOverlayLumaW))));
  RegisterKernel("BlendOverlayLumaB", {{W, 0, 0, W}, {W, 0, 0}},
                 PortableOnly(EachRow(BlendRowKernel<uint8_t>(portable::BlendOverlayLumaB))));
  // No output planes, since the result is a single value. The yardstick thus copies the bytes of
  // both inputs, 3840 per row at 8 bits and 7680 at 16.
  RegisterKernel("SumSquaredDiff8", {{W, W}, {}}, PortableOnly(WholeBlock(portable::SumSquaredDiff8)));
  RegisterKernel("SumSquaredDiff16", {{2 * W, 2 * W}, {}}, PortableOnly(WholeBlock(portable::SumSquaredDiff16)));
  RegisterKernel("MaxAbsDiff8", {{W, W}, {}}, PortableOnly(WholeBlock(portable::MaxAbsDiff8)));
  RegisterKernel("MaxAbsDiff16", {{2 * W, 2 * W}, {}}, PortableOnly(WholeBlock(portable::MaxAbsDiff16)));
}

// The comma operator runs the registrations from left to right, before main starts. That order is
// also the order of the ratio lines, and the closing true only gives the constant its value.
const bool registered = (RegisterPackedLines(), RegisterPackedWriters(), RegisterRgbRows(), RegisterMatrixRows(), RegisterFrameConverters(), RegisterPlanarWriters(),
                         RegisterBlendAndDifferenceRows(), true);

}  // namespace

int main(int argc, char** argv) { return BenchRatiosMain(argc, argv); }
