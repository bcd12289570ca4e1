// The DeckLink device against whatever a card hands its callback: the input becomes one call of
// the frame callback (a video frame of any size, row bytes, pixel format and flags, with
// timecodes, ancillary packets of any size, a right eye, a sound packet) or of the format-change
// callback (a display mode of any size and rate). The device captures NTSC (three rows skipped)
// with ancillary data and timecode; every picture it lends is read whole and given back.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "FakeDeckLink.h"
#include "FuzzCaptureCallback.h"
#include "FuzzCheck.h"
#include "capture/CaptureFrameSet.h"
#include "capture/CaptureRegistry.h"
#include "capture/decklink/BmDevice.h"
#include "common/MemoryProfile.h"
#include "frames/CapFrame.h"
#include "framework/Logger.h"
#include "framework/xml/Profile.h"

namespace {

// Reads the input front to back; past its end every read gives 0.
struct FuzzBytes {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint8_t Byte() { return at < size ? data[at++] : 0; }
  uint32_t Word() { return uint32_t(Byte()) | uint32_t(Byte()) << 8; }
  uint32_t Long() { return Word() | Word() << 16; }
};

// Reference counting shared by the fake SDK objects. An object starts with one reference, which
// belongs to whoever created it, and deletes itself when the last one is released, so these
// objects must be made with new and never deleted directly.
template <class Interface>
class FuzzObject : public Interface {
 public:
  HRESULT QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    // The count is copied to a local because the member is gone once the object has deleted
    // itself.
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::atomic<ULONG> refs_{1};
};

// The four time values are raw bytes with no range check, so an hour of 255 or a frame number of
// 200 can reach the device.
class FuzzTimecode : public FuzzObject<IDeckLinkTimecode> {
 public:
  explicit FuzzTimecode(FuzzBytes& in) {
    for (uint8_t& v : values_) v = in.Byte();
    bits_ = in.Long();
  }
  HRESULT GetComponents(uint8_t* h, uint8_t* m, uint8_t* s, uint8_t* f) override {
    *h = values_[0], *m = values_[1], *s = values_[2], *f = values_[3];
    return S_OK;
  }
  HRESULT GetTimecodeUserBits(BMDTimecodeUserBits* bits) override {
    *bits = bits_;
    return S_OK;
  }
  BMDTimecodeFlags GetFlags() override { return values_[0] & 1; }

 private:
  uint8_t values_[4];
  uint32_t bits_;
};

class FuzzPacket : public FuzzObject<IDeckLinkAncillaryPacket> {
 public:
  // The payload is 0 to 1199 bytes long: a length word of 1300 gives 100 bytes. The members are
  // initialised in declaration order, which fixes the order in which the input is consumed.
  explicit FuzzPacket(FuzzBytes& in) : did_(in.Byte()), sdid_(in.Byte()), line_(in.Long()), bytes_(in.Word() % 1200) {
    for (uint8_t& b : bytes_) b = in.Byte();
  }
  // An empty packet answers S_OK with a null pointer and size 0. Otherwise the pointer is into the
  // packet's own storage and lasts only as long as the packet.
  HRESULT GetBytes(BMDAncillaryPacketFormat, const void** data, uint32_t* size) override {
    *data = bytes_.empty() ? nullptr : bytes_.data();
    *size = uint32_t(bytes_.size());
    return S_OK;
  }
  uint8_t GetDID() override { return did_; }
  uint8_t GetSDID() override { return sdid_; }
  uint32_t GetLineNumber() override { return line_; }
  uint8_t GetDataStreamIndex() override { return 0; }

 private:
  uint8_t did_, sdid_;
  uint32_t line_;
  std::vector<uint8_t> bytes_;
};

// Takes over one reference to each packet it is given. Next passes that reference on to the
// caller, and the destructor releases the packets from next_ onwards, so each reference is given
// up once even if the caller stops halfway.
class FuzzPacketIterator : public FuzzObject<IDeckLinkAncillaryPacketIterator> {
 public:
  explicit FuzzPacketIterator(std::vector<IDeckLinkAncillaryPacket*> packets) : packets_(std::move(packets)) {}
  ~FuzzPacketIterator() override {
    for (size_t i = next_; i < packets_.size(); ++i) packets_[i]->Release();
  }
  HRESULT Next(IDeckLinkAncillaryPacket** packet) override {
    *packet = nullptr;
    if (next_ >= packets_.size()) return S_FALSE;
    *packet = packets_[next_++];
    return S_OK;
  }

