// zemlcode: codes a 1080p 4:2:2 12-bit sequence (synthetic, or raw yuv422p12le) with Zeml as the
// video encoder cuts it, four 1920x272 slices under rate control with a leaky-bucket send
// buffer, then packetizes, depacketizes and decodes every slice and reports per frame and in
// total the frame types, the search complexity and motion bytes, the quality index of each
// slice, bytes, Mbit/s (1 Mbit = 2^20 bits), PSNR and the samples where the decoder's picture
// differs from the encoder's reconstruction; in total also, by frame type, the count, mean size,
// mean motion share and the smallest and largest picture's Mbit/s, and the run's pictures per
// second. --intra codes every frame as an I frame, --refresh R frames with a moving refresh band.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "appliance/CpuTopology.h"
#include "codec/coding/ZemlInit.h"
#include "tools/common/ToolUsage.h"
#include "tools/zemlcode/IntraSequence.h"
#include "tools/zemlcode/KernelLevel.h"
#include "tools/zemlcode/SliceStream.h"

namespace {

using namespace zemlcode;

// A null path means that the file was not asked for. When both input and pan are set, Run takes
// the input file.
struct Options {
  int frames = 250;
  double fps = 50;
  double mbps = 100;
  double bufferSeconds = 1;
  StreamOptions stream;
  const char* input = nullptr;
  const char* writeSource = nullptr;
  const char* writePackets = nullptr;
  const char* writeStream = nullptr;
  const char* writeDecoded = nullptr;
  std::optional<SimdLevel> kernels;  // nothing: every level the processor offers
  std::optional<std::pair<int, int>> pan;  // half samples per frame; nothing: the moving texture
  bool quiet = false;
};

// The limits themselves are in ParseOptions, so an option or range changed there needs its text
// changed here too.
constexpr const char* kUsage =
    "usage: zemlcode [--frames N] [--fps F] [--mbps M] [--buffer SECONDS] [--packet-size BYTES]\n"
    "                [--quality INDEX] [--threads] [--kernels LEVEL] [--search N] [--pan DX,DY]\n"
    "                [--intra | --refresh FRAMES]\n"
    "                [--input FILE.yuv]\n"
    "                [--write-source FILE.yuv] [--write-stream FILE] [--write-decoded FILE.yuv]\n"
    "                [--write-packets PREFIX] [--quiet]\n"
    "Codes a 1080p 4:2:2 12-bit sequence with Zeml as the encoder cuts it, packetizes, rebuilds and\n"
    "decodes every slice, and reports bytes, Mbit/s, PSNR and mismatches per frame and in total.\n"
    "  --input          raw yuv422p12le 1920x1080 instead of the synthetic sequence\n"
    "  --write-source   writes the pictures coded as raw yuv422p12le\n"
    "  --write-stream   writes every slice's coded records in coding order\n"
    "  --write-decoded  writes the decoder's pictures as raw yuv422p12le\n"
    "  --write-packets  writes each slice's packets of the first frame to PREFIX<slice>\n"
    "                   (u16 length and bytes per packet, the packet fuzzer's input)\n"
    "  --quality        a fixed quality index in one pass, without rate control; the send\n"
    "                   buffer of --mbps, --fps and --buffer still bounds each frame\n"
    "  --kernels        the codec kernels up to one level: portable, SSE, SSE2, SSE3, SSSE3,\n"
    "                   SSE4.1 or AVX2 (default: all the processor offers)\n"
    "  --threads        each slice on its own thread\n"
    "  --search         the motion search's complexity, 0 (none) to 12 (default)\n"
    "  --intra          every frame an I frame\n"
    "  --refresh FRAMES R frames: the refresh band crosses the picture as for an I-frame\n"
    "                   distance of FRAMES (2 or more)\n"
    "  --pan            a still picture moved DX, DY half samples a frame instead of the\n"
    "                   moving texture (0,0: a still picture)\n"
    "The TOTAL line's fps counts each frame's coding, decoding and checks together.\n";

// Accepts the text only as a whole and only within low..high, both included; on failure the
// caller's value stays as it was.
bool ParseNumber(const char* text, double low, double high, double* value) {
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  // end == text catches empty or non-numeric text, and *end a tail as in "50x". The range test is
  // negated as a whole so that NaN, which fails both comparisons, is refused too.
  if (end == text || *end != '\0' || !(v >= low && v <= high)) return false;
  *value = v;
  return true;
}

// "DX,DY": two whole numbers of half samples, each within +-64.
bool ParsePan(const char* text, std::pair<int, int>* pan) {
  const char* comma = text ? std::strchr(text, ',') : nullptr;
  if (comma == nullptr) return false;
  double dx = 0, dy = 0;
  // ParseNumber insists on reaching the end of its string, so the part before the comma is copied
  // out. The second number runs to the end of the argument, which makes "1,2,3" fail.
  const std::string first(text, comma);
  if (!ParseNumber(first.c_str(), -64, 64, &dx) || !ParseNumber(comma + 1, -64, 64, &dy)) return false;
  // Compared as doubles before the conversion, so "1.5,0" is refused, not cut to 1. "3,-2" gives
  // {3, -2}, a move of one and a half samples across and one back vertically per frame.
  if (dx != std::floor(dx) || dy != std::floor(dy)) return false;
  *pan = {int(dx), int(dy)};
  return true;
}

// Each condition tests the name and its value together, so a known option with a missing or bad
// value falls through to the error at the end. An option given twice keeps its last value.
bool ParseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
    double v = 0;
    std::pair<int, int> pan;
    // Consumes the value by advancing i, but only after it has parsed. i starts at 1, so ++i is at
    // least 2 and counts as true.
    auto number = [&](double low, double high) { return next && ParseNumber(next, low, high, &v) && ++i; };
    if (arg == "--frames" && number(1, 1e7)) {
      // The conversion cuts off a fraction: --frames 2.9 codes 2 frames. The upper limit of 1e7
      // fits an int.
      o->frames = int(v);
    } else if (arg == "--fps" && number(1, 1000)) {
      o->fps = v;
    } else if (arg == "--mbps" && number(0.1, 10000)) {
      o->mbps = v;
    } else if (arg == "--buffer" && number(0.01, 60)) {
      o->bufferSeconds = v;
    } else if (arg == "--packet-size" && number(200, 2000)) {
      o->stream.packetSize = int(v);
    } else if (arg == "--quality" && number(0, 255)) {
      o->stream.quality = int(v);
    } else if (arg == "--search" && number(0, 12)) {
      o->stream.searchComplexity = int(v);
    } else if (arg == "--pan" && next && ParsePan(next, &pan)) {
      o->pan = pan;
      // ParsePan knows nothing of i, so the value is skipped here, unlike in the branches that
      // call number().
      ++i;
    } else if (arg == "--refresh" && number(2, 100000)) {
      o->stream.refreshFrames = int(v);
    } else if (arg == "--intra") {
      o->stream.intra = true;
    } else if (arg == "--threads") {
      o->stream.sliceThreads = true;
    } else if (arg == "--quiet") {
      o->quiet = true;
    } else if (arg == "--input" && next) {
      // A path is taken as it stands: "--input --quiet" reads a file named --quiet.
      o->input = argv[++i];
    } else if (arg == "--write-source" && next) {
      o->writeSource = argv[++i];
    } else if (arg == "--write-packets" && next) {
      o->writePackets = argv[++i];
    } else if (arg == "--write-stream" && next) {
      o->writeStream = argv[++i];
    } else if (arg == "--write-decoded" && next) {
      o->writeDecoded = argv[++i];
    } else if (arg == "--kernels" && next && ParseKernelLevel(next)) {
      // The condition has already parsed this name, so the stored level is not empty.
      o->kernels = ParseKernelLevel(argv[++i]);
    } else {
      std::fprintf(stderr, "zemlcode: bad or incomplete option %s\n", arg.c_str());
      return false;
    }
  }
  // Tested after the loop, so the order of the two options does not matter.
  if (o->stream.intra && o->stream.refreshFrames > 0) {
    std::fprintf(stderr, "zemlcode: --intra and --refresh exclude each other\n");
    return false;
  }
  return true;
}

