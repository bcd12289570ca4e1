/*
 * Folds each frame's PSNR into a running average and a periodically restarted minimum.
 */
#include "capture/EncoderPsnr.h"

void PsnrAccumulator::Add(double psnr) {
  average_ = count_ == 0 ? psnr : (average_ * (kAverageFrames - 1) + psnr) / kAverageFrames;
  // The restart comes before the comparison, so the 241st value becomes the new minimum if it is
  // below 99.
  if (count_ > 0 && count_ % kMinimumPeriod == 0) minimum_ = kMinimumStart;
  if (psnr < minimum_) minimum_ = psnr;
  ++count_;
}
