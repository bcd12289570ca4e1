/*
 * Works out what a capture chain codes from an input: picture size, frame rate, interlace, colour
 * and sound. The functions keep no state between calls; results come back by value, except that
 * the colour rules rewrite the two formats passed in. Size and sound are settled by narrowing a
 * request in steps, first by the mode or configuration, then by what the codec library and the
 * input allow, so the order of the steps matters.
 */
#include "capture/chain/FormatSelection.h"

#include <algorithm>

#include "capture/audio/AudioEncoder.h"
#include "codec/coding/CodecLibrary.h"
#include "frames/AudioFormat.h"
#include "framework/Logger.h"

namespace {

constexpr const char* kTag = "CAPT";
constexpr int kNativeColorSpaceAlias = 65556;
constexpr int kModelYcc = 0;
constexpr int kModelRgb = 1;
constexpr int kDecimateThreeOfFour = 34;

// One row of the native colour-space table: what the stream becomes for an RGB input.
struct NativeRow {
  int streamModel;
  int colorimetry;
  int range;     // -1 leaves the range as read
  int transfer;  // -1 leaves the transfer as read
};

// Fills the row even for an unknown mode, with the same values as mode 3, so the caller can log
// the false result and carry on.
bool NativeRowOf(int mode, NativeRow* row) {
  switch (mode) {
    case 1: *row = {kModelRgb, 0, -1, -1}; return true;
    case 2: *row = {kModelRgb, 7, -1, -1}; return true;
    case 3: *row = {kModelYcc, 1, -1, -1}; return true;
    case 4: *row = {kModelYcc, 1, 1, -1}; return true;
    case 5: *row = {kModelYcc, 2, -1, -1}; return true;
    case 6: *row = {kModelYcc, 2, 1, -1}; return true;
    case 7: *row = {kModelYcc, 5, -1, -1}; return true;
    case 12: *row = {kModelYcc, 5, -1, 2}; return true;
    case 13: *row = {kModelYcc, 5, 1, 2}; return true;
    case 8: *row = {kModelYcc, 6, -1, -1}; return true;
    case 9: *row = {kModelYcc, 3, -1, -1}; return true;
    case 10: *row = {kModelYcc, 3, -1, 2}; return true;
    case 14: *row = {kModelYcc, 3, 1, 2}; return true;
    case 11: *row = {kModelYcc, 3, -1, 3}; return true;
    case 15: *row = {kModelYcc, 3, 1, 3}; return true;
    default: *row = {kModelYcc, 1, -1, -1}; return false;
  }
}

}  // namespace

// Integer division comes first, then the rounding: 1920 x 1080 in mode 5 gives 4 * 1920 / 9 = 853,
// rounded down to 848, by 540.
PictureSize ProcessPictureSize(int mode, uint32_t width, uint32_t height) {
  PictureSize size{width, height};
  switch (mode) {
    case 0: size.width = width / 2; break;
    case 1: size.width = 2 * width / 3; break;
    case 2: size.width = 3 * width / 4; break;
    case 3: break;
    case 4: size = {width / 2, height / 2}; break;
    case 5: size = {4 * width / 9, height / 2}; break;
    case 6: size.height = height / 2; break;
    case 7: size = {width / 64 * 16, height / 2}; break;
    // Leaves before the rounding and the codec query, unlike mode 3, where a width of 1366 goes to
    // the query as 1360.
    default: return size;
  }
  size.width = uint32_t(CodecLibQuery(int(size.width / 16 * 16), 0));
  return size;
}

bool ProcessIsProgressive(int mode) { return mode >= 4 && mode <= 7; }

int32_t ProcessFrameRate(int32_t streamRate, int decimation) {
  if (decimation <= 0) return streamRate;
  // 59940 gives 29970 under decimation 1 and 44955 under 34; 50000 under 2 gives 16666.67, which
  // the added half turns into 16667.
  const double rate = decimation == kDecimateThreeOfFour ? streamRate * 3.0 / 4.0 : double(streamRate) / (decimation + 1);
  return int32_t(rate + 0.5);
}

