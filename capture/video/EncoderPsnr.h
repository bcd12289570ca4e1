// The quality test of "-psnr": each coded frame's PSNR against its captured picture, kept as a
// running average over about two minutes of frames and a minimum that starts again every 240
// measurements.
#pragma once

class PsnrAccumulator {
 public:
  static constexpr int kAverageFrames = 3600;  // weight of the running average
  static constexpr int kMinimumPeriod = 240;   // measurements after which the minimum starts again
  static constexpr double kMinimumStart = 99.0;

  // One frame's PSNR in dB: the first sets the average, later ones move it by 1/3600.
  void Add(double psnr);
  bool Empty() const { return count_ == 0; }
  double Average() const { return average_; }
  double Minimum() const { return minimum_; }

 private:
  long count_ = 0;
  double average_ = 0.0;
  double minimum_ = kMinimumStart;
};

// ---- The PSNR mode of the encoder ("-psnr"). Two picture sets in the stream format at the
// codec's bit depth: the reference, the captured picture converted, and the combine, the coded
// picture as each slice rebuilt it, scaled up to the stream size. Open and Close run on the
// thread that rebuilds the chain while nothing codes; the slices scale into the combine while
// their tasks run; the "VideoEncoder" thread measures and reports.
struct CVideoFrameView;
struct VideoFrameFormat;
struct ConvertBufferDesc;

// Allocates both sets when "-psnr" was given (logs "Alloc PSNR frames", "PSNR ResMedia %s %p",
// "PSNR  Combine %s %p"); the converter takes the main converter's downconvert and no
// sub-resolution. False when the sets cannot be allocated; the mode is then off.
bool PsnrOpen(const VideoFrameFormat& stream, int bits, const ConvertBufferDesc& mainConverter);
void PsnrClose();
// True while the sets are allocated.
bool PsnrModeOn();
// Sets the scaler up from the encoder's picture format to the combine; a refusal is logged and
// the slices then scale nothing for this frame.
void PsnrPrepareFrame(const VideoFrameFormat& picture);
// One slice's rebuilt rows into the combine of its eye.
void PsnrScaleSlice(const CVideoFrameView& slice, int eye);
// Once every slice has scaled: the rows at the top of the slice re-filtered.
void PsnrFixSeams(const CVideoFrameView& slice, int eye);
// On the "VideoEncoder" thread after a coded frame was sent: converts the head set's picture
// into the reference, holding the head lock for reading, and adds its PSNR against the combine.
// Nothing is measured without a picture at the head or when the conversion fails.
void PsnrMeasureHead();
// The figures so far; "VideoEncoder" thread only.
const PsnrAccumulator& PsnrFigures();
