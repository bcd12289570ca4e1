// Line scalers: objects that resample one row of one plane, 8-bit samples in bytes or 12-bit
// samples in 16-bit words (bits above 8 select the word kernels), from a source length to a
// destination length, through the line kernels of LineKernels.h.
//
// Set-up: Init(source length, destination length, bits) chooses the kernels and copies their
// pointers into the scaler (a scaler set up before the start-up probe keeps the portable kernel
// until its next set-up). Once set up, Init answers true at once and changes nothing when the bits
// are the same and the lengths are the stored ones or exactly half of them, so one scaler serves
// both the full-width and the half-width rows of a picture. A failed Init changes nothing.
//
// Scaling: ScaleLine of every scaler but CScaleUniLine first runs its own Init with the line's
// lengths and its bits and writes nothing when that fails; a scaler handed a line of other lengths
// thus sets itself up again. Several threads may scale with one scaler at once only with lines of
// the lengths it is set up for (or half of them): Init then only reads. Intermediate lines live on
// the calling thread's stack.
//
// OutToIn and InToOut map a destination position to a source one and back (a length too). Divisions
// truncate toward zero; a scaler that was never set up passes positions through.
#pragma once

#include <cstdint>
#include <memory>

#include "kernels/scale/LineKernels.h"

class CScaleLine {
 public:
  virtual ~CScaleLine() = default;
  virtual bool Init(int sourceLength, int destinationLength, int bits) = 0;
  virtual int OutToIn(int x) const = 0;
  virtual int InToOut(int x) const = 0;
  virtual void ScaleLine(const void* source, int sourceLength, void* destination, int destinationLength) = 0;
};

namespace line_scaling {

// The lengths and bits a scaler was last set up for.
class Geometry {
 public:
  bool Serves(int sourceLength, int destinationLength, int bits) const;
  void Store(int sourceLength, int destinationLength, int bits);
  int Bits() const { return bits_; }
  int SourceLength() const { return sourceLength_; }
  int DestinationLength() const { return destinationLength_; }
  // x * source / destination and back; x itself before any set-up.
  int OutToIn(int x) const;
  int InToOut(int x) const;

 private:
  bool setUp_ = false;
  int bits_ = 8;
  int sourceLength_ = 0;
  int destinationLength_ = 0;
};

// A line kernel of either depth, as a scaler keeps it: at most one of the two is set.
struct KernelChoice {
  LineKernel<uint8_t> bytes = nullptr;
  LineKernel<uint16_t> words = nullptr;
  static KernelChoice For(int bits, LineKernel<uint8_t> bytes, LineKernel<uint16_t> words);
  // Runs the kernel; returns the end of what it wrote, the destination when none is set.
  void* Run(void* destination, int destinationLength, const void* source, int sourceLength) const;
};

}  // namespace line_scaling

// A scaler whose positions follow the ratio of its lengths: x * source / destination and back.
class CScaleRatioLine : public CScaleLine {
 public:
  int OutToIn(int x) const override { return geometry_.OutToIn(x); }
  int InToOut(int x) const override { return geometry_.InToOut(x); }

 protected:
  line_scaling::Geometry geometry_;
};

// A ratio scaler whose lines go through the one kernel its set-up chose.
class CScaleKernelLine : public CScaleRatioLine {
 public:
  void ScaleLine(const void* source, int sourceLength, void* destination, int destinationLength) override;

 protected:
  // Sets up for the line's lengths and runs the kernel; the end of what it wrote, or null when
  // the set-up failed.
  void* ScaleThroughKernel(const void* source, int sourceLength, void* destination, int destinationLength);
  line_scaling::KernelChoice kernel_;
};

// Nearest sample (NearestLine8/16), or a copy for equal lengths (CopyLine8/16). Init: bits 8 or
// 12 and both lengths positive.
class CScaleSimple : public CScaleKernelLine {
 public:
  CScaleSimple() = default;
  CScaleSimple(int sourceLength, int destinationLength, int bits) { Init(sourceLength, destinationLength, bits); }
  bool Init(int sourceLength, int destinationLength, int bits) override;
};

// Doubling by powers of two with the four-tap midpoint (Up2Line8/16), or the linear one
// (Up2LinearLine8/16) when made linear. Init: bits 8 or 12, a source of at least 3 samples and a
// destination of at least 6. A destination longer than twice the source takes the smallest k >= 2
// doublings with source << k >= destination, refused when the largest intermediate line,
// (source << (k - 1)) samples rounded up to 32 bytes, plus 64 bytes per intermediate, exceeds
// 16896 bytes; otherwise 1 doubling when the source is shorter, 0 (a copy) when not. The
// destination takes the first destination / 2 samples of the last intermediate, doubled.
class CScaleLanczos : public CScaleKernelLine {
 public:
  explicit CScaleLanczos(bool linear = false) : linear_(linear) {}
  CScaleLanczos(int sourceLength, int destinationLength, int bits, bool linear = false) : linear_(linear) {
    Init(sourceLength, destinationLength, bits);
  }
  bool Init(int sourceLength, int destinationLength, int bits) override;
  int OutToIn(int x) const override { return x >> doublings_; }
  int InToOut(int x) const override { return x << doublings_; }
  void ScaleLine(const void* source, int sourceLength, void* destination, int destinationLength) override;
  int Doublings() const { return doublings_; }

