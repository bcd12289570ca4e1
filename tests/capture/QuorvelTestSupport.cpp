/*
 * Runs a device and a writer against each other over shared memory objects with a private name
 * prefix, without a device thread: the test calls Open, Connect, PostPicture and Start, and steps
 * the device itself. The recording callback lends the device four frame sets, copies what comes
 * back in them, and returns each record at once or keeps it until ReleaseKept. A mutex guards its
 * lists and the used_ flags, and the getters return copies.
 */
#include "QuorvelTestSupport.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "frames/CapFrame.h"

namespace {

std::atomic<double> g_quorTestNow{1000.0};
std::atomic<int> g_quorPrefixCount{0};

}  // namespace

std::string QuorTestPrefix() {
  char prefix[64];
  snprintf(prefix, sizeof(prefix), "/qvtest_%d_%d_", int(getpid()), g_quorPrefixCount.fetch_add(1));
  return prefix;
}

// Tries every name the prefix could have, since the caller doesn't know which objects were
// created. shm_unlink merely fails for a missing name, and that result is ignored.
void QuorRemoveTestObjects(const std::string& prefix) {
  char name[128];
  snprintf(name, sizeof(name), quor::kCommandName, prefix.c_str());
  shm_unlink(name);
  for (int i = 0; i < quor::kMaxSlots; ++i) {
    snprintf(name, sizeof(name), quor::kSlotName, prefix.c_str(), i);
    shm_unlink(name);
  }
  for (int i = 0; i < quor::kMaxBlocks; ++i) {
    snprintf(name, sizeof(name), quor::kBlockName, prefix.c_str(), i);
    shm_unlink(name);
  }
}

double QuorTestNow() { return g_quorTestNow.load(); }
void QuorTestSetNow(double seconds) { g_quorTestNow.store(seconds); }
void QuorTestAdvance(double seconds) { g_quorTestNow.store(g_quorTestNow.load() + seconds); }

QuorRecordingCallback::~QuorRecordingCallback() {
  // Kept records go back through device_, so the device must outlive this callback.
  ReleaseKept();
  for (CapFrameSet& set : sets_) CapFrameSetRelease(&set);
}

int QuorRecordingCallback::OnVideoFrame(CapFrame*, CapFrame*, double time) {
  std::lock_guard<std::mutex> held(mutex_);
  empty_.push_back(time);
  return kCapFrameNoPicture;
}

CapFrameSet* QuorRecordingCallback::GetFreeFrameSet() {
  std::lock_guard<std::mutex> held(mutex_);
  if (noFreeSet) return nullptr;
  for (int i = 0; i < 4; ++i) {
    if (!used_[i]) {
      // The set stays taken until PutFrameSet or ReleaseKept clears the flag; with all four taken
      // the caller gets null.
      used_[i] = true;
      return &sets_[i];
    }
  }
  return nullptr;
}

void QuorRecordingCallback::PutFrameSet(CapFrameSet* set) {
  QuorDelivery delivery;
  const CapFrame& frame = set->frames[0];
  delivery.state = set->state;
  delivery.time = set->captureTime;
  delivery.pack = frame.pack;
  delivery.width = frame.format.width;
  delivery.height = frame.format.height;
  delivery.rowBytes = frame.rowBytes;
  delivery.address = frame.planeY;
  // Copied while the record is still held, because after ReleaseFrame its memory is no longer ours
  // to read.
  if (frame.planeY) delivery.picture.assign(frame.planeY, frame.planeY + frame.rowBytes * frame.lines);
  std::lock_guard<std::mutex> held(mutex_);
  deliveries_.push_back(delivery);
  if (keepFrames && frame.planeY) {
    // A kept set also stays marked as used, so four kept pictures leave the device without a free
    // set.
    kept_.push_back(set);
    return;
  }
  if (frame.planeY) device_->ReleaseFrame(&set->frames[0]);
  // The pointer difference is the index in sets_ (&sets_[2] gives 2), so the set must be one that
  // GetFreeFrameSet handed out.
  used_[set - sets_] = false;
}

void QuorRecordingCallback::ReleaseKept() {
  std::lock_guard<std::mutex> held(mutex_);
  for (CapFrameSet* set : kept_) {
    device_->ReleaseFrame(&set->frames[0]);
    used_[set - sets_] = false;
  }
  kept_.clear();
}

