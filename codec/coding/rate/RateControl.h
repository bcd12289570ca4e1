// Rate control of a coding slice. Each slice plans its own frames:
//
//   PlanSliceFrame   InitBufferLevel, then CSlice::PlanRate: the byte budget (planBits) and
//                    the quality index of the next frame from the bitrate, the buffer credit and
//                    the sizes and quality indices of recent frames;
//   after each pass  CSlice::HandleOverflow: accept the frame, code its residual again at a
//                    coarser index, code an I frame, or drop it;
//   after a picture  UpdateRateAfterFrame: books the frame into the statistics, the buffer and
//                    the running averages, and rotates the pictures.
//
// Bitrates are kbit/s (1 kbit = 1024 bits, bytes per second = bitrate x 128); a larger quality
// index quantises more coarsely. Every input, a bitrate or a latency of 0 included, yields a
// plan: nothing here fails. The slice's fields are used by its coding thread only.
#pragma once

#include <cstdint>

#include "codec/coding/slices/Slice.h"

namespace zeml5 {

// The answers of CSlice::HandleOverflow, which the frame driver acts on. HandleOverflow never
// answers kFullRecode; the driver takes it as a new attempt.
enum OverflowAnswer { kAccept = 0, kCodeIFrame = 1, kFullRecode = 2, kRecodeResidual = 3, kDrop = 4 };

// The bytes per packet that the packet-count rule keeps back from the packet size.
int CodecPacketReserve();

// Whether a frame of `size` bytes breaks one of the overflow rules of the slice's frame type;
// with verbose, the rule that fires is logged ("Sl#%i Residual potential ... Overflow").
bool ResidualWouldOverflow(const CSlice* slice, int size, bool verbose);
// The number (1 to 13) of the first overflow rule a frame of `size` bytes breaks, 0 when none.
int FiringOverflowRule(const CSlice& slice, int64_t size);

// Books the frame just coded (its frameType, quality and totalBytes; S frames too) and, unless
// it is an S frame, rotates the pictures. The front end calls it for every slice after every
// picture.
void UpdateRateAfterFrame(CSlice* slice);
// The booking alone; returns skipRun after an S frame, else 0.
int UpdateRateStats(CSlice* slice);
// The rotation alone: current takes the old second, reference the old current, second the old
// reference; secondRef becomes the new second (the new reference after an I frame) and target
// the new current.
void RotatePictures(CSlice* slice);
// The buffer credit before a frame: half the buffer while it is unset, and never above the
// whole buffer while there is one.
void InitBufferLevel(CSlice* slice);
// Before a residual attempt: no overflow counted yet, no earlier pass to compare with.
void ClearOverflowLevel(CSlice* slice);

}  // namespace zeml5
