#include "kernels/scale/LineScalers.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "kernels/SampleKernels.h"

namespace {

int SampleBytes(int bits) { return bits > 8 ? 2 : 1; }

bool SupportedBits(int bits) { return bits == 8 || bits == 12; }

int ScalePosition(int x, int numerator, int denominator) {
  return denominator == 0 ? x : int(int64_t(x) * numerator / denominator);
}

// The doubling cascade's intermediate lines: the largest in the first area, the one before it in
// the second, and so on alternately, so that no kernel reads and writes one area.
constexpr int kCascadeBytes = 16896;
constexpr int kCascadeLineGap = 64;

int RoundUpTo32(int64_t bytes) { return int((bytes + 31) / 32 * 32); }

bool CascadeFits(int sourceLength, int doublings, int bits) {
  const int64_t largest = (int64_t(sourceLength) << (doublings - 1)) * SampleBytes(bits);
  return RoundUpTo32(largest) + kCascadeLineGap * (doublings - 1) <= kCascadeBytes;
}

template <typename Sample>
void DoublingCascade(LineKernel<Sample> kernel, int doublings, const Sample* source, int sourceLength,
                     Sample* destination, int destinationLength) {
  alignas(32) uint8_t largest[kCascadeBytes];
  alignas(32) uint8_t smaller[kCascadeBytes / 2];
  const Sample* previous = source;
  int length = sourceLength;
  for (int line = 1; line < doublings; ++line) {
    Sample* next = reinterpret_cast<Sample*>((doublings - 1 - line) % 2 == 0 ? largest : smaller);
    length *= 2;
    kernel(next, length, previous, 0);
    previous = next;
  }
  kernel(destination, destinationLength, previous, 0);
}

// The uni-line scaler's intermediate line.
constexpr int kIntermediateBytes = 32768;

}  // namespace

namespace line_scaling {

bool Geometry::Serves(int sourceLength, int destinationLength, int bits) const {
  if (!setUp_ || bits != bits_) return false;
  const bool same = sourceLength == sourceLength_ && destinationLength == destinationLength_;
  const bool half = int64_t(sourceLength) * 2 == sourceLength_ && int64_t(destinationLength) * 2 == destinationLength_;
  return same || half;
}

void Geometry::Store(int sourceLength, int destinationLength, int bits) {
  setUp_ = true;
  sourceLength_ = sourceLength;
  destinationLength_ = destinationLength;
  bits_ = bits;
}

int Geometry::OutToIn(int x) const { return ScalePosition(x, sourceLength_, destinationLength_); }

int Geometry::InToOut(int x) const { return ScalePosition(x, destinationLength_, sourceLength_); }

KernelChoice KernelChoice::For(int bits, LineKernel<uint8_t> bytes, LineKernel<uint16_t> words) {
  KernelChoice choice;
  if (bits > 8) {
    choice.words = words;
  } else {
    choice.bytes = bytes;
  }
  return choice;
}

void* KernelChoice::Run(void* destination, int destinationLength, const void* source, int sourceLength) const {
  if (bytes) {
    return bytes(static_cast<uint8_t*>(destination), destinationLength, static_cast<const uint8_t*>(source),
                 sourceLength);
  }
  if (words) {
    return words(static_cast<uint16_t*>(destination), destinationLength, static_cast<const uint16_t*>(source),
                 sourceLength);
  }
  return destination;
}

}  // namespace line_scaling

using line_scaling::KernelChoice;

// ---- CScaleKernelLine

void* CScaleKernelLine::ScaleThroughKernel(const void* source, int sourceLength, void* destination,
                                           int destinationLength) {
  if (!Init(sourceLength, destinationLength, geometry_.Bits())) return nullptr;
  return kernel_.Run(destination, destinationLength, source, sourceLength);
}

void CScaleKernelLine::ScaleLine(const void* source, int sourceLength, void* destination, int destinationLength) {
  ScaleThroughKernel(source, sourceLength, destination, destinationLength);
}

// ---- CScaleSimple

bool CScaleSimple::Init(int sourceLength, int destinationLength, int bits) {
  if (geometry_.Serves(sourceLength, destinationLength, bits)) return true;
  if (!SupportedBits(bits) || sourceLength <= 0 || destinationLength <= 0) return false;
  geometry_.Store(sourceLength, destinationLength, bits);
  kernel_ = sourceLength == destinationLength ? KernelChoice::For(bits, CopyLine8, CopyLine16)
                                              : KernelChoice::For(bits, NearestLine8, NearestLine16);
  return true;
}

// ---- CScaleLanczos

