/*
 * Simulates DeckLink capture cards in memory, so that capture code can run without hardware. A
 * provider hands out iterators over the configured cards; each card object gives out input,
 * status, attribute and configuration objects that share one CardState. Enabling video and
 * starting the streams launches a thread that builds numbered frames and sound, applies scripted
 * or live signal changes and calls the client's callback. Process-wide counters record living
 * objects and deliveries, so a test can look for leaked references.
 */
#include "FakeDeckLink.h"

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace fakedl {
namespace {

// Atomic because stream threads and client threads create, release and count at the same time
// without a common lock.
struct Totals {
  std::atomic<int64_t> objectsAlive{0};
  std::atomic<int64_t> framesAlive{0};
  std::atomic<int64_t> framesDelivered{0};
  std::atomic<int64_t> formatChanges{0};
  std::atomic<int64_t> streamsStarted{0};
};
Totals& Count() {
  static Totals* totals = new Totals;  // objects may outlive static destruction
  return *totals;
}

// The copy comes from malloc, so the caller that receives a name owns it and releases it with
// free. Null when the allocation fails.
char* CopyText(const char* text) {
  const size_t n = strlen(text) + 1;
  auto* copy = static_cast<char*>(malloc(n));
  if (copy) memcpy(copy, text, n);
  return copy;
}

// A reference-counted object of the fake, counted while it lives.
template <class Interface>
class Counted : public Interface {
 public:
  Counted() { Count().objectsAlive += 1; }
  ~Counted() override { Count().objectsAlive -= 1; }
  // The default for objects without further interfaces: the out pointer is cleared even on
  // failure, so a caller never reads a stale one.
  HRESULT QueryInterface(REFIID, void** object) override {
    if (object) *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return refs_.fetch_add(1) + 1; }
  ULONG Release() override {
    // The new count is kept in a local, since no member may be touched after the delete.
    const ULONG left = refs_.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
  }

 private:
  // Starts at 1: whoever receives a new object already owns a reference and must release it once,
  // without an AddRef first.
  std::atomic<ULONG> refs_{1};
};

// Microseconds in a second, used as a time scale.
constexpr BMDTimeScale kUs = 1000000;

// The d and s arguments give one frame's length as a fraction of a second: 1001 and 30000 mean
// 1001 / 30000 s, about 29.97 frames per second.
#define FAKE_MODE(code, name, w, h, d, s, dom, fl) \
  FakeMode { code, name, w, h, d, s, dom, fl }

// Interlaced modes carry the frame rate and not the field rate: 1080i50 has 1000 / 25000, so 25
// frames per second.
std::vector<FakeMode> BuildModes() {
  const BMDDisplayModeFlags sd = bmdDisplayModeColorspaceRec601;
  const BMDDisplayModeFlags hd = bmdDisplayModeColorspaceRec709;
  // Given to the HD modes up to 720p60 and 1080p29.97; 1080p50 and 1080p60 take the plain HD
  // flags.
  const BMDDisplayModeFlags hd3d = hd | bmdDisplayModeSupports3D;
  return {
      FAKE_MODE(bmdModeNTSC, "NTSC", 720, 486, 1001, 30000, bmdLowerFieldFirst, sd),
      FAKE_MODE(bmdModeNTSC2398, "NTSC 23.98", 720, 486, 1001, 24000, bmdLowerFieldFirst, sd),
      FAKE_MODE(bmdModePAL, "PAL", 720, 576, 1000, 25000, bmdUpperFieldFirst, sd),
      FAKE_MODE(bmdModeHD720p50, "720p50", 1280, 720, 1000, 50000, bmdProgressiveFrame, hd3d),
      FAKE_MODE(bmdModeHD720p5994, "720p59.94", 1280, 720, 1001, 60000, bmdProgressiveFrame, hd3d),
      FAKE_MODE(bmdModeHD720p60, "720p60", 1280, 720, 1000, 60000, bmdProgressiveFrame, hd3d),
      FAKE_MODE(bmdModeHD1080i50, "1080i50", 1920, 1080, 1000, 25000, bmdUpperFieldFirst, hd3d),
      FAKE_MODE(bmdModeHD1080i5994, "1080i59.94", 1920, 1080, 1001, 30000, bmdUpperFieldFirst, hd3d),
      FAKE_MODE(bmdModeHD1080p24, "1080p24", 1920, 1080, 1000, 24000, bmdProgressiveFrame, hd3d),
      FAKE_MODE(bmdModeHD1080p25, "1080p25", 1920, 1080, 1000, 25000, bmdProgressiveFrame, hd3d),
      FAKE_MODE(bmdModeHD1080p2997, "1080p29.97", 1920, 1080, 1001, 30000, bmdProgressiveFrame, hd3d),
      FAKE_MODE(bmdModeHD1080p50, "1080p50", 1920, 1080, 1000, 50000, bmdProgressiveFrame, hd),
      FAKE_MODE(bmdModeHD1080p6000, "1080p60", 1920, 1080, 1000, 60000, bmdProgressiveFrame, hd),
  };
}

// ---- Frames and what hangs on them.

class FakeTimecode : public Counted<IDeckLinkTimecode> {
 public:
  // A rate of 0 becomes 25, because GetComponents divides by it.
  FakeTimecode(uint64_t n, uint32_t fps, uint32_t kindMark, bool dropFrame)
      : n_(n), fps_(fps ? fps : 25), mark_(kindMark), drop_(dropFrame) {}
  // Splits the frame number at the whole rate: number 1530 at 25 gives 61 s and 5 frames, so
  // 00:01:01:05. Hours start again at 0 after 23.
  HRESULT GetComponents(uint8_t* hours, uint8_t* minutes, uint8_t* seconds, uint8_t* frames) override {
    const uint64_t s = n_ / fps_;
    *frames = uint8_t(n_ % fps_);
    *seconds = uint8_t(s % 60);
    *minutes = uint8_t(s / 60 % 60);
    *hours = uint8_t(s / 3600 % 24);
    return S_OK;
  }
  // The top byte carries the bit of the timecode kind and the lower 24 bits the frame number, so a
  // reader can tell which kind and which frame the bits came from.
  HRESULT GetTimecodeUserBits(BMDTimecodeUserBits* bits) override {
    *bits = mark_ << 24 | uint32_t(n_ & 0xFFFFFF);
    return S_OK;
  }
  BMDTimecodeFlags GetFlags() override { return drop_ ? bmdTimecodeIsDropFrame : 0; }

 private:
  uint64_t n_;
  uint32_t fps_;
  uint32_t mark_;
  bool drop_;
};

class FakeAncPacket : public Counted<IDeckLinkAncillaryPacket> {
 public:
  // The word count rounds up, so an odd byte count still has storage behind it: 5 bytes take 3
  // words.
  explicit FakeAncPacket(const FakeAnc& spec) : spec_(spec), words_((spec.bytes + 1) / 2) {
    // The low byte counts up from the DID and wraps at 256: DID 0x61 gives 0x261, 0x262 and so on.
    // Packets with different DIDs therefore differ in content.
    for (size_t k = 0; k < words_.size(); ++k) words_[k] = uint16_t(0x200 | ((k + spec.did) & 0xFF));
  }
  HRESULT GetBytes(BMDAncillaryPacketFormat format, const void** data, uint32_t* size) override {
    // Just the 16 bit form is offered. The size returned below is in bytes, not words.
    if (format != bmdAncillaryPacketFormatUInt16) return E_INVALIDARG;
    *data = words_.data();
    *size = spec_.bytes;
    return S_OK;
  }
  uint8_t GetDID() override { return spec_.did; }
  uint8_t GetSDID() override { return spec_.sdid; }
  uint32_t GetLineNumber() override { return spec_.line; }
  uint8_t GetDataStreamIndex() override { return 0; }

 private:
  // A copy, so the packet stays readable after its iterator or frame is released.
  FakeAnc spec_;
  std::vector<uint16_t> words_;
};

class FakeAncIterator : public Counted<IDeckLinkAncillaryPacketIterator> {
 public:
  explicit FakeAncIterator(std::vector<FakeAnc> packets) : packets_(std::move(packets)) {}
  HRESULT Next(IDeckLinkAncillaryPacket** packet) override {
    *packet = nullptr;
    // S_FALSE with a null pointer marks the end and repeats on further calls. Each packet handed
    // out before it is a new object that the caller releases.
    if (next_ >= packets_.size()) return S_FALSE;
    *packet = new FakeAncPacket(packets_[next_++]);
    return S_OK;
  }

 private:
  std::vector<FakeAnc> packets_;
  size_t next_ = 0;
};

class FakeAncPackets : public Counted<IDeckLinkVideoFrameAncillaryPackets> {
 public:
  explicit FakeAncPackets(std::vector<FakeAnc> packets) : packets_(std::move(packets)) {}
  // Each iterator gets its own copy of the list and starts at the first packet, so several can run
  // side by side.
  HRESULT GetPacketIterator(IDeckLinkAncillaryPacketIterator** iterator) override {
    *iterator = new FakeAncIterator(packets_);
    return S_OK;
  }

 private:
  std::vector<FakeAnc> packets_;
};

// All that is needed to build a frame. It is copied by value, so the 3D extension can later make a
// right eye from the same data without going back to the card.
struct FrameSpec {
  long width = 0;
  long height = 0;
  BMDPixelFormat pixelFormat = 0;
  BMDFrameFlags flags = 0;
  BMDTimeValue streamTime = 0;  // in timeScale units
  BMDTimeValue duration = 0;
  BMDTimeScale timeScale = 1;
  // Microseconds of the raw monotonic clock, read when the frame is built.
  int64_t hardwareUs = 0;
  uint64_t number = 0;
  uint32_t fps = 25;
  uint32_t timecodes = 0;
  bool dropFrame = false;
  std::vector<FakeAnc> vanc;
  bool withExtension = false;
  bool withRightEye = false;
};

class FakeFrame : public Counted<IDeckLinkVideoInputFrame> {
 public:
  // The buffer is rows × height, for example 2560 × 720 = 1843200 bytes for 1280 × 720 in 8 bit
  // YUV. A pixel format without a known row size would give 0 bytes; EnableVideoInput refuses
  // those beforehand.
  explicit FakeFrame(const FrameSpec& spec)
      : spec_(spec), rowBytes_(FakeRowBytes(spec.pixelFormat, spec.width)),
        bytes_(new uint8_t[size_t(rowBytes_) * size_t(std::max(spec.height, 0L))]) {
    FakeDrawClipPicture(spec.pixelFormat, spec.width, spec.height, rowBytes_, spec.number, bytes_.get());
    // Counted besides objectsAlive, which the base class raises for the same frame. A test can
    // thus tell held frames from other held objects.
    Count().framesAlive += 1;
  }
  ~FakeFrame() override { Count().framesAlive -= 1; }

  HRESULT QueryInterface(REFIID iid, void** object) override;
  long GetWidth() override { return spec_.width; }
  long GetHeight() override { return spec_.height; }
  long GetRowBytes() override { return rowBytes_; }
  BMDPixelFormat GetPixelFormat() override { return spec_.pixelFormat; }
  BMDFrameFlags GetFlags() override { return spec_.flags; }
  HRESULT GetBytes(void** buffer) override {
    *buffer = bytes_.get();
    return S_OK;
  }
  HRESULT GetTimecode(BMDTimecodeFormat format, IDeckLinkTimecode** timecode) override {
    *timecode = nullptr;
    // Stays 0 for a format not listed here, so the test below answers S_FALSE, the same as for a
    // timecode the input does not carry.
    uint32_t bit = 0;
    if (format == bmdTimecodeRP188Any) bit = kFakeRp188;
    if (format == bmdTimecodeVITC) bit = kFakeVitc;
    if (format == bmdTimecodeVITCField2) bit = kFakeVitc2;
    if (format == bmdTimecodeSerial) bit = kFakeSerial;
    if (!(spec_.timecodes & bit)) return S_FALSE;
    *timecode = new FakeTimecode(spec_.number, spec_.fps, bit, spec_.dropFrame);
    return S_OK;
  }
  // Rescales from the mode's units and truncates: frame 3 of 1001 / 30000 at scale 1000000 is 3003
  // × 1000000 ÷ 30000 = 100100, with a duration of 33366.
  HRESULT GetStreamTime(BMDTimeValue* frameTime, BMDTimeValue* frameDuration, BMDTimeScale timeScale) override {
    if (timeScale <= 0) return E_INVALIDARG;
    *frameTime = spec_.streamTime * timeScale / spec_.timeScale;
    *frameDuration = spec_.duration * timeScale / spec_.timeScale;
    return S_OK;
  }
  // The time comes from the clock and the duration from the mode, so the two are rescaled from
  // different units.
  HRESULT GetHardwareReferenceTimestamp(BMDTimeScale timeScale, BMDTimeValue* frameTime,
                                        BMDTimeValue* frameDuration) override {
    if (timeScale <= 0) return E_INVALIDARG;
    *frameTime = spec_.hardwareUs * timeScale / kUs;
    *frameDuration = spec_.duration * timeScale / spec_.timeScale;
    return S_OK;
  }

 private:
  FrameSpec spec_;
  long rowBytes_;
  std::unique_ptr<uint8_t[]> bytes_;
};

class Fake3D : public Counted<IDeckLinkVideoFrame3DExtensions> {
 public:
  // Holds a reference to the left frame, so that frame lives at least as long as its extension
  // object.
  Fake3D(FakeFrame* left, const FrameSpec& spec) : left_(left), spec_(spec) { left_->AddRef(); }
  ~Fake3D() override { left_->Release(); }
  HRESULT GetFrameForRightEye(IDeckLinkVideoFrame** right) override {
    *right = nullptr;
    // An extension can exist without a right eye; this is how an input with noRightEye shows
    // itself to the client.
    if (!spec_.withRightEye) return E_FAIL;
    *right = new FakeFrame(spec_);
    return S_OK;
  }

 private:
  FakeFrame* left_;
  FrameSpec spec_;
};

// Each successful query makes a new object with its own reference, which the caller must release.
// The casts matter: the caller reads the void pointer as exactly the interface it asked for.
HRESULT FakeFrame::QueryInterface(REFIID iid, void** object) {
  *object = nullptr;
  if (iid == IID_IDeckLinkVideoFrame3DExtensions && spec_.withExtension) {
    *object = static_cast<IDeckLinkVideoFrame3DExtensions*>(new Fake3D(this, spec_));
    return S_OK;
  }
  // Offered for every frame; without packets the iterator just ends on its first call.
  if (iid == IID_IDeckLinkVideoFrameAncillaryPackets) {
    *object = static_cast<IDeckLinkVideoFrameAncillaryPackets*>(new FakeAncPackets(spec_.vanc));
    return S_OK;
  }
  return E_NOINTERFACE;
}

class FakeAudio : public Counted<IDeckLinkAudioInputPacket> {
 public:
  // The clip's sound from sample `position` of the stream at the frame rate scale / duration.
  FakeAudio(uint64_t position, long frames, uint32_t channels, BMDTimeValue duration, BMDTimeScale scale)
      : position_(position), frames_(frames), samples_(size_t(frames) * channels) {
    // Channels are interleaved: with 8 channels, channel 1 of sample frame 2 sits at 2 × 8 + 1 =
    // 17. The position in the stream goes into each sample, so consecutive packets join without a
    // seam.
    for (long i = 0; i < frames; ++i) {
      for (uint32_t c = 0; c < channels; ++c) {
        samples_[size_t(i) * channels + c] = FakeClipSoundSample(duration, scale, position + uint64_t(i), c);
      }
    }
  }
  // Counts sample frames, one value per channel each, not single values.
  long GetSampleFrameCount() override { return frames_; }
  HRESULT GetBytes(void** buffer) override {
    *buffer = samples_.data();
    return S_OK;
  }
  // The position counts samples at 48 kHz: 1920 at scale 25000 gives 1920 × 25000 ÷ 48000 = 1000,
  // one frame of a 25 fps mode.
  HRESULT GetPacketTime(BMDTimeValue* packetTime, BMDTimeScale timeScale) override {
    *packetTime = BMDTimeValue(position_) * timeScale / 48000;
    return S_OK;
  }

 private:
  uint64_t position_;
  long frames_;
  std::vector<int16_t> samples_;
};

class FakeDisplayMode : public Counted<IDeckLinkDisplayMode> {
 public:
  explicit FakeDisplayMode(const FakeMode& mode) : mode_(mode) {}
  HRESULT GetName(const char** name) override {
    *name = CopyText(mode_.name);
    return S_OK;
  }
  BMDDisplayMode GetDisplayMode() override { return mode_.mode; }
  long GetWidth() override { return mode_.width; }
  long GetHeight() override { return mode_.height; }
  HRESULT GetFrameRate(BMDTimeValue* duration, BMDTimeScale* scale) override {
    *duration = mode_.duration;
    *scale = mode_.scale;
    return S_OK;
  }
  BMDFieldDominance GetFieldDominance() override { return mode_.dominance; }
  BMDDisplayModeFlags GetFlags() override { return mode_.flags; }

 private:
  FakeMode mode_;
};

class FakeModeIterator : public Counted<IDeckLinkDisplayModeIterator> {
 public:
  explicit FakeModeIterator(std::vector<FakeMode> modes) : modes_(std::move(modes)) {}
  HRESULT Next(IDeckLinkDisplayMode** mode) override {
    *mode = nullptr;
    if (next_ >= modes_.size()) return S_FALSE;
    *mode = new FakeDisplayMode(modes_[next_++]);
    return S_OK;
  }

 private:
  std::vector<FakeMode> modes_;
  size_t next_ = 0;
};

// ---- A card.

struct CardState {
  // The signals are copied out of the inputs and keep the same indexes, so live changes leave the
  // spec as configured. The first input starts out selected; a card without inputs keeps 0.
  explicit CardState(const FakeCard& spec) : spec(spec) {
    for (const FakeInput& input : spec.inputs) signals.push_back(input.signal);
    if (!spec.inputs.empty()) selected = spec.inputs[0].connection;
  }
  // Needed because destroying a std::thread that is still joinable ends the process.
  ~CardState() { Stop(); }

  // An empty list in the spec stands for the standard modes. Codes that FindMode does not know are
  // left out without an error.
  std::vector<FakeMode> Modes() const {
    if (spec.modes.empty()) return StandardModes();
    std::vector<FakeMode> modes;
    for (BMDDisplayMode code : spec.modes) {
      if (const FakeMode* mode = FindMode(code)) modes.push_back(*mode);
    }
    return modes;
  }
  bool HasMode(BMDDisplayMode code) const {
    for (const FakeMode& mode : Modes()) {
      if (mode.mode == code) return true;
    }
    return false;
  }
  // The input of the selected connection (the mutex held).
  int InputIndex() const {
    // The first input with the connection wins when two share it. −1 means none matches, and
    // callers must check before they index.
    for (size_t i = 0; i < spec.inputs.size(); ++i) {
      if (spec.inputs[i].connection == selected) return int(i);
    }
    return -1;
  }
  void Stop() {
    std::thread thread;
    {
      // The flag is set under the mutex so that a waiter cannot miss it between its test and its
      // sleep. The thread is moved out here and joined after the unlock, because Run takes this
      // mutex and could not finish otherwise. The move also leaves streamThread empty, which is
      // what lets StartStreams run again.
      std::lock_guard<std::mutex> hold(mutex);
      stop = true;
      thread = std::move(streamThread);
    }
    wake.notify_all();
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
  }
  void Run();
  void Call(IDeckLinkVideoInputFrame* frame, IDeckLinkAudioInputPacket* audio);
  void CallFormatChanged(const FakeMode& mode, const FakeSignal& signal);
  // Waits until the deadline; false when the stream stops.
  bool WaitUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> hold(mutex);
    // The predicate keeps a spurious wake-up from ending the wait early, and a stop set before the
    // call returns at once.
    wake.wait_until(hold, deadline, [this] { return stop; });
    return !stop;
  }

  // Const, so it may be read on any thread without the mutex.
  const FakeCard spec;
  std::mutex mutex;  // everything below
  std::vector<FakeSignal> signals;
  uint64_t signalVersion = 0;  // counts FakeDeckLinkSetSignal calls
  BMDVideoConnection selected = 0;
  bool override3d = false;
  bool videoEnabled = false;
  // Counts the enable calls that got past the busy and limit checks, for comparison with the
  // input's enableSucceeds.
  int enables = 0;
  BMDDisplayMode enabledMode = 0;
  BMDPixelFormat enabledPixelFormat = 0;
  BMDVideoInputFlags enabledFlags = 0;
  bool audioEnabled = false;
  uint32_t channels = 0;
  bool stop = false;
  std::condition_variable wake;
  std::thread streamThread;
  // Held for each call into the callback, so that detaching waits for a running call.
  std::mutex callbackMutex;
  // Guarded by callbackMutex and not by the state mutex; SetCallback takes a reference for it
  // while it is set.
  IDeckLinkInputCallback* callback = nullptr;
};

// The raw clock is not slewed by time synchronisation, so the distances between timestamps are
// those of the hardware clock.
int64_t MonotonicRawUs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_RAW, &now);
  return int64_t(now.tv_sec) * kUs + now.tv_nsec / 1000;
}

