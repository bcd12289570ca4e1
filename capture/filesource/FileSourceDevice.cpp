/*
 * Plays one video file, held in memory, as a live capture source. Opening turns the settings into
 * a format, loads frames and sound in it and creates the task; starting stops a running task,
 * reloads what the request changes and runs it again. Each Step then waits or delivers one frame
 * with its sound, and the count of delivered frames alone sets when a frame is due and how long
 * its sound block is. Step reads frames, sound and formats without a lock, so StartCapture and
 * CloseDevice must stop the task before they touch them.
 */
#include "capture/filesource/FileSourceDevice.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "capture/CaptureCallback.h"
#include "capture/CaptureChainSettings.h"
#include "framework/Logger.h"
#include "framework/system/SystemClock.h"
#include "framework/system/SystemSync.h"
#include "framework/xml/Profile.h"
#include "frames/AudioFormat.h"
#include "frames/FrameConversion.h"

namespace {

constexpr const char* kTag = "FSRC";
constexpr uint32_t kAudioRateMask = 0x60;  // 44100 Hz and 48000 Hz
constexpr DWORD kStopPollMs = 50;
constexpr int kStartWaitPolls = 40;        // a task that has not begun its run within 2 s is left

class WallClock : public FileSourceClock {
 public:
  double Now() override { return GetExactTimeSeconds(); }
  void Sleep(uint32_t ms) override { ::Sleep(ms); }
};

// Waits a little: on the system timer's tick when it runs, else by sleeping.
void PollPause() {
  HANDLE tick = SystemGetTimerEvent();
  if (tick) {
    WaitForSingleObject(tick, kStopPollMs);
  } else {
    Sleep(1);
  }
}

// There are two storage classes, up to 8 bits and above, so a 10-bit request against frames loaded
// at 12 bits causes no reload.
bool IsWide(uint32_t bits) { return bits > 8; }

// The request differs in what the frames are loaded in: size, colour model, bit class, sampling,
// or, where loading turns the file's colour model into the other one, the matrix row that does it
// (the request's colorimetry and range are what the stream announces).
bool NeedsReload(const VideoFrameFormat& file, const VideoFrameFormat& loaded, const VideoFrameFormat& request) {
  const bool layout = loaded.width != request.width || loaded.height != request.height ||
                      loaded.model != request.model || IsWide(loaded.bits) != IsWide(request.bits) ||
                      loaded.sampling != request.sampling;
  // If file and request share a colour model, loading applied no matrix, and new colorimetry or
  // range alone needs no reload. Both codes start from the file's range, so they can differ just
  // through the target side.
  const bool matrix = file.model != request.model &&
                      ConversionModeCode(loaded.colorimetry, file.range, loaded.range) !=
                          ConversionModeCode(request.colorimetry, file.range, request.range);
  return layout || matrix;
}

void LogTaskError() {
  // Copied first, because the calls made for the log line may overwrite errno.
  const int error = errno;
  LogPrint(LOG_INFO, LogTimer(), kTag, "Cannot create File Source Tsk err %i - %s", error, strerror(error));
}

}  // namespace

FileSourceClock* SystemFileSourceClock() {
  static WallClock clock;
  return &clock;
}

double FileSourceFrameRate(int rateTimes1000) {
  // 25000 gives exactly 25. 23976 is rounded up from 23.976 to 24 and divided by 1.001, which
  // restores the exact fraction that three decimals cannot hold and keeps long runs from drifting.
  if (rateTimes1000 % 1000 == 0) return rateTimes1000 / 1000.0;
  return ceil(rateTimes1000 / 1000.0) / 1.001;
}

CFsrcDriver::CFsrcDriver(int index, const char* fileName, CProfSect* settings)
    : fileName_(fileName ? fileName : ""), settings_(settings), clock_(SystemFileSourceClock()) {
  key = index;
}

CFsrcDriver::~CFsrcDriver() { TskClose(); }

void CFsrcDriver::SetClock(FileSourceClock* clock) { clock_ = clock ? clock : SystemFileSourceClock(); }

