// The slice frame driver: plans and codes one slice picture into one frame record.
//
// The video encoder front end, per picture: on the video encoder thread it refreshes each
// slice's rate inputs and calls PlanSliceFrame; on each slice's thread it points source at the
// slice's band of the picture (exactly height rows are read) and calls EncodeSliceFrame, then
// packetizes frameBuffer; after the picture it calls UpdateRateAfterFrame (RateControl.h).
// RequestSkipFrame (SliceContext.h) may arrive from another thread at any time while a slice
// codes: the driver then codes an S frame from its next check point.
//
// P and R frames search their motion with the 16x16 block search at the flags the slice's
// searchComplexity gives (CSlice::SetSearchMode), code the motion part beside the prediction and
// then the residual.
#pragma once

#include <cstdint>

#include "codec/coding/slices/Slice.h"

namespace zeml5 {

// Chooses the frame type before coding (S with skip; I with forceI, the slice's forceIFrames,
// on the first frame or when the I-frame interval is reached) and, unless singlePass, plans the
// frame's rate and quality. Clears the stop words and the packet results. Returns 0.
int PlanSliceFrame(CSlice* slice, int skip, int forceI);

// Codes source into frameBuffer as the planned frame type, again at a coarser quality, as an I
// frame or as an S frame while the result breaks the rate or packet limits. Returns totalBytes
// (at least 7), or 0 when every pass overflowed and dropping is off (or the slice's size has no
// header code). With checksumOn, checksum sums the squares of the last picture coded.
int EncodeSliceFrame(CSlice* slice);

// Fast-motion episodes. After the motion part of a P or R frame (m bytes): a part far above
// the running mean, or vectors where the slice was still, starts an episode: the rate state
// saved when the last one ended comes back (when quality had since fallen below its index)
// and the callback's OnFastMotion hears of it. The episode ends once the coded vectors are all
// zero and few; the rate state is then saved.
void UpdateFastMotion(CSlice* slice, int32_t m);
// The rate state an episode keeps: quality, the P-frame statistics and the recent sizes.
void SaveFastMotionState(CSlice* slice);
void RestoreFastMotionState(CSlice* slice);

// The sum of the squares of the samples of the slice's three planes of picture.
uint64_t PictureEnergy(const CSlice* slice, const ZemlPictureSet& picture);

}  // namespace zeml5