// Runs with callbackMutex held but not the state mutex, so the callback may use the card's other
// methods. It must not call SetCallback, which would wait for this same lock. A frame counts as
// delivered only after the callback has returned; without a callback nothing is counted.
void CardState::Call(IDeckLinkVideoInputFrame* frame, IDeckLinkAudioInputPacket* audio) {
  std::lock_guard<std::mutex> hold(callbackMutex);
  if (!callback) return;
  callback->VideoInputFrameArrived(frame, audio);
  if (frame) Count().framesDelivered += 1;
}

// The mode object is released after the call, so a callback that wants to keep it must take its
// own reference.
void CardState::CallFormatChanged(const FakeMode& mode, const FakeSignal& signal) {
  auto* object = new FakeDisplayMode(mode);
  BMDDetectedVideoInputFormatFlags flags = signal.rgb ? bmdDetectedVideoInputRGB444 : bmdDetectedVideoInputYCbCr422;
  if (signal.dual3d) flags |= bmdDetectedVideoInputDualStream3D;
  {
    std::lock_guard<std::mutex> hold(callbackMutex);
    if (callback) {
      callback->VideoInputFormatChanged(bmdVideoInputDisplayModeChanged, object, flags);
      Count().formatChanges += 1;
    }
  }
  object->Release();
}

