/*
 * Stands in for what the pacing thread takes from outside: its sleep, its sound capture and the
 * reader of its video posts. The test queues sound blocks and restarts under a mutex, and the
 * capture hands them to the callback at its next Process call. WaitTicks lets a test wait for the
 * thread's progress before it checks results.
 */
#include "PluginPacingSupport.h"

#include <chrono>
#include <thread>

void PluginPacingClock::Sleep(uint32_t ms) {
  if (hook_) {
    hook_(ms);
    return;
  }
  // A short real sleep keeps the thread from spinning while virtual time stands still.
  std::this_thread::sleep_for(std::chrono::microseconds(200));
}

quorplug::CSoundCap* PluginPacingClock::OpenSound(quorplug::CSoundCapCallback* callback) {
  return native_ ? quorplug::OpenNativeSound(callback) : capture_;
}

void PluginPacingClock::CloseSound(quorplug::CSoundCap* capture) {
  // The test's own capture is counted but not destroyed; it stays the test's to free.
  if (capture) ++closed_;
  if (native_ && capture) quorplug::CloseNativeSound(capture);
}

bool PluginPacingClock::WaitTicks(quorplug::QuorPluginFactory& factory, uint64_t ticks) {
  // The limit runs on real time, since the virtual clock may be standing still.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (factory.PacingTicks() < ticks) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return true;
}

bool PluginFakeCapture::SetupFmt(int channels, int rate, int sampleType) {
  // Channels can only be narrowed: a capture of 2 asked for 1 becomes mono, asked for 6 it stays
  // at 2.
  if (channels > 0 && channels <= channels_) channels_ = channels;
  if (rate > 0) rate_ = rate;
  return sampleType == 0;
}

bool PluginFakeCapture::StartCap(quorplug::CSoundCapCallback* callback) {
  callback_ = callback;
  return true;
}

void PluginFakeCapture::StopCap() {
  callback_ = nullptr;
  ++stops_;
}

bool PluginFakeCapture::Process() {
  // Read once, so a StopCap during this call cannot turn the pointer null between the check and
  // its use.
  quorplug::CSoundCapCallback* callback = callback_.load();
  std::deque<std::vector<int16_t>> blocks;
  bool restart;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // Taken out under the lock and delivered after it, so the callback runs without holding up
    // Queue. Blocks taken while no callback is set are dropped.
    blocks.swap(blocks_);
    restart = restart_;
    restart_ = false;
  }
  if (!callback) return true;
  if (restart) callback->SoundRestarted();
  for (const std::vector<int16_t>& block : blocks) {
    // The size is in bytes: 480 stereo frames are 960 samples, so 1920.
    callback->SoundDataArrived(block.data(), int(block.size() * 2), channels_, rate_, 0);
  }
  return true;
}

void PluginFakeCapture::Queue(std::vector<int16_t> samples) {
  std::lock_guard<std::mutex> hold(mutex_);
  blocks_.push_back(std::move(samples));
}

bool PluginFakeCapture::Pending() {
  std::lock_guard<std::mutex> hold(mutex_);
  return !blocks_.empty() || restart_;
}

void PluginFakeCapture::Restart() {
  std::lock_guard<std::mutex> hold(mutex_);
  restart_ = true;
}

bool PluginTakePost(const quor::Region& command, const quor::Region* slots, int slotCount, PluginPost* post) {
  QuorVideoPost taken;
  if (!QuorTakeVideoPost(command, &taken)) return false;
  *post = PluginPost{};
  post->command = taken.command();
  post->timeMs = taken.timeMs();
  post->pack = taken.pack();
  post->timecode = taken.Word(quor::kVideoTimecode);
  post->sizeWord = taken.Word(quor::kVideoPictureSize);
  post->descriptorSize = taken.Descriptor(0);
  post->descriptorRate = taken.Descriptor(1);
  // A post with pack 0 has no picture, so plan stays -1 and no slot is freed.
  if (post->pack != 0) {
    QuorPicturePlan plan;
    post->plan = QuorPlanPicture(taken, slotCount, quor::kSlotSize, &plan);
    QuorFreeSlot(slots, slotCount, taken.slot());
  }
  return true;
}
