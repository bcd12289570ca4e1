// The card's frame callback: sound to the capture front, pictures lent as they are.
#include <pthread.h>

#include <climits>
#include <cmath>
#include <cstring>

#include "appliance/CpuTopology.h"
#include "capture/decklink/BmDevice.h"
#include "framework/Logger.h"
#include "framework/system/SystemClock.h"
#include "framework/system/SystemSync.h"
#include "framework/system/SystemThreads.h"
#include "frames/CapFrame.h"

namespace {

constexpr int kCallbackPriority = 20;
constexpr double kAudioRate = 48000.0;
constexpr uint32_t kBadFrameLogPeriodMs = 1000;

// The interface returned carries its own reference, which the caller has to release; null means
// the object does not offer it.
template <class Interface>
Interface* Query(IUnknown* object, REFIID iid) {
  void* result = nullptr;
  if (object->QueryInterface(iid, &result) != S_OK) return nullptr;
  return static_cast<Interface*>(result);
}

}  // namespace

// Fixes baseTime_, the origin to which the stream times of both sound and pictures are added, so
// the two share one time line.
void CBmDev::FirstFrame(IDeckLinkVideoInputFrame* frame) {
  BMDTimeValue hardwareTime = 0;
  BMDTimeValue duration = 0;
  if (frame->GetHardwareReferenceTimestamp(1000000, &hardwareTime, &duration) != S_OK) hardwareTime = 0;
  // The microseconds become milliseconds and keep their low 32 bits: 5000000000 ms wraps to
  // 705032704.
  baseTime_ = clockToEpoch(int32_t(uint32_t(uint64_t(hardwareTime / 1000))));
  firstFrame_ = true;
  // The thread belongs to the driver, so its priority can be raised only from inside a callback. A
  // refusal is logged and capture goes on.
  const int error = TSK_set_RT_thread(pthread_self(), kCallbackPriority);
  if (error != 0) Log(LOG_WARNING, "Real-time priority %i refused for the card's thread, err %i", kCallbackPriority, error);
  audioOffsetUs_ = 0;
  // Signalled last, so whoever waits for the start finds baseTime_ and the audio offset already
  // set.
  SetEvent(started_);
}

void CBmDev::DeliverSound(IDeckLinkAudioInputPacket* packet, double* audioTime, double* audioLength) {
  void* bytes = nullptr;
  if (packet->GetBytes(&bytes) != S_OK) bytes = nullptr;
  const long n = packet->GetSampleFrameCount();
  // The rate is kept in thousandths of a frame per second, 25000 for 25; an unknown rate counts as
  // 25.
  const double rate = delivered_.rate > 0 ? delivered_.rate * 0.001 : 25.0;
  // Only the first packet is examined. At 25 frames per second one frame holds 1920 samples; a
  // first packet of 3840 rounds to two frames, so its excess of 1920 samples becomes an offset of
  // 40000 us. That offset is subtracted from the time of this packet and of the later ones. Below
  // 2880 samples the packet rounds to one frame and nothing is shifted.
  if (audioPackets_ == 0 && n > 0) {
    const long perFrame = std::lround(kAudioRate / rate);
    if (perFrame > 0 && std::lround(double(n) / (kAudioRate / rate)) > 1) {
      const long excess = n - perFrame;
      Log(LOG_WARNING, "BM BUG AudioTS workaround, shift back at %ismp", int(excess));
      audioOffsetUs_ += int64_t(excess) * 1000000 / 48000;
    }
  }
  BMDTimeValue packetTime = 0;
  if (packet->GetPacketTime(&packetTime, 1000000) != S_OK) packetTime = 0;
  *audioTime = baseTime_ + double(packetTime - audioOffsetUs_) * 0.000001;
  CCapCallBack* callback = Callback();
  // Outside capture the samples are not passed on, but the counters below still advance, so the
  // length in the log covers all sound received.
  if (state_.load() == kCapturing && callback && bytes && n > 0) {
    callback->OnAudioData(static_cast<const int16_t*>(bytes), channels_, int(n), *audioTime);
  }
  // Logs a burst of five packets at the start of each period of audioLogPeriod_ packets.
  if (audioPackets_ % audioLogPeriod_ < 5) {
    Log(LOG_INFO, "Audio frame: %.3fs %dx%d samples", *audioTime, channels_, int(n));
  }
  audioPackets_ += 1;
  *audioLength = double(audioSamples_) / kAudioRate;
  // Added after audioLength was taken, so that length ends where this packet begins and can be
  // compared with the packet's start time in the log.
  if (n > 0) audioSamples_ += uint64_t(n);
}

