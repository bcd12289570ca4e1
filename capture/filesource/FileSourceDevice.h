// A file-source device: plays one video file, with its sound, as if it were a live input. At
// open it loads every frame of the file into memory, already converted to the format the encoder
// will ask for, and prepares its sound (FileSourceSound.h); a task thread "CapFile" then delivers
// the frames in a loop at the frame rate into the capture callback, each with a block of sound.
//
// The time stamps come from the schedule, not from the moment of delivery: frame n carries
// t0 + n / rate and each sound block the time of its first sample, and each block is sized from
// the video schedule, so sound and video stay together. A late task delivers one frame per step,
// with a quarter-period sleep between steps, until it has caught up.
//
// Open, start, stop and close run on the thread that drives the capture chain; the hooks run on
// "CapFile". The two sides meet only through the stage's flags and event: frames, sound and
// formats change only while the task is stopped (StartCapture stops it first).
#pragma once

#include <cstdint>
#include <string>

#include "capture/CaptureDevice.h"
#include "capture/filesource/FileSourceFrames.h"
#include "capture/filesource/FileSourceSound.h"
#include "framework/TaskStage.h"
#include "framework/system/SystemTailer.h"

class CProfSect;

// The schedule's clock: wall-clock seconds and sleeping. Tests pass one that only pretends.
class FileSourceClock {
 public:
  virtual ~FileSourceClock() = default;
  virtual double Now() = 0;
  virtual void Sleep(uint32_t ms) = 0;
};
FileSourceClock* SystemFileSourceClock();

// The rate of a setting in frames per second x 1000: a multiple of 1000 plays exactly, any other
// at the next whole rate / 1.001 (29970 is 30 / 1.001, 25000 is 25).
double FileSourceFrameRate(int rateTimes1000);

class CFsrcDriver : public CTailerElement<int>, public CCapDev, public CTskStage {
 public:
  static constexpr uint32_t kAudioRate = 48000;
  static constexpr int kAudioChannels = 16;
  static constexpr int kDriftReportFrames = 60;

  // The device of the index-th file found; settings are read through the section.
  CFsrcDriver(int index, const char* fileName, CProfSect* settings);
  ~CFsrcDriver() override;

  int GetDeviceIndex() override { return key; }
  const char* GetDriverCode() override { return "FSRC"; }
  const char* GetDeviceName() override { return fileName_.c_str(); }
  const char* GetDeviceDescription() override { return fileName_.c_str(); }
  int FramesNeedRelease() override { return 0; }
  int OpenDevice(int input) override;
  void CloseDevice() override;
  int GetFormat(int* input, VideoFrameFormat* format, CapAudioFormat* audioCapability) override;
  // 0, or 2 when the frames cannot be loaded in the requested format.
  int StartCapture(CCapCallBack* callback, const VideoFrameFormat* format, const CapAudioFormat* audio,
                   int options) override;
  void StopCapture() override;

  int OnThreadStart() override;
  int Step() override;
  int OnThreadEnd(int result) override;

  // Loads the frames in the output format; 0 on success.
  int LoadFrames();
  // Prepares the sound for the output audio; always 0.
  int LoadSound();

  // The clock of the schedule (the system's when null); set while the task is stopped.
  void SetClock(FileSourceClock* clock);

  // For checks: what the device holds and has delivered.
  const VideoFrameFormat& OutputFormat() const { return output_; }
  const VideoFrameFormat& CaptureFormat() const { return capture_; }
  const FileSourceFrames& Frames() const { return frames_; }
  const FileSourceSound& Sound() const { return sound_; }
  double FrameRate() const { return frameRate_; }
  uint32_t OutputAudioRate() const { return audioRate_; }
  int NextFrameIndex() const { return nextFrame_; }
  uint32_t FramesDelivered() const { return framesDelivered_; }
  int64_t SoundFramesDelivered() const { return soundFramesDelivered_; }

 private:
  void BuildCaptureFormat();
  void StopTask();
  void DeliverSound(uint32_t n);
  void ReportDrift(double videoTime, double audioTime);

  std::string fileName_;
  CProfSect* settings_;
  FileSourceClock* clock_;
  CCapCallBack* callback_ = nullptr;
  VideoFrameFormat capture_;  // built from the settings at open
  VideoFrameFormat output_;   // what the frames are converted to
  CapAudioFormat audioCapability_{kAudioRate, 2, 16};
  uint32_t audioRate_ = kAudioRate;
  int audioChannels_ = 2;
  bool audioOff_ = false;
  double frameRate_ = 25.0;
  int nextFrame_ = 0;
  int skipPeriod_ = 0;  // "FileSkipFrame"
  FileSourceFrames frames_;
  FileSourceSound sound_;
  int64_t soundFramesDelivered_ = 0;
  double startTime_ = 0.0;
  uint32_t framePeriodMs_ = 40;
  uint32_t framesDelivered_ = 0;
  uint32_t reportMark_ = 0;
};
