// The Zeml video encoder front end: the one object that turns the frame sets of the capture queue
// into coded slices and hands their packets to the send layer.
//
// It owns eight encoder slices (CEncSlice), each a codec slice context with its own "Slice_%i"
// thread, created once by Init. Open cuts the picture into horizontal slices and sets the codec
// up for a format, SwitchFmt changes the format between two frames, Close stops coding; the
// slices and their threads stay until Shutdown at exit. On the "VideoEncoder" thread EncodeFrame
// decides whether a frame is coded, dropped (skip frames that are sent) or skipped (nothing
// sent), runs one task per slice and waits for them; SendFrame then hands each slice's packets
// to the send layer and, at a bitrate-dependent interval, the metadata packet.
//
// Locking: the encoder lock (recursive) serialises Open, Close, SwitchFmt and EncodeFrame.
// SendFrame and the statistics run on "VideoEncoder" alone. Slice tasks run between StartAll and
// the last done signal of a frame and read only what the front end does not change meanwhile.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "capture/CaptureFrameSet.h"
#include "capture/video/SliceGroup.h"
#include "capture/video/VideoEncoderRules.h"
#include "codec/coding/slices/Slice.h"
#include "frames/VideoFormat.h"
#include "framework/system/SystemLocks.h"
#include "transport/crypto/BlockCipher.h"

class CEncSlice;
struct SliceLayout;


// SwitchFmt's answer for a format it does not switch to.
constexpr int kVideoSwitchRefused = -3;
// Open's answer when encryption is on and a cipher object could not be had.
constexpr int kVideoOpenNoCipher = -6;
// InitSlice's answer for a slice that got no cipher object while encryption is on.
constexpr int kInitSliceNoCipher = -100;
// Sealed audio packets (plain types 0xA0 to 0xBF) and sealed other data packets.
constexpr uint8_t kSealedAudioPacketType = 237;
constexpr uint8_t kSealedDataPacketType = 238;

// Values the video encoder owns and other threads read: plain words with one writer each.
struct VideoEncoderFigures {
  std::atomic<int> codedKbps{0};       // the target at Open, then effective bitrate x efficiency
  std::atomic<int> plannedKbps{0};     // the video's share of the coded bitrate
  std::atomic<int> sentVideoKbps{0};   // sampled over at least 300 ms
  std::atomic<double> sendBufferFreeShare{0.0};  // per cent
  std::atomic<uint32_t> packetsSent{0};
  std::atomic<uint32_t> droppedFrames{0};
  std::atomic<uint64_t> newDrops[kDropReasons] = {};
  std::atomic<int> forceIntra{0};      // any thread: the next coded frames are intra
  std::atomic<int> imitationDrops{0};  // console: forced drops and skips still to insert
  std::atomic<int> imitationSkips{0};
  std::atomic<int> lastQuality{0};     // average quality of the last frame
  std::atomic<double> secondQuality{0.0};  // averaged over one second of frames
  std::atomic<uint32_t> framesSinceReset{0};
  std::atomic<uint32_t> sealFailures{0};  // packets dropped because their seal failed
};
VideoEncoderFigures& VideoFigures();

class CVideoEncoder : public ZemlEncoderCB, public CSliceGroup {
 public:
  CVideoEncoder();
  virtual ~CVideoEncoder();

  // ---- ZemlEncoderCB: only slot 1 acts.
  void Reserved0() override {}
  void OnFastMotion(int sliceIndex) override;
  void Reserved2() override {}
  void Reserved3() override {}
  void Reserved4() override {}
  void Reserved5() override {}

  // Creates the eight slices with their threads and codec contexts; 0, or -1 with none left.
  int Init();
  // Opens the codec for the format: 0, -2 (too many planes or slices), -3 (a slice refused its
  // set-up, or got no cipher while encryption is on), -5 (a size beyond the codec's slice
  // limits) or kVideoOpenNoCipher (no audio or extra-data cipher while encryption is on). Every
  // opening replaces the audio and extra-data ciphers, whatever the slices did.
  int Open(const VideoFrameFormat& format, uint32_t bitDepth, int audioBitrateBps);
  // A new size, sampling or slice count without a rebuild: 0, or kVideoSwitchRefused. A format
  // the codec cannot code is refused with nothing changed, the format in use still coded; only a
  // slice that refuses after those checks leaves the codec closed (NumSlices 0).
  int SwitchFmt(const VideoFrameFormat& format);
  int Close();
  // At exit, after the "VideoEncoder" thread ended: closes, then stops and joins every slice
  // thread and frees the slices. The object itself stays (never destroyed).
  void Shutdown();

  // One frame set: the frame's total packet count, 0 when nothing is sent (always while closed).
  int EncodeFrame(int unused, bool captureFailed, bool decimated);
  // Sends the slices' packets with the frame's time stamp; 1.
  int SendFrame(uint32_t timeStampMs);
  // One line of the timing file (command-line option "proc") while it is open.
  void WriteTimingLine(double encodeSeconds);
  // Sets a slice up and gives it a new cipher: the codec's code (0 ok), or kInitSliceNoCipher
  // (logged) when encryption is on and no cipher could be had.
  int InitSlice(int slice, int width, int height, int sampling, int rgb, int bitDepth);

  // The ciphers of the audio and the extra-data packets (null without encryption); each is used
  // by one thread, and only Open replaces them, while no audio is coded and capture is stopped.
  CBlockCipher* AudioCipher() const { return audioCipher_.get(); }
  CBlockCipher* ExtraDataCipher() const { return extraDataCipher_.get(); }

  void ResetStats();
  void SumSliceStats();

