// The plug-in's processor packer on one band covering a whole frame (one worker): the float RGBA
// Source copied to Output and packed into the transport frame in one pass, against memcpy of the
// Source's bytes (the pass-through copy alone) in the same run. Printed as packer / memcpy: the
// packing's cost on top of the copy the effect makes anyway.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "common/BenchRatios.h"
#include "common/CopyYardstick.h"
#include "plugin/FramePack.h"
#include "plugin/Quorvel.h"

namespace {

void PackBand(benchmark::State& state, bool sixteen) {
  const int width = int(state.range(0));
  const int height = int(state.range(1));
  quorplug::InstallPackKernels();
  std::vector<float> source(size_t(width) * height * 4);
  for (size_t i = 0; i < source.size(); ++i) source[i] = float(i % 1021) / 1000.0f;
  std::vector<float> output(source.size());
  const VideoPack pack = sixteen ? kVideoPackA46L : kVideoPackRGBA;
  quorplug::QuorvelFrame frame;
  frame.pack = pack;
  frame.width = width;
  frame.height = height;
  frame.rowBytes = int32_t(VideoPackBytes(pack, uint32_t(width)));
  frame.size = frame.rowBytes * height;
  std::vector<uint8_t> packed(size_t(frame.size));
  frame.data = packed.data();
  const quorplug::PackRect bounds{0, 0, width, height};
  quorplug::PackImage in{reinterpret_cast<uint8_t*>(source.data()), int64_t(width) * 16, bounds};
  quorplug::PackImage out{reinterpret_cast<uint8_t*>(output.data()), int64_t(width) * 16, bounds};
  for (auto _ : state) {
    const bool done = sixteen ? quorplug::FloatCopyPackTo16(&frame, out, in, bounds)
                              : quorplug::FloatCopyPackTo8b(&frame, out, in, bounds);
    benchmark::DoNotOptimize(done);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(source.size()) * 4);
}

void PackRgba(benchmark::State& state) { PackBand(state, false); }
void PackA46l(benchmark::State& state) { PackBand(state, true); }

void SourceCopy(benchmark::State& state) {
  TimeMemcpy(state, size_t(state.range(0)) * size_t(state.range(1)) * 16);
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0) * state.range(1) * 16);
}

bool RegisterAll() {
  for (const auto& [w, h] : {std::pair{1920, 1080}, std::pair{3840, 2160}}) {
    const std::string size = std::to_string(w) + "/" + std::to_string(h);
    benchmark::RegisterBenchmark("Memcpy/float_rgba", SourceCopy)->Args({w, h})->UseRealTime();
    benchmark::RegisterBenchmark("PluginPack/RGBA", PackRgba)->Args({w, h})->UseRealTime();
    benchmark::RegisterBenchmark("PluginPack/A46L", PackA46l)->Args({w, h})->UseRealTime();
    DeclareTimeRatio("pack RGBA/memcpy of the float band, " + size, "PluginPack/RGBA/" + size + "/real_time",
                     "Memcpy/float_rgba/" + size + "/real_time");
    DeclareTimeRatio("pack A46L/memcpy of the float band, " + size, "PluginPack/A46L/" + size + "/real_time",
                     "Memcpy/float_rgba/" + size + "/real_time");
  }
  return true;
}

const bool registered = RegisterAll();

}  // namespace

int main(int argc, char** argv) { return BenchRatiosMain(argc, argv); }
