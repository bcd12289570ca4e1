// The control socket's services in the running program: the units that are built, and the idle
// answers of IdleControlServices for the others.
#include "appliance/ScalingModeName.h"
#include "capture/CapturePipeline.h"
#include "capture/CaptureSources.h"
#include "capture/CaptureStatus.h"
#include "capture/chain/TimeSync.h"
#include "capture/metadata/DolbyInfo.h"
#include "capture/video/FileOverlay.h"
#include "codec/coding/CodecLibrary.h"
#include "control/AppState.h"
#include "control/CommandDispatcher.h"
#include "control/IdleControlServices.h"
#include "control/ProcessControl.h"
#include "control/RestartProtocol.h"
#include "control/SettingsAccessors.h"
#include "control/SnapshotRequest.h"
#include "control/StatusTexts.h"
#include "control/StreamControl.h"
#include "frames/Preview.h"
#include "framework/Logger.h"
#include "framework/system/SystemProcess.h"
#include "framework/system/SystemStrings.h"
#include "framework/xml/Profile.h"
#include "framework/xml/XmlProfile.h"
#include "transport/Abn.h"
#include "transport/BandwidthClient.h"
#include "transport/NetworkLayer.h"
#include "transport/NetworkSettings.h"

namespace {

constexpr uint32_t kCodecVersionPerLevel = 1000;
// The limit handed to WaitForSnapshot. The call runs on the control socket's thread, which serves
// no other connection until it returns.
constexpr uint32_t kSnapshotWaitMs = 5000;

// The record as the control socket reports it: present is the version, the PQ minimum, maximum
// and average the low, high and third values.
DolbyProbeView DolbyProbeFromInfo(const DolbyInfo& info) {
  DolbyProbeView view;
  view.present = info.version;
  view.size = info.size;
  view.trims = info.trims;
  view.pqMin = info.pqLow;
  view.pqMax = info.pqHigh;
  view.pqAverage = info.pqThird;
  // strlcpy cuts a text that is longer than the field and still terminates it, so the view holds
  // its own bounded copies of both texts.
  strlcpy(view.sourceAddress, info.hostAddress, sizeof(view.sourceAddress));
  strlcpy(view.sourcePort, info.hostPort, sizeof(view.sourcePort));
  return view;
}

// Forwards each request to the unit that does the work and holds no state of its own; a service
// without an override here keeps the idle answer of the base class. The leading :: in the bodies
// matters: where a method and a free function share a name, the plain name would find the method
// again, which means endless recursion or, with different arguments, a compile error.
class RunningProgramControlServices : public IdleControlServices {
 public:
  // ---- Application control.
  void RaiseRestartEvent(const char* reason, int code) override { ::RaiseRestartEvent(reason, code); }
  void ScheduleSetUpNetworkMenu() override { ::ScheduleSetUpNetworkMenu(); }
  void SetTargetBitrate(int kbps) override { ::SetTargetBitrate(kbps); }
  void SetMaxIFrameDistance(int frames) override { ::SetMaxIFrameDistance(frames); }
  void ApplySettingsHook() override { ::ApplySettingsHook(); }
  void ReloadSettings() override { ProfileReopen(0); }
  int StartRecordToFile(const char* name, int send) override { return ::StartRecordToFile(name, send); }
  void StopRecordToFile() override { ::StopRecordToFile(); }
  // Judged by the network send flag alone; recording to a file is asked about separately, through
  // IsRecordingToFile.
  bool IsStreaming() override { return EnableNetworkSend.load() != 0; }
  void BuildStatusText(char* text, size_t size) override { ::BuildStatusText(text, size); }
  void BuildCpuStatusText(char* text, size_t size) override { ::BuildCpuStatusText(text, size); }
  // Halt takes the emergency exit, the same call the socket thread makes when it cannot open its
  // port, while Quit goes through ApplicationExit.
  void Halt(const char* reason) override { SystemEmergencyExit(reason); }
  void Quit(const char* reason) override { ::ApplicationExit(reason); }
  // The two Schedule calls leave the work to the main loop, whereas StartEncoder and StopEncoder
  // below are called directly, on the thread that handles the request.
  void ScheduleStartStream() override { ::ScheduleStartStream(); }
  void ScheduleStopStream() override { ::ScheduleStopStream(); }
  void StartEncoder() override { ::StartEncoder(); }
  void StopEncoder() override { ::StopEncoder(); }
  bool IsRestarting() override { return ::IsRestarting() != 0; }
  bool Snapshot() override { return WaitForSnapshot(kSnapshotWaitMs); }

