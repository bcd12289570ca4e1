// The DeckLink capture driver ("BM", "Blackmagic") and its devices, over the card interfaces of
// DeckLinkApi.h.
//
// CBmDrv finds the cards (at most once in 5 s) and keeps a CBmDev per card with a usable video
// input; devices are never removed. CBmDev opens a card, selects its input, has the signal and
// its display mode detected (a search with trial streams that deliver into a CSignalDetector),
// starts the card's streams and lends the card's own frame buffers to the capture front: each
// lent picture holds a reference to its card frame until the front gives it back through
// ReleaseFrame.
//
// Threads: open, close, reset, input selection, detection, start and stop run under the card
// lock; the card's callback thread delivers frames (BmDelivery.cpp) and format changes without
// it, reading the capture state and callback, which stay valid until the card's StopStreams
// has returned. The detected format is guarded by the format lock, which GetFormat only tries.
#pragma once

#include <atomic>
#include <cstdint>

#include "capture/CaptureCallback.h"
#include "capture/CaptureDevice.h"
#include "capture/CaptureDriver.h"
#include "capture/decklink/DeckLinkApi.h"
#include "framework/system/SystemLocks.h"
#include "framework/system/SystemTailer.h"
#include "framework/system/SystemTypes.h"
#include "frames/VideoPack.h"

// The enumerator name of a display mode ("bmdModeHD1080i50"), "UnknownMode" for any other code.
const char* BmdModeName(BMDDisplayMode mode);
// "SDI", "HDMI", "Optical-SDI", "Component", "Composite", "S-Video", else "unknown".
const char* BmConnectionName(BMDVideoConnection connection);
// The pixel format's name ("bmdFormat10BitYUV"), or "bmd Format Other".
const char* BmPixelFormatName(BMDPixelFormat format);

// What a display mode gives: the format record of the capture chain and the mode's own data.
struct BmModeFormat {
  VideoFrameFormat format;
  BMDDisplayMode mode = bmdModeUnknown;
  BMDFieldDominance dominance = bmdUnknownFieldDominance;
  bool dualStream = false;  // the mode supports 3D
};
// The record of the mode: size (486 rows count as 480), rate, interlacing, 10-bit 4:2:2 YCbCr,
// colorimetry and range; rgb gives 12-bit 4:4:4 RGB instead.
void BmFillModeFormat(IDeckLinkDisplayMode* mode, bool rgb, BmModeFormat* out);
// The detected signal flags applied: dual-stream 3D, RGB 4:4:4.
void BmApplyDetectedFlags(BMDDetectedVideoInputFormatFlags flags, BmModeFormat* out);

// The delivered layout of a start: card pixel format, pack and bits.
struct BmCaptureLayout {
  BMDPixelFormat pixelFormat;
  VideoPack pack;
  uint32_t bits;
};
BmCaptureLayout BmChooseLayout(bool rgb, uint32_t requestedBits);

// Whether a request of width x height at rate (x1000) fits the detected signal: equal size and
// rate to hundredths, or the NTSC 23.98 pull-down case (pullDown set).
bool BmRequestMatches(const BmModeFormat& detected, const VideoFrameFormat& request, bool* pullDown);

class CBmDev;

// The reference count of the driver's own card objects: QueryInterface knows no interface,
// AddRef and Release count atomically, and the last Release deletes the object.
template <class T>
struct BmComCount {
  std::atomic<uint32_t> refs{1};
  HRESULT Query(void** object) {
    if (object) *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG Add() { return refs.fetch_add(1) + 1; }
  ULONG Drop(T* self) {
    const ULONG left = refs.fetch_sub(1) - 1;
    if (left == 0) delete self;
    return left;
  }
};

// The trial-stream callback of a card's display-mode search.
class CSignalDetector : public IDeckLinkInputCallback {
 public:
  CSignalDetector(int cardIndex, bool formatDetection);

  HRESULT QueryInterface(REFIID, void** object) override { return refs_.Query(object); }
  ULONG AddRef() override { return refs_.Add(); }
  ULONG Release() override { return refs_.Drop(this); }
  HRESULT VideoInputFormatChanged(BMDVideoInputFormatChangedEvents events, IDeckLinkDisplayMode* mode,
                                  BMDDetectedVideoInputFormatFlags flags) override;
  HRESULT VideoInputFrameArrived(IDeckLinkVideoInputFrame* videoFrame, IDeckLinkAudioInputPacket* audioPacket) override;

