// The picture formats the video encoder codes, in one place: the link's post check, the stored
// size the chain falls back to, the format selection, the encoder's opening and its resolution
// steps all ask here.
//
// The limits are the codec's and the capture conversion's own, taken from where they live:
// - width: the codec codes the widths of its size table that are multiples of 16 (its block
//   size), from 16 to its widest slice (4096); any other width is coded cut to the table width
//   below it, which a captured picture cannot be converted into whole (the conversion refuses a
//   source wider than its target);
// - height: any number of rows that the slice layout (SliceLayout.h) cuts into at most 8 slices
//   of at most 576 rows and 1114112 pixels each, two eyes at most; 8 x 576 = 4608 rows for
//   pictures up to 1920 columns, 8 x 272 = 2176 at 4096; a captured picture has an even number
//   of rows, since 4:2:0 chroma and the conversion's 4:2:0 loops take rows in pairs;
// - rate: from 1 to 240 frames per second. Below 1 fps the encoder thread, waiting 1 s for a
//   picture, reports the input stalled and the link takes a writer silent for 2 s for gone; at
//   240 fps the file source's pacing step (a quarter of the frame period in whole milliseconds)
//   is down to its last millisecond.
#pragma once

#include <cstdint>

#include "frames/VideoFormat.h"

// Why the encoder cannot code a picture format; 0 when it can.
enum PictureFault {
  kPictureCoded = 0,
  kPictureTooNarrow,      // the codec codes no width this narrow
  kPictureTooWide,        // wider than the codec's widest slice
  kPictureWidthCut,       // the codec codes it only cut to a narrower width
  kPictureNoRows,
  kPictureOddRows,        // 4:2:0 chroma and the conversion take rows in pairs
  kPictureTooManySlices,  // more rows (or pixels) than the codec's slices hold
  kPictureTooManyEyes,    // a 3D mode of more than two eyes
  kPictureRateTooLow,
  kPictureRateTooHigh,
};
// What the fault means, for log lines ("narrower than 16 pixels", ...).
const char* PictureFaultText(int fault);

// The bounds as numbers, worked out from the codec's descriptor and size table: the narrowest and
// widest width and the step between coded widths, the fewest and most rows (the most at the
// narrowest widths) and their step, the lowest and highest rate (frames per second x 1000).
struct PictureBounds {
  uint32_t minWidth, maxWidth, widthStep;
  uint32_t minHeight, maxHeight, heightStep;
  int32_t minRate, maxRate;
};
PictureBounds EncoderPictureBounds();

// A picture the video encoder's slices code (what CVideoEncoder::Open opens): the codec's width
// for the width (cut to its table) within its limits, and a slice layout within them.
int CodedPictureFault(uint32_t width, uint32_t height, int mode3d);
// The process format of an opening: its picture as above, and a rate above 0 and at most the
// highest (decimation may take a stream below 1 fps).
int ProcessFormatFault(const VideoFrameFormat& process);
// A picture an input announces, coded at full size: its width coded as it is (a wider one is too
// wide) and an even number of rows.
int InputPictureFault(uint32_t width, uint32_t height, int mode3d);
// The same with a rate within the bounds.
int InputFormatFault(uint32_t width, uint32_t height, int mode3d, int32_t rate);

// The format an input may announce (InputFormatFault accepts it, without 3D) nearest to the given
// one, for telling a source what it should send instead: the width cut to the coded width below
// it (at least the narrowest, at most the widest), the rows cut to an even number the slices hold
// at that width (at least 2), the rate brought within the bounds. A format the limits accept
// comes back unchanged.
struct InputPicture {
  uint32_t width = 0;
  uint32_t height = 0;
  int32_t rate = 0;
};
InputPicture NearestInputFormat(uint32_t width, uint32_t height, int32_t rate);
