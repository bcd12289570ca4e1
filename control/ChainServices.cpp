/*
 * Binds the ChainServices interface to the real capture, network, appliance and settings
 * functions, and decides which implementation callers get. Code that needs a service calls
 * Chain(), which returns the installed object or, when there is none, the single forwarding object
 * of SystemChainServices. The forwarding object has no data of its own, so the state it reports
 * lives in the modules it calls. The only state kept here is the pointer to the installed
 * services.
 */
#include "control/ChainServices.h"

#include <atomic>

#include "appliance/ApplianceControl.h"
#include "appliance/ClockRequests.h"
#include "appliance/CpuTopology.h"
#include "capture/CapturePipeline.h"
#include "control/RecordFile.h"
#include "control/UserPresets.h"
#include "framework/system/SystemApi.h"
#include "framework/xml/XmlProfile.h"
#include "transport/FecLayout.h"
#include "transport/NetworkLayer.h"

namespace {

class RunningChainServices final : public ChainServices {
 public:
  // The leading :: is needed wherever a method shares its name with the function it forwards to:
  // without it the method would find itself first and, with the same arguments, recurse without
  // end.
  void Sleep(DWORD ms) override { ::Sleep(ms); }
  void ReopenSettings() override { ProfileReopen(1); }
  std::string RecordFolder() override {
    // One byte more than the longest path, for the terminator. When the path cannot be had,
    // RecordFolderBeside gets null and chooses the folder itself.
    char settingsPath[kProfilePathLength + 1];
    return RecordFolderBeside(ProfileFilePath(settingsPath, sizeof(settingsPath)) ? settingsPath : nullptr);
  }
  bool LocalAddress(char* text) override { return GetIpAddressByName(nullptr, text, nullptr) != 0; }
  void MatchCurrentPreset() override { ::MatchCurrentPreset(); }

  int CaptureOpen() override { return ::CaptureOpen(); }
  void CaptureReopenAtNextOpen() override { ::CaptureReopenAtNextOpen(); }
  void CaptureSelectFormat() override { ::CaptureSelectFormat(); }
  int CaptureStart() override { return ::CaptureStart(); }
  void CaptureStop() override { ::CaptureStop(); }
  void CaptureEnable() override { ::CaptureEnable(); }
  int EncoderOpen() override { return Encoder_Open(); }
  void EncoderClose() override { Encoder_Close(); }
  void EncoderStop() override { Encoder_Stop(); }
  VideoFrameFormat StreamFormat() override { return CaptureFormatsNow().stream; }
  AudioFormat StreamAudio() override { return CaptureFormatsNow().audio; }
  double AudioDelaySeconds(const AudioFormat& audio, int targetKbps) override {
    return ::AudioDelaySeconds(audio.codec, audio.channels, int(audio.rate), audio.flag, targetKbps);
  }
  int AudioBitrate(const AudioFormat& audio, int targetKbps) override {
    return ::AudioBitrate(audio.codec, audio.channels, int(audio.rate), audio.flag, targetKbps);
  }
  int InputFormat(VideoFrameFormat* format) override { return CapGetInputFormat(format); }
  int FormatStatusText(char* buffer, size_t size) override { return CapFormatStatusText(buffer, size); }
  int FormatCodecText(char* buffer, size_t size) override { return CapFormatCodecText(buffer, size); }
  int InputRefusalText(char* buffer, size_t size) override { return CapGetInputRefusal(buffer, size); }

  // Turns the layer's own result into the interface's plain 1 or 0.
  int NetLayerOpen(const TransportTarget& target) override { return NET_LayerOpen(&target) ? 1 : 0; }
  void NetLayerClose() override { NET_LayerClose(); }
  int UsableInterfaceCount() override { return get_if_name(); }
  void LoadFecSettings() override { ::LoadFecSettings(); }
  void LoadEncryptionSettings() override { ::LoadEncryptionSettings(nullptr); }
  FecGroup Fec() override {
    FecGroup group;
    // With kind 0 the group keeps its zero defaults, even if the layout still holds packet counts.
    if (g_FecLayout.kind.load() != 0) {
      group.dataPackets = g_FecLayout.dataPackets.load();
      group.repairPackets = g_FecLayout.repairPackets.load();
    }
    return group;
  }
  int MaxPayload() override { return GetMaxPayload(); }
  int PacketOverhead() override { return ::PacketOverhead(); }
  int EncryptionTrailerSize() override { return GetEncryptionTrailerSize(); }
  int EncryptionMode() override { return GetEncryptionMode(); }
  void SetRecordFile(FILE* file) override { ::SetRecordFile(file); }
  void SendMetaPacket() override { ::SendMetaPacket(); }
  int TransportStatusText(char* buffer, size_t size) override { return GetTransportStatus(buffer, size); }

  void RequestClockPolicy(int policy) override { CpuRequestClockPolicy(policy); }
  void RequestWarpSpeed(const char* reason) override { CpuRequestWarpSpeed(reason); }
  // The text goes in as an argument, never as the format, so a percent sign in it is shown as it
  // is.
  void PanelLine1(const char* text) override { LcdPrintLine1("%s", text); }
  void PanelLine2(const char* text) override { LcdPrintLine2("%s", text); }
  int LedState(int flag) override { return LedGetState(flag); }
  CpuReadout Cpu() override {
    CpuReadout readout;
    readout.active = CpuLoadIsActive() != 0;
    // The figures are fetched only from a running sampler; otherwise the readout keeps its zeros,
    // which callers must not take for measurements.
    if (readout.active) {
      readout.speedPercent = int(CpuGetMinuteSpeedPercent());
      readout.averageLoad = CpuGetAverageLoad();
      readout.temperature = CpuGetTemperature();
    }
    return readout;
  }
};

// Null while the running program's own services are in use.
std::atomic<ChainServices*> g_installed{nullptr};

}  // namespace

ChainServices& SystemChainServices() {
  // Never destroyed: other threads may still reach it during exit.
  static ChainServices& services = *new RunningChainServices;
  return services;
}

ChainServices& Chain() {
  // Loaded once, so that the test and the use see the same pointer even if another thread installs
  // services in between.
  ChainServices* installed = g_installed.load();
  return installed ? *installed : SystemChainServices();
}

// Only the pointer is stored: the caller keeps ownership, and the object must outlive every use
// made through Chain().
void InstallChainServices(ChainServices* services) { g_installed.store(services); }