 private:
  friend class CBmDev;
  friend struct BmComCount<CSignalDetector>;
  ~CSignalDetector() override;

  BmComCount<CSignalDetector> refs_;
  std::atomic<int> noInputFrames_{0};
  std::atomic<int> callbacks_{0};
  HANDLE event_;
  bool formatDetection_;
  BmModeFormat trial_;  // written by the search before the stream starts, by the callback during it
  char tag_[64];
};

class CBmDev : public CCapDev, public IDeckLinkInputCallback, public CTailerElement<int> {
 public:
  static constexpr int kMaxInputs = 32;

  CBmDev();

  // Set-up of a new card (under the card lock): 1 or 0.
  int Setup(IDeckLink* card, int index, bool digitalOnly);
  int64_t PersistentId() const { return persistentId_; }
  int EnumerationPosition() const { return position_; }
  void SetEnumerationPosition(int position) { position_ = position; }

  // CCapDev.
  int GetDeviceIndex() override { return key; }
  const char* GetDriverCode() override { return "BM"; }
  const char* GetDeviceName() override { return deviceName_; }
  const char* GetDeviceDescription() override { return modelName_; }
  const char* GetHwVersion() override { return modelName_; }
  const char* GetVendorName() override { return "Blackmagic"; }
  int NeedsReopen() override { return hwError_.load() != 0 ? 1 : 0; }
  int FramesNeedRelease() override { return 1; }
  int GetInputCount() override { return numInputs_; }
  const char* GetInputName(int input) override;
  int OpenDevice(int input) override;
  void CloseDevice() override;
  void Reset() override;
  int SetVideoInput(int input) override;
  int GetCurrentInput() override { return currentInput_; }
  int DetectInput() override;
  int GetFormat(int* input, VideoFrameFormat* format, CapAudioFormat* audioCapability) override;
  int GetVideoSource() override { return 0; }
  int AcceptFormat(const VideoFrameFormat* format) override;
  int HasCapability(int capability) override;
  int StartCapture(CCapCallBack* callback, const VideoFrameFormat* format, const CapAudioFormat* audio,
                   int options) override;
  void StopCapture() override;
  void ReleaseFrame(CapFrame* frame) override;

  // IDeckLinkInputCallback.
  HRESULT QueryInterface(REFIID, void** object) override { return refs_.Query(object); }
  ULONG AddRef() override { return refs_.Add(); }
  ULONG Release() override { return refs_.Drop(this); }
  HRESULT VideoInputFormatChanged(BMDVideoInputFormatChangedEvents events, IDeckLinkDisplayMode* mode,
                                  BMDDetectedVideoInputFormatFlags flags) override;
  HRESULT VideoInputFrameArrived(IDeckLinkVideoInputFrame* videoFrame, IDeckLinkAudioInputPacket* audioPacket) override;

  // The hardware error code (0 none, 1 to 3 detection, -5 start).
  int HardwareError() const { return hwError_.load(); }
  // The card's rows skipped at the top of each delivered picture, and the delivered layout.
  int SkipRows() const { return skipRows_; }
  VideoPack DeliveredPack() const { return deliveredPack_; }
  const VideoFrameFormat& DeliveredFormat() const { return delivered_; }

 protected:
  friend struct BmComCount<CBmDev>;
  ~CBmDev() override;

 private:
  enum State { kIdle = 0, kDetecting = 1, kCapturing = 2 };

