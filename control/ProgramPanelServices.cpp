/*
 * Connects the front panel to the running encoder by turning its requests into calls of global
 * functions and reads or writes of shared state. Commands, settings and presets pass straight
 * through, while SetFlag and GetFlag choose between the capture options in memory and the stored
 * profile. Figures gathers the state of capture, encoder and transport into one structure. The
 * object holds no data of its own, and the only lock taken here is ChainFormatsLock, around the
 * write of the V-ANC switch.
 */
#include "control/ProgramPanelServices.h"

#include <mutex>

#include "capture/CaptureChainSettings.h"
#include "capture/CaptureFront.h"
#include "capture/CapturePipeline.h"
#include "capture/chain/FormatSelection.h"
#include "capture/video/VideoEncoder.h"
#include "control/CommandDispatcher.h"
#include "control/ProcessControl.h"
#include "control/RestartProtocol.h"
#include "control/SettingsAccessors.h"
#include "control/StatusTexts.h"
#include "control/UserPresets.h"
#include "frames/VideoFormat.h"
#include "framework/system/SystemProcess.h"
#include "framework/xml/Profile.h"
#include "transport/FecLayout.h"
#include "transport/IpInterfaces.h"
#include "transport/NetworkSettings.h"
#include "transport/SendLayer.h"

namespace {

constexpr int kSampling444 = 2;

// Copies at most size - 1 characters and ends the text with a zero, so "CAPTURE" into a buffer of
// 5 becomes "CAPT". A null source gives an empty text; size 0 leaves the buffer untouched.
void CopyText(const char* source, char* text, size_t size) {
  if (size == 0) return;
  snprintf(text, size, "%s", source ? source : "");
}

// The leading :: in the bodies is needed: without it, a call such as PerformCommand(command) would
// find the method itself and recurse without end.
class RunningProgramPanelServices final : public PanelServices {
 public:
  void PerformCommand(int command) override { ::PerformCommand(command); }
  void RaiseRestartEvent(const char* reason, int code) override { ::RaiseRestartEvent(reason, code); }
  void ScheduleStartStream() override { ::ScheduleStartStream(); }
  void ScheduleStopStream() override { ::ScheduleStopStream(); }
  void ApplicationExit(const char* reason) override { ::ApplicationExit(reason); }
  // The at-exit check restarts the machine only when "EnableReboot" allows it.
  void EmergencyReboot() override { SystemEmergencyReboot(); }
  int GetTargetBitrate() override { return ::GetTargetBitrate(); }
  void SetTargetBitrate(int kbps) override { ::SetTargetBitrate(kbps); }
  double GetBufferSeconds() override { return ::GetBufferSeconds(); }
  void SetBufferSeconds(double seconds) override { ::SetBufferSeconds(seconds); }
  void SetMaxIFrameDistance(int frames) override { ::SetMaxIFrameDistance(frames); }
  int GetMaxIFrameDistance() override { return ::GetMaxIFrameDistance(); }
  void ApplySettingsHook() override { ::ApplySettingsHook(); }

  // V-ANC is the capture's switch in memory, which the command negates and stores; the other two
  // are the stored settings the encoder reads when it opens.
  void SetFlag(PanelFlag flag, int value) override {
    switch (flag) {
      case PanelFlag::kVanc: {
        // Held to the end of this case only; the profile writes below do not take this lock.
        std::lock_guard<std::mutex> hold(ChainFormatsLock());
        ChainOptions().captureVanc = value;
        break;
      }
      case PanelFlag::kIFrameRecycling:
        g_ProfSect.SetInt("codecRecycleIntraBlock", value);
        break;
      case PanelFlag::kPreferQuality:
        g_ProfSect.SetInt("codecPreferQuality", value);
        break;
    }
  }
  int GetFlag(PanelFlag flag) override {
    switch (flag) {
      case PanelFlag::kVanc: return ChainOptionsNow().captureVanc;
      case PanelFlag::kIFrameRecycling: return g_ProfSect.GetInt("codecRecycleIntraBlock", 0);
      case PanelFlag::kPreferQuality: return g_ProfSect.GetInt("codecPreferQuality", 0);
    }
    // Reached only by a value outside the three flags, since each case returns; SetFlag ignores
    // such a value.
    return 0;
  }