void CFsrcDriver::BuildCaptureFormat() {
  const int type = ReadVideoType(*settings_, kTag);
  const int rate = ReadVideoRate(*settings_);
  // This setting picks colour model and sampling together: 0 or absent gives model 1 with sampling
  // 2, other values give model 0 with sampling 1.
  const bool rgb = settings_->GetInt("file422", 0) == 0;
  capture_ = VideoFrameFormat{};
  // The type packs the size as width x 10000 + height: 19201080 splits into 1920 and 1080.
  capture_.width = uint32_t(type / 10000);
  capture_.height = uint32_t(type % 10000);
  capture_.rate = rate;
  capture_.interlaced = settings_->GetInt("video_laced", 0) != 0 ? 1 : 0;
  capture_.mode3d = settings_->GetInt("video_3d", 0);
  capture_.bits = 12;
  capture_.colorimetry = 1;  // Rec.709
  capture_.range = 0;        // full
  capture_.transfer = 0;     // SDR
  capture_.alpha = 0;
  capture_.sampling = rgb ? 2 : 1;
  capture_.model = rgb ? 1 : 0;
  LogPrint(LOG_INFO, LogTimer(), kTag, "CaptureFmt specified %s", VideoFormatText(capture_));
}

int CFsrcDriver::LoadFrames() { return frames_.Load(fileName_.c_str(), output_); }

// Needs the frames loaded and frameRate_ set, since together they give the loop's length: 250
// frames at 25 per second make 10 s of sound.
int CFsrcDriver::LoadSound() {
  SoundPlan plan;
  plan.videoPath = fileName_.c_str();
  plan.rate = audioRate_;
  plan.channels = audioChannels_;
  plan.loopFrames = frames_.Count();
  plan.frameRate = frameRate_;
  plan.fileAudioSync = settings_->GetInt("FileAudioSync", 1);
  sound_.Prepare(plan);
  return 0;
}

int CFsrcDriver::OpenDevice(int) {
  LogPrint(LOG_INFO, LogTimer(), kTag, "%s", "OpenDevice");
  BuildCaptureFormat();
  // Loading starts from the settings' format. A later request changes output_ alone, so GetFormat
  // keeps reporting capture_.
  output_ = capture_;
  skipPeriod_ = settings_->GetInt("FileSkipFrame", 0);
  if (LoadFrames() != 0) {
    frames_.Free();
    LogPrint(LOG_WARNING, LogTimer(), kTag, "Can't load frames");
    return 0;
  }
  // The playing rate comes from the settings, not from the file, and must be known before
  // LoadSound uses it.
  frameRate_ = FileSourceFrameRate(output_.rate);
  audioRate_ = kAudioRate;
  audioChannels_ = kAudioChannels;
  LoadSound();
  audioOff_ = false;
  audioCapability_ = CapAudioFormat{audioRate_, uint8_t(audioChannels_), 16};
  if (TskIsCreated() || TskCreate("CapFile", 1) != 0) {
    LogTaskError();
    return 0;
  }
  return 1;
}

// Asks the task to end and waits without a time limit until it has, so the caller may then change
// what Step reads. It must not be called from the task itself, which would wait for its own end.
void CFsrcDriver::StopTask() {
  if (!TskIsCreated() || !TskIsRunning()) return;
  TskStop();
  while (TskIsRunning()) PollPause();
}

void CFsrcDriver::CloseDevice() {
  LogPrint(LOG_INFO, LogTimer(), kTag, "%s", "CloseDevice");
  // The task ends before the frames are freed, because Step takes its frame pointers straight from
  // their table.
  if (TskIsCreated()) {
    StopTask();
    LogPrint(LOG_INFO, LogTimer(), kTag, "TskClose");
    TskClose();
  }
  frames_.Free();
}

int CFsrcDriver::GetFormat(int* input, VideoFrameFormat* format, CapAudioFormat* audioCapability) {
  if (input) *input = 0;
  if (format) *format = capture_;
  if (audioCapability) *audioCapability = CapAudioFormat{kAudioRateMask, audioCapability_.channels, 16};
  return kCapSignalPresent;
}

