// The capture and encoder control of the chain, as the application core calls it: open a capture
// device, work out the formats the device delivers, the stream carries and the encoder codes,
// start and stop capture, and initialise, open, stop, close and end the encoder side. main and
// IntRestartVideoEncoder call these operations while they hold MainLock, so they never run in
// parallel with each other; they take the capture mutex for the queue and flags.
//
// A rebuild calls CaptureStop, CaptureSelectFormat, Encoder_Close, CaptureOpen,
// CaptureSelectFormat, Encoder_Open, CaptureStart, CaptureSelectFormat and CaptureEnable.
//
// Declared here, at the top of capture/, for the layers above; defined in chain/: the capture
// side in CaptureControl.cpp and CaptureSelectFormat.cpp, the encoder side in EncoderControl.cpp.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "capture/CaptureDevice.h"
#include "capture/CaptureInput.h"
#include "capture/CaptureRegistry.h"
#include "capture/CaptureStatus.h"
#include "capture/audio/AudioEncoder.h"
#include "frames/AudioFormat.h"
#include "frames/CaptureConversion.h"
#include "frames/VideoFormat.h"

// What the format selection works out for a chain; written by CaptureSelectFormat (on the thread
// that drives the chain) and Encoder_SwitchFormat (on the "VideoEncoder" thread), each time as a
// whole under the chain-formats lock; other threads read copies (CaptureFormatsNow).
struct CaptureFormats {
  VideoFrameFormat stream;     // what the stream describes
  VideoFrameFormat input;      // what the device reports it sees; zero (8 bits) when nothing valid
  VideoFrameFormat capture;    // what the device is asked to deliver
  VideoFrameFormat process;    // what the encoder codes
  VideoFrameFormat requested;  // from the settings, given to SetRequiredFormat
  uint32_t encodedWidth = 0;   // the process picture's size
  uint32_t encodedHeight = 0;
  CapAudioFormat audioCapability;  // the device's: rate mask, channels, bits
  CapAudioFormat captureAudio;     // what the device is asked to deliver
  // The configured sound: rate, channels, bits, codec, flag; 48000 Hz, 2 channels, 16 bits, AAC
  // until the first format selection.
  AudioFormat audio{48000, 2, 16, 0, 0};
  int inputValid = 0;              // the device reported a signal (GetFormat 0 or 5)
  int videoSource = 0;
  int sdDownconvert = 0;
  int resolutionMode = 3;
  int converterMode = 3;           // the sub-resolution code of the capture conversion
  int nativeColorSpace = 65535;
};
extern CaptureFormats g_CaptureFormats;

// The chain-formats lock: held while g_CaptureFormats, ChainOptions() and the capture front's
// conversion settings change, and while a copy of one of them is taken. Nothing is called under
// it.
std::mutex& ChainFormatsLock();
// Copies taken under the lock, for every thread (the chain may change them meanwhile).
CaptureFormats CaptureFormatsNow();
ConvertBufferDesc CaptureConversionNow();

// Status words the main loop and the status texts show.
struct EncoderFigures {
  std::atomic<int> workingRateKbps{0};  // planned target times the payload share
  std::atomic<int> quality1{0};         // average and last quantiser of the rate control
  std::atomic<int> quality2{0};
  std::atomic<int> dropCounter{0};
  std::atomic<int> queueLength{0};      // frame sets waiting in the capture queue
  std::atomic<uint32_t> frames{0};      // frames coded since the encoder opened
  std::atomic<uint32_t> highQualityFrames{0};
  std::atomic<int> codedKbps{0};
  std::atomic<int> sentKbps{0};
};
extern EncoderFigures g_EncoderFigures;

// Input status codes of CapGetInputFormat as the status text reads them.
constexpr int kInputUnsupported = 1;
constexpr int kInputDetecting = 3;
constexpr int kInputNotAvailable = 4;
constexpr int kInputIncompatible = 5;

// Encoder_Open results.
constexpr int kEncoderOpenNotInitialised = -800;
constexpr int kEncoderOpenVideoFailed = 801;
constexpr int kEncoderOpenAudioFailed = 802;
constexpr int kEncoderOpenNoFrameSets = -806;
constexpr int kEncoderOpenNoOwnSet = -807;

// ---- Capture.
// Selects the stream's device and opens it (or keeps it open): 1 with a device open, 0 with none
// (the null device current).
int CaptureOpen();
// Works out the requested, input, stream, process and capture formats and the chain's sound from
// the settings and the device (what other texts call CaptureUpdateResolution; its log lines carry
// that name).
void CaptureSelectFormat();
// Stores "video_source", "video_type" and "video_rate" of the selected stream of a valid input:
// called once the encoder opened for it, so that the settings hold only formats that opened.
void CaptureStoreOpenedFormat();
// Starts the device into the capture front: 1, or 0 after showing the error screen on the
// previews.
int CaptureStart();
// Lets frames in: capture enabled, the next frame fixes the stream's first-frame time.
void CaptureEnable();
// Stops encoding, then the device; returns 1.
int CaptureStop();
// Makes the null device current and closes the previous device.
void CaptureShutdown();
// The next CaptureOpen closes the open device and opens it again, where it would keep it: a
// rebuild tried again after the chain was not built on the device then takes what the device
// reads at its opening (a file source its stored size) as it is by then.
void CaptureReopenAtNextOpen();

// ---- Encoder.
// Once at start: starts the "VideoEncoder" and "Observer" threads and the audio encoder; 0.
int Encoder_Init();
// Opens the encoder for the selected formats: 0 or an Encoder_Open result.
int Encoder_Open();
// Turns capture off through the "VideoEncoder" thread, which empties the queue.
void Encoder_Stop();
// Stops encoding and frees the frame sets and the encoder's own picture.
void Encoder_Close();
// At exit: closes the encoder and ends both threads.
void Encoder_Exit();
// On the "VideoEncoder" thread between two frames: a new resolution mode and sampling. 0, or
// kVideoSwitchRefused for a picture the encoder cannot code (logged once until another is
// refused): nothing changes, the format in use goes on being coded. Should the video encoder
// close on the switch all the same, a rebuild is requested.
int Encoder_SwitchFormat(int mode, int sampling);

// The status texts: "%dx%d@%ub %s %s %dx%dkHz" and "Q(%d,%d) FR(%d) HQ(%d) BR(%i/%i)"; bounded,
// always terminated; the length written.
int CapFormatStatusText(char* buffer, size_t size);
int CapFormatCodecText(char* buffer, size_t size);
