// Zeml's speed against libx264 and libx265 on the same pictures: the stream benchmark's 1080p50
// 4:2:2 12-bit moving texture at 100 Mbit/s (1 Mbit = 2^20 bits), each coder on all the CPUs the
// process may use. Zeml codes through its four slice encoders on their own threads with band work
// on the task pool, at search complexities 2 and 12. The peers code through libavcodec with preset
// ultrafast and tune zerolatency, as many threads as they choose (0 = automatic), x264 at 10 bits
// (its deepest 4:2:2) and x265 at 12, at the same bitrate with a one-second VBV buffer. Every
// coder's threads run at normal priority: the task pool's workers do too, also for root, where
// the encoder gives them real-time priorities (the peers' threads have no such choice).
//
// Every coder codes the same sequence: the texture's first kSourcePictures pictures forwards, then
// backwards, and so on, so that the motion never jumps. The pictures are drawn once, and
// converted once for each peer, before the timing. Each row counts its pictures per second and
// Mbit/s, and the one-minute load average at its end, since the machine may be shared; and
// startup_s and startup_cpu_s, the real and processor time from nothing to its first timed
// picture: the coder's set-up and the kBenchStreamWarmUpPictures (4) pictures before the timing,
// in which Zeml's slice encoders touch their memory first (the system clears each page then),
// all left out of the pictures per second; and cpu_ms, the processor time a picture on all the
// coder's threads. Zeml's rows also count ratio_x264 and ratio_x265, its pictures per second over
// each peer's in this run (the peers run first). The same ratios print as RATIO lines after the
// runs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <sys/resource.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include "common/BenchRatios.h"
#include "common/BenchZemlStream.h"

namespace {

using namespace zemlcode;

constexpr int kSourcePictures = 20;
const int kComplexities[] = {2, 12};
constexpr double kMinSeconds = 3;

// Index into the source pictures of the stream's picture n: forwards, then backwards.
int SequenceIndex(int n) {
  const int period = 2 * (kSourcePictures - 1);
  const int k = n % period;
  return k < kSourcePictures ? k : period - k;
}

// The texture's first pictures, drawn on first use.
std::vector<SequencePicture>& SourcePictures() {
  static std::vector<SequencePicture> pictures = [] {
    std::vector<SequencePicture> drawn(kSourcePictures);
    for (int n = 0; n < kSourcePictures; ++n) FillSyntheticPicture(drawn[size_t(n)], n);
    return drawn;
  }();
  return pictures;
}

// Pictures per second of each peer's last run, by name.
std::map<std::string, double>& PeerFps() {
  static std::map<std::string, double> fps;
  return fps;
}

// Times the benchmark loop's pictures in real time, as the row's own figure does.
class LoopClock {
 public:
  LoopClock() : start_(std::chrono::steady_clock::now()) {}
  double Seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

// Processor time of every thread of the process so far, user and system.
double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const timeval& user = usage.ru_utime;
  const timeval& system = usage.ru_stime;
  return double(user.tv_sec + system.tv_sec) + 1e-6 * double(user.tv_usec + system.tv_usec);
}

// Real and processor time from its start to Stop, for a coder's start-up.
struct StartUpClock {
  LoopClock clock;
  double cpuStart = ProcessCpuSeconds();
  double seconds = 0;
  double cpuSeconds = 0;
  void Stop() {
    seconds = clock.Seconds();
    cpuSeconds = ProcessCpuSeconds() - cpuStart;
  }
  void Count(benchmark::State& state) const {
    state.counters["startup_s"] = seconds;
    state.counters["startup_cpu_s"] = cpuSeconds;
  }
};

// Processor milliseconds a picture on all threads since cpuStart: beside fps it tells work that
// grew with the threads (worse locality, waking) from cores left idle, and it moves less than fps
// when the machine is shared.
void CountProcessorTime(benchmark::State& state, double cpuStart) {
  const double timedPictures = double(std::max<int64_t>(1, state.iterations()));
  state.counters["cpu_ms"] = (ProcessCpuSeconds() - cpuStart) * 1000 / timedPictures;
}

// Sets the counters every row has; returns its pictures per second.
double CountSpeed(benchmark::State& state, const LoopClock& clock, int64_t bytes) {
  const double seconds = clock.Seconds();
  const double pictures = double(state.iterations());
  const double fps = seconds > 0 ? pictures / seconds : 0.0;
  state.counters["fps"] = fps;
  state.counters["Mbit/s"] = pictures > 0 ? double(bytes) * 8 * kBenchStreamFps / pictures / 1048576.0 : 0.0;
  double load[1] = {0};
  if (getloadavg(load, 1) == 1) state.counters["load1"] = load[0];
  return fps;
}

// ---- The peers.

struct PeerSettings {
  const char* name;     // in the rows and the ratios
  const char* encoder;  // libavcodec's encoder
  AVPixelFormat format;
  int bits;
};

const PeerSettings kX264{"x264", "libx264", AV_PIX_FMT_YUV422P10LE, 10};
const PeerSettings kX265{"x265", "libx265", AV_PIX_FMT_YUV422P12LE, 12};
const PeerSettings* const kPeers[] = {&kX264, &kX265};

// The source pictures in a peer's format, 1080 rows, the 12-bit samples rounded to its depth.
class PeerPictures {
 public:
  explicit PeerPictures(const PeerSettings& peer) {
    const int shift = 12 - peer.bits;
    const int highest = (1 << peer.bits) - 1;
    for (const SequencePicture& source : SourcePictures()) {
      AVFrame* frame = av_frame_alloc();
      if (frame == nullptr) return;
      frames_.push_back(frame);
      frame->format = peer.format;
      frame->width = kWidth;
      frame->height = kVisibleRows;
      if (av_frame_get_buffer(frame, 0) < 0) return;
      for (int plane = 0; plane < kPlaneCount; ++plane) {
        for (int y = 0; y < kVisibleRows; ++y) {
          const uint16_t* in = source.Row(plane, y);
          auto* out = reinterpret_cast<uint16_t*>(frame->data[plane] + ptrdiff_t(y) * frame->linesize[plane]);
          for (int x = 0; x < SequencePicture::PlaneWidth(plane); ++x) {
            out[x] = uint16_t(std::min(highest, (in[x] + (shift ? 1 << (shift - 1) : 0)) >> shift));
          }
        }
      }
    }
    complete_ = true;
  }
  ~PeerPictures() {
    for (AVFrame*& frame : frames_) av_frame_free(&frame);
  }
  PeerPictures(const PeerPictures&) = delete;
  PeerPictures& operator=(const PeerPictures&) = delete;