bool CScaleLanczos::Init(int sourceLength, int destinationLength, int bits) {
  if (geometry_.Serves(sourceLength, destinationLength, bits)) return true;
  if (!SupportedBits(bits) || sourceLength < 3 || destinationLength < 6) return false;
  int doublings = sourceLength < destinationLength ? 1 : 0;
  if (destinationLength > 2 * int64_t(sourceLength)) {
    doublings = 2;
    while ((int64_t(sourceLength) << doublings) < destinationLength) ++doublings;
    if (!CascadeFits(sourceLength, doublings, bits)) return false;
  }
  geometry_.Store(sourceLength, destinationLength, bits);
  doublings_ = doublings;
  kernel_ = linear_ ? KernelChoice::For(bits, Up2LinearLine8, Up2LinearLine16)
                    : KernelChoice::For(bits, Up2Line8, Up2Line16);
  return true;
}

void CScaleLanczos::ScaleLine(const void* source, int sourceLength, void* destination, int destinationLength) {
  if (!Init(sourceLength, destinationLength, geometry_.Bits())) return;
  if (doublings_ == 0) {
    // Not longer than the source: its first destination-length samples.
    CopyBytes(static_cast<uint8_t*>(destination), static_cast<const uint8_t*>(source),
              destinationLength * SampleBytes(geometry_.Bits()));
  } else if (doublings_ == 1) {
    kernel_.Run(destination, destinationLength, source, sourceLength);
  } else if (kernel_.bytes) {
    DoublingCascade(kernel_.bytes, doublings_, static_cast<const uint8_t*>(source), sourceLength,
                    static_cast<uint8_t*>(destination), destinationLength);
  } else {
    DoublingCascade(kernel_.words, doublings_, static_cast<const uint16_t*>(source), sourceLength,
                    static_cast<uint16_t*>(destination), destinationLength);
  }
}

// ---- CScaleRestore

bool CScaleRestore::Init(int sourceLength, int destinationLength, int bits) {
  if (geometry_.Serves(sourceLength, destinationLength, bits)) return true;
  const int64_t in = sourceLength;
  const int64_t out = destinationLength;
  if (std::abs(4 * in - 3 * out) <= 4) {
    kernel_ = KernelChoice::For(bits, Up3To4Line8, Up3To4Line16);
  } else if (std::abs(3 * in - 2 * out) <= 3) {
    kernel_ = KernelChoice::For(bits, Up2To3Line8, Up2To3Line16);
  } else if (std::abs(2 * in - out) <= 2) {
    kernel_ = KernelChoice::For(bits, Up2Line8, Up2Line16);
  } else {
    return false;
  }
  geometry_.Store(sourceLength, destinationLength, bits);
  return true;
}

namespace {

// Copies of the last written sample up to the destination length.
template <typename Sample>
void RepeatLastSample(Sample* begin, Sample* written, Sample* end) {
  if (written > begin && written < end) std::fill(written, end, written[-1]);
}

}  // namespace

void CScaleRestore::ScaleLine(const void* source, int sourceLength, void* destination, int destinationLength) {
  void* written = ScaleThroughKernel(source, sourceLength, destination, destinationLength);
  if (!written) return;
  // Lengths near a ratio can leave a few samples at the right edge to the kernel's groups.
  if (kernel_.bytes) {
    auto begin = static_cast<uint8_t*>(destination);
    RepeatLastSample(begin, static_cast<uint8_t*>(written), begin + destinationLength);
  } else {
    auto begin = static_cast<uint16_t*>(destination);
    RepeatLastSample(begin, static_cast<uint16_t*>(written), begin + destinationLength);
  }
}

// ---- CScale2KHD

bool CScale2KHD::Init(int sourceLength, int destinationLength, int bits) {
  if (geometry_.Serves(sourceLength, destinationLength, bits)) return true;
  kernel_ = int64_t(sourceLength) * 15 == int64_t(destinationLength) * 16
                ? KernelChoice::For(bits, Down16To15Line8, Down16To15Line16)
                : KernelChoice::For(bits, Down32To15Line8, Down32To15Line16);
  geometry_.Store(sourceLength, destinationLength, bits);
  return true;
}

// ---- CScaleSpline

bool CScaleSpline::Init(int sourceLength, int destinationLength, int bits) {
  if (geometry_.Serves(sourceLength, destinationLength, bits)) return true;
  if (!SupportedBits(bits) || sourceLength <= 0 || destinationLength <= 0) return false;
  const size_t entries = (size_t(destinationLength) + 31) / 32 * 32;
  std::unique_ptr<int32_t[]> storage(new (std::nothrow) int32_t[4 * entries]);
  if (!storage) return false;
  int32_t* index = storage.get();
  int32_t* x1 = index + entries;
  int32_t* x2 = x1 + entries;
  int32_t* x3 = x2 + entries;
  for (int64_t i = 0; i < destinationLength; ++i) {
    const int64_t position = i * sourceLength;
    const double x = double(position % destinationLength) / destinationLength;
    index[i] = int32_t(position / destinationLength);
    x1[i] = int32_t(x * 2184);
    x2[i] = int32_t(x * x * 6553);
    x3[i] = int32_t(x * x * x * 10922);
  }
  storage_ = std::move(storage);
  tables_ = {index, x1, x2, x3};
  geometry_.Store(sourceLength, destinationLength, bits);
  return true;
}

