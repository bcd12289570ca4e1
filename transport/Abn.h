// The automatic bandwidth negotiation (ABN): finds the bitrate the path to the decoder sustains
// and picks the picture and sound settings that suit it from a preset file. A run has a thread of
// its own ("Start ABN" or "Test ABN"); it stops the stream while it measures, measures with the
// bandwidth client over plain sockets or by streaming at the maximum bitrate over Zarp (optionally
// level by level from "oneclick.xml" in the preset folder), stores the result as the target
// bitrate and restores or keeps what it changed. Every log line carries the tag "ABN ".
//
// The running value is g_BandwidthTestRunning (NetworkSettings.h): 0 idle. The control socket
// writes the decision word while a run goes on (AbnDecision: 1 accept, 2 cancel, 3 next pass).
//
// The stream and restart operations of the application take its main lock; they are called
// through AbnApplication and never with the negotiation's lock held.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "frames/VideoFormat.h"

// The decision words.
constexpr int kAbnAcceptWord = 1;
constexpr int kAbnCancelWord = 2;
constexpr int kAbnNextWord = 3;

// What the negotiation calls of the program around it; installed at start-up.
class AbnApplication {
 public:
  virtual ~AbnApplication() = default;
  // A chain rebuild runs or is pending.
  virtual bool RestartRunningOrPending() = 0;
  // A scheduled stream start or stop is pending.
  virtual bool CallScheduled() = 0;
  virtual void StopStream() = 0;
  // Goes online and asks for a rebuild.
  virtual void StartStream() = 0;
  virtual void PauseEncoding() = 0;
  virtual void ResumeEncoding() = 0;
  virtual void ClearScheduledMenu() = 0;
  virtual void SetTargetBitrate(int kbps) = 0;
  virtual void SetBufferSeconds(double seconds) = 0;
  // The application's EnableNetworkSend.
  virtual int SendingEnabled() = 0;
  virtual void SetSendingEnabled(int value) = 0;
  virtual void PanelLines(const char* line1, const char* line2) = 0;
  // The format detected at the capture input.
  virtual VideoFrameFormat DetectedFormat() = 0;
  virtual void SetDownconversion(bool on) = 0;
  virtual bool Downconversion() = 0;
  // The folder of the preset files.
  virtual std::string PresetFolder() = 0;
  // The application's maximum bitrate, the default of "MaxBitrate".
  virtual int DefaultMaxBitrate() = 0;
  // Waits a tick of the system timer (about 50 ms).
  virtual void WaitTick() = 0;

  // The clock and the sleep of every wait and deadline of a run (milliseconds).
  virtual uint32_t NowMs();
  virtual void SleepMs(uint32_t ms);
  // The send layer's smoothed send rate (kbit/s) and the Zarp transport's latency estimate (ms).
  virtual int SendRateKbps();
  virtual int ZarpLatencyMs();
  // Rebuilds the chain online (a trial with the settings just written).
  virtual void RestartOnline();
  // The buffer length in seconds.
  virtual double BufferSeconds();
  // The stream format is standard definition.
  virtual bool StreamIsStandardDefinition();
  // The stream's packet size (bytes) and frame rate (frames a second) as the last chain rebuild
  // set them; a detached program answers 1392 and 25.
  virtual int StreamPacketBytes();
  virtual double StreamFrameRate();
};
// Installs the program's answers (null: a detached program that refuses nothing and does nothing).
void AbnSetApplication(AbnApplication* application);

// The negotiation's figures as the control socket and the metadata packet read them.
struct AbnShared {
  std::atomic<int> state{0};           // the decision word
  std::atomic<int> maxDelayMs{-1};     // the current level's, -1 none
  std::atomic<int> minBitrateKbps{-1};
  std::atomic<int> averagedLatencyMs{0};
  std::atomic<int> measuredOnce{0};    // a plain-socket measurement was made
  std::atomic<int> active{0};          // a negotiation body runs
};
AbnShared& AbnState();

// Starts a negotiation thread "Start ABN" running AbnRunAndApply (mode), or "Test ABN" running
// StartABN_Thread (mode). Refused, with a log line, while a rebuild runs or is pending or while a
// negotiation is running. Return at once.
void StartAbn(int mode);
void TestAbn(int mode);
// Over Zarp nothing; over plain sockets a first call starts the external-result negotiation
// (mode -1) and the next clears the running value and the measured-once flag.
void AbnCheckTransport();
// The negotiation; 1 when a result was obtained.
int AbnRunAndApply(int mode);
// The negotiation, then the preset nearest the result, then the stream starts again.
void StartABN_Thread(int mode);
// Measures towards the decoder, stores the clamped result as the estimate and signals the
// external-result wait; the estimate, or -1 when the measurement failed (nothing is stored).
int AbnMeasureBitrate(int rounds, uint32_t roundMs);
// The larger of x + 50 and x * 1.3 (truncated).
int AbnMargin(int x);

// The preset name for an input format: "auto576i", "auto480i", "auto1080i50", "auto1080i60",
// "auto1080psf", "auto720p50" or "auto720p60".
std::string AbnPresetFileName(bool forceStandardDefinition, const VideoFrameFormat& input, bool downconversion);
// Applies the preset of the delay and motion whose bitrate is nearest the target (then whose
// "VBR" is nearest the buffer) from the preset file of the detected input, in one settings batch.
// The buffer 0 takes the preset's. 1 when a preset was applied, 0 when none was found.
int AbnApplyPreset(int delay, int motion, int targetKbps, double bufferSeconds);

// Waits until no negotiation thread runs (tests and shut-down); false when the limit passed.
bool AbnWaitIdle(uint32_t limitMs);