int CFsrcDriver::StartCapture(CCapCallBack* callback, const VideoFrameFormat* format, const CapAudioFormat* audio,
                              int) {
  LogPrint(LOG_INFO, LogTimer(), kTag, "--------------------------------------------------------------------");
  LogPrint(LOG_INFO, LogTimer(), kTag, "%s %s", "StartCapture", format ? VideoFormatText(*format) : "(none)");
  StopCapture();
  callback_ = callback;
  // Without an audio request the previous audio settings stay. Zero channels silence the output,
  // while any other count is not taken over: blocks keep audioChannels_ channels.
  if (audio) {
    audioOff_ = audio->channels == 0;
    // The sound is resampled when it is prepared, so a new rate means preparing it again.
    if (!audioOff_ && audio->rate != 0 && audio->rate != audioRate_) {
      audioRate_ = audio->rate;
      sound_.Release();
      LoadSound();
    }
  }
  if (format && NeedsReload(frames_.FileFormat(), output_, *format)) {
    LogPrint(LOG_INFO, LogTimer(), kTag, "Streaming format changed");
    LogPrint(LOG_INFO, LogTimer(), kTag, "Loaded  %s", VideoFormatText(output_));
    LogPrint(LOG_INFO, LogTimer(), kTag, "Request %s", VideoFormatText(*format));
    // Freed before loading, so the old and new sets never fill memory together. Free leaves the
    // file's format in place, which the model test below still reads.
    frames_.Free();
    output_.width = format->width;
    output_.height = format->height;
    output_.model = format->model;
    output_.sampling = format->sampling;
    output_.bits = format->bits < 9 ? 8 : 12;
    // A change of the file's colour model goes through the matrix and range that the stream
    // announces.
    if (frames_.FileFormat().model != format->model) {
      output_.colorimetry = format->colorimetry;
      output_.range = format->range;
    }
    if (LoadFrames() != 0) {
      frames_.Free();
      // A zero size matches no real request, so the next StartCapture with a format tries to load
      // again instead of taking the empty table for a match.
      output_.width = 0;
      output_.height = 0;
      return kCapStartError;
    }
  }
  if (frames_.Count() == 0) return kCapStartError;
  if (TskIsRunning()) return kCapStarted;
  LogPrint(LOG_INFO, LogTimer(), kTag, "File Source Start");
  if (TskRun("CapFile") != 0) {
    LogTaskError();
    return kCapStartError;
  }
  // A stop that came before the task took the start would be lost: the run begins first.
  for (int poll = 0; poll < kStartWaitPolls && !TskIsRunning() && TskIsCreated(); ++poll) PollPause();
  return kCapStarted;
}

void CFsrcDriver::StopCapture() {
  LogPrint(LOG_INFO, LogTimer(), kTag, "%s", "StopCapture");
  StopTask();
}

int CFsrcDriver::OnThreadStart() {
  nextFrame_ = 0;
  framesDelivered_ = 0;
  reportMark_ = 0;
  soundFramesDelivered_ = 0;
  // Cut to whole milliseconds, 33 for 29.97 frames per second. It sets just the length of the
  // sleeps, so the lost fraction never reaches the time stamps.
  framePeriodMs_ = uint32_t(1000.0 / frameRate_);
  sound_.Rewind();
  const VideoFrameFormat& file = frames_.FileFormat();
  LogPrint(LOG_INFO, LogTimer(), kTag, "Video  %s %s @%2.2f %ub", VideoFormatSizeText(file),
           ColorSamplingName(file.sampling), file.rate / 1000.0, file.bits);
  LogPrint(LOG_INFO, LogTimer(), kTag, "Output %s %s @%2.2f %ub", VideoFormatSizeText(output_),
           ColorSamplingName(output_.sampling), output_.rate / 1000.0, output_.bits);
  AudioFormat audio;
  audio.rate = audioRate_;
  audio.channels = uint8_t(audioChannels_);
  audio.bits = 16;
  LogPrint(LOG_INFO, LogTimer(), kTag, "Audio output %s", AudioFormatText(audio));
  // Taken last, so that the preparation and logging above do not make the first frame late.
  startTime_ = clock_->Now();
  return 0;
}

