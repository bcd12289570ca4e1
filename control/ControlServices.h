// Everything the control socket's items call outside the settings profile: the restart protocol
// and the stream commands, the network transport, the capture and encoding pipeline, the
// previews, the codec and the front panel. The program's services forward to those units; tests
// and the request fuzzer install fakes that record the calls.
//
// Texts are written into the caller's buffer, at most size - 1 characters, always terminated.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frames/VideoFormat.h"

// What the Dolby Vision probe last saw.
struct DolbyProbeView {
  int present = 0;
  int size = 0;
  int trims = 0;
  int pqMin = 0;
  int pqMax = 0;
  int pqAverage = 0;
  char sourceAddress[64] = "";
  char sourcePort[16] = "";
};

constexpr int kFrameDropReasons = 9;

// The capture device's identity texts.
enum class CaptureText { kFirmware, kHardware, kSoftware, kDeviceName, kInputName };

// The bandwidth negotiation's figures as the control socket shows them.
struct AbnView {
  int running = 0;         // the running value: 0 idle
  int bitrateKbps = 0;     // the current estimate
  int secondsLeft = 0;     // of the current run
  int maxDelayMs = -1;     // below 1: any
  int minBitrateKbps = -1; // below 1: any
};

// The user decision words of a running negotiation.
enum AbnDecision : int { kAbnAccept = 1, kAbnCancel = 2, kAbnNext = 3 };

class ControlServices {
 public:
  virtual ~ControlServices() = default;

  // ---- Application control.
  virtual void RaiseRestartEvent(const char* reason, int code) = 0;
  virtual void ScheduleSetUpNetworkMenu() = 0;
  virtual void SetTargetBitrate(int kbps) = 0;
  virtual void SetMaxIFrameDistance(int frames) = 0;
  // The command dispatcher's reaction to a changed video standard.
  virtual void ApplySettingsHook() = 0;
  // Drops the profile without storing and loads settings.xml again.
  virtual void ReloadSettings() = 0;
  // A recording into the records folder under a base name; 1 when it started.
  virtual int StartRecordToFile(const char* name, int send) = 0;
  virtual void StopRecordToFile() = 0;
  virtual bool IsStreaming() = 0;
  virtual void BuildStatusText(char* text, size_t size) = 0;
  virtual void BuildCpuStatusText(char* text, size_t size) = 0;
  // Ends the program at once with exit code 128, without the orderly shut-down; returns only
  // where no program is to end (tests, the fuzzer).
  virtual void Halt(const char* reason) = 0;
  // Asks the main loop to end and shut down in order.
  virtual void Quit(const char* reason) = 0;
  virtual void ScheduleStartStream() = 0;
  virtual void ScheduleStopStream() = 0;
  virtual void StartEncoder() = 0;
  virtual void StopEncoder() = 0;
  virtual bool IsRestarting() = 0;
  // Raises the snapshot request and waits up to 5 s for it to be served; true when it was.
  virtual bool Snapshot() = 0;

  // ---- Network transport.
  virtual void SetStuffing(int on) = 0;
  virtual void SetSmartStuffing(int on) = 0;
  virtual void SetTransmitMetadata(int on) = 0;
  virtual void SetTransmitMetadataGps(int on) = 0;
  virtual int GetEncryptionMode() = 0;
  virtual unsigned GetEncryptionStatus() = 0;
  // Derives and stores the stream keys; they take effect at the next rebuild.
  virtual void SetEncryptionPassphrase(const char* phrase) = 0;
  virtual bool IsRecordingToFile() = 0;
  virtual int ActiveLinkCount() = 0;
  // The statistics text of link 0 to 31.
  virtual void FlowStatsText(int link, char* text, size_t size) = 0;
  // The Zarp transport's latency estimate in ms; 0 without Zarp.
  virtual int ZarpLatencyMs() = 0;

  // ---- Bandwidth negotiation.
  virtual void AbnCheckTransport() = 0;
  // Start a negotiation thread of a mode; they refuse (and log why) while one runs or a rebuild
  // runs or is pending, and return at once in every case.
  virtual void StartAbn(int mode) = 0;
  virtual void TestAbn(int mode) = 0;
  virtual void SetAbnDecision(int decision) = 0;
  virtual AbnView AbnFigures() = 0;