// Peak signal-to-noise ratio in dB for 12-bit samples, whose peak is 4095. A mean squared error of
// 1 gives about 72.2 dB. A sum of 0 returns infinity before the division, which also covers a run
// without samples.
double Psnr(uint64_t sum, uint64_t samples) {
  if (sum == 0) return INFINITY;
  return 10 * std::log10(4095.0 * 4095.0 * double(samples) / double(sum));
}

// Totals add squared errors, not dB values, so each sample weighs the same and a frame with
// infinite PSNR does not swallow the others.
void AddErrors(SquaredErrors& total, const SquaredErrors& more) {
  for (int p = 0; p < kPlaneCount; ++p) {
    total.sums[p] += more.sums[p];
    total.samples[p] += more.samples[p];
  }
}

std::string PsnrText(const SquaredErrors& e) {
  char text[128];
  // The last figure pools the three planes by samples. In 4:2:2 luma supplies half of them and
  // each chroma plane a quarter, so it is not the mean of the three figures before it.
  std::snprintf(text, sizeof text, "PSNR Y=%.2f U=%.2f V=%.2f all=%.2f", Psnr(e.sums[0], e.samples[0]),
                Psnr(e.sums[1], e.samples[1]), Psnr(e.sums[2], e.samples[2]),
                Psnr(e.sums[0] + e.sums[1] + e.sums[2], e.samples[0] + e.samples[1] + e.samples[2]));
  return text;
}

