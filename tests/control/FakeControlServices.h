// Control-socket services that record every call with its arguments (one line each, "Name(a,b)")
// and answer from fields the test sets, with a small capture-selection model: the stream's driver
// and device, and whether the capture system accepts a selection.
#pragma once

#include <string>
#include <vector>

#include "control/ControlServices.h"

// Setters and actions leave a line in calls, and so do several reads that take arguments; simple
// reads return their field silently. Tests can therefore check both what was asked and what was
// answered. The initial values describe an idle encoder: no stream, no recording, no links, and a
// capture system that accepts selections.
class FakeControlServices : public ControlServices {
 public:
  // Lines stand in the order of the calls and nothing here clears them. A test that looks at one
  // request remembers the size beforehand and reads from there.
  std::vector<std::string> calls;
  // The calls whose line begins with the name.
  std::vector<std::string> CallsOf(const std::string& name) const;
  // Needs the exact text of the line, for example "CapGetInputText(BM,Card 1)".
  bool Called(const std::string& line) const;
  // Counts restart requests whatever their reason or code.
  int RestartCount() const { return int(CallsOf("RaiseRestartEvent").size()); }

  // What the fake answers.
  int recordResult = 1;
  // Set by the test alone; the recorded start and stop calls do not move it.
  bool streaming = false;
  bool recording = false;
  int encryptionMode = 0;
  unsigned encryptionStatus = 0;
  int linkCount = 0;
  VideoFrameFormat captureFormat;
  int sampleRate = 48000;
  bool downconversion = false;
  std::vector<uint8_t> audioLevels;
  // Indexed by the drop reason and zeroed by ClearFrameDropCounters.
  uint32_t dropCounts[kFrameDropReasons] = {};
  uint32_t timecode = 0xFFFFFFFFu;
  DolbyProbeView dolby;
  // The starting value only, since SetWatermarkFlag overwrites it.
  int watermark = 0;
  int overlayResult = 1;
  long freshMask = 0;
  unsigned codecLevel = 5;
  std::string scalingName = "(HDTV)";
  std::string statusText = "DETECTING";
  std::string cpuStatusText = "CPU<BR>line";
  // Independent of RaiseRestartEvent: a recorded request does not make IsRestarting true.
  bool restarting = false;
  bool snapshotServed = false;
  int zarpLatencyMs = 0;
  AbnView abn;
  // Falls to 0 once CaptureInputState is called with clear set, so a test that needs the state
  // again has to set it again.
  long inputState = -1;
  // The capture identity texts by CaptureText.
  std::string captureTexts[5] = {"fw 1.2", "hw 3", "sw 4.5", "DeckLink Duo", "SDI 1"};
  int previewBytes = 0;  // what a preview download reports sent
  int logBytes = 0;

  // Capture selection: the stream's driver and device (empty: none) and the capture system's
  // answers.
  std::string streamDriver;
  // Returned whatever code list the caller passes. The code list can be checked only through the
  // recorded line.
  std::string streamDevice;
  // The source text a set request is measured against; CapLoadStreamSource also returns its
  // length.
  std::string storedSource = "BM,QUOR";
  std::string sourceText;  // CapCopyStreamSourceText
  // One answer shared by the driver, device, stored-input, source and input-name setters. Setting
  // it to 0 makes them all refuse, yet they still record the call.
  int acceptSelection = 1;
  // Answers CapGetInputText only; GetInputName has its own fixed answer, "HDMI".
  std::string inputName = "SDI(0)";

  void RaiseRestartEvent(const char* reason, int code) override;
  void ScheduleSetUpNetworkMenu() override;
  void SetTargetBitrate(int kbps) override;
  void SetMaxIFrameDistance(int frames) override;
  void ApplySettingsHook() override;
  void ReloadSettings() override;
  int StartRecordToFile(const char* name, int send) override;
  void StopRecordToFile() override;
  // Reads the field, so ScheduleStartStream or StartEncoder on this object does not turn it on.
  bool IsStreaming() override { return streaming; }
  void BuildStatusText(char* text, size_t size) override;
  void BuildCpuStatusText(char* text, size_t size) override;
  void Halt(const char* reason) override;
  void Quit(const char* reason) override;
  void ScheduleStartStream() override;
  void ScheduleStopStream() override;
  void StartEncoder() override;
  void StopEncoder() override;
  bool IsRestarting() override { return restarting; }
  bool Snapshot() override;