  bool Complete() const { return complete_; }
  AVFrame* operator[](int index) const { return frames_[size_t(index)]; }

 private:
  std::vector<AVFrame*> frames_;
  bool complete_ = false;
};

// One peer's encoder through libavcodec at the stream's rate, size and picture rate.
class PeerEncoder {
 public:
  explicit PeerEncoder(const PeerSettings& peer) {
    av_log_set_level(AV_LOG_ERROR);
    const AVCodec* codec = avcodec_find_encoder_by_name(peer.encoder);
    if (codec == nullptr) {
      error_ = std::string("libavcodec has no ") + peer.encoder;
      return;
    }
    context_ = avcodec_alloc_context3(codec);
    packet_ = av_packet_alloc();
    if (context_ == nullptr || packet_ == nullptr) {
      error_ = "out of memory";
      return;
    }
    context_->width = kWidth;
    context_->height = kVisibleRows;
    context_->pix_fmt = peer.format;
    context_->time_base = AVRational{1, int(kBenchStreamFps)};
    context_->framerate = AVRational{int(kBenchStreamFps), 1};
    context_->bit_rate = int64_t(kBenchStreamMbps * 1048576);
    context_->rc_max_rate = context_->bit_rate;
    context_->rc_buffer_size = int(double(context_->bit_rate) * kBenchStreamBufferSeconds);
    context_->thread_count = 0;
    av_opt_set(context_->priv_data, "preset", "ultrafast", 0);
    av_opt_set(context_->priv_data, "tune", "zerolatency", 0);
    if (codec->id == AV_CODEC_ID_HEVC) av_opt_set(context_->priv_data, "x265-params", "log-level=error", 0);
    if (avcodec_open2(context_, codec, nullptr) < 0) error_ = std::string("cannot open ") + peer.encoder;
  }
  ~PeerEncoder() {
    av_packet_free(&packet_);
    avcodec_free_context(&context_);
  }
  PeerEncoder(const PeerEncoder&) = delete;
  PeerEncoder& operator=(const PeerEncoder&) = delete;

