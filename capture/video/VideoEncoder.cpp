// The video encoder's life: the slices and their threads, Open, SwitchFmt and Close.
#include "capture/video/VideoEncoder.h"

#include <cstdio>
#include <memory>

#include "appliance/ClockRequests.h"
#include "appliance/CpuTopology.h"
#include "capture/CaptureChainSettings.h"
#include "capture/ChainState.h"
#include "capture/video/EncSlice.h"
#include "capture/video/SliceLayout.h"
#include "codec/coding/CodecLibrary.h"
#include "codec/coding/slices/SliceContext.h"
#include "framework/Logger.h"
#include "framework/system/SystemClock.h"
#include "framework/xml/Profile.h"
#include "transport/FecLayout.h"
#include "transport/NetworkLayer.h"
#include "transport/SendLayer.h"
#include "transport/crypto/StreamCiphers.h"

namespace {

constexpr const char* kTag = "VENC";
constexpr int kSlicePriority = 10;
// Longer than the longest interval in MetadataDue (10000 ms), so a clock set back by this much
// makes the first packet due at any bitrate.
constexpr uint32_t kMetadataAtOnceMs = 100000;

// A new stream cipher for one path; false (logged) when encryption is on and none could be had.
bool ReplaceStreamCipher(std::unique_ptr<CBlockCipher>& cipher, const char* path) {
  // The old cipher is gone even when no new one could be made; a null result is accepted only in
  // encryption mode 0.
  cipher.reset(CreateStreamCipher());
  if (cipher || GetEncryptionMode() == 0) return true;
  LogPrint(LOG_ERROR, LogTimer(), kTag, "%s : no cipher for the %s packets in encryption mode %s", "Open", path,
           EncryptionModeName(uint16_t(GetEncryptionMode())));
  return false;
}

// The sampling the codec can code, logged when the request is above it.
int ClampSampling(int sampling, const char* caller) {
  // Only the upper end is limited; a lower request passes through unchanged.
  const int maximum = CodecLibMaxSampling();
  if (sampling <= maximum) return sampling;
  LogPrint(LOG_WARNING, LogTimer(), kTag, "%s : requested Color Sampling %s unsupported by ZemlCodecLib, %s selected",
           caller, ColorSamplingName(sampling), ColorSamplingName(maximum));
  return maximum;
}

}  // namespace

// The local static is built once even if several threads make the first call together.
VideoEncoderFigures& VideoFigures() {
  static VideoEncoderFigures* figures = new VideoEncoderFigures;  // never destroyed: read at exit
  return *figures;
}

CVideoEncoder::CVideoEncoder() { InitializeCriticalSection(&lock_); }

CVideoEncoder::~CVideoEncoder() {
  // Must come before the lock is deleted, because Close inside it takes that lock.
  Shutdown();
  DeleteCriticalSection(&lock_);
}

void CVideoEncoder::OnFastMotion(int) { CpuRequestWarpSpeed("Fast motion"); }

int CVideoEncoder::Init() {
  LogPrint(LOG_INFO, LogTimer(), kTag, "%s, max %i slices", "Init", kCapacity);
  for (int i = 0; i < kCapacity; ++i) {
    // Slices that already exist are kept, so a repeated Init only fills empty places.
    if (slices_[i]) continue;
    auto* slice = new CEncSlice(this, i);
    const int memoryBytes = zeml5::GetEncoderMemSize();
    LogPrint(LOG_INFO, LogTimer(), kTag, "Memory per Slice %i", memoryBytes);
    // The codec context is built inside the memory that Create allocates, so the order matters and
    // a failed Create skips the second call.
    const bool created = slice->Create(size_t(memoryBytes), 0, kSlicePriority) != 0 &&
                         zeml5::InitEncoderContext(slice, slice->CodecMemory(), memoryBytes) == 0;
    if (!created) {
      delete slice;
      LogPrint(LOG_ERROR, LogTimer(), kTag, "Error of initialization of %i slice, %s terminates", i, "Init");
      // All or nothing: the slices before this one are deleted too, each delete waiting for its
      // thread, so the encoder is never left with part of its slices.
      for (int k = 0; k < i; ++k) {
        delete slices_[k];
        slices_[k] = nullptr;
      }
      return -1;
    }
    slices_[i] = slice;
  }
  return 0;
}