// The stream thread from start to stop. It copies its settings once, then for each frame applies
// the timeline, looks at the live signal, reports a format change where due, builds frame and
// sound, delivers them and sleeps until the next deadline.
void CardState::Run() {
  pthread_setname_np(pthread_self(), "FakeDeckLink");
  FakeInput input;
  int index;
  BMDDisplayMode streamMode;
  BMDPixelFormat pixelFormat;
  BMDVideoInputFlags flags;
  uint32_t audioChannels;
  bool withAudio;
  {
    // Settings are taken once under the mutex. Enabling another format or selecting another
    // connection while the stream runs takes effect at the next StartStreams.
    std::lock_guard<std::mutex> hold(mutex);
    index = InputIndex();
    if (index >= 0) input = spec.inputs[size_t(index)];
    streamMode = enabledMode;
    pixelFormat = enabledPixelFormat;
    flags = enabledFlags;
    audioChannels = channels;
    withAudio = audioEnabled;
  }
  const FakeMode* enabled = FindMode(streamMode);
  // The stream counts as started but stays silent: the thread sleeps until Stop wakes it, which
  // looks to the client like a card that never calls back.
  if (index < 0 || !enabled || input.noCallbacks) {
    WaitUntil(std::chrono::steady_clock::time_point::max());
    return;
  }
  // The enabled mode sets the pace, the stream time and the sound for the whole run, even when the
  // signal changes to another mode.
  const FakeMode rate = *enabled;
  const bool detection = (flags & bmdVideoInputEnableFormatDetection) != 0;
  // In whole microseconds: 1001 × 1000000 ÷ 30000 = 33366.
  const auto period = std::chrono::microseconds(rate.duration * kUs / rate.scale);
  auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(input.firstFrameDelayMs);
  if (input.firstFrameDelayMs > 0 && !WaitUntil(next)) return;
  bool lost = false;
  bool colourReported = false;
  uint64_t seenVersion;
  {
    std::lock_guard<std::mutex> hold(mutex);
    // Taken before the first frame, so a signal set earlier is not mistaken for a live change.
    seenVersion = signalVersion;
  }
  // Whether the client asked for an RGB format; compared below with the colour model of the
  // signal.
  const bool enabledRgb = pixelFormat == bmdFormat8BitBGRA || pixelFormat == bmdFormat10BitRGBXLE ||
                          pixelFormat == bmdFormat12BitRGBLE;
  uint64_t audioPosition = 0;
  // Samples due before frame n, rounded from the exact rate, so the rounding never adds up. At
  // 1001 / 30000 the totals are 0, 1602, 3203, 4805, 6406 and 8008, so the packets hold 1602,
  // 1601, 1602, 1601 and 1602 samples.
  auto samplesBefore = [&](uint64_t n) {
    return uint64_t(std::llround(double(n) * 48000.0 * double(rate.duration) / double(rate.scale)));
  };
  // Rounds up to the whole rate used for timecodes: (30000 + 1000) ÷ 1001 = 30 for 29.97.
  const uint32_t fps = uint32_t((rate.scale + rate.duration - 1) / rate.duration);
  for (uint64_t n = 0;; ++n) {
    FakeSignal signal;
    bool changedWithCallback = false;
    bool skipped = false;
    // Events are found by frame number, and several may share one. They apply in list order,
    // before the frame is built.
    for (const FakeEvent& event : input.timeline) {
      if (event.atFrame != n) continue;
      switch (event.kind) {
        case FakeEventKind::kLoss: lost = true; break;
        case FakeEventKind::kReturn: lost = false; break;
        case FakeEventKind::kModeChange: {
          // The new signal is stored in the shared state so that the status object reports it too.
          // Since streamMode moves with it, the comparison further down sees no difference, and
          // the event alone decides whether the callback comes.
          std::lock_guard<std::mutex> hold(mutex);
          signals[size_t(index)] = event.signal;
          streamMode = event.signal.mode;
          changedWithCallback = event.callback;
          break;
        }
        case FakeEventKind::kSkip:
          // Frame numbers are lost here: a skip of 3 at frame 10 makes this frame number 13, and
          // 10 to 12 never arrive. Events set for the numbers in between do not fire.
          n += event.count;
          skipped = true;
          break;
      }
    }
    {
      std::lock_guard<std::mutex> hold(mutex);
      // Copied under the mutex, so the rest of the frame works with one consistent signal even if
      // a test changes it meanwhile.
      signal = signals[size_t(index)];
      // A signal set live takes its mode at once; the callback comes with format detection.
      if (signalVersion != seenVersion) {
        seenVersion = signalVersion;
        if (signal.mode != 0 && signal.mode != streamMode) {
          streamMode = signal.mode;
          changedWithCallback = true;
        }
      }
    }
    // Catches a signal that differs from the enabled mode at the start. With detection the stream
    // follows it; without, streamMode stays and the frames are marked as having no input.
    if (signal.mode != 0 && signal.mode != streamMode && detection) {
      streamMode = signal.mode;
      changedWithCallback = true;
    }
    // A card that detects formats reports a signal whose colour model differs from the
    // enabled pixel format's, once.
    if (detection && !colourReported && signal.mode != 0 && signal.mode == streamMode && signal.rgb != enabledRgb) {
      colourReported = true;
      changedWithCallback = true;
    }
    const FakeMode* current = FindMode(streamMode);
    // Comes before the frame is built, so the client learns of the new format before its first
    // picture. The mode must be a known one, and detection must be on even for an event that asks
    // for the callback.
    if (changedWithCallback && detection && current) CallFormatChanged(*current, signal);
    // A picture needs a signal that is not lost, has a mode, matches the streaming mode and is
    // found in the tables.
    const bool present = !lost && signal.mode != 0 && signal.mode == streamMode && current;
    // Without a picture the frames keep coming in the size of the enabled mode, carrying only the
    // no-input flag, and have no timecodes or ancillary packets.
    const FakeMode& geometry = present ? *current : rate;
    FrameSpec spec;
    spec.width = geometry.width;
    spec.height = geometry.height;
    spec.pixelFormat = pixelFormat;
    spec.flags = present ? 0 : bmdFrameHasNoInputSource;
    spec.timeScale = rate.scale;
    spec.duration = rate.duration;
    // Follows the frame number, so a skip leaves a visible gap in the stream time.
    spec.streamTime = BMDTimeValue(n) * rate.duration;
    spec.hardwareUs = MonotonicRawUs();
    spec.number = n;
    spec.fps = fps;
    spec.timecodes = present ? input.timecodes : 0;
    spec.dropFrame = input.dropFrame;
    if (present) spec.vanc = input.vanc;
    // The extension is offered only when the client enabled dual-stream capture. The two switches
    // after this withhold the whole extension or just the right eye.
    const bool eyes = present && (flags & bmdVideoInputDualStream3D) != 0;
    spec.withExtension = eyes && !input.noExtension;
    spec.withRightEye = eyes && !input.noRightEye;
    // The sound jumps along with the picture; otherwise it would lag behind by the skipped frames.
    if (skipped) audioPosition = samplesBefore(n);
    auto* frame = new FakeFrame(spec);
    FakeAudio* audio = nullptr;
    if (withAudio) {
      long count = long(samplesBefore(n + 1) - samplesBefore(n));
      // At 25 fps the first packet grows from 1920 to 1920 + 1280 = 3200 samples. The surplus
      // stays in audioPosition, so the following packets continue after it.
      if (n == 0 && input.oversizedFirstAudio) count += count * 2 / 3;
      audio = new FakeAudio(audioPosition, count, audioChannels, rate.duration, rate.scale);
      audioPosition += uint64_t(count);
    }
    Call(frame, audio);
    // Gives up the thread's own reference. A client that keeps the frame or the sound beyond the
    // callback must have taken its own.
    frame->Release();
    if (audio) audio->Release();
    if (input.firstFrameOnly) {
      WaitUntil(std::chrono::steady_clock::time_point::max());
      return;
    }
    // Deadlines advance from the previous deadline and not from now, so time spent in the callback
    // does not slow the stream down. A skip still costs just one period.
    next += period;
    if (!WaitUntil(next)) return;
  }
}