  void Log(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void ReleaseInterfaces();
  void StopLocked();
  // Switches to the input: 1, or 0 with the connection in use read back.
  int SwitchInput(int index);
  int DetectOnInput();
  int DetectVideoMode(BMDDisplayMode wanted);
  bool RunTrial();
  void StoreRemembered();
  CCapCallBack* Callback() const { return callback_.load(std::memory_order_acquire); }

  // Delivery (BmDelivery.cpp).
  void FirstFrame(IDeckLinkVideoInputFrame* frame);
  void DeliverSound(IDeckLinkAudioInputPacket* packet, double* audioTime, double* audioLength);
  void DeliverVideo(IDeckLinkVideoInputFrame* frame, double videoTime);
  void DeliverPicture(IDeckLinkVideoInputFrame* frame, CapFrameSet* set);
  // Wraps the card frame into the record with a reference of its own (addRef) or the caller's;
  // false when the frame does not hold the delivered picture.
  bool WrapPicture(IDeckLinkVideoFrame* frame, CapFrame* record, bool addRef);
  void ReadTimecode(IDeckLinkVideoFrame* frame, CapFrame* record);
  void ReadAncillary(IDeckLinkVideoFrame* frame, CapFrame* record);
  void LogBadFrame(IDeckLinkVideoFrame* frame);

  BmComCount<CBmDev> refs_;
  IDeckLink* card_ = nullptr;
  IDeckLinkConfiguration* config_ = nullptr;
  IDeckLinkInput* input_ = nullptr;
  IDeckLinkAttributes* attributes_ = nullptr;
  IDeckLinkStatus* status_ = nullptr;
  CRITICAL_SECTION cardLock_{};
  char modelName_[1024] = "Blackmagic Unknown";
  char deviceName_[256] = "";
  CSignalDetector* detector_ = nullptr;
  int rememberedInput_ = 0;
  BMDDisplayMode rememberedMode_ = bmdModeUnknown;
  int rememberedColorSpace_ = 1;
  char modeKey_[64] = "";
  char colorSpaceKey_[64] = "";
  char inputKey_[64] = "";
  std::atomic<bool> signalLost_{false};
  std::atomic<int> currentInput_{0};  // GetFormat reads it on any thread
  BMDVideoConnection currentConnection_ = 0;
  std::atomic<bool> force3d_{false};
  bool hdrMetadata_ = false;
  bool autoInput_ = false;
  int numInputs_ = 0;
  BMDVideoConnection inputs_[kMaxInputs] = {};
  uint32_t flags_ = 0;  // bit 0: the card's own format detection is used
  std::atomic<int> state_{kIdle};
  HANDLE started_ = nullptr;
  CRITICAL_SECTION formatLock_{};
  std::atomic<bool> signalPresent_{false};
  BmModeFormat detected_;
  CapAudioFormat audioCapability_{0x40, 2, 16};
  BmModeFormat atCapture_;
  VideoFrameFormat delivered_;
  VideoPack deliveredPack_ = 0;
  BMDPixelFormat deliveredPixelFormat_ = 0;
  int skipRows_ = 0;
  std::atomic<bool> stopping_{false};
  bool firstFrame_ = false;
  double baseTime_ = 0;
  std::atomic<CCapCallBack*> callback_{nullptr};
  std::atomic<uint64_t> videoCallbacks_{0};
  uint64_t audioPackets_ = 0;
  int64_t audioOffsetUs_ = 0;
  uint64_t audioSamples_ = 0;
  uint32_t wholeFps_ = 25;
  uint32_t audioLogPeriod_ = 1000;
  char tag_[64] = "BMCA";
  int maxChannels_ = 2;
  int channels_ = 0;
  bool vanc_ = false;
  bool timecode_ = false;
  bool downConvert_ = false;
  int64_t persistentId_ = -1;
  int position_ = -1;
  std::atomic<int> hwError_{0};
  uint32_t badFrameLogMs_ = 0;
  bool badFrameLogged_ = false;
};

// The DeckLink capture driver.
class CBmDrv : public CCapDrv {
 public:
  CBmDrv();
  ~CBmDrv() override;

  int Available() override { return 1; }
  const char* GetCode() override { return "BM"; }
  const char* GetName() override { return "Blackmagic"; }
  int Probe(CProfSect* section) override;
  void UpdateDevices() override;
  int GetDeviceCount() override { return int(devices_.Count()); }
  CCapDev* GetDevice(int index) override { return devices_.Find(index); }

  // Lets the next UpdateDevices enumerate at once (tests).
  void ExpireEnumerationForTest();

 private:
  // A listed device is the card: the same persistent ID, or, for a card without one, the same
  // position in the iterator and model name.
  bool Listed(int64_t persistentId, int position, const char* model);

  uint32_t lastEnumeration_;
  CTailer<CBmDev, int, false> devices_;
};

// The program's DeckLink driver, registered third (after the file source and Quorvel).
CBmDrv* BmDriver();

// How long a capture start waits for the card's first frame: 300 ms. Tests that run the fake
// card on a loaded machine lengthen it; 0 restores 300.
void BmSetStartWindowForTest(DWORD ms);
