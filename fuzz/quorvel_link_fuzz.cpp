// The encoder's end of the Quorvel link against whatever another process leaves in the shared
// memory: the input becomes the command object (and the first bytes of the slots and the sound
// block), then goes through the set-up or reuse decision, one capture step with capture on, and
// the log drain. Nothing may read outside the mappings, the device must keep its own counts, and
// every picture it takes must be one the encoder codes (its size and rate: the seeds post sizes
// at and just past the limits).
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "FuzzCaptureCallback.h"
#include "FuzzCheck.h"
#include "capture/PictureLimits.h"
#include "capture/quorvel/QuorvelDevice.h"
#include "capture/quorvel/QuorvelLink.h"
#include "common/MemoryProfile.h"
#include "frames/CapFrame.h"
#include "framework/Logger.h"
#include "framework/xml/Profile.h"

namespace {

double FuzzNow() {
  static double now = 100.0;
  now += 0.013;
  return now;
}

// Takes every picture and gives it back at once, reading it whole.
class FuzzCallback : public FuzzCaptureCallback {
 public:
  FuzzCallback() : FuzzCaptureCallback(6, 0) {}
  uint64_t sum = 0;

  void PutFrameSet(CapFrameSet* given) override {
    CapFrame& frame = given->frames[0];
    if (frame.planeY) {
      Check(frame.rowBytes == VideoPackBytes(frame.pack, frame.format.width));
      Check(InputFormatFault(frame.format.width, frame.format.height, 0, frame.format.rate) == kPictureCoded);
      for (uint64_t i = 0; i < frame.rowBytes * frame.lines; i += 61) sum += frame.planeY[i];
      device->ReleaseFrame(&frame);
    }
  }
  int OnAudioData(const int16_t* samples, int channels, int frames, double) override {
    Check(channels >= 1 && channels <= 16);
    for (int i = 0; i < channels * frames; ++i) sum += uint16_t(samples[i]);
    return channels * frames * 2;
  }
};

struct FuzzLink {
  MemoryProfile profile;
  CProfSect settings{&profile};
  char prefix[64];
  CQuorDriver* device = nullptr;
  FuzzCallback callback;

  FuzzLink() {
    snprintf(prefix, sizeof(prefix), "/qvfuzz_%d_", int(getpid()));
    profile.SetString("KV_HD_ENCODER", "QuorvelVideoBlocks", "2");
    device = new CQuorDriver(&settings, prefix);
    device->SetClock(FuzzNow);
    callback.device = device;
    Check(device->TransportCreate());
    device->OnThreadStart();
  }
};

FuzzLink& Link() {
  static FuzzLink* link = new FuzzLink;  // lives to the end of the run; its objects are removed at exit
  return *link;
}

void RemoveFuzzObjects() {
  FuzzLink& link = Link();
  link.device->StopCapture();
  link.device->TransportDestroy();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Link();
  atexit(RemoveFuzzObjects);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The set-up or reuse decision on plain memory: afterwards the header is always the encoder's.
  std::vector<uint8_t> plain(quor::kCommandSize, 0);
  memcpy(plain.data(), data, std::min<size_t>(size, plain.size()));
  const quor::Region plainRegion{plain.data(), plain.size()};
  const uint32_t oldPage = quor::LoadWord(plainRegion, quor::kOffPageId);
  const QuorLinkSetupResult setup = QuorSetUpCommand(plainRegion, 3, 1, 77);
  Check(quor::LoadWord(plainRegion, quor::kOffMagic) == quor::kMagic);
  Check(quor::LoadWord(plainRegion, quor::kOffSlotCount) == 3 && quor::LoadWord(plainRegion, quor::kOffBlockCount) == 1);
  Check(quor::LoadWord(plainRegion, quor::kOffLog + quor::kLogReadIndex) < quor::kLogCapacity);
  if (setup.setup == QuorLinkSetup::kReusedPage) Check(setup.newPageId == oldPage + 1);
  Check(QuorDrainLog(plainRegion) <= quor::kLogDrainLimit);

  // One step of the real device over the same bytes in its shared memory.
  FuzzLink& link = Link();
  const quor::Region& command = link.device->CommandRegion();
  if (!command.base) return 0;
  memcpy(command.base, data, std::min<size_t>(size, quor::kCommandSize));
  if (size > quor::kCommandSize + 5) {
    // The rest: which slot (or the sound block) gets a count and its first bytes.
    const uint8_t* rest = data + quor::kCommandSize;
    const size_t restSize = size - quor::kCommandSize;
    const quor::Region& target = rest[0] % 3 == 2 ? link.device->BlockRegion(0) : link.device->SlotRegion(rest[0] % 3);
    if (!target.base) return 0;
    uint32_t count;
    memcpy(&count, rest + 1, 4);
    const size_t bytes = std::min<size_t>(restSize - 5, target.size - quor::kSlotHeader);
    memcpy(target.base + quor::kSlotHeader, rest + 5, bytes);
    quor::StoreWord(target, 0, count);
  }
  // Capture on: the posts go all the way into frame sets. The writer becomes active with a picture
  // the encoder codes (commands alone announce no format).
  if (!link.device->IsCapturing()) {
    const std::vector<uint8_t> saved(command.base, command.base + quor::kCommandSize);
    const quor::Region& slot = link.device->SlotRegion(0);
    constexpr uint32_t kWidth = 64, kHeight = 16;
    quor::StoreWord(command, quor::kOffAcceptedTag, quor::kTagAvid);
    quor::StoreWord(command, quor::kOffAcceptedId, 1);
    quor::StoreWord(command, quor::kOffVideo + quor::kVideoTag, quor::kTagAvid);
    quor::StoreWord(command, quor::kOffVideo + quor::kVideoId, 1);
    quor::StoreWord(command, quor::kOffVideo + quor::kVideoCommand, quor::kCommandNewFrame);
    quor::StoreWord(command, quor::kOffVideo + quor::kVideoDescriptor, quor::SizeWord(kWidth, kHeight));
    quor::StoreWord(command, quor::kOffVideo + quor::kVideoDescriptor + 4, 25000);
    quor::StoreWord(command, quor::kOffVideo + quor::kVideoPack, kVideoPackUYVY);
    quor::StoreWord(command, quor::kOffVideo + quor::kVideoSlot, 0);
    quor::StoreWord(slot, 0, VideoPackBytes(kVideoPackUYVY, kWidth) * kHeight);
    quor::StoreWord(command, quor::kOffVideo + quor::kVideoReady, 1);
    link.device->Step();
    link.device->StartCapture(&link.callback, nullptr, nullptr, 0);
    memcpy(command.base, saved.data(), saved.size());
  }
  link.device->Step();
  link.device->Step();
  Check(link.device->SlotCount() == 2 && link.device->BlockCount() == 1);
  char refusal[96];
  const int length = link.device->InputRefusalText(refusal, sizeof(refusal));
  Check(length >= 0 && length < int(sizeof(refusal)) && refusal[length] == 0);
  return 0;
}