class FakeInputObject : public Counted<IDeckLinkInput> {
 public:
  // Shares the state, so the object stays usable after the list of cards has been replaced.
  explicit FakeInputObject(std::shared_ptr<CardState> card) : card_(std::move(card)) {}
  // Depends on the mode alone; the pixel format and the support flags have no influence on the
  // answer.
  HRESULT DoesSupportVideoMode(BMDDisplayMode mode, BMDPixelFormat, BMDSupportedVideoModeFlags, bool* supported) override {
    *supported = card_->HasMode(mode);
    return S_OK;
  }
  HRESULT GetDisplayModeIterator(IDeckLinkDisplayModeIterator** iterator) override {
    *iterator = new FakeModeIterator(card_->Modes());
    return S_OK;
  }
  HRESULT EnableVideoInput(BMDDisplayMode mode, BMDPixelFormat pixelFormat, BMDVideoInputFlags flags) override {
    std::lock_guard<std::mutex> hold(card_->mutex);
    const int index = card_->InputIndex();
    if (card_->spec.busy || index < 0) return E_ACCESSDENIED;
    // Limits how many calls get through: negative means no limit, 0 refuses every call, and 2
    // refuses from the third on.
    const int succeeds = card_->spec.inputs[size_t(index)].enableSucceeds;
    if (succeeds >= 0 && card_->enables >= succeeds) return E_ACCESSDENIED;
    // Raised before the arguments are checked, so a call with an unknown mode or pixel format uses
    // up one of the allowed calls.
    card_->enables += 1;
    // Width 8 gives a row size above 0 for each known pixel format, so 0 here means the format is
    // unknown.
    if (!card_->HasMode(mode) || FakeRowBytes(pixelFormat, 8) == 0) return E_INVALIDARG;
    card_->videoEnabled = true;
    card_->enabledMode = mode;
    card_->enabledPixelFormat = pixelFormat;
    card_->enabledFlags = flags;
    return S_OK;
  }
  // Clears just the flag: a running stream goes on until StopStreams, and the enabled mode and
  // format stay readable.
  HRESULT DisableVideoInput() override {
    std::lock_guard<std::mutex> hold(card_->mutex);
    card_->videoEnabled = false;
    return S_OK;
  }
  HRESULT EnableAudioInput(BMDAudioSampleRate rate, BMDAudioSampleType type, uint32_t channels) override {
    if (rate != bmdAudioSampleRate48kHz || type != bmdAudioSampleType16bitInteger) return E_INVALIDARG;
    // 2, 8 or 16 channels, and no more than the card has: with a maximum of 8, a request for 16 is
    // refused.
    if ((channels != 2 && channels != 8 && channels != 16) || int64_t(channels) > card_->spec.maxChannels) {
      return E_INVALIDARG;
    }
    std::lock_guard<std::mutex> hold(card_->mutex);
    card_->audioEnabled = true;
    card_->channels = channels;
    return S_OK;
  }
  HRESULT DisableAudioInput() override {
    std::lock_guard<std::mutex> hold(card_->mutex);
    card_->audioEnabled = false;
    return S_OK;
  }
  HRESULT SetCallback(IDeckLinkInputCallback* callback) override {
    // Waits for a running callback, so after SetCallback(nullptr) returns the old one is no longer
    // called.
    std::lock_guard<std::mutex> hold(card_->callbackMutex);
    // The new reference is taken before the old one is dropped, so setting the same callback again
    // cannot delete it in between.
    if (callback) callback->AddRef();
    if (card_->callback) card_->callback->Release();
    card_->callback = callback;
    return S_OK;
  }
  HRESULT StartStreams() override {
    std::lock_guard<std::mutex> hold(card_->mutex);
    const int index = card_->InputIndex();
    // Video must be enabled first, and a second start without a stop in between is refused.
    if (!card_->videoEnabled || card_->streamThread.joinable()) return E_FAIL;
    if (index < 0 || card_->spec.inputs[size_t(index)].startFails) return E_FAIL;
    // Must be reset before the thread starts, or its first wait would end the stream at once. The
    // thread then blocks on the mutex in Run until this method returns.
    card_->stop = false;
    // A plain pointer on purpose: a shared_ptr held by the thread would keep the state alive, and
    // ~CardState, which stops the stream, could not run.
    CardState* card = card_.get();
    card_->streamThread = std::thread([card] { card->Run(); });
    // A card's own thread runs at real-time priority where the process may ask for it, so that
    // its first frame comes within the driver's start window on a loaded machine too.
    sched_param priority{};
    // The result is not checked: without the permission the thread keeps its normal priority.
    priority.sched_priority = 20;
    pthread_setschedparam(card_->streamThread.native_handle(), SCHED_FIFO, &priority);
    Count().streamsStarted += 1;
    return S_OK;
  }
  HRESULT StopStreams() override {
    card_->Stop();
    return S_OK;
  }

