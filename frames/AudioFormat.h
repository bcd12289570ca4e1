// The sound format record, its sample-rate classes and its texts. Every function is pure.
#pragma once

#include <cstddef>
#include <cstdint>

struct AudioFormat {
  uint32_t rate = 0;     // samples per second
  uint8_t channels = 0;
  uint8_t bits = 0;      // bits per sample
  uint8_t codec = 0;     // 0 AAC, 1 GSM, 2 Speex, 3 PCM
  uint8_t flag = 0;      // the codec's low-bit-rate choice

  // The audio text into a caller's buffer; returns what SafeSnprintf returned.
  int Text(char* buffer, size_t size) const;
};

// Sample-rate class k (bit k of a rate mask), k = 0..8.
constexpr int kSampleRateClasses = 9;
constexpr uint32_t kSampleRateOfClass[kSampleRateClasses] = {8000,  11025, 16000, 22050, 32000,
                                                             44100, 48000, 96000, 192000};

// The bit of the smallest class whose rate is at least the rate; 0 for rate 0 and above 192000.
uint32_t SampleRateMask(uint32_t rate);
// The rate of the highest class bit set; 0 when none is.
uint32_t SampleRateFromMask(uint32_t mask);

// "2x48K", "2x44K-24b", "6x47952Hz": channels, the rate in thousands for the class rates (else
// in Hz), and the bits unless they are 16.
int AudioFormatTextBuf(char* buffer, size_t size, const AudioFormat& format);
// The same in a 64-byte buffer of the calling thread, overwritten by its next call.
const char* AudioFormatText(const AudioFormat& format);

// 0 "AAC", 1 "GSM", 2 "SPX", 3 "PCM", else "N/A".
const char* AudioCodecName(int codec);