  void GetDecoderIP(int link, char* text, size_t size) override { ::GetDecoderIP(link, text, size); }
  void SetDecoderIP(int link, const char* address) override { ::SetDecoderIP(link, address); }
  int GetUdpPort(int link) override { return ::GetUdpPort(link); }
  void SetUdpPort(int port) override { ::SetUdpPort(port); }
  void LoadPreset(int slot) override { ::LoadPreset(slot); }
  void SavePresetCommand(int slot) override { ::SavePresetCommand(slot); }
  void PresetsChangedHook() override { ::PresetsChangedHook(); }
  // The return value of get_if_name serves as the interface count, here and in Figures.
  int UsableInterfaceCount() override { return get_if_name(); }

  // The format fields come from one copy taken at the start, so they belong together. The counters
  // and transport values are read one after another and may stem from slightly different moments.
  PanelFigures Figures() override {
    const CaptureFormats formats = CaptureFormatsNow();
    PanelFigures f;
    f.networkKind = g_NetworkKind.load();
    f.multiplex = g_NetworkMode.load();
    f.interfaces = get_if_name();
    const VideoFrameFormat& capture = formats.stream;
    f.resolutionClass = ResolutionClass(capture.width, capture.height);
    f.frameRate = capture.rate;
    f.scalingMode = GetScalingMode();
    f.audioCodec = formats.audio.codec;
    f.audioLowBitrate = formats.audio.flag;
    f.audioChannels = formats.audio.channels;
    f.audioRate = formats.audio.rate;
    f.encodedWidth = int(formats.encodedWidth);
    f.encodedHeight = int(formats.encodedHeight);
    f.queueLength = int(CaptureInput()->GetQueueLength());
    f.sendKbps = GetSendBitrate();
    f.lastQuality = VideoFigures().lastQuality.load();
    f.quantiserAverage = g_EncoderFigures.quality1.load();
    f.captureDrops = CaptureFront().dropCount.load();
    f.encoderDrops = VideoFigures().droppedFrames.load();
    f.sendBufferFreeShare = VideoFigures().sendBufferFreeShare.load();
    f.bytesInSendBuffer = BytesInSendBuffer();
    f.packetsInSendBuffer = PacketsInSendBuffer();
    f.maxPayload = GetMaxPayload();
    f.interleaveDepth = g_FecLayout.interleaveDepth.load();
    f.samplingName = ColorSamplingName(int(capture.sampling));
    f.bits = int(capture.bits);
    f.colorimetryName = ColorimetryName(int(capture.colorimetry));
    // Looks at the input's sampling, not the stream's, which the fields above show. Unless a
    // native colour space is set and the input has kSampling444, the override name keeps the
    // default of PanelFigures.
    if (formats.nativeColorSpace != kNativeColorSpaceNone && formats.input.sampling == kSampling444) {
      f.colorSpaceOverrideName = ColorSpaceName(formats.nativeColorSpace);
    }
    f.transmitMetadata = g_TransmitMetadata.load();
    f.zarp = g_UseZarp.load();
    return f;
  }
  // A null from IpInterfaceAddress reaches the panel as an empty text.
  void InterfaceAddress(int n, char* text, size_t size) override { CopyText(IpInterfaceAddress(n), text, size); }
  void InputStatusText(char* text, size_t size) override { BuildStatusText(text, size); }
};

}  // namespace

PanelServices& ProgramPanelServices() {
  // Built on the first call, which C++ makes safe between threads. Only the reference is static,
  // so no destructor runs at exit.
  static RunningProgramPanelServices& services = *new RunningProgramPanelServices;
  return services;
}
