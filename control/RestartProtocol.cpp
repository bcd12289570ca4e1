#include "control/RestartProtocol.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "appliance/ClockRequests.h"
#include "capture/CapturePipeline.h"
#include "control/AppState.h"
#include "control/ChainServices.h"
#include "control/SettingsAccessors.h"
#include "control/StreamControl.h"
#include "framework/Logger.h"
#include "framework/system/SystemApi.h"

namespace {

constexpr const char* kTag = "MAIN";
constexpr DWORD kCaptureOpenRetryMs = 3000;
// An encoder that does not open for the input's format is tried again as a device that does not
// open is.
constexpr DWORD kEncoderOpenRetryMs = kCaptureOpenRetryMs;
constexpr DWORD kNetworkRetryMs = 2000;
constexpr DWORD kCaptureStartRetryMs = 1500;
constexpr int kLowestVideoKbps = 63;
constexpr double kAudioHeadroomKbps = 1000.0;
constexpr int kSmallestPayload = 100;
constexpr int kSystemErrorLength = 199;

// What the stream format was when the start phase read it, for the recheck at its end.
struct RebuildSnapshot {
  uint32_t width = 0;
  uint32_t height = 0;
  int rate = 0;            // frames per second times 1000
  double storedBuffer = 0;  // "BufferSuze" as read
};

// One run of IntRestartVideoEncoder, its steps in order. The start phase holds MainLock from
// Reload to Finish.
class ChainRebuild {
 public:
  ChainRebuild(ChainServices& chain, int net) : chain_(chain), net_(net) {}

  int Run();

 private:
  bool Refused();
  bool Claim();
  void StopPhase();
  void RefreshPanelAddress();
  bool OpenCapture();
  void LoadBufferLength();
  void LoadStreamSettings();
  bool WantsNetwork();
  void FailNetwork();
  double ComputeShares();
  void RaiseTargetWhenTooLow(double payloadShare);
  bool OpenEncoder();
  bool StartCapture();
  bool SettingsChanged();
  void Recheck();
  void Finish();
  enum class DeviceOnRetry { kKeep, kOpenAnew };
  void RetryLater(DWORD waitMs, const char* reason, DeviceOnRetry device);

