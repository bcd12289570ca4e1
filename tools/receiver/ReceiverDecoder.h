// Decoding of received frames: each slice's packets rebuilt into its coded frame record and
// decoded by a decoder object of its own (the slices of one picture linked), the picture's luma
// assembled, its clip frame number read and its luma measured against that frame of the
// generated clip. A slice with lost packets is rebuilt around them (the missing sections empty)
// and decoded as far as the decoder reads it; its picture counts as damaged, measured apart. So
// is a slice whose packets all came but do not rebuild it to its announced size (a packet that
// carries other bytes than the sender's, such as one rebuilt from repair packets with a wrong
// length): it is never taken for whole, and it does not leave the pictures after it without a
// picture until the next I frame.
// A P or R frame is decoded with the decoder's concealment (kZemlConcealLosses): what its cut
// sections no longer say is rebuilt from the prediction. An I frame whose start (its header,
// quantiser matrix and side sections) arrived whole can fail only while it rebuilds the picture
// from a cut AC section: the picture, written up to the damage, is shown as it is. Without its
// first packet a slice is lost, and with it the picture. The frames after a lost or damaged one
// predict from pictures unlike the sender's: they are shown, but count as damaged until an I
// frame or a whole refresh sweep has rebuilt every slice.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ReceivedStream.h"
#include "ScaledClip.h"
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

enum class DecodeResult { kLost, kWhole, kDamaged };

class ReceiverDecoder {
 public:
  ReceiverDecoder();
  ~ReceiverDecoder();
  void SetClip(const ClipShape& clip) { clip_ = clip; }
  // The encoder's resolution mode ("resolution", 0 to 7): a scaled mode's pictures are measured
  // against the clip as the encoder's conversion scales it, and their frame number read at the
  // scaled place.
  void SetResolution(int mode) { resolution_ = mode; }
  // What the pictures' first plane holds (TestClipPattern.h: the clip's luma, or what an RGB
  // picture of the clip was coded to), at full range or narrow: the plane it is measured against.
  void SetClipCoding(ClipCoding coding, bool fullRange) {
    coding_ = coding;
    fullRange_ = fullRange;
  }
  // Decodes one frame and measures it: kLost when it gave no picture, or when a slice's pictures
  // are not sound since the stream's first I frame or refresh sweep (its refresh state); kDamaged
  // when a slice had lost packets, or when the pictures it was predicted from are not sound again
  // since a lost or damaged frame; else kWhole. The picture's clip frame number (the number drawn
  // in it) is then LastClipFrame().
  DecodeResult Decode(const ReceivedFrame& frame);
  uint32_t LastClipFrame() const { return lastClipFrame_; }
  // The coded size of the last frame that gave a picture: the slices' width and their rows.
  uint32_t LastPictureWidth() const { return lastWidth_; }
  uint32_t LastPictureHeight() const { return lastHeight_; }
  // Frames that gave no picture (kLost): a slice without its start or missing, a slice the
  // decoder refused, or nothing sound yet to predict from.
  uint32_t FramesWithoutPicture() const { return withoutPicture_; }
  // Pictures decoded from whole slices, and the damaged ones apart.
  const DecodeFigures& Figures() const { return figures_; }
  const DecodeFigures& DamagedFigures() const { return damagedFigures_; }

 private:
  // How a slice's packets arrived.
  struct Arrival {
    bool damaged = false;     // a packet is missing, or the packets do not rebuild the slice whole
    bool startWhole = false;  // every packet up to the start of the AC sections arrived
  };
  struct SliceDecoder;
  // Rebuilds the slice's record from its packets and sizes its decoder for it.
  static void PrepareSlice(SliceDecoder& slice, int sampling, const std::vector<std::vector<uint8_t>>& packets);
  // The frame's slice layout when it holds every slice of one layout once; else slices 0.
  static SliceTypeLayout WholeLayout(const ReceivedFrame& frame);
  // Every slice's pictures no longer match the sender's: not sound until an I frame or a whole
  // refresh sweep.
  void LoseReferences();
  // Decode without the count of frames that gave no picture.
  DecodeResult DecodePicture(const ReceivedFrame& frame);
  // Decodes a prepared slice and keeps its result in it.
  static void DecodeSlice(SliceDecoder& slice);
  // Task body: DecodeSlice for entries [first, end) of an array of SliceDecoder pointers.
  static int DecodeSlicesTask(intptr_t slices, intptr_t first, intptr_t end, intptr_t, intptr_t, intptr_t, intptr_t,
                              intptr_t);
  // Rebuilds the slice's record from its packets into record: its size, 0 when it cannot be.
  static int Rebuild(const std::vector<std::vector<uint8_t>>& received, std::vector<uint8_t>& record,
                     Arrival* arrival);
  double Measure();

  ClipShape clip_;
  DecodeFigures figures_;
  DecodeFigures damagedFigures_;
  uint32_t withoutPicture_ = 0;
  std::vector<std::unique_ptr<SliceDecoder>> slices_;
  std::vector<uint16_t> luma_;  // the assembled picture's luma, measured width x height
  std::vector<uint8_t> reference_;  // the clip frame's plane the picture is measured against
  int resolution_ = kFullSizeResolution;
  std::vector<uint8_t> clipPlane_;  // a scaled mode's clip frame at full size, before scaling
  ScaledClipPlane scaledClip_;
  uint32_t lastClipFrame_ = 0;
  uint32_t lastWidth_ = 0;
  uint32_t lastHeight_ = 0;
  ClipCoding coding_ = ClipCoding::kYcc;
  bool fullRange_ = false;
  bool pictureSeen_ = false;  // a frame with a picture (not S) was decoded since the start
  bool soundSeen_ = false;  // a frame was decoded whole on sound pictures since the start
  // A lost or damaged frame came after that, and the slices have not been sound since.
  bool referencesLost_ = false;
};
