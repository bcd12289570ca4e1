// The capture and encoding pipeline as the application core calls it. The capture and encoder
// control and the encoder threads are built in their own step; until then this unit keeps the
// pipeline's published state and behaves as a pipeline without a capture device. The driver
// registry, the capture front and its status are real (included here for the core's callers).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "capture/CaptureInput.h"
#include "capture/CaptureRegistry.h"
#include "capture/CaptureStatus.h"
#include "frames/AudioFormat.h"
#include "frames/VideoFormat.h"

// What the format selection publishes for the application core.
struct CaptureFormats {
  VideoFrameFormat stream;  // the selected stream format
  VideoFrameFormat input;   // the detected input format
  uint32_t encodedWidth = 0;
  uint32_t encodedHeight = 0;
  AudioFormat audio;        // the stream's sound: rate, channels, bits, codec, low-rate flag
};
extern CaptureFormats g_CaptureFormats;

// Status words the main loop shows.
struct EncoderFigures {
  std::atomic<int> workingRateKbps{0};  // planned target times the payload share
  std::atomic<int> quality1{0};         // the two figures of the "Q(%d,%d)" status text
  std::atomic<int> quality2{0};
  std::atomic<int> dropCounter{0};
  std::atomic<int> queueLength{0};      // frame sets waiting in the capture queue
};
extern EncoderFigures g_EncoderFigures;

// Input status codes of CapGetInputFormat as the status text reads them.
constexpr int kInputUnsupported = 1;
constexpr int kInputDetecting = 3;
constexpr int kInputNotAvailable = 4;
constexpr int kInputIncompatible = 5;

int CaptureOpen();
void CaptureSelectFormat();
int CaptureStart();
void CaptureStop();
void CaptureEnable();
void CaptureShutdown();
int Encoder_Init();
int Encoder_Open();
void Encoder_Close();
void Encoder_Stop();
void Encoder_Exit();

// The sound's share of a chain, for the stream's audio settings and the target bitrate (kbps):
// the seconds of sound the audio codec holds back, and its bitrate in bits per second. The audio
// encoder is built in its own step; until then no sound is coded: 0.0 and 0.
double AudioDelaySeconds(int codec, int channels, int rate, int lowRateFlag, int targetKbps);
int AudioBitrate(int codec, int channels, int rate, int lowRateFlag, int targetKbps);

// The status texts of the stream format ("%dx%d@%ub %s %s %dx%dkHz") and of the coding
// ("Q(%d,%d) FR(%d) HQ(%d) BR(%i/%i)"); each returns the length written. Until the capture and
// encoder control are built: an empty text.
int CapFormatStatusText(char* buffer, size_t size);
int CapFormatCodecText(char* buffer, size_t size);