void CScaleSpline::ScaleLine(const void* source, int sourceLength, void* destination, int destinationLength) {
  if (!Init(sourceLength, destinationLength, geometry_.Bits())) return;
  if (geometry_.Bits() > 8) {
    SplineRow16(static_cast<uint16_t*>(destination), destinationLength, static_cast<const uint16_t*>(source),
                sourceLength, tables_);
  } else {
    SplineRow8(static_cast<uint8_t*>(destination), destinationLength, static_cast<const uint8_t*>(source),
               sourceLength, tables_);
  }
}

// ---- CScaleUniLine

namespace {

struct Stages {
  std::unique_ptr<CScaleLine> first;
  std::unique_ptr<CScaleLine> second;
};

bool NearRestoreRatio(int64_t in, int64_t out) {
  return std::abs(3 * in - 2 * out) <= 3 || std::abs(4 * in - 3 * out) <= 4;
}

// Chooses and sets up the stages for one pair of lengths; false when a stage refuses.
bool ChooseStages(int in, int out, int bits, bool restore, int quality, Stages& stages) {
  const int64_t wideIn = in;
  const int64_t wideOut = out;
  if (out <= in) {
    const bool fifteenths = wideIn * 15 == wideOut * 16 || wideIn * 15 == wideOut * 32;
    stages.second = fifteenths ? std::unique_ptr<CScaleLine>(new CScale2KHD) : std::make_unique<CScaleSimple>();
    return stages.second->Init(in, out, bits);
  }
  std::unique_ptr<CScaleLine> finalStage;
  if (wideOut * 16 == wideIn * 30) {
    stages.first = std::make_unique<CScaleLanczos>();
    finalStage = std::make_unique<CScale2KHD>();
  } else if (restore && NearRestoreRatio(wideIn, wideOut)) {
    stages.first = std::make_unique<CScaleRestore>();
  } else if (quality == 0 || quality == 3) {
    stages.second = quality == 0 ? std::unique_ptr<CScaleLine>(new CScaleSimple) : std::make_unique<CScaleSpline>();
    return stages.second->Init(in, out, bits);
  } else {
    stages.first = std::make_unique<CScaleLanczos>(quality <= 1);
  }
  if (!stages.first->Init(in, out, bits)) return false;
  const int reached = stages.first->InToOut(in);
  if (reached == out) return true;
  // ScaleLine hands the first stage the whole line it reaches; set up for exactly those lengths,
  // scaling only reads the stage, as threads sharing the scaler need.
  if (!stages.first->Init(in, reached, bits)) return false;
  stages.second = finalStage ? std::move(finalStage) : std::make_unique<CScaleSimple>();
  return stages.second->Init(reached, out, bits);
}

}  // namespace

CScaleUniLine::CScaleUniLine(int sourceLength, int destinationLength, int bits, bool restore, int quality)
    : restore_(restore) {
  SetQuality(quality);
  Init(sourceLength, destinationLength, bits);
}

void CScaleUniLine::SetQuality(int quality) { quality_ = std::clamp(quality, 0, 3); }

bool CScaleUniLine::Init(int sourceLength, int destinationLength, int bits) {
  const bool sameChoice = restore_ == chosenRestore_ && quality_ == chosenQuality_;
  if (sameChoice && geometry_.Serves(sourceLength, destinationLength, bits)) return true;
  if (sourceLength <= 0 || destinationLength <= 0 || bits <= 0 || destinationLength > kMaxDestinationLength) {
    return false;
  }
  Stages stages;
  if (!ChooseStages(sourceLength, destinationLength, bits, restore_, quality_, stages)) return false;
  first_ = std::move(stages.first);
  second_ = std::move(stages.second);
  chosenRestore_ = restore_;
  chosenQuality_ = quality_;
  geometry_.Store(sourceLength, destinationLength, bits);
  return true;
}

int CScaleUniLine::OutToIn(int x) const {
  if (second_) x = second_->OutToIn(x);
  return first_ ? first_->OutToIn(x) : x;
}

int CScaleUniLine::InToOut(int x) const {
  if (first_) x = first_->InToOut(x);
  return second_ ? second_->InToOut(x) : x;
}

void CScaleUniLine::ScaleLine(const void* source, int sourceLength, void* destination, int destinationLength) {
  if (first_ && second_) {
    const int length = first_->InToOut(sourceLength);
    if (length <= 0 || int64_t(length) * SampleBytes(geometry_.Bits()) > kIntermediateBytes) return;
    alignas(32) uint8_t line[kIntermediateBytes];
    first_->ScaleLine(source, sourceLength, line, length);
    second_->ScaleLine(line, length, destination, destinationLength);
  } else if (first_ || second_) {
    (first_ ? first_ : second_)->ScaleLine(source, sourceLength, destination, destinationLength);
  }
}