// Must run before the next Code, which replaces the packets in the slices. A failure may leave
// earlier slices' files behind, complete or in part.
bool WritePackets(const char* prefix, SliceEncoders& encoders) {
  for (int i = 0; i < kSlices; ++i) {
    const zeml5::CSlice& s = encoders.Slice(i);
    const std::string path = std::string(prefix) + std::to_string(i);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    bool ok = true;
    for (int k = 0; k < s.packetCount; ++k) {
      // Low byte first on any machine: a length of 1400, 0x0578, is written as 78 05.
      const uint8_t length[2] = {uint8_t(s.packetLengths[k]), uint8_t(s.packetLengths[k] >> 8)};
      // Once a write fails, ok keeps the later ones from running, but the loop still ends at
      // fclose, so the file is not leaked.
      ok = ok && std::fwrite(length, 1, 2, file) == 2 &&
           std::fwrite(s.packets[k], 1, size_t(s.packetLengths[k]), file) == size_t(s.packetLengths[k]);
    }
    // fclose comes first so that it runs even after a failed write. Its own result counts too,
    // since buffered bytes may reach the disk only here.
    ok = std::fclose(file) == 0 && ok;
    if (!ok) return false;
  }
  return true;
}

// The files a run reads and writes, opened before the first picture and closed after the last.
class RunFiles {
  // Before the files: their opening sets it.
  const char* failed_ = nullptr;

 public:
  // Tries all four files even when an early one fails, and "wb" empties an existing output at
  // once, before a picture is coded.
  explicit RunFiles(const Options& o)
      : input(Open(o.input, "rb")),
        source(Open(o.writeSource, "wb")),
        stream(Open(o.writeStream, "wb")),
        decoded(Open(o.writeDecoded, "wb")) {}
  // Covers the early returns of Run, where the result of closing no longer matters.
  ~RunFiles() { Close(); }
  RunFiles(const RunFiles&) = delete;
  RunFiles& operator=(const RunFiles&) = delete;

  // The first file that did not open, or null.
  const char* Failed() const { return failed_; }
  // False when a file written did not close cleanly.
  bool Close() {
    bool ok = true;
    // Goes through the addresses so that each member can be set to null, which makes a second
    // Close, such as the destructor's, do nothing.
    for (std::FILE** file : {&input, &source, &stream, &decoded}) {
      if (*file != nullptr) ok = std::fclose(*file) == 0 && ok;
      *file = nullptr;
    }
    return ok;
  }

  std::FILE* input;
  std::FILE* source;
  std::FILE* stream;
  std::FILE* decoded;

 private:
  std::FILE* Open(const char* path, const char* mode) {
    // No path is no failure: the pointer stays null and Run skips that file.
    if (path == nullptr) return nullptr;
    std::FILE* file = std::fopen(path, mode);
    // Only the first failure is kept, so the message names one path, in the order input, source,
    // stream, decoded.
    if (file == nullptr && failed_ == nullptr) failed_ = path;
    return file;
  }
};

// The pictures of one frame type: how many, their bytes and motion bytes, the smallest and the
// largest.
struct TypeFigures {
  int count = 0;
  int64_t bytes = 0;
  double motionShare = 0;  // the sum of each picture's motion bytes over its bytes
  // Starts at the largest value so that the first picture replaces it; it means nothing while
  // count is 0.
  int64_t smallest = INT64_MAX;
  int64_t largest = 0;

  void Add(const PictureResult& r) {
    ++count;
    bytes += r.bytes;
    // Sums the shares, so that the printed mean weighs pictures equally: 10 of 100 bytes and 500
    // of 1000 give 30%, where the pooled bytes would give 46%.
    motionShare += r.bytes > 0 ? double(r.mvBytes) / double(r.bytes) : 0.0;
    smallest = std::min(smallest, r.bytes);
    largest = std::max(largest, r.bytes);
  }
};

