/*
 * Records what a capture device delivers and builds the fixture around it. A set leaves the free
 * list through GetFreeFrameSet, comes back through PutFrameSet, is copied into a record, emptied
 * and put on the free list again. Records, events and sounds are shared between the delivering
 * thread and the test under one mutex, and the getters return copies. The fixture sets the fake
 * cards before it probes them, and lets go of callback and driver before it counts what is still
 * alive.
 */
#include "DeckLinkTestSupport.h"

#include <chrono>

#include "capture/CaptureFrameSet.h"
#include "capture/CaptureRegistry.h"
#include "framework/xml/Profile.h"

// sets_ owns the frame sets and free_ only points into it. With a count of 0 the free list starts
// empty, so each request for a set is a drop.
BmRecordingCallback::BmRecordingCallback(CCapDev* device, int sets) : device_(device) {
  for (int i = 0; i < sets; ++i) {
    sets_.push_back(std::make_unique<CapFrameSet>());
    free_.push_back(sets_.back().get());
  }
}

BmRecordingCallback::~BmRecordingCallback() {
  for (auto& set : sets_) CapFrameSetReset(set.get());
}

void BmRecordingCallback::Touch() {
  if (closed_) callsAfterClose_ += 1;
}

CapFrameSet* BmRecordingCallback::GetFreeFrameSet() {
  Touch();
  std::lock_guard<std::mutex> hold(mutex_);
  if (free_.empty()) {
    drops_ += 1;
    return nullptr;
  }
  // The set returned last is handed out first.
  CapFrameSet* set = free_.back();
  free_.pop_back();
  return set;
}

namespace {

// Card rows between the frame's start and the picture, -1 when the picture is not in it.
long RowsIntoCardFrame(const CapFrame& frame) {
  // Only a buffer with size 0 is taken for a card frame object; the cast below depends on that.
  if (!frame.buffer || !frame.planeY || frame.bufferSize != 0) return -1;
  auto* card = static_cast<IDeckLinkVideoFrame*>(frame.buffer);
  void* bytes = nullptr;
  if (card->GetBytes(&bytes) != S_OK) return -1;
  const auto offset = frame.planeY - static_cast<uint8_t*>(bytes);
  const long rowBytes = card->GetRowBytes();
  // The picture has to begin on a whole row, and the card's row length has to equal the stride.
  // With rows of 1920 bytes an offset of 5760 gives 3.
  if (offset < 0 || rowBytes <= 0 || offset % rowBytes != 0 || uint64_t(rowBytes) != frame.stride) return -1;
  return long(offset / rowBytes);
}

}  // namespace

// All that the record needs is read first, because releasing the frames and resetting the set end
// the access to the card's memory. The set goes on the free list last, when nothing here uses it
// any more.
void BmRecordingCallback::PutFrameSet(CapFrameSet* set) {
  Touch();
  BmDeliveredSet record;
  record.state = set->state;
  record.time = set->captureTime;
  const CapFrame& left = set->frames[0];
  record.pack = left.pack;
  record.width = left.format.width;
  record.height = left.format.height;
  record.bits = left.format.bits;
  record.rowBytes = left.rowBytes;
  record.rowsIntoCardFrame = RowsIntoCardFrame(left);
  record.right = set->frames[1].planeY != nullptr;
  record.rightDistinct = record.right && set->frames[1].buffer != left.buffer;
  record.timecode = left.timecode;
  // The packets are copied by value, since the list holds pointers and the set is reset below.
  for (const AncPacket* packet : left.ancPackets) record.anc.push_back(*packet);
  // The encoder would take the pictures now: they go back to the device at once.
  if (CapSetHoldsLentFrames(set->state)) {
    for (int i = 0; i < 2; ++i) device_->ReleaseFrame(&set->frames[i]);
  }
  CapFrameSetReset(set);
  std::lock_guard<std::mutex> hold(mutex_);
  delivered_.push_back(record);
  free_.push_back(set);
  changed_.notify_all();
}

int BmRecordingCallback::OnAudioData(const int16_t*, int channels, int frames, double time) {
  Touch();
  std::lock_guard<std::mutex> hold(mutex_);
  sounds_.push_back({channels, frames, time});
  // The size of the sound in bytes, at two bytes a sample: 8 channels of 1920 frames make 30720.
  return channels * frames * 2;
}