  void SetStuffing(int on) override;
  void SetSmartStuffing(int on) override;
  void SetTransmitMetadata(int on) override;
  void SetTransmitMetadataGps(int on) override;
  int GetEncryptionMode() override { return encryptionMode; }
  unsigned GetEncryptionStatus() override { return encryptionStatus; }
  void SetEncryptionPassphrase(const char* phrase) override;
  bool IsRecordingToFile() override { return recording; }
  int ActiveLinkCount() override { return linkCount; }
  void FlowStatsText(int link, char* text, size_t size) override;
  int ZarpLatencyMs() override { return zarpLatencyMs; }
  void AbnCheckTransport() override;
  void StartAbn(int mode) override;
  void TestAbn(int mode) override;
  void SetAbnDecision(int decision) override;
  AbnView AbnFigures() override { return abn; }

  VideoFrameFormat CaptureFormat() override { return captureFormat; }
  int CaptureSampleRate() override { return sampleRate; }
  bool DownconversionActive() override { return downconversion; }
  int AudioLevels(uint8_t* levels, int n) override;
  // A constant that tests can expect without setting anything up.
  unsigned AudioLevel() override { return 77; }
  // The reason is used as an index without a range check, so it must lie from 0 to
  // kFrameDropReasons - 1.
  uint32_t FrameDropCount(int reason) override { return dropCounts[reason]; }
  void ClearFrameDropCounters() override;
  uint32_t LastTimecode() override { return timecode; }
  void TimeSyncStatus(char* text, size_t size) override;
  void RestartTimeSync() override;
  DolbyProbeView DolbyProbe() override { return dolby; }
  void SetPreviewOverlay(int on) override;
  int WatermarkFlag() override { return watermark; }
  void SetWatermarkFlag(int on) override;
  int SetFileOverlayFile(const char* path, int keep) override;
  long CaptureInputState(bool clear) override;
  void CaptureResetDevice() override;
  void CaptureIdentity(CaptureText which, char* text, size_t size) override;

  void CapListDrivers(char* text, size_t size, const char* separator) override;
  void CapListDevices(char* text, size_t size, const char* separator, const char* codeList) override;
  void CapListInputs(char* text, size_t size, const char* separator, const char* code, const char* device) override;
  void CapListSources(char* text, size_t size, const char* separator) override;
  void CapCopyStreamDriverCode(char* text, size_t size) override;
  void CapCopyStreamDeviceName(char* text, size_t size, const char* codeList) override;
  const char* CapGetStreamDriverCode() override;
  // Null when streamDevice is empty; otherwise a pointer into that field, which a change to the
  // field can invalidate.
  const char* CapGetStreamDeviceName(const char* codeList) override;
  int CapSetStreamDriver(const char* codeList) override;
  int CapSetStreamDevice(const char* code, const char* device) override;
  void CapGetInputText(char* text, size_t size, const char* code, const char* device) override;
  int CapSetStoredInput(const char* code, const char* device, const char* input) override;
  void CaptureUpdateDevices() override;
  int CapLoadStreamSource(char* text, size_t size) override;
  void CapCopyStreamSourceText(char* text, size_t size) override;
  int SourceSetup(const char* source) override;
  void GetInputList(char* text, size_t size, const char* separator, const char* source) override;
  void GetInputName(char* text, size_t size, const char* source) override;
  int SetInputName(const char* source, const char* input) override;

  void PreviewSetQuality(int slot, int quality) override;
  long PreviewFreshMask() override { return freshMask; }
  unsigned CodecLibLevel() override { return codecLevel; }
  // The pointer belongs to scalingName, so the test must not reassign that string while the caller
  // still uses the result.
  const char* ScalingModeName() override { return scalingName.c_str(); }
  int PreviewSend(int slot, int descriptor) override;
  int LogSendRing(int descriptor) override;

 private:
  // Appends one line to calls. An override that does not go through it cannot be seen by CallsOf
  // or Called.
  void Record(const std::string& name, const std::vector<std::string>& arguments);
};
