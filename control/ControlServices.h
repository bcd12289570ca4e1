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
};

// The services of the running program.
ControlServices& ProgramControlServices();