void CVideoEncoder::Shutdown() {
  Close();
  for (CEncSlice* slice : slices_) {
    // Every thread is told to stop before the first delete waits, so they wind down side by side
    // instead of one after another.
    if (slice) slice->SignalStop();
  }
  for (CEncSlice*& slice : slices_) {
    delete slice;  // waits for its thread
    slice = nullptr;
  }
}

// The cipher is replaced even when the codec refuses the slice, and the codec's error code then
// takes precedence over a missing cipher.
int CVideoEncoder::InitSlice(int slice, int width, int height, int sampling, int rgb, int bitDepth) {
  CEncSlice* s = slices_[slice];
  const int result = zeml5::InitEncoderSlice(s, width, height, sampling, rgb, bitDepth, 0, this);
  if (result == 0) {
    LogPrint(LOG_INFO, LogTimer(), kTag, "%s : Slice=%d %dx%d - OK", "InitSlice", slice, width, height);
  } else {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "%s : Slice=%d %dx%d - FAIL, Error Code %i", "InitSlice", slice, width,
             height, result);
  }
  char path[32];
  snprintf(path, sizeof(path), "slice %d", slice);
  if (!ReplaceStreamCipher(s->cipher, path) && result == 0) return kInitSliceNoCipher;
  return result;
}

bool CVideoEncoder::ReplaceDataCiphers() {
  // Both results are taken before they are combined; joining the calls directly with && would skip
  // the second cipher when the first one fails.
  const bool audio = ReplaceStreamCipher(audioCipher_, "audio");
  const bool extra = ReplaceStreamCipher(extraDataCipher_, "extra-data");
  return audio && extra;
}

// Needs perEye_, the slice count and the slice heights in place, so it runs last in the set-up.
// Neighbours are linked within one eye only: with 4 slices per eye, slice 3 has no next slice, and
// slice 4 has no previous one and starts again at row 0.
void CVideoEncoder::LinkSlices() {
  const int n = perEye_;
  const int eyes = n > 0 ? SliceCount() / n : 0;
  for (int eye = 0; eye < eyes; ++eye) {
    int firstRow = 0;
    for (int i = 0; i < n; ++i) {
      CEncSlice* s = slices_[eye * n + i];
      s->sliceIndex = eye * n + i;
      s->firstRow = firstRow;
      s->prevSlice = i > 0 ? slices_[eye * n + i - 1] : nullptr;
      s->nextSlice = i + 1 < n ? slices_[eye * n + i + 1] : nullptr;
      firstRow += s->height;
    }
  }
}

void CVideoEncoder::CloseSlices() {
  if (SliceCount() == 0) return;
  LogPrint(LOG_INFO, LogTimer(), kTag, "%s NumSlices=%d", "Close", SliceCount());
  LogPrint(LOG_INFO, LogTimer(), kTag, "-----------------------");
  // A count of 0 is what marks the codec as closed; the slice objects, their threads and the
  // ciphers stay for the next Open.
  SetSliceCount(0);
  ResetRateState();
  LogPrint(LOG_INFO, LogTimer(), kTag, "CloseCodec Done!");
}

// Call it only with a layout that passed CheckSliceLayout: that keeps every index inside slices_
// and makes the eyes counted here agree with layout.numSlices.
bool CVideoEncoder::SetUpSlices(const SliceLayout& layout, const VideoFrameFormat& format, int sampling, int bits,
                                bool keepState) {
  const int eyes = format.mode3d == 1 ? 2 : 1;
  for (int eye = 0; eye < eyes; ++eye) {
    for (int i = 0; i < layout.perEye; ++i) {
      const int index = eye * layout.perEye + i;
      const int rows = i + 1 == layout.perEye ? layout.lastHeight : layout.sliceHeight;
      const int rgb = format.model == 1 ? 1 : 0;
      // A format switch calls the codec directly with its keep flag set to 1 and bypasses
      // InitSlice, so each slice goes on using its present cipher.
      const int result = keepState ? zeml5::InitEncoderSlice(slices_[index], layout.codedWidth, rows, sampling, rgb,
                                                             bits, 1, this)
                                   : InitSlice(index, layout.codedWidth, rows, sampling, rgb, bits);
      if (result != 0) {
        // Slices before this one already have the new set-up, so the old count would describe a
        // mixture; 0 closes the codec instead.
        SetSliceCount(0);
        return false;
      }
    }
  }
  perEye_ = layout.perEye;
  SetSliceCount(layout.numSlices);
  LinkSlices();
  // requested_ keeps the size of the incoming picture, while coded_ takes the size after rounding
  // to the codec's slice sizes.
  requested_ = format;
  coded_ = format;
  coded_.width = uint32_t(layout.codedWidth);
  coded_.height = uint32_t(layout.codedHeight);
  coded_.sampling = sampling;  // bits stay the picture's: the slices read 12-bit planar pictures
  return true;
}

