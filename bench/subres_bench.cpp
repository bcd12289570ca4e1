// Speed of the HD downconversion frame drivers and the sub-resolution row kernels that callers
// run. Drivers: a whole 1280x720 or 1920x1080 8-bit plane to 720 x 480 or 720 x 576, as the
// capture conversion lays the sources out (a 720-line plane as both sources, a 1080-line plane's
// rows D and D + 1 at twice its stride), luma at width 720 and interleaved chroma to Cb and Cr
// rows of 360 through the split and pair kernels of ratio 1/1. Row kernels: one row of 1920
// source samples (interleaved bytes for the chroma kernels, two rows for the pair kernels),
// which stays in cache. Each time is printed as a ratio to a memcpy of the source's bytes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/BenchRatios.h"
#include "common/CopyYardstick.h"
#include "kernels/scale/SubResDrivers.h"
#include "kernels/scale/SubResKernels.h"

namespace {

std::vector<uint8_t> RandomBytes(size_t bytes) {
  std::vector<uint8_t> data(bytes);
  std::mt19937 random(17);
  for (uint8_t& byte : data) byte = uint8_t(random());
  return data;
}

// ---- Drivers.

struct DriverRun {
  int sourceWidth;
  int sourceLines;
  int outputLines;
  SubResLumaDriver luma;
  SubResSplitDriver split;
  SubResPairDriver pair;
};

enum class Plane { Luma, Split, Pair };

void RunDriver(benchmark::State& state, DriverRun run, Plane plane) {
  const std::vector<uint8_t> picture = RandomBytes(size_t(run.sourceWidth) * size_t(run.sourceLines));
  const bool wide = run.sourceLines == 1080;
  const uint8_t* first = picture.data();
  const uint8_t* second = wide ? first + run.sourceWidth : first;
  const int stride = wide ? 2 * run.sourceWidth : run.sourceWidth;
  std::vector<uint8_t> out0(720 * size_t(run.outputLines)), out1(out0.size());
  for (auto _ : state) {
    switch (plane) {
      case Plane::Luma:
        run.luma(out0.data(), 720, run.outputLines, first, second, stride, nullptr);
        break;
      case Plane::Split:
        run.split(out0.data(), out1.data(), 360, run.outputLines, first, second, stride, SubResPlanar422_1_1);
        break;
      case Plane::Pair:
        run.pair(out0.data(), out1.data(), 360, run.outputLines / 2, first, second, stride, SubResPlanar420_1_1);
        break;
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(picture.size()));
}

void RegisterDrivers() {
  const DriverRun runs[] = {
      {1280, 720, 480, SubResHdDriver1, SubResHdDriver2, SubResHdDriver3},
      {1280, 720, 576, SubResHdDriver4, SubResHdDriver5, SubResHdDriver6},
      {1920, 1080, 480, SubResHdDriver7, SubResHdDriver8, SubResHdDriver9},
      {1920, 1080, 576, SubResHdDriver10, SubResHdDriver11, SubResHdDriver12},
  };
  const char* planes[] = {"luma", "split", "pair"};
  for (const DriverRun& run : runs) {
    const std::string geometry = std::to_string(run.sourceLines) + "to" + std::to_string(run.outputLines);
    const std::string yardstick = "Driver" + geometry + "/memcpy";
    benchmark::RegisterBenchmark(yardstick.c_str(), MemcpyYardstick, size_t(run.sourceWidth) * run.sourceLines)->Arg(1);
    for (int p = 0; p < 3; ++p) {
      const std::string name = "Driver" + geometry + "/" + planes[p];
      benchmark::RegisterBenchmark(name.c_str(), RunDriver, run, Plane(p));
      DeclareTimeRatio(name + "/memcpy of the source plane", name, yardstick + "/1");
    }
  }
}

// ---- Row kernels on 1920 source samples.

constexpr int kSource = 1920;

// Calls a kernel on the rows once; `count` is its output count for 1920 source samples.
using RowCall = std::function<void(uint8_t* out0, uint8_t* out1, const uint8_t* in0, const uint8_t* in1)>;

void RunRow(benchmark::State& state, RowCall call, size_t sourceBytes) {
  const std::vector<uint8_t> in0 = RandomBytes(sourceBytes), in1 = RandomBytes(sourceBytes);
  std::vector<uint8_t> out0(2 * kSource + 64), out1(out0.size());
  for (auto _ : state) {
    call(out0.data(), out1.data(), in0.data(), in1.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(sourceBytes));
}

// count outputs from 1920 source samples, as (numerator, denominator) of the ratio.
int Outputs(int numerator, int denominator) { return kSource * numerator / denominator; }

RowCall Row8(SubResRow8Kernel kernel, int count) {
  return [kernel, count](uint8_t* out, uint8_t*, const uint8_t* in, const uint8_t*) { kernel(out, count, in); };
}

RowCall Row16(SubResRow16Kernel kernel, int count) {
  return [kernel, count](uint8_t* out, uint8_t*, const uint8_t* in, const uint8_t*) {
    kernel(reinterpret_cast<uint16_t*>(out), count, reinterpret_cast<const uint16_t*>(in));
  };
}

// Chroma: 1920 interleaved bytes are 960 pairs per row.
RowCall Split(SubResSplitKernel kernel, int count) {
  return [kernel, count](uint8_t* cb, uint8_t* cr, const uint8_t* in, const uint8_t*) { kernel(cb, cr, in, count); };
}

RowCall Pair(SubResPairKernel kernel, int count) {
  return [kernel, count](uint8_t* cb, uint8_t* cr, const uint8_t* a, const uint8_t* b) { kernel(cb, cr, a, b, count); };
}

RowCall Interleaved(SubResInterleavedKernel kernel, int count) {
  return [kernel, count](uint8_t* out, uint8_t*, const uint8_t* in, const uint8_t*) { kernel(out, in, count); };
}

void RegisterRow(const std::string& kernel, RowCall call, size_t sourceBytes) {
  const std::string name = "Row/" + kernel;
  const std::string yardstick = "Row/memcpy" + std::to_string(sourceBytes);
  static std::vector<size_t> registeredYardsticks;
  if (std::find(registeredYardsticks.begin(), registeredYardsticks.end(), sourceBytes) == registeredYardsticks.end()) {
    registeredYardsticks.push_back(sourceBytes);
    benchmark::RegisterBenchmark(yardstick.c_str(), MemcpyYardstick, sourceBytes)->Arg(1);
  }
  benchmark::RegisterBenchmark(name.c_str(), RunRow, std::move(call), sourceBytes);
  DeclareTimeRatio(name + "/memcpy of the source", name, yardstick + "/1");
}

// The byte and word twins of a ratio, and their outputs from 1920 source samples.
struct Twins {
  const char* name8;
  SubResRow8Kernel row8;
  const char* name16;
  SubResRow16Kernel row16;
  int count;
};

void RegisterRows() {
  const size_t bytes = kSource, words = 2 * kSource;
  const Twins twins[] = {
      {"SubResRow8_1_2", SubResRow8_1_2, "SubResRow16_1_2", SubResRow16_1_2, Outputs(1, 2)},
      {"SubResRow8_2_3", SubResRow8_2_3, "SubResRow16_2_3", SubResRow16_2_3, Outputs(2, 3)},
      {"SubResRow8_3_4", SubResRow8_3_4, "SubResRow16_3_4", SubResRow16_3_4, Outputs(3, 4)},
      {"SubResRow8_4_9", SubResRow8_4_9, "SubResRow16_4_9", SubResRow16_4_9, Outputs(4, 9) / 2 * 2},
      {"SubResRow8_1_4", SubResRow8_1_4, "SubResRow16_1_4", SubResRow16_1_4, Outputs(1, 4)},
      {"SubResDecRow8_1_2", SubResDecRow8_1_2, "SubResDecRow16_1_2", SubResDecRow16_1_2, Outputs(1, 2)},
      {"SubResDecRow8_2_3", SubResDecRow8_2_3, "SubResDecRow16_2_3", SubResDecRow16_2_3, Outputs(2, 3)},
      {"SubResDecRow8_3_4", SubResDecRow8_3_4, "SubResDecRow16_3_4", SubResDecRow16_3_4, Outputs(3, 4)},
      {"CopyRow8", CopyRow8, "CopyRow16", CopyRow16, kSource},
      {"Packed422ToPlanarRow", Packed422ToPlanarRow, "Planar422ToPackedRow", Planar422ToPackedRow, Outputs(1, 2)},
  };
  for (const Twins& twin : twins) {
    RegisterRow(twin.name8, Row8(twin.row8, twin.count), bytes);
    RegisterRow(twin.name16, Row16(twin.row16, twin.count), words);
  }
  RegisterRow("SubResTwoPassRow8_1_4", Row8(SubResTwoPassRow8_1_4, Outputs(1, 4)), bytes);
  RegisterRow("SubResRow8_3_8", Row8(SubResRow8_3_8, Outputs(3, 8)), bytes);
  // Chroma rows: 960 pairs of Cb and Cr.
  const int pairs = kSource / 2;
  RegisterRow("SubResPlanar422_1_1", Split(SubResPlanar422_1_1, pairs), bytes);
  RegisterRow("SubResPlanar422_1_2", Split(SubResPlanar422_1_2, pairs / 2), bytes);
  RegisterRow("SubResPlanar422_2_3", Split(SubResPlanar422_2_3, pairs * 2 / 3), bytes);
  RegisterRow("SubResPlanar422_3_4", Split(SubResPlanar422_3_4, pairs * 3 / 4), bytes);
  RegisterRow("SubResPlanar422_4_9", Split(SubResPlanar422_4_9, pairs * 4 / 9 / 2 * 2), bytes);
  RegisterRow("SubResPlanar422_1_4", Split(SubResPlanar422_1_4, pairs / 4), bytes);
  RegisterRow("SubResPlanar420_1_1", Pair(SubResPlanar420_1_1, pairs), 2 * bytes);
  RegisterRow("SubResPlanar420_1_2", Pair(SubResPlanar420_1_2, pairs / 2), 2 * bytes);
  RegisterRow("SubResPlanar420_2_3", Pair(SubResPlanar420_2_3, pairs * 2 / 3), 2 * bytes);
  RegisterRow("SubResPlanar420_3_4", Pair(SubResPlanar420_3_4, pairs * 3 / 4), 2 * bytes);
  RegisterRow("SubResPlanar420_4_9", Pair(SubResPlanar420_4_9, pairs * 4 / 9 / 2 * 2), 2 * bytes);
  RegisterRow("SubResPlanar420_1_4", Pair(SubResPlanar420_1_4, pairs / 4), 2 * bytes);
  RegisterRow("SubResInterleaved3_4", Interleaved(SubResInterleaved3_4, kSource * 3 / 4), bytes);
  RegisterRow("SubResInterleaved2_3", Interleaved(SubResInterleaved2_3, kSource * 2 / 3), bytes);
  RegisterRow("SubResInterleaved3_8", Interleaved(SubResInterleaved3_8, kSource * 3 / 8), bytes);
}

const bool registered = (RegisterDrivers(), RegisterRows(), true);

}  // namespace

int main(int argc, char** argv) { return BenchRatiosMain(argc, argv); }