// "40,40,41,40": the index each slice coded at, "-" for an S frame.
std::string QualityText(const PictureResult& result) {
  std::string text;
  for (int i = 0; i < kSlices; ++i) {
    if (i > 0) text += ',';
    text += result.quality[i] < 0 ? "-" : std::to_string(result.quality[i]);
  }
  return text;
}

// Returns 2 when the run cannot be set up or a file cannot be written, 1 when a picture mismatched
// or failed, and 0 otherwise. Per picture it sets the rates, codes, decodes, compares, then books
// and rotates both sides; the comparisons depend on that order.
int Run(const Options& o) {
  // An empty optional differs from the portable level: the first leaves the choice to ZemlInit,
  // the second holds a value and keeps the variants out.
  if (!o.kernels) {
    ZemlInit();
  } else if (!InitCodecUpToLevel(*o.kernels)) {
    std::fprintf(stderr, "zemlcode: this processor lacks %s\n", SimdLevelName(*o.kernels));
    return 2;
  }
  std::printf("kernels=%s: %d codec kernels on SIMD variants\n", o.kernels ? SimdLevelName(*o.kernels) : "all",
              CodecKernelsOnVariants());
  // The CPUs the process may use (all, unless a taskset narrows them) are one fast cluster, so
  // that the slice threads may run anywhere among them.
  CpuTopologyUseAllowedCpus();
  RunFiles files(o);
  if (files.Failed()) {
    std::fprintf(stderr, "zemlcode: cannot open %s\n", files.Failed());
    return 2;
  }
  // Returns the exit code along with the message, so that callers can leave Run in one statement.
  auto cannotWrite = [](const char* path) {
    std::fprintf(stderr, "zemlcode: cannot write %s\n", path);
    return 2;
  };
  SendBuffer buffer(o.mbps, o.fps, o.bufferSeconds);
  // Comes after the kernels and the CPU set are settled, because with --threads the constructor
  // already starts the slice threads.
  SliceEncoders encoders(o.stream);
  SliceDecoders decoders;
  SequencePicture picture;
  SequencePicture decodedPicture;
  std::vector<int64_t> frameBytes;
  SquaredErrors total;
  int64_t mismatches = 0, packets = 0;
  int failures = 0, iFrames = 0, pFrames = 0, rFrames = 0, sFrames = 0;
  int lowestQuality = INT32_MAX, highestQuality = -1;
  const std::string typeLetters = "IPRS";
  TypeFigures byType[4];
  // The timed span also covers making or reading the source pictures and writing the files asked
  // for, but not the setup above.
  const auto started = std::chrono::steady_clock::now();
  for (int frame = 0; frame < o.frames; ++frame) {
    if (files.input) {
      // A short input ends the run without an error; the totals below then use the number of
      // pictures coded, not o.frames.
      if (!ReadRawPicture(files.input, picture)) break;
    } else if (o.pan) {
      FillPannedPicture(picture, frame, o.pan->first, o.pan->second);
    } else {
      FillSyntheticPicture(picture, frame);
    }
    if (files.source && !WriteRawPicture(files.source, picture)) return cannotWrite(o.writeSource);
    // Free() reflects the pictures before this one, since buffer.Add comes at the end of the loop.
    encoders.SetSliceRates(buffer.Bitrate(), buffer.Free(), o.fps, o.bufferSeconds);
    // The tags run on over the stream: frame 3 with four slices starts at 12, and its slices take
    // 12 to 15.
    const PictureResult result = encoders.Code(picture, frame * kSlices);
    if (frame == 0 && o.writePackets && !WritePackets(o.writePackets, encoders)) {
      std::fprintf(stderr, "zemlcode: cannot write packets to %s\n", o.writePackets);
      return 2;
    }
    if (files.stream && !encoders.WriteRecords(files.stream)) return cannotWrite(o.writeStream);
    const bool decoded = decoders.Decode(encoders);
    // Runs even when Decode reported a failure; the picture then counts as failed whatever this
    // comparison finds.
    const int64_t differing = decoders.Mismatches(encoders);
    const SquaredErrors errors = decoders.Errors(picture);
    if (files.decoded) {
      decoders.CopyPicture(decodedPicture);
      if (!WriteRawPicture(files.decoded, decodedPicture)) return cannotWrite(o.writeDecoded);
    }
    // Only from here on may the encoders and decoders move to the next picture. The comparisons
    // and the copy above still needed this one.
    encoders.Book();
    decoders.Finish();
    buffer.Add(result.bytes);
    AddErrors(total, errors);
    frameBytes.push_back(result.bytes);
    mismatches += differing;
    packets += result.packets;
    // Counts pictures, not causes: one that failed in both coding and decoding adds 1.
    failures += (result.failed || !decoded) ? 1 : 0;
    // The first slice's letter stands for the picture. A drop is shared by the slices, so S holds
    // for all of them.
    iFrames += result.types[0] == 'I';
    pFrames += result.types[0] == 'P';
    rFrames += result.types[0] == 'R';
    sFrames += result.types[0] == 'S';
    const size_t type = typeLetters.find(result.types[0]);
    if (type != std::string::npos) byType[type].Add(result);
    for (int quality : result.quality) {
      // Slices without an index carry -1, which would otherwise become the lowest quality.
      if (quality < 0) continue;
      lowestQuality = std::min(lowestQuality, quality);
      highestQuality = std::max(highestQuality, quality);
    }
    if (!o.quiet) {
      std::printf("frame %4d %s search=%d mv=%7lld quality=%s bytes=%8lld Mbit/s=%8.2f packets=%4d %s "
                  "mismatches=%lld%s\n",
                  frame, result.types, result.search, (long long)result.mvBytes, QualityText(result).c_str(),
                  (long long)result.bytes,
                  result.bytes * 8.0 * o.fps / 1048576.0, result.packets, PsnrText(errors).c_str(),
                  (long long)differing, decoded ? "" : " NOT DECODED");
    }
  }
  // Taken before the files are closed, so flushing them does not count.
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // Closed here and not left to the destructor, so that a write failing only at the close still
  // gives an error exit.
  if (!files.Close()) return cannotWrite("an output file");
  const size_t frames = frameBytes.size();
  const size_t last = std::min<size_t>(200, frames);
  int64_t all = 0, tail = 0;
  // Splits the bytes so that one pass yields both sums: of 250 frames, 0 to 49 go to all and 50 to
  // 249 to tail, and all then takes in the tail. last never exceeds frames, so the unsigned
  // subtraction cannot wrap.
  for (size_t i = 0; i < frames; ++i) (i >= frames - last ? tail : all) += frameBytes[i];
  all += tail;
  const std::string qualities =
      highestQuality < 0 ? "-" : std::to_string(lowestQuality) + ".." + std::to_string(highestQuality);
  // The rate is the mean picture size times the frame rate: 262144 bytes at 50 fps are 100 Mbit/s.
  // Both rates print 0 when no picture was coded.
  std::printf("TOTAL frames=%zu I=%d P=%d R=%d S=%d quality=%s bytes=%lld packets=%lld Mbit/s=%.2f last%zu "
              "Mbit/s=%.2f target=%.2f %s mismatches=%lld failed=%d buffer_overflows=%d\n",
              frames, iFrames, pFrames, rFrames, sFrames, qualities.c_str(), (long long)all, (long long)packets,
              frames ? all * 8.0 * o.fps / 1048576.0 / double(frames) : 0.0, last,
              last ? tail * 8.0 * o.fps / 1048576.0 / double(last) : 0.0, o.mbps, PsnrText(total).c_str(),
              (long long)mismatches, failures, buffer.Overflows());
  // The rate a stream would have if all its pictures were this size.
  const auto mbit = [&](int64_t bytes) { return bytes * 8.0 * o.fps / 1048576.0; };
  for (size_t t = 0; t < typeLetters.size(); ++t) {
    const TypeFigures& f = byType[t];
    // Besides keeping the report short, this avoids dividing by a count of 0 and printing the
    // start value of smallest.
    if (f.count == 0) continue;
    std::printf("TOTAL %c frames=%d mean_bytes=%.0f mv_share=%.1f%% Mbit/s=%.2f..%.2f\n", typeLetters[t], f.count,
                double(f.bytes) / f.count, 100.0 * f.motionShare / f.count, mbit(f.smallest), mbit(f.largest));
  }
  // Each frame is decoded and compared with the encoder's picture in the same timed loop.
  std::printf("TOTAL fps=%.2f (%zu frames in %.2f s; every frame coded, then decoded and checked against the "
              "encoder's picture, all counted here: not the encoder's speed, which bench/zeml_speed_bench "
              "times)\n",
              seconds > 0 ? double(frames) / seconds : 0.0, frames, seconds);
  // Dropped pictures and buffer overflows are reported but do not change the exit code.
  return mismatches == 0 && failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Asked first, so a request for the usage text wins over errors in the other arguments.
  if (ToolAsksForUsage(argc, argv)) return ToolPrintUsage(kUsage);
  Options options;
  if (!ParseOptions(argc, argv, &options)) return ToolUsageError(kUsage);
  return Run(options);
}