int CVideoEncoder::Close() {
  CriticalSectionHold hold(&lock_);
  CloseSlices();
  return 0;
}

int CVideoEncoder::Open(const VideoFrameFormat& format, uint32_t bitDepth, int audioBitrateBps) {
  CriticalSectionHold hold(&lock_);
  // Coding stops before anything else changes, so a failed Open leaves the encoder closed rather
  // than in the previous format.
  CloseSlices();
  ResetStats();
  const SliceLayout layout = ComputeSliceLayout(int(format.width), int(format.height), format.mode3d);
  // A fault is only remembered here, not returned, because the audio and extra-data ciphers
  // further down must be replaced in any case.
  const int result = CheckSliceLayout(layout, format.mode3d, "Open");
  const int sampling = ClampSampling(format.sampling, "Open");
  int bits = int(bitDepth);
  if (bits > CodecLibMaxBitDepth()) {
    const int maximum = CodecLibMaxBitDepth() > 6 ? CodecLibMaxBitDepth() : 6;
    LogPrint(LOG_WARNING, LogTimer(), kTag, "%s : requested %ubit precision unsupported by ZemlCodecLib, %ubit selected",
             "Open", unsigned(bits), unsigned(maximum));
    bits = maximum;
  }
  CProfSect& settings = g_ProfSect;
  cpuCount = settings.GetInt("EnableMultipleCPU", 1) != 0 ? CpuGetCount() : 0;
  // Sharing processors between slices is forced off when the use of several processors is
  // disabled.
  shareSliceCpu_ = cpuCount != 0 ? settings.GetInt("ShareSliceCpu", 0) : 0;
  maxSearchComplexity_ = settings.GetInt("MaxSearchComplexity", 12);
  debugMode_ = settings.GetInt("DebugMode", 0);
  logDrops_ = settings.GetInt("EnableLogDrop", 0);
  bitrateControlOff_ = settings.GetInt("DisableBitrateControl", 0);

  frameSearchComplexity_ = 0;
  lastMetadataMs_ = timeGetTime() - kMetadataAtOnceMs;
  frameSequenceBase_ = 0;
  const double packetSize = PacketPayloadSize.load();
  // The share of the sent bytes that is payload: 1000 bytes with 40 of overhead and no trailer
  // gives about 0.96.
  payloadEfficiency_ = packetSize / (PacketOverhead() + packetSize + GetEncryptionTrailerSize());
  const int fecData = g_FecLayout.dataPackets.load();
  // Zero data packets would bring the efficiency to 0, or to no number at all if the repair count
  // were 0 too, so that case is left out. With 20 data and 5 repair packets the factor is 0.8,
  // turning 0.96 into about 0.77.
  if (g_FecLayout.kind.load() != 0 && fecData != 0) {
    payloadEfficiency_ *= double(fecData) / (fecData + g_FecLayout.repairPackets.load());
  }
  const int target = TargetBitrateKbps.load();
  const double bufferSeconds = codecBufferSizeSeconds.load();
  VideoFigures().codedKbps.store(target);
  effectiveKbps_ = target;
  smoothedSentKbps_ = target;
  audioKbps_ = audioBitrateBps / 1000;
  // Grows with both bitrate and latency: 8000 kbps and 0.5 seconds give 512000.
  freeSpace_ = int(target * 128.0 * bufferSeconds);

  LogPrint(LOG_INFO, LogTimer(), kTag, "%s : requested %dx%d -> %d Slices", "Open", int(format.width),
           int(format.height), layout.perEye);
  LogPrint(LOG_INFO, LogTimer(), kTag, "  Latency........... %1.1f seconds", bufferSeconds);
  LogPrint(LOG_INFO, LogTimer(), kTag, "  TargetBitrate........... %d Kbps", target);
  // After a refused layout SetUpSlices is not run at all, since its slice numbers could exceed the
  // array; otherwise a slice that refuses becomes -3.
  const int sliceResult = result != 0 ? result : SetUpSlices(layout, format, sampling, bits, false) ? 0 : -3;
  // The call stands first in the condition so that it runs even after a slice fault; swapping the
  // operands would leave the old ciphers in place.
  if (!ReplaceDataCiphers() && sliceResult == 0) {
    SetSliceCount(0);  // no stream may go out partly in the clear
    return kVideoOpenNoCipher;
  }
  // A layout or slice fault is reported ahead of a missing data cipher.
  if (sliceResult != 0) return sliceResult;
  char mode[64];
  VideoFormatModeText(mode, sizeof(mode), coded_);
  LogPrint(LOG_INFO, LogTimer(), kTag, "%s: initialized %s %s %ib at %d Slices", "Open", mode,
           ColorSamplingName(sampling), bits, SliceCount());
  ResetRateState();
  intraForcedSinceOpen_ = 0;
  return 0;
}