  // Empty once the encoder is open.
  const std::string& Error() const { return error_; }

  // Codes frame as the stream's next picture; the bytes of the packets that came out, -1 on an
  // error.
  int64_t Code(AVFrame* frame) {
    frame->pts = pts_++;
    if (avcodec_send_frame(context_, frame) < 0) return -1;
    int64_t bytes = 0;
    int received = 0;
    while ((received = avcodec_receive_packet(context_, packet_)) == 0) {
      bytes += packet_->size;
      av_packet_unref(packet_);
    }
    return received == AVERROR(EAGAIN) ? bytes : -1;
  }

 private:
  AVCodecContext* context_ = nullptr;
  AVPacket* packet_ = nullptr;
  int64_t pts_ = 0;
  std::string error_;
};

void BM_Peer(benchmark::State& state, const PeerSettings* peer) {
  const PeerPictures pictures(*peer);
  StartUpClock startUp;
  PeerEncoder encoder(*peer);
  if (!pictures.Complete() || !encoder.Error().empty()) {
    state.SkipWithError(pictures.Complete() ? encoder.Error().c_str() : "cannot hold the pictures");
    return;
  }
  int n = 0;
  for (; n < kBenchStreamWarmUpPictures; ++n) encoder.Code(pictures[SequenceIndex(n)]);
  startUp.Stop();
  int64_t bytes = 0;
  const double cpuStart = ProcessCpuSeconds();
  const LoopClock clock;
  for (auto _ : state) {
    const int64_t coded = encoder.Code(pictures[SequenceIndex(n++)]);
    if (coded < 0) {
      state.SkipWithError("a picture was not coded");
      break;
    }
    bytes += coded;
  }
  PeerFps()[peer->name] = CountSpeed(state, clock, bytes);
  CountProcessorTime(state, cpuStart);
  startUp.Count(state);
}

// ---- Zeml. range(0): search complexity.

void BM_Zeml(benchmark::State& state) {
  std::vector<SequencePicture>& pictures = SourcePictures();
  StartUpClock startUp;
  BenchZemlStream stream(int(state.range(0)), BenchPoolScheduling::kNormal);
  state.SetLabel(stream.Scheduling());
  for (int i = 0; i < kBenchStreamWarmUpPictures; ++i) stream.Code(pictures[size_t(SequenceIndex(stream.Pictures()))]);
  startUp.Stop();
  int64_t bytes = 0;
  const double cpuStart = ProcessCpuSeconds();
  const LoopClock clock;
  for (auto _ : state) {
    const PictureResult result = stream.Code(pictures[size_t(SequenceIndex(stream.Pictures()))]);
    if (result.failed) {
      state.SkipWithError("a picture was not coded");
      break;
    }
    bytes += result.bytes;
  }
  const double fps = CountSpeed(state, clock, bytes);
  CountProcessorTime(state, cpuStart);
  startUp.Count(state);
  for (const PeerSettings* peer : kPeers) {
    const auto found = PeerFps().find(peer->name);
    if (found != PeerFps().end() && found->second > 0) {
      state.counters[std::string("ratio_") + peer->name] = fps / found->second;
    }
  }
}

// The peers first: Zeml's rows divide by their figures.
BENCHMARK_CAPTURE(BM_Peer, x264, &kX264)->MinTime(kMinSeconds)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Peer, x265, &kX265)->MinTime(kMinSeconds)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Zeml)
    ->Apply([](benchmark::internal::Benchmark* b) {
      for (int complexity : kComplexities) b->Arg(complexity);
    })
    ->MinTime(kMinSeconds)->UseRealTime()->Unit(benchmark::kMillisecond);

bool DeclareSpeedRatios() {
  const std::string suffix = "/min_time:3.000/real_time";
  for (int complexity : kComplexities) {
    const std::string c = std::to_string(complexity);
    for (const PeerSettings* peer : kPeers) {
      DeclareTimeRatio(std::string("ratio_") + peer->name + " at search " + c + ": Zeml's pictures/s over " +
                           peer->name + "'s",
                       std::string("BM_Peer/") + peer->name + suffix, "BM_Zeml/" + c + suffix);
    }
  }
  return true;
}

const bool speedRatiosDeclared = DeclareSpeedRatios();

}  // namespace

int main(int argc, char** argv) { return BenchRatiosMain(argc, argv); }
