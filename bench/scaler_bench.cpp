// The scalers on whole pictures: the frame scaler bringing a 12-bit 4:2:2 picture from 1920x1080
// to 1280x720 and back, progressive and interlaced, on one thread (the picture as one slice) and
// with eight slices on the SMP pool (one task per slice, then the seams on the calling thread);
// and the plain plane resizer on a 1920x1080 luma plane, to 1280x720 and back, within 12 bits
// and from 12 to 8 bits. Each time is printed as a ratio to a memcpy of the source's bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/BenchCpu.h"
#include "common/BenchRatios.h"
#include "common/BenchSmpPool.h"
#include "common/CopyYardstick.h"
#include "frames/FrameScaler.h"
#include "frames/VideoFrame.h"
#include "framework/SmpTaskPool.h"
#include "kernels/scale/PlaneResize.h"

namespace {

constexpr int kSlices = 8;

VideoFrameFormat Picture(uint32_t width, uint32_t height, bool interlaced) {
  VideoFrameFormat format;
  format.width = width;
  format.height = height;
  format.sampling = 1;
  format.bits = 12;
  format.interlaced = interlaced;
  return format;
}

struct OwnedFrame : CVideoFrame {
  OwnedFrame() = default;
  OwnedFrame(const OwnedFrame&) = delete;
  ~OwnedFrame() { FreeBuffer(); }
};

void FillRandom(CVideoFrame& frame) {
  std::mt19937 random(7);
  auto* bytes = static_cast<uint8_t*>(frame.buffer);
  for (uint64_t i = 0; i + 1 < frame.bufferSize; i += 2) {
    const uint16_t sample = uint16_t(random() & 4095);
    memcpy(bytes + i, &sample, 2);
  }
}

struct Geometry {
  const char* name;
  uint32_t sourceWidth, sourceHeight, targetWidth, targetHeight;
};

const Geometry kGeometries[] = {{"1080to720", 1920, 1080, 1280, 720}, {"720to1080", 1280, 720, 1920, 1080}};

struct SliceJob {
  CScaleFrame* scaler;
  const CVideoFrameView* view;
  const CVideoFrame* target;
};

int ScaleSliceTask(intptr_t job, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
  const auto* slice = reinterpret_cast<const SliceJob*>(job);
  slice->scaler->Scale(*slice->view, *slice->target);
  return 0;
}

// range(0): 0 the picture as one slice on this thread, 1 eight slices on the pool.
void FrameScale(benchmark::State& state, Geometry geometry, bool interlaced) {
  SelectKernelsOnce();
  const bool onPool = state.range(0) != 0;
  if (onPool) state.SetLabel(StartBenchSmpPool());
  const VideoFrameFormat source = Picture(geometry.sourceWidth, geometry.sourceHeight, interlaced);
  const VideoFrameFormat target = Picture(geometry.targetWidth, geometry.targetHeight, interlaced);
  OwnedFrame in;
  OwnedFrame out;
  if (!in.AllocPlanar(source, false) || !out.AllocPlanar(target, true)) {
    state.SkipWithError("frame allocation failed");
    return;
  }
  FillRandom(in);
  CScaleFrame scaler;
  if (!scaler.Init(source, target, true)) {
    state.SkipWithError("the frame scaler refused the set-up");
    return;
  }
  CVideoFrameView views[kSlices];
  const int count = CVideoFrame::SplitSlices(in, views, onPool ? kSlices : 1, 2);
  SliceJob jobs[kSlices];
  for (int i = 0; i < count; ++i) jobs[i] = {&scaler, &views[i], &out};
  SmpTask tasks[kSlices];
  for (auto _ : state) {
    if (onPool) {
      for (int i = 0; i < count; ++i) {
        tasks[i] = SmpTask{};
        tasks[i].callback = ScaleSliceTask;
        tasks[i].args[0] = reinterpret_cast<intptr_t>(&jobs[i]);
      }
      SmpRunAndWait(tasks, uint32_t(count));
    } else {
      scaler.Scale(views[0], out);
    }
    for (int i = 0; i < count; ++i) scaler.FixSliceSeams(views[i], out);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(source.BufferSize()));
}

// range(0): destination bits, 12 or 8 (the narrowing on the nearest samples).
void PlaneResize(benchmark::State& state, Geometry geometry) {
  SelectKernelsOnce();
  const int destinationBits = int(state.range(0));
  const size_t destinationBytes = destinationBits > 8 ? 2 : 1;
  std::vector<uint16_t> source(size_t(geometry.sourceWidth) * geometry.sourceHeight);
  std::mt19937 random(3);
  for (uint16_t& sample : source) sample = uint16_t(random() & 4095);
  std::vector<uint8_t> destination(size_t(geometry.targetWidth) * geometry.targetHeight * destinationBytes);
  for (auto _ : state) {
    ScalePlaneSlice8(destination.data(), int(geometry.targetWidth), int(geometry.targetHeight),
                     ptrdiff_t(geometry.targetWidth * destinationBytes), destinationBits, source.data(),
                     int(geometry.sourceWidth), int(geometry.sourceHeight), ptrdiff_t(geometry.sourceWidth) * 2, 12, 0,
                     0);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(source.size() * 2));
}

// range(0): bytes copied.
void PlainCopy(benchmark::State& state) {
  TimeMemcpy(state, size_t(state.range(0)));
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

// Registers a run with real time (slices run on other threads) and returns its full name.
template <typename... Arguments>
std::string Register(const std::string& name, int64_t argument, Arguments... arguments) {
  benchmark::RegisterBenchmark(name.c_str(), arguments...)->Arg(argument)->UseRealTime();
  return name + "/" + std::to_string(argument) + "/real_time";
}

bool RegisterAll() {
  for (const Geometry& geometry : kGeometries) {
    const std::string size = geometry.name;
    const VideoFrameFormat source = Picture(geometry.sourceWidth, geometry.sourceHeight, false);
    const std::string frameCopy = Register("FrameScale/" + size + "/memcpy", int64_t(source.BufferSize()), PlainCopy);
    for (bool interlaced : {false, true}) {
      const std::string scan = interlaced ? "interlaced" : "progressive";
      const std::string base = "FrameScale/" + size + "/" + scan;
      const std::string oneThread = Register(base, 0, FrameScale, geometry, interlaced);
      const std::string perSlice = Register(base, 1, FrameScale, geometry, interlaced);
      DeclareTimeRatio(base + " one thread/memcpy", oneThread, frameCopy);
      DeclareTimeRatio(base + " a thread per slice/memcpy", perSlice, frameCopy);
    }
    const int64_t planeBytes = int64_t(geometry.sourceWidth) * geometry.sourceHeight * 2;
    const std::string planeCopy = Register("PlaneResize/" + size + "/memcpy", planeBytes, PlainCopy);
    for (int bits : {12, 8}) {
      const std::string run = Register("PlaneResize/" + size + "/12to", bits, PlaneResize, geometry);
      DeclareTimeRatio("ScalePlaneSlice8 " + size + " 12 to " + std::to_string(bits) + " bits/memcpy", run,
                       planeCopy);
    }
  }
  return true;
}

const bool registered = RegisterAll();

}  // namespace

int main(int argc, char** argv) { return BenchRatiosMain(argc, argv); }