int DefaultInterlace(uint32_t width, uint32_t height, int32_t rate) {
  if (ResolutionClass(width, height) == 0 && rate <= 30000) return 1;
  // 29970 counts as interlaced here, while 24000 and exactly 30000 do not.
  if (height == 1080 && rate >= 25000 && rate < 30000) return 1;
  return 0;
}

int ApplyNativeColorSpace(int mode, uint32_t libraryLevel, VideoFrameFormat* input, VideoFrameFormat* stream) {
  if (mode == kNativeColorSpaceAlias) mode = kNativeColorSpaceNone;
  if (input->sampling != 2) return kNativeColorSpaceNone;
  if (stream->sampling == 2) {
    // A 4:4:4 stream gets a conversion even when none is set; mode 1 needs a library level above
    // 4, otherwise it falls back to mode 0.
    if (mode == kNativeColorSpaceNone || (mode == 1 && libraryLevel <= 4)) mode = 0;
  } else if (mode == 1) {
    mode = 0;
  }
  // Reached with no mode only when the stream is not 4:4:4; both formats are then left untouched.
  if (mode == kNativeColorSpaceNone) return mode;
  input->model = kModelRgb;
  if (mode == 0) {
    input->colorimetry = 0;
    input->range = 0;
    stream->model = kModelYcc;
    stream->colorimetry = 2;
    stream->range = 0;
    return mode;
  }
  NativeRow row;
  // An unknown mode is logged but still applied with the fallback row, and its own number is
  // returned.
  if (!NativeRowOf(mode, &row)) LogPrint(LOG_WARNING, LogTimer(), kTag, "Unknown NativeCS: %d", mode);
  stream->model = row.streamModel;
  stream->colorimetry = row.colorimetry;
  if (row.range >= 0) stream->range = row.range;
  if (row.transfer >= 0) stream->transfer = row.transfer;
  if (mode == 1 || mode == 2) {
    input->colorimetry = row.colorimetry;
    return mode;
  }
  // Fills only what the input leaves open. In mode 13 an input with colorimetry 0, range -1 and
  // transfer -1 becomes 5, 1 and 2; an input colorimetry of 1 would stay 1.
  if (input->colorimetry == 0) input->colorimetry = stream->colorimetry;
  if (input->range == -1) input->range = stream->range;
  if (input->transfer == -1) input->transfer = stream->transfer;
  return mode;
}

bool RateMaskHas(uint32_t mask, uint32_t rate) {
  for (int k = 0; k < kSampleRateClasses; ++k) {
    // Bit k of the mask stands for entry k of the class table; a rate outside the table is refused
    // whatever the mask holds.
    if (kSampleRateOfClass[k] == rate) return (mask >> k & 1) != 0;
  }
  return false;
}

CapAudioFormat ChooseChainAudio(const ChainAudioSettings& configured, const CapAudioFormat& capability) {
  CapAudioFormat chosen;
  chosen.rate = configured.rate;
  int channels = std::max(configured.channels, 0);
  if (!RateMaskHas(capability.rate, chosen.rate)) {
    if (RateMaskHas(capability.rate, 48000)) {
      chosen.rate = 48000;
    } else if (RateMaskHas(capability.rate, 44100)) {
      chosen.rate = 44100;
    } else {
      // No usable rate: zero channels mark the absence of sound, while the configured rate stays
      // in the result.
      channels = 0;
    }
  }
  channels = std::min(channels, AudioCodecMaxChannels(configured.codec));
  // Tests the chosen rate, so it also covers the fallback: 8 channels at 96000 Hz with a mask
  // holding only 44100 end up as at most 2.
  if (chosen.rate == 44100) channels = std::min(channels, 2);
  channels = std::min(channels, int(capability.channels));
  chosen.channels = uint8_t(channels);
  chosen.bits = uint8_t(std::min<int>(16, capability.bits));
  return chosen;
}