 private:
  int doublings_ = 0;
  bool linear_;
};

// Enlargements near 4:3 (|4 in - 3 out| <= 4, Up3To4Line8/16), near 3:2 (|3 in - 2 out| <= 3,
// Up2To3Line8/16) and near 2:1 (|2 in - out| <= 2, Up2Line8/16), tried in that order; any other
// pair is refused. A destination the kernel's groups leave short at the right edge takes copies
// of the last sample written, so every destination sample is written.
class CScaleRestore : public CScaleKernelLine {
 public:
  CScaleRestore() = default;
  CScaleRestore(int sourceLength, int destinationLength, int bits) { Init(sourceLength, destinationLength, bits); }
  bool Init(int sourceLength, int destinationLength, int bits) override;
  void ScaleLine(const void* source, int sourceLength, void* destination, int destinationLength) override;
};

// Fixed reductions to 15: 16 to 15 (Down16To15Line8/16) when in * 15 == out * 16, 32 to 15
// (Down32To15Line8/16) for every other pair. Init always succeeds.
class CScale2KHD : public CScaleKernelLine {
 public:
  CScale2KHD() = default;
  CScale2KHD(int sourceLength, int destinationLength, int bits) { Init(sourceLength, destinationLength, bits); }
  bool Init(int sourceLength, int destinationLength, int bits) override;
};

// Cubic spline (SplineRow8/16) with per-output tables: index (i * source) / destination, x the
// remainder over the destination, weights int(x * 2184), int(x^2 * 6553), int(x^3 * 10922).
// Init: bits 8 or 12 and both lengths positive; the tables are made anew (a failed allocation
// answers false and keeps the old ones).
class CScaleSpline : public CScaleRatioLine {
 public:
  CScaleSpline() = default;
  CScaleSpline(int sourceLength, int destinationLength, int bits) { Init(sourceLength, destinationLength, bits); }
  bool Init(int sourceLength, int destinationLength, int bits) override;
  void ScaleLine(const void* source, int sourceLength, void* destination, int destinationLength) override;
  const SplineTables& Tables() const { return tables_; }

 private:
  std::unique_ptr<int32_t[]> storage_;
  SplineTables tables_;
};

// Any pair of lengths up to 8192 destination samples, through one or two of the scalers above:
// 1. destination not longer: CScale2KHD for in * 15 == out * 16 or out * 32, else CScaleSimple;
// 2. longer, out * 16 == in * 30: four-tap doubling, then CScale2KHD;
// 3. longer, restore flag set, near 3:2 or 4:3 (as CScaleRestore): CScaleRestore;
// 4. else by quality: 0 CScaleSimple, 3 CScaleSpline, others doubling (linear for quality 1 or
//    less) followed by CScaleSimple from the doubled length when that is not the destination.
// A second stage scales from a 32768-byte line on the stack that the first stage fills.
// ScaleLine leaves the set-up to the stages. Init also sets up anew, rather than taking the
// shortcut, when the restore flag or the quality changed since the stages were chosen.
class CScaleUniLine : public CScaleLine {
 public:
  static constexpr int kMaxDestinationLength = 8192;

  CScaleUniLine() = default;
  CScaleUniLine(int sourceLength, int destinationLength, int bits, bool restore, int quality);
  bool Init(int sourceLength, int destinationLength, int bits) override;
  int OutToIn(int x) const override;
  int InToOut(int x) const override;
  void ScaleLine(const void* source, int sourceLength, void* destination, int destinationLength) override;

  void SetRestore(bool restore) { restore_ = restore; }
  // Clamped to 0..3.
  void SetQuality(int quality);
  bool Restore() const { return restore_; }
  int Quality() const { return quality_; }
  // The stages, null when absent.
  const CScaleLine* First() const { return first_.get(); }
  const CScaleLine* Second() const { return second_.get(); }

 private:
  line_scaling::Geometry geometry_;
  std::unique_ptr<CScaleLine> first_;
  std::unique_ptr<CScaleLine> second_;
  bool restore_ = false;
  int quality_ = 2;
  bool chosenRestore_ = false;
  int chosenQuality_ = 2;
};