HRESULT CBmDev::VideoInputFrameArrived(IDeckLinkVideoInputFrame* videoFrame, IDeckLinkAudioInputPacket* audioPacket) {
  if (HANDLE timer = SystemGetTimerEvent()) SetEvent(timer);
  // There is no base time before the first picture, so sound that arrives earlier without one is
  // dropped.
  if (!firstFrame_) {
    if (!videoFrame) return S_OK;
    FirstFrame(videoFrame);
  }
  double audioTime = 0;
  double audioLength = 0;
  if (audioPacket) {
    DeliverSound(audioPacket, &audioTime, &audioLength);
  } else {
    Log(LOG_WARNING, "Audio data absent in CallBack! Cpu Load Ave:%i%%  Max:%i%%", int(CpuGetAverageLoad() * 100),
        int(CpuGetPeakLoad() * 100));
  }
  double videoTime = 0;
  const bool capturing = state_.load() == kCapturing;
  if (capturing && videoFrame) {
    BMDTimeValue streamTime = 0;
    BMDTimeValue duration = 0;
    if (videoFrame->GetStreamTime(&streamTime, &duration, 1000000) != S_OK) streamTime = 0;
    videoTime = baseTime_ + double(streamTime) * 0.000001;
    DeliverVideo(videoFrame, videoTime);
  }
  // DeliverVideo has already counted this picture, hence the remainder 1: with wholeFps_ 25 the
  // line appears at counts 1, 26 and 51.
  if (videoFrame && audioPacket && videoCallbacks_.load() % wholeFps_ == 1) {
    const BMDPixelFormat pixelFormat = videoFrame->GetPixelFormat();
    Log(LOG_INFO,
        "%s fmt:#%X %s audioTS: %.3fs videoTS: %.3fs deltaAV: %.3fs alengthTS: %.3fs diffWithReal: %.3fs",
        BmConnectionName(currentConnection_), unsigned(pixelFormat), BmPixelFormatName(pixelFormat),
        audioTime - baseTime_, capturing ? videoTime - baseTime_ : 0.0, audioTime - videoTime, audioLength,
        (audioTime - baseTime_) - audioLength);
  }
  return S_OK;
}

// Hands one frame set to the front per picture, also while the input has no source. When no
// callback is set or no set is free, the picture is skipped but still counted, so the card's
// thread does not wait here.
void CBmDev::DeliverVideo(IDeckLinkVideoInputFrame* frame, double videoTime) {
  CCapCallBack* callback = Callback();
  const uint64_t count = videoCallbacks_.load();
  if (frame->GetFlags() & bmdFrameHasNoInputSource) {
    // signalLost_ makes the loss an event reported once, not once per frame. A count of 0 means
    // nothing has come in yet, so a capture that starts without a signal reports no loss.
    if (!signalLost_.load() && count >= 1) {
      if (callback) callback->OnEvent(kCapEventSignalLost);
      signalPresent_ = false;
      signalLost_ = true;
      char text[256];
      VideoFormatTextBuf(text, sizeof(text), atCapture_.format);
      Log(LOG_WARNING, "Signal Loss on %s, was [%X] (%s) = %s", BmConnectionName(currentConnection_),
          unsigned(atCapture_.mode), BmdModeName(atCapture_.mode), text);
    }
    // An empty set with state 0 still carries the time, so the front keeps receiving time stamps
    // during the loss.
    if (CapFrameSet* set = callback ? callback->GetFreeFrameSet() : nullptr) {
      CapFrameSetReset(set);
      set->state = 0;
      set->captureTime = videoTime;
      callback->PutFrameSet(set);
    }
    if (count % wholeFps_ == 0) Log(LOG_WARNING, "NoInputSource event");
    videoCallbacks_ += 1;
    return;
  }
  if (signalLost_.load()) {
    signalLost_ = false;
    signalPresent_ = true;
    if (callback) callback->OnEvent(kCapEventSignalReturn);
    Log(LOG_WARNING, "Signal Return");
  }
  const long rowBytes = frame->GetRowBytes();
  const long height = frame->GetHeight();
  if (CapFrameSet* set = callback ? callback->GetFreeFrameSet() : nullptr) {
    CapFrameSetReset(set);
    set->captureTime = videoTime;
    DeliverPicture(frame, set);
    callback->PutFrameSet(set);
  }
  if (count % wholeFps_ == 0) {
    Log(LOG_INFO, "Video frame (#%lu) %.3fs - Size: %i bytes x%i pitch %i%s", static_cast<unsigned long>(count),
        videoTime, int(rowBytes * height), int(height), int(rowBytes), atCapture_.format.mode3d != 0 ? " -3D" : "");
  }
  videoCallbacks_ += 1;
}

