// How a coding slice (and the A/V test) gets its rows of the head frame set's picture.
#pragma once

#include "capture/CaptureFrameSet.h"
#include "frames/VideoFrame.h"

// The view names the eye (format.mode3d: 0 or 1), the first row (originY) and the row count
// (lines), and the sampling, width and height it wants (format). Under the head lock for reading
// the source is the queue head when it has a picture, else the last picture. When the source
// frame is not planar in the view's sampling, size and depth, the view's rows of it are converted
// into the encoder's own set, which then becomes the last picture. On success the view receives the strides and the addresses
// of its first row in the three planes; rows below the picture repeat its last row. 0, or -1 when
// there is no picture or the conversion failed ("Error with Input Conversion").
int CaptureTakeFrame(CVideoFrameView* view);

// The encoder's own picture set and the last picture, kept by the encoder control.
CapFrameSet* EncoderOwnSet();  // null while none is allocated
// Whether a head's picture was converted into the own set since the last format switch or close.
bool CaptureHasLastPicture();
// Forgets the last picture (a format switch or close), so nothing points into freed memory.
void CaptureForgetLastPicture();
