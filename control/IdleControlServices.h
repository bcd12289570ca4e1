// The control socket's services as a program whose other units are idle: nothing is applied,
// started or measured, every text is empty, every selection and recording is refused, and the
// time sync, Dolby probe, previews and overlay are not running. The running program's services
// replace these answers with the units that are built; the request fuzzer uses them as they are.
#pragma once

#include <cstdio>

#include "control/ControlServices.h"

class IdleControlServices : public ControlServices {
 public:
  void RaiseRestartEvent(const char*, int) override {}
  void ScheduleSetUpNetworkMenu() override {}
  void SetTargetBitrate(int) override {}
  void SetMaxIFrameDistance(int) override {}
  void ApplySettingsHook() override {}
  void ReloadSettings() override {}
  int StartRecordToFile(const char*, int) override { return 0; }
  void StopRecordToFile() override {}
  bool IsStreaming() override { return false; }
  void BuildStatusText(char* text, size_t size) override { Empty(text, size); }
  void BuildCpuStatusText(char* text, size_t size) override { Empty(text, size); }
  void Halt(const char*) override {}
  void Quit(const char*) override {}
  void ScheduleStartStream() override {}
  void ScheduleStopStream() override {}
  void StartEncoder() override {}
  void StopEncoder() override {}
  bool IsRestarting() override { return false; }
  bool Snapshot() override { return false; }

  void SetStuffing(int) override {}
  void SetSmartStuffing(int) override {}
  void SetTransmitMetadata(int) override {}
  void SetTransmitMetadataGps(int) override {}
  int GetEncryptionMode() override { return 0; }
  unsigned GetEncryptionStatus() override { return 0; }
  void SetEncryptionPassphrase(const char*) override {}
  bool IsRecordingToFile() override { return false; }
  int ActiveLinkCount() override { return 0; }
  void FlowStatsText(int, char* text, size_t size) override { Empty(text, size); }
  int ZarpLatencyMs() override { return 0; }

  void AbnCheckTransport() override {}
  void StartAbn(int) override {}
  void TestAbn(int) override {}
  void SetAbnDecision(int) override {}
  AbnView AbnFigures() override { return AbnView{}; }

  VideoFrameFormat CaptureFormat() override { return VideoFrameFormat{}; }
  int CaptureSampleRate() override { return kSampleRateAtStart; }
  bool DownconversionActive() override { return false; }
  int AudioLevels(uint8_t*, int) override { return 0; }
  unsigned AudioLevel() override { return 0; }
  uint32_t FrameDropCount(int) override { return 0; }
  void ClearFrameDropCounters() override {}
  uint32_t LastTimecode() override { return 0xFFFFFFFFu; }
  void TimeSyncStatus(char* text, size_t size) override {
    if (text && size > 0) snprintf(text, size, "%s", "TimeShiftMode: OFF");
  }
  void RestartTimeSync() override {}
  DolbyProbeView DolbyProbe() override { return DolbyProbeView{}; }
  void SetPreviewOverlay(int) override {}
  int WatermarkFlag() override { return 0; }
  void SetWatermarkFlag(int) override {}
  // As the overlay answers when no overlay module exists.
  int SetFileOverlayFile(const char*, int) override { return 1; }
  long CaptureInputState(bool) override { return 0; }
  void CaptureResetDevice() override {}
  void CaptureIdentity(CaptureText, char* text, size_t size) override { Empty(text, size); }

  void CapListDrivers(char* text, size_t size, const char*) override { Empty(text, size); }
  void CapListDevices(char* text, size_t size, const char*, const char*) override { Empty(text, size); }
  void CapListInputs(char* text, size_t size, const char*, const char*, const char*) override { Empty(text, size); }
  void CapListSources(char* text, size_t size, const char*) override { Empty(text, size); }
  void CapCopyStreamDriverCode(char* text, size_t size) override { Empty(text, size); }
  void CapCopyStreamDeviceName(char* text, size_t size, const char*) override { Empty(text, size); }
  const char* CapGetStreamDriverCode() override { return nullptr; }
  const char* CapGetStreamDeviceName(const char*) override { return nullptr; }
  int CapSetStreamDriver(const char*) override { return 0; }
  int CapSetStreamDevice(const char*, const char*) override { return 0; }
  void CapGetInputText(char* text, size_t size, const char*, const char*) override { Empty(text, size); }
  int CapSetStoredInput(const char*, const char*, const char*) override { return 0; }
  void CaptureUpdateDevices() override {}
  int CapLoadStreamSource(char* text, size_t size) override {
    Empty(text, size);
    return 0;
  }
  void CapCopyStreamSourceText(char* text, size_t size) override { Empty(text, size); }
  int SourceSetup(const char*) override { return 0; }
  void GetInputList(char* text, size_t size, const char*, const char*) override { Empty(text, size); }
  void GetInputName(char* text, size_t size, const char*) override { Empty(text, size); }
  int SetInputName(const char*, const char*) override { return 0; }

  void PreviewSetQuality(int, int) override {}
  long PreviewFreshMask() override { return 0; }
  unsigned CodecLibLevel() override { return 0; }
  const char* ScalingModeName() override { return ""; }

  int PreviewSend(int, int) override { return 0; }
  int LogSendRing(int) override { return 0; }

 protected:
  static constexpr int kSampleRateAtStart = 48000;
  static void Empty(char* text, size_t size) {
    if (text && size > 0) text[0] = '\0';
  }
};
