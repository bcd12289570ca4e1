/*
 * Lets the bandwidth negotiation act on the running program without knowing it: one stateless
 * adapter forwards its questions and orders to the stream, restart and settings functions and to
 * the chain services. ConnectBandwidthNegotiation hands that adapter over, and from then on
 * control flows from the negotiation into these methods. The adapter caches nothing, so an answer
 * is fetched anew at the moment of the call.
 */
#include "control/AbnConnection.h"

#include <cstring>

#include "control/AppState.h"
#include "control/ChainServices.h"
#include "control/CommandDispatcher.h"
#include "control/RestartProtocol.h"
#include "control/SettingsAccessors.h"
#include "control/StreamControl.h"
#include "control/UserPresets.h"
#include "framework/system/SystemClock.h"
#include "framework/xml/Profile.h"
#include "framework/xml/XmlProfile.h"
#include "transport/Abn.h"

namespace {

constexpr const char* kDefaultPresetFolder = "/var/lib/velmor/conf";
constexpr DWORD kTickMs = 50;

class ProgramAbnApplication final : public AbnApplication {
 public:
  // The restart code covers the time between raising a restart and running it, when IsRestarting
  // is still 0.
  bool RestartRunningOrPending() override { return IsRestarting() != 0 || GetRestartCode() != 0; }
  bool CallScheduled() override { return IsCallScheduled() != 0; }
  void StopStream() override { ::StopStream(); }
  void StartStream() override { StartStream_Internal(); }
  void PauseEncoding() override { SafePauseEncoding(); }
  void ResumeEncoding() override { SafeResumeEncoding(); }
  void ClearScheduledMenu() override { ::ClearScheduledMenu(); }
  void SetTargetBitrate(int kbps) override { ::SetTargetBitrate(kbps); }
  void SetBufferSeconds(double seconds) override { ::SetBufferSeconds(seconds); }
  // An int and not a flag: start-up stores 2 here before it settles on 0 or 1.
  int SendingEnabled() override { return EnableNetworkSend.load(); }
  void SetSendingEnabled(int value) override { EnableNetworkSend.store(value); }
  void PanelLines(const char* line1, const char* line2) override {
    Chain().PanelLine1(line1);
    Chain().PanelLine2(line2);
  }
  VideoFrameFormat DetectedFormat() override {
    VideoFrameFormat format;
    Chain().InputFormat(&format);
    return format;
  }
  void SetDownconversion(bool on) override { g_ProfSect.SetInt("downconvert", on ? 1 : 0); }
  bool Downconversion() override { return g_ProfSect.GetInt("downconvert", 0) != 0; }
  std::string PresetFolder() override {
    char settingsPath[kProfilePathLength + 1];
    return PresetFolderBeside(ProfileFilePath(settingsPath, sizeof(settingsPath)) ? settingsPath : nullptr);
  }
  int DefaultMaxBitrate() override { return ::DefaultMaxBitrate; }
  void WaitTick() override { Sleep(kTickMs); }
  void RestartOnline() override { IntRestartVideoEncoder(1); }
  double BufferSeconds() override { return GetBufferSeconds(); }
  bool StreamIsStandardDefinition() override {
    const VideoFrameFormat format = Chain().StreamFormat();
    return ResolutionClass(format.width, format.height) == 0;
  }
  int StreamPacketBytes() override { return PacketPayloadSize.load(); }
  // The rate counts thousandths of a frame per second: 29970 gives 29.97.
  double StreamFrameRate() override { return Chain().StreamFormat().rate * 0.001; }
};

}  // namespace

std::string PresetFolderBeside(const char* settingsPath) {
  if (!settingsPath || !*settingsPath) return kDefaultPresetFolder;
  const char* slash = strrchr(settingsPath, '/');
  if (!slash) return "conf";
  // The slash is cut off and put back with the folder: "/a/b.xml" gives "/a/conf", and "/b.xml"
  // gives "/conf".
  return std::string(settingsPath, size_t(slash - settingsPath)) + "/conf";
}

void ConnectBandwidthNegotiation() {
  // Static because the negotiation is given its address and uses it after this function returns.
  static ProgramAbnApplication application;
  AbnSetApplication(&application);
}