  ChainServices& chain_;
  const int net_;
  RebuildSnapshot snapshot_;
  double framePeriod_ = 0.0;
};

int ChainRebuild::Run() {
  if (Refused() || !Claim()) return 0;
  chain_.RequestClockPolicy(kClockMaximum);
  LogPrint(LOG_INFO, LogTimer(), kTag, "STOP ------------- IntRestartVideoEncoder ------------------ Net=%d", net_);
  StopPhase();
  chain_.NetLayerClose();  // outside MainLock: it waits for the send thread
  LogPrint(LOG_INFO, LogTimer(), kTag, "START ------------- IntRestartVideoEncoder ------------------ Net=%d", net_);

  EnterCriticalSection(&MainLock);  // held to Finish
  chain_.ReopenSettings();
  RefreshPanelAddress();
  if (!OpenCapture()) {
    Finish();
    return 1;
  }
  LoadBufferLength();
  LoadStreamSettings();
  if (WantsNetwork() && !OpenTransport()) {
    FailNetwork();
    return 0;
  }
  RaiseTargetWhenTooLow(ComputeShares());
  if (OpenEncoder() && StartCapture()) {
    Recheck();
    chain_.MatchCurrentPreset();
  }
  Finish();
  return 1;
}

bool ChainRebuild::Refused() {
  if (EnableNetworkSend.load() != 0 || net_ == 0 || net_ == 2) return false;
  LogPrint(LOG_WARNING, LogTimer(), kTag, "%s Aborted.----- Net=%d , EnableNetworkSend==0", "RestartVideoEncoder",
           net_);
  return true;
}

// Only one rebuild runs at a time, and requests raised from now on count afterwards.
bool ChainRebuild::Claim() {
  CriticalSectionHold hold(&MainLock);
  if (Restarting.load()) {
    LogPrint(LOG_WARNING, LogTimer(), kTag, "------------------ Already restarting! ------------------ Net=%d", net_);
    return false;
  }
  Restarting.store(1);
  LastRestartTime.store(timeGetTime());
  Need_Restart_Fast.store(0);
  return true;
}

void ChainRebuild::StopPhase() {
  CriticalSectionHold hold(&MainLock);
  // Capture and encoding stop before the formats they work with change.
  chain_.CaptureStop();  // stops encoding first
  chain_.CaptureSelectFormat();
  chain_.EncoderClose();
}

void ChainRebuild::RefreshPanelAddress() {
  char address[16];
  if (!chain_.LocalAddress(address)) strlcpy(address, "N/A", sizeof(address));
  strlcpy(PanelAddressText, address, sizeof(PanelAddressText));
}

bool ChainRebuild::OpenCapture() {
  if (chain_.CaptureOpen()) return true;
  LogPrint(LOG_ERROR, LogTimer(), kTag, "Opening of capture device fail");
  RetryLater(kCaptureOpenRetryMs, "Opening of capture device fail", DeviceOnRetry::kOpenAnew);
  return false;
}

// The codec buffer: the stored length, but at least one frame period.
void ChainRebuild::LoadBufferLength() {
  snapshot_.storedBuffer = ReadStoredBufferSeconds();
  LogPrint(LOG_INFO, LogTimer(), kTag, "codecBufferSizeSeconds=%2.3f", snapshot_.storedBuffer);
  chain_.CaptureSelectFormat();
  const VideoFrameFormat stream = chain_.StreamFormat();
  snapshot_.width = stream.width;
  snapshot_.height = stream.height;
  snapshot_.rate = stream.rate;
  framePeriod_ = FramePeriodSeconds(stream.rate);
  codecBufferSizeSeconds.store(BufferSecondsInForce(snapshot_.storedBuffer, framePeriod_));
}

void ChainRebuild::LoadStreamSettings() {
  LoadMetadataSwitches();
  LoadNetworkSettings();
  chain_.PanelLine2("Codec Init");
}

bool ChainRebuild::WantsNetwork() {
  return net_ != 0 && (EnableNetworkSend.load() != 0 || CurrentRecordFile() != nullptr);
}

// The clock policy stays at its maximum and the scheduled menu call is kept for the retry.
void ChainRebuild::FailNetwork() {
  chain_.Sleep(kNetworkRetryMs);
  Restarting.store(0);
  RaiseRestartEvent("Starting of Network fail", 1);
  LeaveCriticalSection(&MainLock);
}

// The payload size, the buffer raised by the sound's delay, and the share of the bitrate that
// carries payload; returns that share.
double ChainRebuild::ComputeShares() {
  const int payload = chain_.MaxPayload();
  PacketPayloadSize.store(payload > kSmallestPayload ? payload : kSmallestPayload);
  const double audioDelay = chain_.AudioDelaySeconds(chain_.StreamAudio(), TargetBitrateKbps.load());
  if (codecBufferSizeSeconds.load() < framePeriod_ + audioDelay) {
    codecBufferSizeSeconds.store(framePeriod_ + audioDelay);
    LogPrint(LOG_WARNING, LogTimer(), kTag, "codecBufferSizeSeconds adjusted by AudioDelay(%.2f)! => %2.2f", audioDelay,
             codecBufferSizeSeconds.load());
  }
  const double payloadBytes = PacketPayloadSize.load();
  double share = payloadBytes / (payloadBytes + chain_.PacketOverhead() + chain_.EncryptionTrailerSize());
  const FecGroup fec = chain_.Fec();
  if (fec.dataPackets > 0) share *= double(fec.dataPackets) / (fec.dataPackets + fec.repairPackets);
  return share;
}

// A target that leaves the video too little beside the sound and the packet overhead is raised
// and stored, so the raise survives the next rebuild.
void ChainRebuild::RaiseTargetWhenTooLow(double payloadShare) {
  const int target = TargetBitrateKbps.load();
  const int audioKbps = chain_.AudioBitrate(chain_.StreamAudio(), target) / 1024;
  const int videoKbps = int(target * payloadShare - audioKbps);
  if (videoKbps > kLowestVideoKbps) return;
  LogPrint(LOG_WARNING, LogTimer(), kTag, "Insufficient bitrate for streaming. Target %i Over:%.2f Audio %iK Video %i",
           target, payloadShare, audioKbps, videoKbps);
  const int raised = int((audioKbps + kAudioHeadroomKbps) / payloadShare);
  LogPrint(LOG_WARNING, LogTimer(), kTag, "Increace TargetBitrate %iKbps -> %iKbps", target, raised);
  SetTargetBitrate(raised);
}

// An encoder that does not open for the format the input announced (or for its memory) leaves the
// chain down: the settings keep the last format that opened, and the rebuild is tried again.
bool ChainRebuild::OpenEncoder() {
  const int result = chain_.EncoderOpen();
  if (result == 0) return true;
  LogPrint(LOG_ERROR, LogTimer(), kTag, "Encoder_Open failed (%d)", result);
  // An encoder never initialised is a fault of the program's start, which no retry mends.
  if (result == kEncoderOpenNotInitialised) SystemEmergencyExit("Encoder_Open failed");
  LogPrint(LOG_ERROR, LogTimer(), kTag, "Opening of video encoder fail");
  RetryLater(kEncoderOpenRetryMs, "Opening of video encoder fail", DeviceOnRetry::kOpenAnew);
  return false;
}

bool ChainRebuild::StartCapture() {
  LogPrint(LOG_INFO, LogTimer(), kTag, "  Target bitrate.... %d Kbps", TargetBitrateKbps.load());
  LogPrint(LOG_INFO, LogTimer(), kTag, "  VBR=%2.2f seconds", codecBufferSizeSeconds.load());
  chain_.SetRecordFile(CurrentRecordFile());
  chain_.PanelLine1("Starting");
  chain_.PanelLine2("Video capture");
  if (chain_.CaptureStart()) return true;
  LogPrint(LOG_ERROR, LogTimer(), kTag, "Starting of capture device fail");
  RetryLater(kCaptureStartRetryMs, "Starting of capture device fail", DeviceOnRetry::kKeep);
  return false;
}

bool ChainRebuild::SettingsChanged() {
  const VideoFrameFormat stream = chain_.StreamFormat();
  const double storedBuffer = ReadStoredBufferSeconds();
  if (stream.width == snapshot_.width && stream.height == snapshot_.height && stream.rate == snapshot_.rate &&
      storedBuffer == snapshot_.storedBuffer) {
    return false;
  }
  static const char kRule[] = "======================================================";
  static_assert(sizeof(kRule) == 55, "a rule of 54 characters");
  LogPrint(LOG_INFO, LogTimer(), kTag, "%s", kRule);
  LogPrint(LOG_WARNING, LogTimer(), kTag, "WARNING: video settings change during restart!");
  LogPrint(LOG_WARNING, LogTimer(), kTag, "OLD: %dx%d @ %.2f Buff:%2.2fsec", int(snapshot_.width), int(snapshot_.height),
           snapshot_.rate * 0.001, snapshot_.storedBuffer);
  LogPrint(LOG_WARNING, LogTimer(), kTag, "New: %dx%d @ %.2f Buff:%2.2fsec", int(stream.width), int(stream.height),
           stream.rate * 0.001, storedBuffer);
  LogPrint(LOG_WARNING, LogTimer(), kTag, "Restarting endcoder!");
  LogPrint(LOG_INFO, LogTimer(), kTag, "%s", kRule);
  return true;
}

// A format or buffer change while the chain was being built leaves it running as built and
// asks for another rebuild at once; otherwise frames are let in.
void ChainRebuild::Recheck() {
  LogPrint(LOG_INFO, LogTimer(), kTag, "Recheck video settings (if settings changed during initialization)");
  chain_.CaptureSelectFormat();
  if (SettingsChanged()) {
    RaiseRestartEvent("settings changed during initialization", 1);
    return;
  }
  chain_.SendMetaPacket();
  chain_.CaptureEnable();
}

void ChainRebuild::Finish() {
  Restarting.store(0);
  LeaveCriticalSection(&MainLock);
  ScheduledNetworkMenu.store(0);
  if (Offline.load()) {
    chain_.RequestClockPolicy(kClockRelax);
  } else if (codecBufferSizeSeconds.load() > 1.0) {
    chain_.RequestClockPolicy(kClockOnDemand);
  }
}

// Waits, then leaves a new request for the main loop. After a failed opening the retry opens the
// capture device anew: what it announces comes from its opening (a file source's size from the
// settings), and a setting mended meanwhile must reach the retry without a restart of the
// program. A start that failed keeps the device: it is waiting for its input (a card's signal, the
// link's writer), and opening it again would drop a writer that connected meanwhile.
void ChainRebuild::RetryLater(DWORD waitMs, const char* reason, DeviceOnRetry device) {
  chain_.Sleep(waitMs);
  if (device == DeviceOnRetry::kOpenAnew) chain_.CaptureReopenAtNextOpen();
  RaiseRestartEvent(reason, 1);
}

}  // namespace

