#include "frames/AudioFormat.h"

#include "frames/SafePrint.h"

namespace {

thread_local char t_audioText[64];

bool IsClassRate(uint32_t rate) {
  for (uint32_t classRate : kSampleRateOfClass) {
    if (classRate == rate) return true;
  }
  return false;
}

}  // namespace

uint32_t SampleRateMask(uint32_t rate) {
  if (rate == 0) return 0;
  for (int k = 0; k < kSampleRateClasses; ++k) {
    if (rate <= kSampleRateOfClass[k]) return 1u << k;
  }
  return 0;
}

uint32_t SampleRateFromMask(uint32_t mask) {
  for (int k = kSampleRateClasses - 1; k >= 0; --k) {
    if (mask & (1u << k)) return kSampleRateOfClass[k];
  }
  return 0;
}

int AudioFormatTextBuf(char* buffer, size_t size, const AudioFormat& format) {
  char rateText[32];
  if (IsClassRate(format.rate)) {
    SafeSnprintf(rateText, sizeof rateText, "%uK", format.rate / 1000);
  } else {
    SafeSnprintf(rateText, sizeof rateText, "%uHz", format.rate);
  }
  if (format.bits == 16) return SafeSnprintf(buffer, size, "%hhux%s", format.channels, rateText);
  return SafeSnprintf(buffer, size, "%hhux%s-%hhub", format.channels, rateText, format.bits);
}

const char* AudioFormatText(const AudioFormat& format) {
  AudioFormatTextBuf(t_audioText, sizeof t_audioText, format);
  return t_audioText;
}

int AudioFormat::Text(char* buffer, size_t size) const { return AudioFormatTextBuf(buffer, size, *this); }

const char* AudioCodecName(int codec) {
  static const char* const kNames[] = {"AAC", "GSM", "SPX", "PCM"};
  return codec >= 0 && codec < 4 ? kNames[codec] : "N/A";
}