  // ---- Network transport.
  void PreviewSetQuality(int slot, int quality) override { ::PreviewSetQuality(unsigned(slot), quality); }
  long PreviewFreshMask() override { return ::PreviewFreshMask(); }
  // This setter and the three after it change just the running value. Nothing is written to the
  // settings here, so a caller that wants the choice to last has to store it as well.
  void SetStuffing(int on) override { g_EnableStuffing.store(on); }
  void SetSmartStuffing(int on) override { g_EnableSmartStuffing.store(on); }
  void SetTransmitMetadata(int on) override { g_TransmitMetadata.store(on); }
  void SetTransmitMetadataGps(int on) override { g_TransmitMetadataGps.store(on); }
  int GetEncryptionMode() override { return ::GetEncryptionMode(); }
  unsigned GetEncryptionStatus() override { return ::GetEncryptionStatus(); }
  void SetEncryptionPassphrase(const char* phrase) override { ::SetEncryptionPassphrase(phrase, nullptr); }
  bool IsRecordingToFile() override { return ::IsRecordingToFile() != 0; }
  int ActiveLinkCount() override { return ::ActiveLinkCount(); }
  void FlowStatsText(int link, char* text, size_t size) override { ::FlowStatsText(LinkStats(link), text, size); }
  void AbnCheckTransport() override { ::AbnCheckTransport(); }
  void StartAbn(int mode) override { ::StartAbn(mode); }
  void TestAbn(int mode) override { ::TestAbn(mode); }
  // Writes the shared state word directly, without a call into the transport; code that reads the
  // word sees the decision at its next load.
  void SetAbnDecision(int decision) override { AbnState().state.store(decision); }
  // Joins the bandwidth test's progress (running flag, estimate, seconds left) with the two limits
  // kept in AbnState. Each value is loaded on its own, so during a test the figures may stem from
  // slightly different moments; do not rely on them matching exactly.
  AbnView AbnFigures() override {
    AbnView view;
    view.running = g_BandwidthTestRunning.load();
    view.bitrateKbps = BwctState().estimate.load();
    view.secondsLeft = BwctState().secondsLeft.load();
    view.maxDelayMs = AbnState().maxDelayMs.load();
    view.minBitrateKbps = AbnState().minBitrateKbps.load();
    return view;
  }

  // ---- Capture and encoding.
  VideoFrameFormat CaptureFormat() override { return CaptureFormatsNow().stream; }
  // No sound format is chosen before the first rebuild: the rate the capture starts with.
  int CaptureSampleRate() override {
    // Read once into a local: with a second read for the result, a rebuild between the two could
    // return a rate other than the one tested.
    const uint32_t rate = CaptureFormatsNow().audio.rate;
    return rate != 0 ? int(rate) : kSampleRateAtStart;
  }
  int AudioLevels(uint8_t* levels, int n) override { return CapGetAudioLevels(levels, n); }
  unsigned AudioLevel() override { return CapGetAudioLevel(); }
  uint32_t LastTimecode() override { return uint32_t(CapGetTimecode()); }
  DolbyProbeView DolbyProbe() override { return DolbyProbeFromInfo(DolbyInfoNow()); }
  long CaptureInputState(bool clear) override { return CapGetInputState(clear ? 1 : 0); }
  void CaptureResetDevice() override { CapResetDevice(); }
  void CaptureIdentity(CaptureText which, char* text, size_t size) override {
    // There is no default case: a value not listed leaves the text as the caller passed it, so a
    // new CaptureText needs its own case here.
    switch (which) {
      case CaptureText::kFirmware:
        CapGetFwVersion(text, size);
        break;
      case CaptureText::kHardware:
        CapGetHwVersion(text, size);
        break;
      case CaptureText::kSoftware:
        CapGetSwVersion(text, size);
        break;
      case CaptureText::kDeviceName:
        CapGetDeviceName(text, size);
        break;
      case CaptureText::kInputName:
        CapGetCurrentInputName(text, size);
        break;
    }
  }
  void TimeSyncStatus(char* text, size_t size) override { GetTimeSyncStatus(text, size); }
  void RestartTimeSync() override { ::RestartTimeSync(); }
  int SetFileOverlayFile(const char* path, int keep) override { return ::SetFileOverlayFile(path, keep); }

