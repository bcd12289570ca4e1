// The generated test clip: what each frame shows and what its sound holds, shared by the program
// that writes clips (testclip), the tests that play them and the receivers that check them.
//
// Frame n (8-bit YCbCr, narrow range):
//   - a luma gradient across the width that moves 8 pixels to the left per frame;
//   - the frame number as a row of 16 blocks of 16 x 16 pixels, most significant bit first,
//     starting 16 pixels from the left edge and 32 rows above the bottom: white (235) for 1,
//     black (16) for 0;
//   - a top-left square of a tenth of the width on each side, black, but white on every 25th
//     frame (n = 0, 25, 50, ...);
//   - Cr at mid-grey; Cb below mid-grey at the top, rising through it to above it at the bottom
//     in bands of 8 chroma rows, each sample off mid-grey by the share its band's place gives of
//     the room that the luma around it leaves (its distance to black or white), so mid-grey on
//     the black and white marks. Every pixel is a colour of the R'G'B' cube (BT.709), also where
//     a converter interpolates the chroma: a picture that goes through RGB and back keeps its
//     luma, up to the rounding of the codes.
// Sound: 48000 Hz, two channels of 16 bits, silent except for a click in channel 0 starting at
// the first sample of every white-square frame (24 samples of +16384, then 24 of -16384).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr int kClipNumberBits = 16;
constexpr int kClipBlockSize = 16;
constexpr int kClipFlashPeriod = 25;
constexpr uint32_t kClipSoundRate = 48000;
constexpr int kClipSoundChannels = 2;
constexpr int kClipClickSamples = 48;
constexpr uint8_t kClipBlack = 16;
constexpr uint8_t kClipWhite = 235;

// The clip's size, sampling (0 4:2:0, 1 4:2:2), frame count and rate in hundredths of a frame
// per second (2500 = 25 fps).
struct ClipShape {
  uint32_t width = 1280;
  uint32_t height = 720;
  uint32_t sampling = 1;
  uint32_t frames = 50;
  uint32_t rate = 2500;
};

// The square's side and the top-left corner of the number row.
int ClipSquareSide(uint32_t width);
int ClipNumberLeft();
int ClipNumberTop(uint32_t height);
bool ClipFrameFlashes(uint32_t n);

// The three 8-bit planes of frame n, rows contiguous: luma width x height, each chroma plane
// half the width, and half the height for 4:2:0. With cb and cr null, the luma plane alone (what
// a receiver measures against).
void DrawClipFrame(const ClipShape& shape, uint32_t n, uint8_t* luma, uint8_t* cb, uint8_t* cr);
// R'G'B' in [0, 1] of one 8-bit narrow-range sample triple by the BT.709 matrix (each component
// clamped to the cube, which the clip's own samples never leave).
struct ClipRgb {
  double r, g, b;
};
ClipRgb ClipRgbOf(uint8_t y, uint8_t cb, uint8_t cr);
// Frame n as a host hands a picture to an effect: the 4:2:2 planes of DrawClipFrame (whatever
// the shape's sampling, each chroma sample serving its pair of pixels) as R'G'B' (ClipRgbOf),
// alpha 1, float RGBA pixels with the bottom row first; rgba holds width x height x 4 floats.
void DrawClipFloatRgba(const ClipShape& shape, uint32_t n, float* rgba);
// What the first plane of a coded picture holds: the clip's luma as drawn (a YCbCr source, or an
// RGB picture of the clip coded back to YCbCr by the BT.709 matrix), the G' of the clip's R'G'B'
// (an RGB picture coded as R'G'B' planes, G first), or the BT.601 luma of that R'G'B' (an RGB
// picture coded to YCbCr by the BT.601 matrix). The R'G'B' is ClipRgbOf of the 4:2:2 planes.
enum class ClipCoding { kYcc, kRgb, kYcc601 };
// The 8-bit plane (width x height, rows contiguous) that a receiver measures a picture of frame n
// against: the coding's first plane at narrow range (16..235), or at full range (0..255; for
// kYcc the luma spread as (y - 16) x 255 / 219), rounded.
void DrawClipMeasuredPlane(const ClipShape& shape, uint32_t n, ClipCoding coding, bool fullRange, uint8_t* plane);
// Sound sample frames of the whole clip: frames x 48000 / fps.
uint64_t ClipSoundFrames(const ClipShape& shape);
// The sample of channel c at sample frame i.
int16_t ClipSoundSample(const ClipShape& shape, uint64_t i, int c);

// The share of the clip's width and height that a scaled picture of it keeps: a column of the
// picture per widthDenominator / widthNumerator clip columns, a row per heightDenominator rows.
struct ClipScale {
  int widthNumerator = 1;
  int widthDenominator = 1;
  int heightDenominator = 1;
};
// Reads the frame number back from a luma plane (bits per sample 8, or more in 16-bit words) of
// the given height: the mean of each block's middle samples (8 x 8 at full size) against the
// middle of the range. A scaled picture's blocks are found at their scaled places.
uint32_t ReadClipFrameNumber(const uint8_t* luma, ptrdiff_t stride, uint32_t height, int bits,
                             const ClipScale& scale = {});

// Writes "<base>.yuv" and "<base>.wav", each through a temporary file renamed into place, so a
// reader meets the old file or the whole new one. False with a reason on failure.
bool WriteClipFiles(const ClipShape& shape, const std::string& base, std::string* reason);