  // ---- Capture and encoding.
  virtual VideoFrameFormat CaptureFormat() = 0;
  virtual int CaptureSampleRate() = 0;
  virtual bool DownconversionActive() = 0;
  // Up to n peak levels (0 to 255) of the metered channels; their count.
  virtual int AudioLevels(uint8_t* levels, int n) = 0;
  virtual unsigned AudioLevel() = 0;
  // The low 32 bits of the drop counter of a reason 0 to 8.
  virtual uint32_t FrameDropCount(int reason) = 0;
  virtual void ClearFrameDropCounters() = 0;
  // Packed timecode of the last coded frame (hours in the top byte); 0xFFFFFFFF when none.
  virtual uint32_t LastTimecode() = 0;
  virtual void TimeSyncStatus(char* text, size_t size) = 0;
  virtual void RestartTimeSync() = 0;
  virtual DolbyProbeView DolbyProbe() = 0;
  virtual void SetPreviewOverlay(int on) = 0;
  virtual int WatermarkFlag() = 0;
  virtual void SetWatermarkFlag(int on) = 0;
  // Sets (a path) or clears (null or empty) the overlay picture file; 1 when taken.
  virtual int SetFileOverlayFile(const char* path, int keep) = 0;
  // The input state word; clear: set it to 0 after reading.
  virtual long CaptureInputState(bool clear) = 0;
  virtual void CaptureResetDevice() = 0;
  virtual void CaptureIdentity(CaptureText which, char* text, size_t size) = 0;

  // ---- Capture selection (a null prefix is the capture chain's stream).
  virtual void CapListDrivers(char* text, size_t size, const char* separator) = 0;
  virtual void CapListDevices(char* text, size_t size, const char* separator, const char* codeList) = 0;
  virtual void CapListInputs(char* text, size_t size, const char* separator, const char* code, const char* device) = 0;
  virtual void CapListSources(char* text, size_t size, const char* separator) = 0;
  virtual void CapCopyStreamDriverCode(char* text, size_t size) = 0;
  virtual void CapCopyStreamDeviceName(char* text, size_t size, const char* codeList) = 0;
  // Null when the stream has no driver, or no device.
  virtual const char* CapGetStreamDriverCode() = 0;
  virtual const char* CapGetStreamDeviceName(const char* codeList) = 0;
  virtual int CapSetStreamDriver(const char* codeList) = 0;
  virtual int CapSetStreamDevice(const char* code, const char* device) = 0;
  virtual void CapGetInputText(char* text, size_t size, const char* code, const char* device) = 0;
  virtual int CapSetStoredInput(const char* code, const char* device, const char* input) = 0;
  virtual void CaptureUpdateDevices() = 0;
  // The stored source text; its length.
  virtual int CapLoadStreamSource(char* text, size_t size) = 0;
  virtual void CapCopyStreamSourceText(char* text, size_t size) = 0;
  virtual int SourceSetup(const char* source) = 0;
  virtual void GetInputList(char* text, size_t size, const char* separator, const char* source) = 0;
  virtual void GetInputName(char* text, size_t size, const char* source) = 0;
  virtual int SetInputName(const char* source, const char* input) = 0;

  // ---- Previews, codec and front panel.
  virtual void PreviewSetQuality(int slot, int quality) = 0;
  virtual long PreviewFreshMask() = 0;
  virtual unsigned CodecLibLevel() = 0;
  virtual const char* ScalingModeName() = 0;

  // ---- Downloads onto a connected socket; the bytes sent.
  // The published picture of preview slot 0 (small BMP), 1 (small JPEG) or 2 (full-size JPEG).
  virtual int PreviewSend(int slot, int descriptor) = 0;
  // The log text collected since the last fetch (the first fetch arms the ring).
  virtual int LogSendRing(int descriptor) = 0;
};

// The services of the running program.
ControlServices& ProgramControlServices();