int CVideoEncoder::SwitchFmt(const VideoFrameFormat& format) {
  CriticalSectionHold hold(&lock_);
  if (SliceCount() == 0) {
    // Closed: the format is only noted; the next Open sets the codec up.
    requested_ = format;
    return 0;
  }
  const SliceLayout layout = ComputeSliceLayout(int(format.width), int(format.height), format.mode3d);
  const int sampling = ClampSampling(format.sampling, "SwitchFmt");
  // A switch takes no bit depth of its own, so the one set at Open is read back from the first
  // slice.
  const int bits = slices_[0]->bitDepth;
  const int dynamicIntra = ChainCodecSettings().dynamicIntra;
  const uint64_t oldArea = uint64_t(requested_.width) * requested_.height;
  const uint64_t newArea = uint64_t(format.width) * format.height;
  // Bits of dynamicIntra pick which changes force an intra frame: 1 a smaller area, 2 a larger
  // one, 4 lower sampling, 8 higher sampling, and 255 every switch. With 5, going from 1920x1080
  // to 1280x720 forces one, while going back up at the same sampling does not by this rule.
  bool intra = dynamicIntra == 255 || ((dynamicIntra & 1) && newArea < oldArea) ||
               ((dynamicIntra & 2) && newArea > oldArea) || ((dynamicIntra & 4) && sampling < coded_.sampling) ||
               ((dynamicIntra & 8) && sampling > coded_.sampling);
  // The reference pictures are carried over only where every slice keeps its size and sampling:
  // resizing them into a new layout is not built, so any other switch codes an intra frame.
  const bool sameGeometry = layout.numSlices == SliceCount() && layout.codedWidth == int(coded_.width) &&
                            layout.codedHeight == int(coded_.height) && sampling == coded_.sampling;
  // Overrides the setting: even with dynamicIntra at 0, a changed slice count, coded size or
  // sampling needs an intra frame.
  if (!sameGeometry) intra = true;
  // Refused before any slice changes: the format in use goes on being coded.
  if (CheckSliceLayout(layout, format.mode3d, "SwitchFmt") != 0) return kVideoSwitchRefused;
  // The codec refuses no layout that passed the check; should a slice still refuse, the slices
  // hold a mix of both formats and the codec stays closed.
  if (!SetUpSlices(layout, format, sampling, bits, true)) return kVideoSwitchRefused;
  // Raised only after every slice took the new format, so a refused switch asks for no intra
  // frame.
  if (intra) VideoFigures().forceIntra.store(1);
  char mode[64];
  VideoFormatModeText(mode, sizeof(mode), coded_);
  LogPrint(LOG_NOTICE, LogTimer(), kTag, "%s: switched to %s %s %ib at %d Slices, %s mode", "SwitchFmt", mode,
           ColorSamplingName(sampling), bits, SliceCount(), intra ? "Intra" : "P/R");
  return 0;
}

CVideoEncoder* VideoEncoder() {
  static CVideoEncoder* encoder = new CVideoEncoder;  // never destroyed: threads may read it at exit
  return encoder;
}