 private:
  std::shared_ptr<CardState> card_;
};

class FakeAttributes : public Counted<IDeckLinkAttributes> {
 public:
  explicit FakeAttributes(std::shared_ptr<CardState> card) : card_(std::move(card)) {}
  HRESULT GetFlag(BMDDeckLinkAttributeID id, bool* value) override {
    const FakeCard& spec = card_->spec;
    switch (id) {
      case BMDDeckLinkSupportsHDRMetadata: *value = spec.hdr; return S_OK;
      case BMDDeckLinkSupportsDualLinkSDI: *value = spec.dualLink; return S_OK;
      case BMDDeckLinkSupportsQuadLinkSDI: *value = spec.quadLink; return S_OK;
      case BMDDeckLinkSupportsInputFormatDetection: *value = spec.formatDetection; return S_OK;
      // An unknown attribute is refused and the caller's value stays untouched.
      default: return E_INVALIDARG;
    }
  }
  HRESULT GetInt(BMDDeckLinkAttributeID id, int64_t* value) override {
    const FakeCard& spec = card_->spec;
    switch (id) {
      case BMDDeckLinkPersistentID:
        if (!spec.hasPersistentId) return E_FAIL;
        *value = spec.persistentId;
        return S_OK;
      case BMDDeckLinkVideoInputConnections:
        *value = 0;
        // The connections are bits, so the result is the set of all inputs the card has.
        for (const FakeInput& input : spec.inputs) *value |= input.connection;
        return S_OK;
      case BMDDeckLinkMaximumAudioChannels: *value = spec.maxChannels; return S_OK;
      case BMDDeckLinkDeviceInterface: *value = spec.deviceInterface; return S_OK;
      default: return E_INVALIDARG;
    }
  }