// Fills the set and marks it 2 when its picture can be used, 0 when not. In 3D both eyes must be
// wrapped, otherwise the set goes out without a picture.
void CBmDev::DeliverPicture(IDeckLinkVideoInputFrame* frame, CapFrameSet* set) {
  CapFrame* left = &set->frames[0];
  if (timecode_) ReadTimecode(frame, left);
  if (vanc_) ReadAncillary(frame, left);
  if (delivered_.mode3d == 0) {
    set->state = WrapPicture(frame, left, true) ? 2 : 0;
    return;
  }
  auto* extension = Query<IDeckLinkVideoFrame3DExtensions>(frame, IID_IDeckLinkVideoFrame3DExtensions);
  if (!extension) {
    Log(LOG_WARNING, "No3D EXT");
    return;
  }
  IDeckLinkVideoFrame* right = nullptr;
  if (extension->GetFrameForRightEye(&right) != S_OK || !right) {
    Log(LOG_WARNING, "Cant get Right");
    extension->Release();
    return;
  }
  CapFrame* rightRecord = &set->frames[1];
  if (timecode_) ReadTimecode(right, rightRecord);
  if (vanc_) ReadAncillary(right, rightRecord);
  // The right frame's record keeps the reference GetFrameForRightEye gave.
  const bool leftWrapped = WrapPicture(frame, left, true);
  const bool rightWrapped = leftWrapped && WrapPicture(right, rightRecord, false);
  // The reference from GetFrameForRightEye passes to the record only on success; in the other
  // cases it has to be given back here.
  if (!rightWrapped) right->Release();
  if (rightWrapped) {
    set->state = 2;
  } else {
    // The left record may already hold a reference to the card's frame. It is released before the
    // reset, which would otherwise lose the pointer and keep the card's buffer occupied.
    ReleaseFrame(left);
    CapFrameReset(left);
    set->state = 0;
  }
  extension->Release();
}

// Lends the card's memory without copying: the record points into the frame and the reference
// keeps it alive. All checks come before AddRef, so a false result leaves the reference count as
// it was. The frame may be taller than the delivered format but not shorter, and its pitch may be
// wider than the packed row.
bool CBmDev::WrapPicture(IDeckLinkVideoFrame* frame, CapFrame* record, bool addRef) {
  const long rowBytes = frame->GetRowBytes();
  const long height = frame->GetHeight();
  void* bytes = nullptr;
  const uint32_t packBytes = VideoPackBytes(deliveredPack_, delivered_.width);
  if (frame->GetPixelFormat() != deliveredPixelFormat_ || frame->GetBytes(&bytes) != S_OK || !bytes ||
      rowBytes <= 0 || rowBytes > INT32_MAX || packBytes == 0 || uint64_t(rowBytes) < packBytes || height <= 0 ||
      uint64_t(height) < uint64_t(delivered_.height) + uint64_t(skipRows_)) {
    LogBadFrame(frame);
    return false;
  }
  // Starts below the rows to be skipped: with skipRows_ 6 and a pitch of 1440 the picture begins
  // 8640 bytes into the buffer.
  auto* data = static_cast<uint8_t*>(bytes) + uint64_t(skipRows_) * uint64_t(rowBytes);
  if (addRef) frame->AddRef();
  CVideoFrame::Wrap(record, delivered_, deliveredPack_, data, int32_t(rowBytes), int32_t(rowBytes),
                    static_cast<IDeckLinkVideoFrame*>(frame), 0);
  return true;
}