  // ---- What the slices and the encoder thread read.
  const VideoFrameFormat& PictureFormat() const { return requested_; }
  const VideoFrameFormat& CodedFormat() const { return coded_; }
  int NumSlices() const { return SliceCount(); }
  int SlicesPerEye() const { return perEye_; }
  CEncSlice* Slice(int index) const { return index >= 0 && index < kCapacity ? slices_[index] : nullptr; }
  int FrameSequenceBase() const { return frameSequenceBase_; }
  bool PreviewWantsPictures() const { return previewWantsPictures_ != 0; }
  bool LogDrops() const { return logDrops_ != 0; }
  bool PreviousFrameNotCoded() const { return previousNotCoded_ != 0; }
  int FrameSearchComplexity() const { return frameSearchComplexity_; }
  // Letters of the last frame's slice types, one per slice.
  const char* FrameTypeLetters() const { return typeLetters_; }

  // Packets of the last frame, summed over the slices.
  int SlicePacketTotal() const;

 private:
  struct RefreshBand {
    double step = 0, next = 0, current = 0, previous = 0;
  };

  void CloseSlices();
  // Sets every slice of the layout up (keepState: a format switch that keeps the rate state) and
  // takes the layout's formats; false with the codec closed when a slice refused.
  bool SetUpSlices(const SliceLayout& layout, const VideoFrameFormat& format, int sampling, int bits, bool keepState);
  void LinkSlices();
  void TellLinkDrop(const FrameRulesResult& rules);
  void ResetRateState();
  // The state the frame's rules read: the capture front, the send layer and the rate state.
  FrameRulesInput CollectFrameInput(bool captureFailed, bool decimated) const;
  // Takes the rules' rates, counters and lines over.
  void ApplyFrameRules(const FrameRulesResult& rules);
  // After coding: the frame dropped for the codec's skip, overflow or quality (true), else false.
  bool DropCodedFrame();
  void ConfigurePreviews();
  void PlanFrames(bool pre);
  void SetSliceRates();
  int EncodeSlices(bool drop, bool skip);
  void WaitForSlices(bool pre);
  void ReplaceBySkipFrames();
  // New audio and extra-data ciphers; false (logged) when encryption is on and one is missing.
  bool ReplaceDataCiphers();
  void SumFrameStats();
  double FramesPerSecond() const;

  CRITICAL_SECTION lock_{};
  int frameSearchComplexity_ = 0;
  int logDrops_ = 0;
  int shareSliceCpu_ = 0;
  int frameSequenceBase_ = 0;
  uint32_t lastMetadataMs_ = 0;
  int previousNotCoded_ = 0;
  int previewWantsPictures_ = 0;
  int bitrateControlOff_ = 0;
  int intraRefresh_ = 0;
  RefreshBand refresh_;
  int refreshStartOffset_ = 50;
  int intraForcedSinceOpen_ = 0;
  int queueSlack_ = 3;
  int searchEnabled_ = 1;
  int effortAllowed_ = 1;
  int netDelayFrames_ = 0;
  bool linkDropTold_ = false;  // since the last rate reset
  int debugMode_ = 0;
  int effectiveKbps_ = 0;
  int plannedKbps_ = 0;
  int freeSpace_ = 0;
  double smoothedSentKbps_ = 0;
  double payloadEfficiency_ = 1.0;
  int audioKbps_ = 0;
  VideoFrameFormat coded_;
  VideoFrameFormat requested_;
  int perEye_ = 0;
  CEncSlice* slices_[kCapacity] = {};
  int maxSearchComplexity_ = 12;

  // Statistics.
  char typeLetters_[kCapacity + 1] = {};
  int64_t qualityTotal_ = 0, interQualityTotal_ = 0, intraQualityTotal_ = 0;
  int64_t sliceTimeTotals_[kCapacity] = {};
  int slowestMs_ = 0, fastestMs_ = 0, slowestMax_ = 0, fastestMin_ = 2147483647;
  int64_t slowestTotal_ = 0, fastestTotal_ = 0, spreadTotal_ = 0;
  int highEffortFrames_ = 0;
  int complexityHistogram_[13] = {};
  int64_t frameWaitTotalMs_ = 0;
  uint64_t sentBytesSinceSample_ = 0;
  uint32_t sampleStartMs_ = 0;
  bool timingHeaderWritten_ = false;
  bool sampleStarted_ = false;
  int64_t sliceCounterSums_[23] = {};
  std::unique_ptr<CBlockCipher> audioCipher_;
  std::unique_ptr<CBlockCipher> extraDataCipher_;
};

// The program's video encoder; built on first use, never destroyed (threads may read it at exit).
CVideoEncoder* VideoEncoder();

// Sends one packet through the send layer; true when it took it (counted, free share updated).
// With a cipher the packet is sealed first (SealDataPacket); without one while encryption is on
// nothing is sent (false).
bool SendDataPacket(const uint8_t* data, int length, uint8_t type, uint32_t timeStampMs, CBlockCipher* cipher);
// Seals payload and plain type byte into out (resized to the sealed length); returns the type to
// send it with, 237 for audio types 0xA0 to 0xBF and 238 for any other, or 0 when the seal failed
// (counted and logged with CountSealFailure).
uint8_t SealDataPacket(CBlockCipher& cipher, const uint8_t* data, int length, uint8_t type, std::vector<uint8_t>& out);
// Counts a packet dropped because its seal failed; logs at most once a second.
void CountSealFailure(uint8_t plainType);
// Audio and extra-data packets: refused (logged, false) above the packet size; sealed with the
// encoder's audio or extra-data cipher.
bool SendAudioData(const uint8_t* data, int length, uint8_t type, uint32_t timeStampMs);
bool SendExtraData(const uint8_t* data, int length, uint8_t type, uint32_t timeStampMs);