 private:
  std::shared_ptr<CardState> card_;
};

class FakeStatus : public Counted<IDeckLinkStatus> {
 public:
  explicit FakeStatus(std::shared_ptr<CardState> card) : card_(std::move(card)) {}
  HRESULT GetFlag(BMDDeckLinkStatusID id, bool* value) override {
    // A card whose spec has statusLocksSignal off refuses the signal queries, here and in GetInt,
    // while the busy query is still answered.
    if (id != bmdDeckLinkStatusVideoInputSignalLocked || !card_->spec.statusLocksSignal) return E_INVALIDARG;
    *value = Signal().mode != 0;
    return S_OK;
  }
  HRESULT GetInt(BMDDeckLinkStatusID id, int64_t* value) override {
    if (id == bmdDeckLinkStatusBusy) {
      *value = card_->spec.busy ? 1 : 0;
      return S_OK;
    }
    if (!card_->spec.statusLocksSignal) return E_INVALIDARG;
    const FakeSignal signal = Signal();
    if (id == bmdDeckLinkStatusDetectedVideoInputMode) {
      *value = signal.mode != 0 ? signal.mode : bmdModeUnknown;
      return S_OK;
    }
    if (id == bmdDeckLinkStatusDetectedVideoInputFlags) {
      *value = (signal.rgb ? bmdDetectedVideoInputRGB444 : bmdDetectedVideoInputYCbCr422) |
               (signal.dual3d ? bmdDetectedVideoInputDualStream3D : 0);
      return S_OK;
    }
    return E_INVALIDARG;
  }