void CBmDev::LogBadFrame(IDeckLinkVideoFrame* frame) {
  const uint32_t now = timeGetTime();
  // The unsigned difference stays right when the millisecond counter wraps. The flag lets the
  // first message through whatever the counter shows.
  if (badFrameLogged_ && now - badFrameLogMs_ < kBadFrameLogPeriodMs) return;
  badFrameLogged_ = true;
  badFrameLogMs_ = now;
  Log(LOG_WARNING, "Frame %s %lix%li pitch %li does not hold the delivered %s %s, not delivered",
      BmPixelFormatName(frame->GetPixelFormat()), frame->GetWidth(), frame->GetHeight(), frame->GetRowBytes(),
      TextVideoPack(deliveredPack_), VideoFormatText(delivered_));
}

void CBmDev::ReadTimecode(IDeckLinkVideoFrame* frame, CapFrame* record) {
  static constexpr BMDTimecodeFormat kKinds[] = {bmdTimecodeRP188Any, bmdTimecodeVITC, bmdTimecodeVITCField2,
                                                 bmdTimecodeSerial};
  IDeckLinkTimecode* timecode = nullptr;
  // The first kind that yields a timecode wins, so the order of the table is the order of
  // preference. If none does, the record's timecode stays untouched.
  for (BMDTimecodeFormat kind : kKinds) {
    if (frame->GetTimecode(kind, &timecode) == S_OK && timecode) break;
    timecode = nullptr;
  }
  if (!timecode) return;
  uint8_t hours = 0, minutes = 0, seconds = 0, frames = 0;
  if (timecode->GetComponents(&hours, &minutes, &seconds, &frames) == S_OK) {
    Timecode value;
    TimecodeSet(&value, hours, minutes, seconds, frames);
    BMDTimecodeUserBits bits = 0;
    // User bits are optional; a timecode without them is still stored.
    if (timecode->GetTimecodeUserBits(&bits) == S_OK) TimecodeSetUserBits(&value, bits);
    if (timecode->GetFlags() & bmdTimecodeIsDropFrame) value.flags |= kTimecodeDropFrame;
    record->timecode = value;
  }
  timecode->Release();
}

void CBmDev::ReadAncillary(IDeckLinkVideoFrame* frame, CapFrame* record) {
  auto* packets = Query<IDeckLinkVideoFrameAncillaryPackets>(frame, IID_IDeckLinkVideoFrameAncillaryPackets);
  if (!packets) return;
  IDeckLinkAncillaryPacketIterator* iterator = nullptr;
  if (packets->GetPacketIterator(&iterator) != S_OK || !iterator) {
    packets->Release();
    return;
  }
  const BMDFieldDominance dominance = atCapture_.dominance;
  // The stream number depends on the dominance at capture start: 0 for the interlaced and
  // segmented kinds, 3 for anything else.
  const uint8_t stream = (dominance == bmdUpperFieldFirst || dominance == bmdLowerFieldFirst ||
                          dominance == bmdProgressiveSegmentedFrame)
                             ? 0
                             : 3;
  IDeckLinkAncillaryPacket* packet = nullptr;
  while (iterator->Next(&packet) == S_OK && packet) {
    const void* data = nullptr;
    uint32_t size = 0;
    // Packets that are empty or larger than the record can hold are skipped, yet still released
    // below.
    if (packet->GetBytes(bmdAncillaryPacketFormatUInt16, &data, &size) == S_OK && data && size != 0 &&
        size <= kAncPacketDataSize) {
      AncPacket anc;
      const uint32_t line = packet->GetLineNumber();
      // The line number is stored in 16 bits; capping it at 65535 prevents 65536 from turning into
      // 0.
      AncPacketSet(&anc, packet->GetDID(), packet->GetSDID(), static_cast<const uint8_t*>(data), size,
                   uint16_t(line > 0xFFFF ? 0xFFFF : line), stream);
      CapFramePoolGet(record, anc);
    }
    packet->Release();
    packet = nullptr;
  }
  iterator->Release();
  packets->Release();
}
