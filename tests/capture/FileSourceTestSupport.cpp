/*
 * Backs the file-source tests with written clips, a driver probed for them and a recorder of what
 * the device delivers. Probe passes the clip names through the settings to a new driver, OpenClip
 * opens that driver's first device on the fake clock, and Start runs it into callback_. Deliveries
 * are stored under a mutex, and the getters hand the test copies.
 */
#include "FileSourceTestSupport.h"

#include <thread>

#include "capture/filesource/FileSourceFrames.h"
#include "common/Eventually.h"

void FakeScheduleClock::Sleep(uint32_t ms) {
  // A sleep of 0 still moves time by 1 ms, so a loop that sleeps 0 until a deadline comes to an
  // end.
  nowMs_.fetch_add(ms != 0 ? ms : 1);
  std::this_thread::yield();
}

int RecordingCallback::OnVideoFrame(CapFrame* frame, CapFrame* right, double time) {
  // Counted before the limit check, so pairs are compared even after recording has stopped.
  if (right != frame) differingPairs_.fetch_add(1);
  std::lock_guard<std::mutex> lock(mutex_);
  if (frames_.size() >= limit_) return 0;
  frames_.push_back({frame, time});
  frameCount_.store(frames_.size());
  return 0;
}

int RecordingCallback::OnAudioData(const int16_t*, int channels, int frames, double time) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The limit counts video frames here too: sound is kept until limit_ frames are recorded,
  // however many sounds that makes.
  if (frames_.size() < limit_) sounds_.push_back({channels, frames, time});
  return channels * frames * 2;
}

std::vector<DeliveredFrame> RecordingCallback::Frames() {
  std::lock_guard<std::mutex> lock(mutex_);
  return frames_;
}

std::vector<DeliveredSound> RecordingCallback::Sounds() {
  std::lock_guard<std::mutex> lock(mutex_);
  return sounds_;
}

bool RecordingCallback::WaitForFrames(size_t n) {
  return Eventually([&] { return frameCount_.load() >= n; });
}

void RecordingCallback::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  frames_.clear();
  sounds_.clear();
  frameCount_.store(0);
}

void FileSourceTest::TearDown() {
  driver_.reset();
  FileSourceFrames::SetMemoryLimit(0);
}

std::string FileSourceTest::WriteClip(const std::string& name, uint32_t frames, bool withSound, uint32_t sampling) {
  ClipShape shape;
  shape.width = 320;
  shape.height = 240;
  shape.sampling = sampling;
  shape.frames = frames;
  shape.rate = 2500;
  std::string reason;
  const std::string base = dir_.File(name);
  EXPECT_TRUE(WriteClipFiles(shape, base, &reason)) << reason;
  // WriteClipFiles has no switch for sound, so the .wav is deleted afterwards.
  if (!withSound) remove((base + ".wav").c_str());
  return base + ".yuv";
}

CFsrcDrv* FileSourceTest::Probe(const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& name : names) list += (list.empty() ? "" : ",") + name;
  Set("FileSource", list);
  // This destroys the driver of an earlier Probe, so a pointer which that call returned must not
  // be used again.
  driver_ = std::make_unique<CFsrcDrv>();
  driver_->Probe(&section_);
  return driver_.get();
}

CFsrcDriver* FileSourceTest::OpenClip(const std::string& path) {
  Probe({path});
  auto* device = static_cast<CFsrcDriver*>(driver_->GetDevice(0));
  if (!device) return nullptr;
  // The clock goes in before OpenDevice, so the device never opens on another one.
  device->SetClock(&clock_);
  return device->OpenDevice(-1) != 0 ? device : nullptr;
}

CFsrcDriver* FileSourceTest::OpenYccClip(uint32_t frames, bool withSound) {
  Set("file422", "1");
  Set("video_type", "3200240");
  return OpenClip(WriteClip("clip", frames, withSound));
}

int FileSourceTest::IndexOf(const CFsrcDriver& device, const CapFrame* frame) {
  for (int i = 0; i < device.Frames().Count(); ++i) {
    if (device.Frames().At(i) == frame) return i;
  }
  return -1;
}

int FileSourceTest::Start(CFsrcDriver* device, int channels) {
  const VideoFrameFormat format = device->OutputFormat();
  const CapAudioFormat audio{48000, uint8_t(channels), 16};
  return device->StartCapture(&callback_, &format, &audio, 0);
}
