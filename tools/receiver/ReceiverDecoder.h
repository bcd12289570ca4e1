// Decoding of received frames: each slice's packets rebuilt into its coded frame record and
// decoded by a decoder object of its own (the slices of one eye linked), the picture assembled,
// its clip frame number read and its luma measured against that frame of the generated clip.
#pragma once

#include <cstdint>

#include "ReceivedStream.h"
#include "TestClipPattern.h"

struct DecodeFigures {
  uint32_t decoded = 0;
  double psnrSum = 0;
  double psnrMin = 0;

  double AveragePsnr() const { return decoded ? psnrSum / decoded : 0.0; }
  double MinimumPsnr() const { return decoded ? psnrMin : 0.0; }
  void Add(double psnr) {
    psnrMin = decoded == 0 || psnr < psnrMin ? psnr : psnrMin;
    psnrSum += psnr;
    ++decoded;
  }
};

class ReceiverDecoder {
 public:
  void SetClip(const ClipShape& clip) { clip_ = clip; }
  // Decodes one frame; false when it gave no picture.
  bool Decode(const ReceivedFrame& frame);
  const DecodeFigures& Figures() const { return figures_; }

 private:
  ClipShape clip_;
  DecodeFigures figures_;
};