 private:
  std::vector<IDeckLinkAncillaryPacket*> packets_;
  size_t next_ = 0;
};

constexpr BMDPixelFormat kFormats[] = {bmdFormat10BitYUV, bmdFormat8BitYUV, bmdFormat8BitBGRA, bmdFormat10BitRGBXLE,
                                       bmdFormat12BitRGBLE, 0x12345678};

class FuzzFrame : public FuzzObject<IDeckLinkVideoInputFrame>,
                  public IDeckLinkVideoFrameAncillaryPackets,
                  public IDeckLinkVideoFrame3DExtensions {
 public:
  // The first byte holds the switches: 1 no input source, 2 free row bytes, 4 free height, 8
  // timecode, 16 right eye, 32 the 3D interface. The right eye is built with depth 1 and so cannot
  // have one of its own, which ends the recursion.
  FuzzFrame(FuzzBytes& in, int depth) {
    const uint8_t flags = in.Byte();
    flags_ = (flags & 1) ? bmdFrameHasNoInputSource : 0;
    pixelFormat_ = kFormats[in.Byte() % std::size(kFormats)];
    // Mostly near the captured format, sometimes anything up to 8 MB.
    rowBytes_ = (flags & 2) ? long(in.Word()) : 1920 - long(in.Byte());
    // Without switch 4 the height is 479 to 486 rows; a byte of 6 gives 480.
    height_ = (flags & 4) ? long(in.Word() % 4096) : 486 - long(in.Byte() % 8);
    // Caps the picture at 8 MB by cutting rows: 65535 row bytes with 4095 rows becomes 128 rows.
    if (rowBytes_ * height_ > (8l << 20)) height_ = (8l << 20) / std::max(rowBytes_, 1l);
    // The block is exactly row bytes times height, so a sanitizer can see a read beyond the last
    // row.
    bytes_.assign(size_t(rowBytes_ * height_), uint8_t(flags));
    if (flags & 8) timecode_.reset(new FuzzTimecode(in));
    for (int n = in.Byte() % 4; n > 0; --n) packets_.push_back(new FuzzPacket(in));
    if ((flags & 16) && depth == 0) right_ = new FuzzFrame(in, 1);
    threeD_ = (flags & 32) != 0;
  }
  ~FuzzFrame() override {
    for (auto* packet : packets_) packet->Release();
    if (right_) right_->Release();
  }
  // The three bases lie at different addresses inside the object, so each answer is cast to the
  // requested interface before it is stored as void*. A successful answer carries a reference that
  // the caller must release.
  HRESULT QueryInterface(REFIID iid, void** object) override {
    *object = nullptr;
    if (iid == IID_IDeckLinkVideoFrameAncillaryPackets) {
      *object = static_cast<IDeckLinkVideoFrameAncillaryPackets*>(this);
    } else if (iid == IID_IDeckLinkVideoFrame3DExtensions && threeD_) {
      *object = static_cast<IDeckLinkVideoFrame3DExtensions*>(this);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  // Each base interface declares its own AddRef and Release; these overrides send them all to the
  // one counter, whichever interface pointer the caller holds.
  ULONG AddRef() override { return FuzzObject<IDeckLinkVideoInputFrame>::AddRef(); }
  ULONG Release() override { return FuzzObject<IDeckLinkVideoInputFrame>::Release(); }
  long GetWidth() override { return 720; }
  long GetHeight() override { return height_; }
  long GetRowBytes() override { return rowBytes_; }
  BMDPixelFormat GetPixelFormat() override { return pixelFormat_; }
  BMDFrameFlags GetFlags() override { return flags_; }
  // With zero row bytes or zero height the block is empty, and the pointer may be null although
  // the answer is S_OK.
  HRESULT GetBytes(void** buffer) override {
    *buffer = bytes_.data();
    return S_OK;
  }
  HRESULT GetTimecode(BMDTimecodeFormat, IDeckLinkTimecode** timecode) override {
    *timecode = nullptr;
    if (!timecode_) return S_FALSE;
    timecode_->AddRef();
    *timecode = timecode_.get();
    return S_OK;
  }
  HRESULT GetStreamTime(BMDTimeValue* time, BMDTimeValue* duration, BMDTimeScale) override {
    *time = 40000;
    *duration = 40000;
    return S_OK;
  }
  HRESULT GetHardwareReferenceTimestamp(BMDTimeScale, BMDTimeValue* time, BMDTimeValue* duration) override {
    *time = 0;
    *duration = 0;
    return S_OK;
  }
  HRESULT GetPacketIterator(IDeckLinkAncillaryPacketIterator** iterator) override {
    // The iterator releases or passes on one reference per packet, so they are added here; the
    // frame keeps its own until its destructor.
    for (auto* packet : packets_) packet->AddRef();
    *iterator = new FuzzPacketIterator(packets_);
    return S_OK;
  }
  HRESULT GetFrameForRightEye(IDeckLinkVideoFrame** right) override {
    *right = right_;
    if (!right_) return E_FAIL;
    right_->AddRef();
    return S_OK;
  }

 private:
  // The timecode may still be referenced by a caller, so the smart pointer drops the frame's
  // reference instead of deleting the object.
  struct TimecodeRelease {
    void operator()(FuzzTimecode* t) const { t->Release(); }
  };
  BMDFrameFlags flags_;
  BMDPixelFormat pixelFormat_;
  long rowBytes_;
  long height_;
  std::vector<uint8_t> bytes_;
  std::unique_ptr<FuzzTimecode, TimecodeRelease> timecode_;
  std::vector<IDeckLinkAncillaryPacket*> packets_;
  FuzzFrame* right_ = nullptr;
  bool threeD_;
};

class FuzzAudio : public FuzzObject<IDeckLinkAudioInputPacket> {
 public:
  // Up to 7999 sample frames of silence, 16 samples each to match the 16 channels requested in
  // Card().
  explicit FuzzAudio(FuzzBytes& in) : frames_(long(in.Word() % 8000)), samples_(size_t(frames_) * 16) {}
  long GetSampleFrameCount() override { return frames_; }
  HRESULT GetBytes(void** buffer) override {
    *buffer = samples_.data();
    return S_OK;
  }
  HRESULT GetPacketTime(BMDTimeValue* time, BMDTimeScale) override {
    *time = 40000;
    return S_OK;
  }

 private:
  long frames_;
  std::vector<int16_t> samples_;
};

class FuzzMode : public FuzzObject<IDeckLinkDisplayMode> {
 public:
  // Width and height can be negative or zero. Duration and scale can be zero but not negative: a
  // 32-bit value shifted by at most 31 stays below 2^63.
  explicit FuzzMode(FuzzBytes& in)
      : mode_(in.Long()), width_(long(int32_t(in.Long()))), height_(long(int32_t(in.Long()))),
        duration_(int64_t(in.Long()) << (in.Byte() % 32)), scale_(int64_t(in.Long()) << (in.Byte() % 32)),
        flags_(in.Long()) {}
  HRESULT GetName(const char** name) override {
    *name = strdup("fuzz");
    return S_OK;
  }
  BMDDisplayMode GetDisplayMode() override { return mode_; }
  long GetWidth() override { return width_; }
  long GetHeight() override { return height_; }
  HRESULT GetFrameRate(BMDTimeValue* duration, BMDTimeScale* scale) override {
    *duration = duration_;
    *scale = scale_;
    return S_OK;
  }
  BMDFieldDominance GetFieldDominance() override { return bmdProgressiveFrame; }
  BMDDisplayModeFlags GetFlags() override { return flags_; }

 private:
  BMDDisplayMode mode_;
  long width_, height_;
  int64_t duration_, scale_;
  BMDDisplayModeFlags flags_;
};

// Takes every set and gives it back at once, reading each lent picture whole.
class FuzzCallback : public FuzzCaptureCallback {
 public:
  FuzzCallback() : FuzzCaptureCallback(1, 1) {}
  uint64_t sum = 0;

  // Reads the first and last byte of each row, so a row that starts or ends outside the lent
  // memory is touched. A picture goes back to the device only after it was read, and the set is
  // reset last, when its frames are no longer needed.
  void PutFrameSet(CapFrameSet* given) override {
    Check(given == &set);
    if (CapSetHoldsLentFrames(set.state)) {
      for (CapFrame& frame : set.frames) {
        if (!frame.planeY) continue;
        Check(frame.rowBytes >= VideoPackBytes(frame.pack, frame.format.width));
        for (uint64_t row = 0; row < frame.format.height; ++row) {
          const uint8_t* line = frame.planeY + row * frame.stride;
          sum += line[0] + line[frame.rowBytes - 1];
        }
        for (const AncPacket* packet : frame.ancPackets) sum += packet->count;
        device->ReleaseFrame(&frame);
      }
    }
    CapFrameSetReset(&set);
  }
  int OnAudioData(const int16_t* samples, int channels, int frames, double) override {
    // The last sample is at channels * frames - 1, so 16 channels and 100 frames read index 1599;
    // the guard keeps zero frames from wrapping the index. The return value is the size in bytes,
    // here 3200.
    if (frames > 0) sum += uint16_t(samples[size_t(channels) * size_t(frames) - 1]);
    return channels * frames * 2;
  }
};

// The section is built on the address of the profile, so the profile must be declared before it.
struct FuzzCard {
  MemoryProfile profile;
  CProfSect section{&profile};
  CBmDrv driver;
  FuzzCallback callback;
  CBmDev* device = nullptr;
};

// Builds the one capturing device on first use and returns the same one afterwards, so device
// state carries over from input to input. The fake cards are installed before Probe looks for
// them, and the callback gets its device before StartCapture, because PutFrameSet uses that
// pointer.
FuzzCard* Card() {
  static FuzzCard* card = [] {
    auto* c = new FuzzCard;  // lives to the end of the run, capturing
    LogSetObserver(nullptr);
    CaptureRegistryReset();
    CaptureSystemInit(&c->section);
    fakedl::FakeCard spec;
    spec.formatDetection = true;
    fakedl::FakeInput input;
    input.signal.mode = bmdModeNTSC;
    input.firstFrameOnly = true;
    spec.inputs.push_back(input);
    fakedl::FakeDeckLinkSetCards({spec});
    fakedl::FakeDeckLinkInstall();
    c->driver.Probe(&c->section);
    c->device = static_cast<CBmDev*>(c->driver.GetDevice(0));
    Check(c->device && c->device->OpenDevice(0));
    c->callback.device = c->device;
    VideoFrameFormat request;
    request.width = 720;
    request.height = 480;
    request.rate = 29970;
    request.bits = 10;
    request.sampling = 1;
    CapAudioFormat audio{48000, 16, 16};
    Check(c->device->StartCapture(&c->callback, &request, &audio, kCapOptionVanc | kCapOptionTimecode) == kCapStarted);
    return c;
  }();
  return card;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Does the setup before the first input, so that it is not part of any input's run.
  Card();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzCard* card = Card();
  FuzzBytes in{data, size};
  const uint8_t what = in.Byte();
  // Bit 7 of the first byte picks a format change. Otherwise bit 0 adds a picture and bit 1 a
  // sound packet; with neither, the frame callback gets two null pointers.
  if (what & 0x80) {
    auto* mode = new FuzzMode(in);
    card->device->VideoInputFormatChanged(in.Long(), mode, in.Long());
    mode->Release();
    return 0;
  }
  FuzzFrame* frame = (what & 1) ? new FuzzFrame(in, 0) : nullptr;
  FuzzAudio* audio = (what & 2) ? new FuzzAudio(in) : nullptr;
  card->device->VideoInputFrameArrived(frame, audio);
  // Releasing the creator's reference must bring the count to 0. The device therefore has to have
  // dropped all its references, lent pictures included, by the time the callback returns.
  if (frame) Check(frame->Release() == 0);
  if (audio) Check(audio->Release() == 0);
  return 0;
}