  // ---- Capture selection.
  void CapListDrivers(char* text, size_t size, const char* separator) override {
    ::CapListDrivers(text, size, separator);
  }
  void CapListDevices(char* text, size_t size, const char* separator, const char* codeList) override {
    ::CapListDevices(text, size, separator, codeList);
  }
  void CapListInputs(char* text, size_t size, const char* separator, const char* code, const char* device) override {
    ::CapListInputs(text, size, separator, code, device);
  }
  void CapListSources(char* text, size_t size, const char* separator) override {
    ::CapListSources(text, size, separator);
  }
  // The calls of this group that concern the stream's own driver, device or source pass null as
  // their last argument. The service interface has no parameter for it, so a request cannot choose
  // another value.
  void CapCopyStreamDriverCode(char* text, size_t size) override { ::CapCopyStreamDriverCode(text, size, nullptr); }
  void CapCopyStreamDeviceName(char* text, size_t size, const char* codeList) override {
    ::CapCopyStreamDeviceName(text, size, codeList, nullptr);
  }
  // The unit's pointer is passed on as it is, with no copy made here; the Copy variants above fill
  // a buffer that the caller owns.
  const char* CapGetStreamDriverCode() override { return ::CapGetStreamDriverCode(nullptr); }
  const char* CapGetStreamDeviceName(const char* codeList) override {
    return ::CapGetStreamDeviceName(codeList, nullptr);
  }
  int CapSetStreamDriver(const char* codeList) override { return ::CapSetStreamDriver(codeList, nullptr); }
  int CapSetStreamDevice(const char* code, const char* device) override {
    return ::CapSetStreamDevice(code, device, nullptr);
  }
  void CapGetInputText(char* text, size_t size, const char* code, const char* device) override {
    ::CapGetInputText(text, size, code, device);
  }
  int CapSetStoredInput(const char* code, const char* device, const char* input) override {
    return ::CapSetStoredInput(code, device, input);
  }
  void CaptureUpdateDevices() override { ::CaptureUpdateDevices(); }
  int CapLoadStreamSource(char* text, size_t size) override { return ::CapLoadStreamSource(text, size, nullptr); }
  void CapCopyStreamSourceText(char* text, size_t size) override { ::CapCopyStreamSourceText(text, size, nullptr); }
  int SourceSetup(const char* source) override { return ::SourceSetup(source, nullptr); }
  void GetInputList(char* text, size_t size, const char* separator, const char* source) override {
    ::GetInputList(text, size, separator, source);
  }
  void GetInputName(char* text, size_t size, const char* source) override { ::GetInputName(text, size, source); }
  int SetInputName(const char* source, const char* input) override { return ::SetInputName(source, input); }

  // ---- Codec and front panel.
  unsigned CodecLibLevel() override { return CodecLibVersion() / kCodecVersionPerLevel; }
  const char* ScalingModeName() override {
    // Works on the stream format, not the detected input. Either condition is enough: resolution
    // class 0 counts as standard definition whatever "downconvert" says, and a class of 2 does so
    // too once "downconvert" is 1. The setting is looked up at the call, so a changed value shows
    // in the next answer.
    const VideoFrameFormat format = CaptureFormat();
    const bool standardDefinition =
        ResolutionClass(format.width, format.height) == 0 || g_ProfSect.GetInt("downconvert", 0) != 0;
    return ::ScalingModeName(GetScalingMode(), standardDefinition);
  }

  // ---- Downloads.
  int PreviewSend(int slot, int descriptor) override {
    // The sign is tested before the cast, since -1 would become slot 4294967295; a negative slot
    // sends nothing and returns 0.
    return slot < 0 ? 0 : ::PreviewSend(unsigned(slot), descriptor);
  }
  // The descriptor is the client's connection and stays with the socket thread, which closes it
  // after the request. Code behind this call may write to it but must not close it or keep it for
  // later.
  int LogSendRing(int descriptor) override { return ::LogSendRing(descriptor); }
};

}  // namespace

// Built at the first call. The language guarantees that a local static is initialised once even
// when two threads arrive together, so all callers share one object and need no lock to obtain it;
// the calls made on it get no locking from this class.
ControlServices& ProgramControlServices() {
  // Never destroyed: the control socket's thread may still use it while the process exits.
  static RunningProgramControlServices& services = *new RunningProgramControlServices;
  return services;
}