int IntRestartVideoEncoder(int net) { return ChainRebuild(Chain(), net).Run(); }

int IsRestarting() { return Restarting.load(); }
int GetRestartCode() { return Need_Restart_Fast.load(); }

void ScheduleSetUpNetworkMenu() {
  LogPrint(LOG_INFO, LogTimer(), kTag, "Scheduling SetUpNetworkMenu");
  ScheduledNetworkMenu.store(1);
}

int IsCallScheduled() {
  return ScheduledNetworkMenu.load() || ScheduledStreamStart.load() || ScheduledStreamStop.load() ? 1 : 0;
}

void SafePauseEncoding() {
  CriticalSectionHold hold(&MainLock);
  Chain().RequestWarpSpeed("SafePauseEncoding");
  Chain().PanelLine1("PLEASE WAIT...");
  Chain().EncoderStop();
}

void SafeResumeEncoding() {
  CriticalSectionHold hold(&MainLock);
  Chain().EncoderStop();
  Chain().CaptureSelectFormat();
}

int ShowSystemError(const char* format, ...) {
  char message[kSystemErrorLength + 1];
  va_list arguments;
  va_start(arguments, format);
  vsnprintf(message, sizeof(message), format, arguments);
  va_end(arguments);
  PanelStatusEnabled.store(0);
  LogPrint(LOG_ERROR, LogTimer(), kTag, "System error: %s", message);
  Chain().PanelLine1("SYS ERROR");
  Chain().PanelLine2(message);
  PanelStatusEnabled.store(1);
  return 0;
}