void QuorRecordingCallback::AllocatePlanarSets(const VideoFrameFormat& format) {
  std::lock_guard<std::mutex> held(mutex_);
  for (int i = 0; i < 4; ++i) {
    // Sets in use are skipped, as their planes may belong to a record that is still held.
    if (!used_[i]) CapFrameSetAlloc(&sets_[i], format);
  }
}

int QuorRecordingCallback::OnAudioData(const int16_t* samples, int channels, int frames, double) {
  std::lock_guard<std::mutex> held(mutex_);
  samples_.insert(samples_.end(), samples, samples + channels * frames);
  // The bytes taken at 16 bits a sample: 2 channels of 480 frames give 1920.
  return channels * frames * 2;
}

void QuorRecordingCallback::OnEvent(int event) {
  std::lock_guard<std::mutex> held(mutex_);
  events_.push_back(event);
}

std::vector<QuorDelivery> QuorRecordingCallback::Deliveries() {
  std::lock_guard<std::mutex> held(mutex_);
  return deliveries_;
}
std::vector<int> QuorRecordingCallback::Events() {
  std::lock_guard<std::mutex> held(mutex_);
  return events_;
}
std::vector<double> QuorRecordingCallback::EmptyFrames() {
  std::lock_guard<std::mutex> held(mutex_);
  return empty_;
}
std::vector<int16_t> QuorRecordingCallback::Samples() {
  std::lock_guard<std::mutex> held(mutex_);
  return samples_;
}

QuorLinkFixture::QuorLinkFixture() : prefix(QuorTestPrefix()) {
  // The clock is shared by the whole process, so each fixture sets it back to the same start.
  QuorTestSetNow(1000.0);
  profile.SetString("KV_HD_ENCODER", "QuorvelVideoBlocks", "2");
  device = new CQuorDriver(&settings, prefix.c_str());
  device->SetClock(QuorTestNow);
  callback = new QuorRecordingCallback(device);
  writer = new QuorWriter(&mapper, prefix, quor::kTagAvid, 0x1234);
  descriptor.width = 64;
  descriptor.height = 16;
  descriptor.rate = 25000;
}

// The order matters: capture stops first, then kept records return while the device is still open.
// The callback is deleted before the device because its destructor uses the device, and the names
// are removed once both ends are gone.
QuorLinkFixture::~QuorLinkFixture() {
  delete writer;
  device->StopCapture();
  callback->ReleaseKept();
  device->CloseDevice();
  delete callback;
  delete device;
  QuorRemoveTestObjects(prefix);
}

bool QuorLinkFixture::Open() {
  if (!device->TransportCreate()) return false;
  device->OnThreadStart();
  return true;
}

bool QuorLinkFixture::Connect() {
  // Connecting takes work from both sides, so each failed poll is followed by one device step.
  // Four failed polls give false.
  for (int i = 0; i < 4; ++i) {
    if (writer->Poll() == QuorWriter::kConnected) return true;
    device->Step();
  }
  return false;
}

bool QuorLinkFixture::PostPicture(VideoPack pack, const std::vector<uint8_t>& picture, uint32_t command) {
  // One picture lasts 40 ms at the descriptor's rate of 25 a second; the first post is stamped
  // 1040.
  postTimeMs += 40;
  return writer->PostPicture(command, descriptor, pack, picture.data(), picture.size(), postTimeMs);
}

int QuorLinkFixture::Start() {
  const VideoFrameFormat format = device->CurrentFormat();
  return device->StartCapture(callback, &format, nullptr, 0);
}

std::vector<uint8_t> QuorTestPicture(VideoPack pack, uint32_t width, uint32_t height, int seed) {
  const uint32_t rowBytes = VideoPackBytes(pack, width);
  std::vector<uint8_t> picture(size_t(rowBytes) * height);
  for (uint32_t r = 0; r < height; ++r) {
    // Seed 250, row 1, byte 3 gives 260, stored as 4. The 7 per row makes neighbouring rows
    // differ, so a row copied to the wrong place shows up.
    for (uint32_t i = 0; i < rowBytes; ++i) picture[size_t(r) * rowBytes + i] = uint8_t(seed + r * 7 + i);
  }
  return picture;
}
