// The rules of the capture format selection (CaptureSelectFormat, CapturePipeline.h) that depend
// on nothing but their arguments: the process picture of a resolution mode, the process rate of
// a decimation, the default interlace, the native colour-space table and the chain's sound.
#pragma once

#include <cstdint>

#include "capture/CaptureChainSettings.h"
#include "capture/CaptureDevice.h"
#include "frames/VideoFormat.h"

struct PictureSize {
  uint32_t width = 0;
  uint32_t height = 0;
};

// The process picture of a stream picture w x h under resolution mode 0 to 7: 0 w/2, 1 2w/3,
// 2 3w/4, 3 w, 4 w/2 and h/2, 5 4w/9 and h/2, 6 w and h/2, 7 w/4 (as w/64 x 16) and h/2. The width
// is rounded down to a multiple of 16 and passed through the codec's width query. Other modes
// keep w and h.
PictureSize ProcessPictureSize(int mode, uint32_t width, uint32_t height);
// Modes 4 to 7 code a progressive picture.
bool ProcessIsProgressive(int mode);
// The process rate (x 1000) of the stream rate under decimation c: r for 0, 3r/4 for 34, else
// r / (c + 1), rounded to the nearest integer.
int32_t ProcessFrameRate(int32_t streamRate, int decimation);
// "video_laced" by default: 1 for an SD size at 30 frames per second or less, 1 for 1080 lines
// at 25 to 29.99 frames per second, else 0.
int DefaultInterlace(uint32_t width, uint32_t height, int32_t rate);

// The native colour-space table of codec libraries up to version 5.199: the mode as stored
// (65556 counts as 65535) turns the input and stream colour of a 4:4:4 input into what the
// stream carries. Returns the mode in effect (65535 for an input that is not 4:4:4, which changes
// nothing). Unknown modes log "Unknown NativeCS: %d".
constexpr int kNativeColorSpaceNone = 65535;
int ApplyNativeColorSpace(int mode, uint32_t libraryLevel, VideoFrameFormat* input, VideoFrameFormat* stream);

// The sound the chain captures: the configured rate when the capability's rate mask has it, else
// 48000 or 44100 when the mask has those, else no channels; channels limited to the codec's
// maximum, to 2 at 44100 Hz and to the capability's channels; bits to the capability's bits.
// The capability holds a rate mask (SampleRateMask bits).
CapAudioFormat ChooseChainAudio(const ChainAudioSettings& configured, const CapAudioFormat& capability);
// Whether the rate is a sample-rate class whose bit the mask has.
bool RateMaskHas(uint32_t mask, uint32_t rate);