 private:
  FakeSignal Signal() {
    // Reads the shared signal of the selected connection, or one without a mode when nothing
    // matches. A loss from the timeline is known only to the stream thread and does not show here.
    std::lock_guard<std::mutex> hold(card_->mutex);
    const int index = card_->InputIndex();
    return index < 0 ? FakeSignal{} : card_->signals[size_t(index)];
  }
  std::shared_ptr<CardState> card_;
};

class FakeConfiguration : public Counted<IDeckLinkConfiguration> {
 public:
  explicit FakeConfiguration(std::shared_ptr<CardState> card) : card_(std::move(card)) {}
  HRESULT SetFlag(BMDDeckLinkConfigurationID id, bool value) override {
    if (id != bmdDeckLinkConfigSDIInput3DPayloadOverride) return E_INVALIDARG;
    std::lock_guard<std::mutex> hold(card_->mutex);
    card_->override3d = value;
    return S_OK;
  }
  HRESULT GetFlag(BMDDeckLinkConfigurationID id, bool* value) override {
    if (id != bmdDeckLinkConfigSDIInput3DPayloadOverride) return E_INVALIDARG;
    // With overrideReadsWrong the value reads back inverted, so a client that verifies its setting
    // sees a mismatch.
    std::lock_guard<std::mutex> hold(card_->mutex);
    *value = card_->spec.overrideReadsWrong ? !card_->override3d : card_->override3d;
    return S_OK;
  }
  HRESULT SetInt(BMDDeckLinkConfigurationID id, int64_t value) override {
    std::lock_guard<std::mutex> hold(card_->mutex);
    // Accepted without being stored, and before the checks below, so it succeeds even on a card
    // whose switching fails.
    if (id == bmdDeckLinkConfigVideoInputConversionMode) return S_OK;
    if (id != bmdDeckLinkConfigVideoInputConnection) return E_INVALIDARG;
    if (card_->spec.switchFails) return E_FAIL;
    // Only a connection that one of the inputs has can be selected; otherwise the old selection
    // stays.
    for (const FakeInput& input : card_->spec.inputs) {
      if (input.connection == value) {
        card_->selected = value;
        return S_OK;
      }
    }
    return E_INVALIDARG;
  }
  HRESULT GetInt(BMDDeckLinkConfigurationID id, int64_t* value) override {
    if (id != bmdDeckLinkConfigVideoInputConnection) return E_INVALIDARG;
    std::lock_guard<std::mutex> hold(card_->mutex);
    *value = card_->selected;
    return S_OK;
  }

 private:
  std::shared_ptr<CardState> card_;
};

class FakeCardObject : public Counted<IDeckLink> {
 public:
  explicit FakeCardObject(std::shared_ptr<CardState> card) : card_(std::move(card)) {}
  HRESULT GetModelName(const char** name) override {
    *name = CopyText(card_->spec.model.c_str());
    return S_OK;
  }
  // The objects made here all share one CardState, so a connection selected through the
  // configuration is the one the input enables. Attributes and status can be missing by spec, as
  // on a card or driver that lacks them.
  HRESULT QueryInterface(REFIID iid, void** object) override {
    *object = nullptr;
    switch (iid) {
      case IID_IDeckLinkAttributes:
        if (!card_->spec.hasAttributes) return E_NOINTERFACE;
        *object = static_cast<IDeckLinkAttributes*>(new FakeAttributes(card_));
        return S_OK;
      case IID_IDeckLinkStatus:
        if (!card_->spec.hasStatus) return E_NOINTERFACE;
        *object = static_cast<IDeckLinkStatus*>(new FakeStatus(card_));
        return S_OK;
      case IID_IDeckLinkInput: *object = static_cast<IDeckLinkInput*>(new FakeInputObject(card_)); return S_OK;
      case IID_IDeckLinkConfiguration:
        *object = static_cast<IDeckLinkConfiguration*>(new FakeConfiguration(card_));
        return S_OK;
      default: return E_NOINTERFACE;
    }
  }

 private:
  std::shared_ptr<CardState> card_;
};

// The cards a new iterator will see and the version to report. Its mutex guards just these two;
// each card has its own for its state.
struct FakeSystem {
  std::mutex mutex;
  std::vector<std::shared_ptr<CardState>> cards;
  int64_t version = 0x0B040000;
};
FakeSystem& System() {
  // Allocated once and never freed, so threads and objects still alive at exit can keep using it.
  static FakeSystem* system = new FakeSystem;
  return *system;
}

