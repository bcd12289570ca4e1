// The frame scaler: brings a planar picture to another size, plane by plane and slice by slice,
// through two plane scalers, one for luma and alpha, one for both chroma planes.
//
// Init sets both up from the source and target formats: the source's bits; luma width x height,
// chroma at the sampling's scale (half width but for 4:4:4, half height for 4:2:0). An interlaced
// source is scaled by field (half the height, strides doubled), but for the chroma of a 4:2:0
// source, which the fields share and which is scaled whole, and the chroma of a 4:2:2 or 4:4:4
// source going into a 4:2:0 target, which comes from the first field alone.
//
// Each slice thread calls Scale with its view of the source (the view's first row and height
// give the slice) and the target, sharing the scaler; once every slice of the frame is done,
// one thread calls FixSliceSeams for each slice. Scale and FixSliceSeams do nothing unless the
// view and the target have the formats of the last successful Init (width, the target's height,
// sampling, depth class, interlacing, colour model); a slice reaching past the source height is
// cut there. Alpha is scaled only when the view and the target both have an alpha plane. Init
// must not run while slices are being scaled.
#pragma once

#include "frames/VideoFrame.h"
#include "kernels/scale/PlaneScaler.h"

class CScaleFrame {
 public:
  CScaleFrame() = default;
  virtual ~CScaleFrame() = default;
  CScaleFrame(const CScaleFrame&) = delete;
  CScaleFrame& operator=(const CScaleFrame&) = delete;

  // False when one format has more than 8 bits and the other not, when the colour models differ,
  // or when a plane scaler cannot be set up (sizes of 0, a target wider than 8192, widths the
  // line scalers refuse); the scalers then keep their last set-up. The line scalers take the
  // restore flag and quality 2.
  bool Init(const VideoFrameFormat& source, const VideoFrameFormat& target, bool restore);
  void Scale(const CVideoFrameView& slice, const CVideoPlanes& target);
  void FixSliceSeams(const CVideoFrameView& slice, const CVideoPlanes& target);

  const CScaleLanc& LumaScaler() const { return luma_; }
  const CScaleLanc& ChromaScaler() const { return chroma_; }

 private:
  struct PlanePass;
  // The plane scaler calls of one slice: luma and alpha by field or whole, chroma as the
  // samplings ask. Returns how many it wrote (at most kMaxPasses), 0 when the frames do not
  // match the set-up.
  static constexpr int kMaxPasses = 8;
  int PlanePasses(const CVideoFrameView& slice, const CVideoPlanes& target, PlanePass* passes);
  bool MatchesSetUp(const CVideoFrameView& slice, const CVideoPlanes& target) const;

  CScaleLanc luma_;
  CScaleLanc chroma_;
  bool ready_ = false;
  bool restore_ = false;
  VideoFrameFormat source_;
  VideoFrameFormat target_;
};