void BmRecordingCallback::OnEvent(int event) {
  std::lock_guard<std::mutex> hold(mutex_);
  events_.push_back(event);
  changed_.notify_all();
}

bool BmRecordingCallback::WaitForSets(size_t count) {
  std::unique_lock<std::mutex> hold(mutex_);
  // The count is the total since the callback was made, not the number of new sets, so the wait
  // ends at once when enough have already come.
  return changed_.wait_for(hold, std::chrono::seconds(10), [&] { return delivered_.size() >= count; });
}

std::vector<BmDeliveredSet> BmRecordingCallback::Sets() {
  std::lock_guard<std::mutex> hold(mutex_);
  return delivered_;
}

std::vector<int> BmRecordingCallback::Events() {
  std::lock_guard<std::mutex> hold(mutex_);
  return events_;
}

std::vector<BmSoundCall> BmRecordingCallback::Sounds() {
  std::lock_guard<std::mutex> hold(mutex_);
  return sounds_;
}

fakedl::FakeCard BmTestCard(BMDDisplayMode signal, bool formatDetection) {
  fakedl::FakeCard card;
  card.formatDetection = formatDetection;
  fakedl::FakeInput input;
  input.connection = bmdVideoConnectionSDI;
  input.signal.mode = signal;
  card.inputs.push_back(input);
  return card;
}

VideoFrameFormat BmRequest(uint32_t width, uint32_t height, int32_t rate, uint32_t bits, int mode3d) {
  VideoFrameFormat format;
  format.width = width;
  format.height = height;
  format.rate = rate;
  format.bits = bits;
  format.sampling = 1;
  format.mode3d = mode3d;
  return format;
}

void DeckLinkTest::SetUp() {
  CaptureRegistryReset();
  section_ = std::make_unique<CProfSect>(&profile_);
  CaptureSystemInit(section_.get());
  fakedl::FakeDeckLinkSetVersion(0x0B040000);
  fakedl::FakeDeckLinkInstall();
  // The fake card's first frame can come late on a loaded machine; the one test of the window
  // itself restores the driver's 300 ms.
  BmSetStartWindowForTest(kLoadedMachineStartWindowMs);
}

void DeckLinkTest::TearDown() {
  if (driver_) {
    // The devices are closed while the callback they deliver to still exists. Callback and driver
    // go next, so that the counters below show only what nobody gave back.
    for (int i = 0; i < driver_->GetDeviceCount(); ++i) {
      if (CCapDev* device = driver_->GetDevice(i)) device->CloseDevice();
    }
  }
  callback_.reset();
  driver_.reset();
  fakedl::FakeDeckLinkSetCards({});
  EXPECT_EQ(fakedl::FakeDeckLinkCounters().framesAlive, 0) << "card frames still held";
  EXPECT_EQ(fakedl::FakeDeckLinkCounters().objectsAlive, 0) << "card objects still held";
  CaptureRegistryReset();
  BmSetStartWindowForTest(0);
}

void DeckLinkTest::Enumerate(const std::vector<fakedl::FakeCard>& cards) {
  // The cards have to be in place before Probe looks for them.
  fakedl::FakeDeckLinkSetCards(cards);
  driver_ = std::make_unique<CBmDrv>();
  driver_->Probe(section_.get());
}

CBmDev* DeckLinkTest::OpenCard(const fakedl::FakeCard& card, int input) {
  Enumerate({card});
  CBmDev* device = Device(0);
  if (!device || !device->OpenDevice(input)) return nullptr;
  return device;
}

int DeckLinkTest::Start(CBmDev* device, const VideoFrameFormat& request, int channels, int options, int sets) {
  // Replaces the callback of an earlier start together with its records, so that capture has to be
  // stopped first. A refused start leaves a new callback without records.
  callback_ = std::make_unique<BmRecordingCallback>(device, sets);
  CapAudioFormat audio{48000, uint8_t(channels), 16};
  return device->StartCapture(callback_.get(), &request, &audio, options);
}

void DeckLinkTest::Stop(CBmDev* device) {
  device->StopCapture();
  // Marked only after StopCapture has returned, so calls made during the stop do not count as
  // late. The callback stays alive for the test to read its records.
  if (callback_) callback_->MarkClosed();
}