std::shared_ptr<CardState> CardAt(int card) {
  // Returns a shared owner, so the card outlives the lock and a list replaced meanwhile. A number
  // out of range gives null.
  std::lock_guard<std::mutex> hold(System().mutex);
  if (card < 0 || size_t(card) >= System().cards.size()) return nullptr;
  return System().cards[size_t(card)];
}

class FakeIterator : public Counted<IDeckLinkIterator> {
 public:
  FakeIterator() {
    // Takes the list as it is now; replacing the cards later does not change an iteration under
    // way.
    std::lock_guard<std::mutex> hold(System().mutex);
    cards_ = System().cards;
  }
  HRESULT Next(IDeckLink** card) override {
    *card = nullptr;
    if (next_ >= cards_.size()) return S_FALSE;
    *card = new FakeCardObject(cards_[next_++]);
    return S_OK;
  }

 private:
  std::vector<std::shared_ptr<CardState>> cards_;
  size_t next_ = 0;
};

class FakeInformation : public Counted<IDeckLinkAPIInformation> {
 public:
  HRESULT GetInt(BMDDeckLinkAPIInformationID id, int64_t* value) override {
    std::lock_guard<std::mutex> hold(System().mutex);
    // A version set to 0 makes the query fail, which lets a test play a driver that reports none.
    if (id != BMDDeckLinkAPIVersion || System().version == 0) return E_FAIL;
    *value = System().version;
    return S_OK;
  }
};

IDeckLinkIterator* CreateIterator() { return new FakeIterator; }
IDeckLinkAPIInformation* CreateInformation() { return new FakeInformation; }
constexpr DeckLinkProvider kProvider{CreateIterator, CreateInformation};

}  // namespace

const std::vector<FakeMode>& StandardModes() {
  // Built on first use and never freed, so the pointers FindMode returns stay valid until the
  // process ends.
  static const std::vector<FakeMode>* modes = new std::vector<FakeMode>(BuildModes());
  return *modes;
}

// Kept apart from the standard modes: a card has these only when its spec names the code, while
// FindMode finds them either way.
const std::vector<FakeMode>& ListedOnlyModes() {
  static const std::vector<FakeMode>* modes = new std::vector<FakeMode>{
      FAKE_MODE(DeckLinkFamilyMode('8', 'k', 2), "8K4320p25", 7680, 4320, 1000, 25000, bmdProgressiveFrame,
                bmdDisplayModeColorspaceRec2020),
  };
  return *modes;
}

const FakeMode* FindMode(BMDDisplayMode code) {
  for (const std::vector<FakeMode>* list : {&StandardModes(), &ListedOnlyModes()}) {
    for (const FakeMode& mode : *list) {
      if (mode.mode == code) return &mode;
    }
  }
  return nullptr;
}

// The packed formats round up to whole groups: 1280 in 10 bit YUV is 27 groups of 48 pixels, 27 ×
// 128 = 3456 bytes, and 1920 in 12 bit RGB is 240 × 36 = 8640. 0 marks an unknown format, which
// callers use as a test.
long FakeRowBytes(BMDPixelFormat format, long width) {
  switch (format) {
    case bmdFormat8BitYUV: return width * 2;
    case bmdFormat10BitYUV: return (width + 47) / 48 * 128;
    case bmdFormat8BitBGRA:
    case bmdFormat10BitRGBXLE: return width * 4;
    case bmdFormat12BitRGBLE: return (width + 7) / 8 * 36;
    default: return 0;
  }
}

void FakeDeckLinkSetCards(const std::vector<FakeCard>& cards) {
  // The new cards are built before the lock is taken, so other threads see either the old list or
  // the complete new one.
  std::vector<std::shared_ptr<CardState>> built;
  for (const FakeCard& card : cards) built.push_back(std::make_shared<CardState>(card));
  std::vector<std::shared_ptr<CardState>> old;
  {
    std::lock_guard<std::mutex> hold(System().mutex);
    old.swap(System().cards);
    System().cards = std::move(built);
  }
  // Stopped after the lock is released, because Stop waits for a callback that may itself need the
  // list. Old cards still held by client objects stay alive, but their streams have ended.
  for (auto& card : old) card->Stop();
}

// The higher version makes a running stream take the new mode at its next frame, even without
// detection. An unknown card is ignored, and an input out of range changes no signal.
void FakeDeckLinkSetSignal(int card, int input, const FakeSignal& signal) {
  if (auto state = CardAt(card)) {
    std::lock_guard<std::mutex> hold(state->mutex);
    if (input >= 0 && size_t(input) < state->signals.size()) state->signals[size_t(input)] = signal;
    state->signalVersion += 1;
  }
}

void FakeDeckLinkSetVersion(int64_t version) {
  std::lock_guard<std::mutex> hold(System().mutex);
  System().version = version;
}

// The counters are read one after another, so while a stream runs they need not belong to the same
// moment.
FakeCounters FakeDeckLinkCounters() {
  FakeCounters counters;
  counters.objectsAlive = Count().objectsAlive.load();
  counters.framesAlive = Count().framesAlive.load();
  counters.framesDelivered = Count().framesDelivered.load();
  counters.formatChanges = Count().formatChanges.load();
  counters.streamsStarted = Count().streamsStarted.load();
  return counters;
}

// Defines a reader that takes the card's mutex and returns one field, or 0 for a card that does
// not exist. The enabled values are those of the last successful enable and remain after a
// disable.
#define FAKE_CARD_READ(name, type, field)              \
  type name(int card) {                                \
    auto state = CardAt(card);                         \
    if (!state) return 0;                              \
    std::lock_guard<std::mutex> hold(state->mutex);    \
    return state->field;                               \
  }
FAKE_CARD_READ(FakeDeckLinkSelectedConnection, BMDVideoConnection, selected)
FAKE_CARD_READ(FakeDeckLinkEnabledPixelFormat, BMDPixelFormat, enabledPixelFormat)
FAKE_CARD_READ(FakeDeckLinkEnabledFlags, BMDVideoInputFlags, enabledFlags)
FAKE_CARD_READ(FakeDeckLinkEnabledChannels, uint32_t, channels)
#undef FAKE_CARD_READ

const DeckLinkProvider* FakeDeckLinkProvider() { return &kProvider; }

}  // namespace fakedl