// Each block is sized from the running total, so the fraction cut off one block is made up in a
// later one. At 48000 Hz and 30 / 1.001 frames per second a period holds 1601.6 sample frames, and
// the blocks run 1601, 1602, 1601, 1602.
void CFsrcDriver::DeliverSound(uint32_t n) {
  const double rate = audioRate_;
  const double audioTime = double(soundFramesDelivered_) / rate;
  // The sample frames that bring the sound to the end of the next frame period.
  int64_t frames = int64_t(rate * ((n + 1) / frameRate_ - audioTime));
  // A block cannot exceed the buffer or the loaded sound. What is cut here stays missing from the
  // total, so the next block asks for it again.
  frames = std::clamp<int64_t>(frames, 0, sound_.MaxBlockFrames(audioChannels_));
  if (frames == 0) return;
  const int16_t* block = sound_.FillBlock(frames, audioChannels_);
  if (!audioOff_ && block && callback_) {
    callback_->OnAudioData(block, audioChannels_, int(frames), startTime_ + audioTime);
  }
  // Counted even when the sound is off or there is no callback, so the audio time line keeps pace
  // with the video.
  soundFramesDelivered_ += frames;
}

void CFsrcDriver::ReportDrift(double videoTime, double audioTime) {
  // The count already includes the current frame: the first report comes at 60 delivered frames,
  // then one every 60.
  if (framesDelivered_ - reportMark_ <= uint32_t(kDriftReportFrames - 1)) return;
  reportMark_ = framesDelivered_;
  const int queued = callback_ ? int(callback_->GetQueueLength()) : 0;
  LogPrint(LOG_INFO, LogTimer(), kTag, "frame count=%6d, VBUFFER_INDEX=%2d Video Time=%4.2f Audio Time=%4.2f drift=%dms",
           int(framesDelivered_), queued, videoTime, audioTime, int((videoTime - audioTime) * 1000));
}

int CFsrcDriver::Step() {
  const int count = frames_.Count();
  // The index is left one past the end after the last frame; wrapping it here, before the lookup,
  // closes the loop.
  if (nextFrame_ >= count) nextFrame_ = 0;
  const uint32_t n = framesDelivered_;
  const double videoTime = n / frameRate_;
  const uint32_t quarterPeriod = framePeriodMs_ / 4;
  // Frame n is due n / rate seconds after the start. With no frames the step just sleeps, which
  // also keeps At from reading an empty table.
  if (count == 0 || clock_->Now() < startTime_ + videoTime) {
    clock_->Sleep(quarterPeriod);
    return 0;
  }
  // Read before DeliverSound moves the total on, so the drift compares the start of this frame
  // with the start of its own sound block.
  const double audioTime = double(soundFramesDelivered_) / audioRate_;
  DeliverSound(n);
  // With a period of 100, one extra file frame is passed over at n = 200, 300 and so on, but not
  // at 100. The schedule still advances by one, so the time stamps show no gap.
  if (skipPeriod_ > 0 && n > uint32_t(skipPeriod_) && n % uint32_t(skipPeriod_) == 0) {
    nextFrame_ = nextFrame_ + 1 < count ? nextFrame_ + 1 : 0;
  }
  CapFrame* frame = frames_.At(nextFrame_);
  // The frame stays owned by the table and is delivered again on the next loop; FramesNeedRelease
  // returns 0 to match.
  if (callback_) callback_->OnVideoFrame(frame, frame, startTime_ + videoTime);
  nextFrame_ += 1;
  framesDelivered_ = n + 1;
  ReportDrift(videoTime, audioTime);
  // Sleeping after a delivery too limits catching up to about four frames per period: at 40 ms a
  // late task sends one roughly every 10 ms.
  clock_->Sleep(quarterPeriod);
  return 0;
}

int CFsrcDriver::OnThreadEnd(int result) {
  LogPrint(LOG_NOTICE, LogTimer(), kTag, "File %s TSK exits", fileName_.c_str());
  return result;
}
