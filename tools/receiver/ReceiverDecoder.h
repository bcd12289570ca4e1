// Decoding of received frames: each slice's packets rebuilt into its coded frame record and
// decoded by a decoder object of its own (the slices of one picture linked), the picture's luma
// assembled, its clip frame number read and its luma measured against that frame of the
// generated clip.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ReceivedStream.h"
#include "TestClipPattern.h"

class ZemlDecompress;

struct DecodeFigures {
  uint32_t decoded = 0;
  uint32_t sliceFrames[4] = {};  // decoded slice frames by frame type: I, P, R, S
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
  ReceiverDecoder();
  ~ReceiverDecoder();
  void SetClip(const ClipShape& clip) { clip_ = clip; }
  // Decodes one frame and measures it; false when it gave no whole picture, or when a slice's
  // pictures are not sound since its last I frame or refresh (its refresh state). A whole
  // picture's clip frame number (the number drawn in it) is then LastClipFrame().
  bool Decode(const ReceivedFrame& frame);
  uint32_t LastClipFrame() const { return lastClipFrame_; }
  const DecodeFigures& Figures() const { return figures_; }

 private:
  struct SliceDecoder;
  bool DecodeSlice(int index, int sampling, const std::vector<std::vector<uint8_t>>& packets);
  // The assembled picture's luma PSNR against its clip frame, whose number it keeps.
  double Measure();

  ClipShape clip_;
  DecodeFigures figures_;
  std::vector<std::unique_ptr<SliceDecoder>> slices_;
  std::vector<uint8_t> record_;
  std::vector<uint16_t> luma_;  // the assembled picture's luma, clip width x coded rows
  std::vector<uint8_t> reference_[3];
  uint32_t lastClipFrame_ = 0;
  bool pictureSeen_ = false;  // a frame with a picture (not S) was decoded since the start
};
