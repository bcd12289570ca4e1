// The video format record, its enumerations and the texts that name a format in log lines and
// on the front panel.
//
// Every function is pure. The bounded text forms write at most size bytes, terminator
// included, and return what their last strlcpy, strlcat or SafeSnprintfAppend returned. The
// per-thread forms return a buffer of the calling thread that the next call of the same family
// on that thread overwrites: one for the size text, one for the pair text, one shared by the
// mode, short and full texts.
#pragma once

#include <cstddef>
#include <cstdint>

// The format vocabulary in one include: the sound format and the bounded prints belong to it.
#include "frames/AudioFormat.h"
#include "frames/SafePrint.h"

// Field order and sizes are fixed: interlaced and alpha are bytes in 32-bit places.
struct VideoFrameFormat {
  uint32_t width = 0;        // pixels per line
  uint32_t height = 0;       // lines per frame (per eye for stereo)
  int32_t sampling = 0;      // 0 4:2:0, 1 4:2:2, 2 4:4:4
  uint32_t bits = 8;         // bits per sample, 8 to 16; one byte a sample up to 8, else two
  int32_t rate = 0;          // frame rate times 1000
  uint8_t interlaced = 0;    // two fields per frame
  int32_t mode3d = 0;        // 0 none, 1 stereo, above 1 VR
  uint8_t alpha = 0;         // carries an alpha plane
  int32_t model = 0;         // 0 YCC, 1 RGB
  int32_t colorimetry = 0;   // 0 unknown, 1 Rec.709 ... 9 Dolby IPT
  int32_t range = -1;        // 0 full, 1 narrow, -1 unknown
  int32_t transfer = -1;     // 0 SDR ... 6 "2.6", -1 unknown

  // Bytes of a block that always holds the planar layout of this format (the frame's plane
  // layout rule: VideoFrame.h); computed in 64 bits.
  uint64_t BufferSize() const;

  int ModeText(char* buffer, size_t size) const;
  int ShortText(char* buffer, size_t size) const;
  int FullText(char* buffer, size_t size) const;
};

static_assert(sizeof(VideoFrameFormat) == 48, "twelve 32-bit places");
static_assert(offsetof(VideoFrameFormat, mode3d) == 24 && offsetof(VideoFrameFormat, model) == 32);

// Bytes a sample takes in a frame of the format: 1 up to 8 bits, else 2.
inline uint32_t SampleBytes(const VideoFrameFormat& format) { return format.bits <= 8 ? 1 : 2; }

// Chroma planes of a sampling code: half width for 4:2:0 and 4:2:2, half height for 4:2:0.
// Codes outside 0..2 count as 4:2:2.
inline bool ChromaHalfWidth(int sampling) { return sampling != 2; }
inline bool ChromaHalfHeight(int sampling) { return sampling == 0; }
// Samples in a chroma row and rows in a chroma plane of a picture of the format.
inline uint32_t ChromaPlaneWidth(const VideoFrameFormat& format) {
  return ChromaHalfWidth(format.sampling) ? format.width / 2 : format.width;
}
inline uint32_t ChromaPlaneRows(const VideoFrameFormat& format) {
  return ChromaHalfHeight(format.sampling) ? format.height / 2 : format.height;
}

// Names of the enumerations; constant texts.
const char* ColorSamplingName(int sampling);  // "4:2:0", "4:2:2", "4:4:4", else "UNKNOWN"
const char* ColorimetryName(int colorimetry);  // ids 0 to 9, else "N/A"
const char* ColorSpaceName(int colorSpace);    // ids 0 to 16, else "UNDEFINED"
const char* ColorModelName(int model);         // "YCC", "RGB", else "N/A"
const char* RangeName(int range);              // "FULL", "NARR", else "N/A " (with its blank)
const char* TransferName(int transfer);        // ids 0 to 6, else "UNKN"

// The value when it is valid, else the default: sampling 0..2 (else 0), colorimetry 0..9
// (else 0), range -1..1 (else -1), transfer -1..6 (else -1).
int ClampSamplingCode(int sampling);
int ClampColorimetry(int colorimetry);
int ClampRange(int range);
int ClampTransfer(int transfer);
inline bool IsNarrowRange(int range) { return range == 1; }

// 0 standard definition (720 x 480, 483, 486, 487 or 576), 1 720p, 2 1080, 3 2K, 4 UHD, 5 4K,
// 6 8K UHD, 7 8K, 8 every other size.
int ResolutionClass(uint32_t width, uint32_t lines);

// "%ix%i" of width and height.
int VideoFormatSizeTextBuf(char* buffer, size_t size, const VideoFrameFormat& format);
const char* VideoFormatSizeText(const VideoFrameFormat& format);
// "%i:%i" of the two signed 32-bit halves of a pair word, low half first (a frame size or
// origin word).
int IntPairTextBuf(char* buffer, size_t size, uint64_t pair);
const char* IntPairText(uint64_t pair);

// The mode text: "1080i50", "4KUHD59.94", "2Kp24", "1024x768p60", "NTSC-480i-3D",
// "720p50 RGB".
int VideoFormatModeText(char* buffer, size_t size, const VideoFrameFormat& format);
const char* VideoFormatModeTextStatic(const VideoFrameFormat& format);
// The short text: "1920x1080i50 4:2:2 YCC 10b SDR".
int VideoFormatShortTextBuf(char* buffer, size_t size, const VideoFrameFormat& format);
const char* VideoFormatShortText(const VideoFrameFormat& format);
// The full text: "1920x1080p50 4:2:2 YCC Rec.709 10b NARR SDR".
int VideoFormatTextBuf(char* buffer, size_t size, const VideoFrameFormat& format);
const char* VideoFormatText(const VideoFrameFormat& format);

// Same size, rate, interlacing, 3D mode and encoding; alpha is not compared.
bool VideoFormatEquals(const VideoFrameFormat& a, const VideoFrameFormat& b);
// Same interlacing, 3D mode, bits, sampling, model, colorimetry, range and transfer; size, rate
// and alpha are not compared.
bool VideoFormatSameEncoding(const VideoFrameFormat& a, const VideoFrameFormat& b);
