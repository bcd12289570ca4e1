// What the front panel's actions call outside the panel and the settings profile: the command
// dispatcher, the restart protocol and stream schedules, the stream settings and the presets. The
// program installs services that forward to those units; tests install a recording fake; until
// then the idle services answer, which apply nothing.
#pragma once

#include <cstddef>
#include <cstdint>

// The ON/OFF flags that the panel writes before running a command.
enum class PanelFlag { kVanc, kIFrameRecycling, kPreferQuality };

// The capture, encoder and transport figures the value texts show, read in one call.
struct PanelFigures {
  int networkKind = 0;  // "Network": 0 IP, 1 E1/T1, 2 ASI
  int multiplex = 0;    // 0 broadcast, 1 multiplex, 2 the first link only
  int interfaces = 0;   // usable network interfaces
  // The capture format: its size class (0 standard definition ... 8 other), frame rate x 1000,
  // and the reduced-size mode.
  int resolutionClass = 8;
  int frameRate = 0;
  int scalingMode = 3;
  // The stream's sound: codec (0 AAC, 1 GSM, 2 CELP, 3 PCM), low-bit-rate flag, channels, rate.
  int audioCodec = 0;
  int audioLowBitrate = 0;
  int audioChannels = 0;
  uint32_t audioRate = 0;
  int encodedWidth = 0;
  int encodedHeight = 0;
  int queueLength = 0;       // frame sets waiting for the encoder
  double sendKbps = 0;       // the smoothed send rate
  int lastQuality = 0;       // average quality of the last coded frame
  int quantiserAverage = 0;  // the rate control's quantiser average
  uint32_t captureDrops = 0;
  uint32_t encoderDrops = 0;
  double sendBufferFreeShare = 0;  // per cent
  int bytesInSendBuffer = 0;
  int packetsInSendBuffer = 0;
  int maxPayload = 0;
  int interleaveDepth = 0;
  // The capture format's sampling and colorimetry names and bits; the colour-space override's
  // name (null without one, or when the input is not 4:4:4).
  const char* samplingName = "";
  int bits = 0;
  const char* colorimetryName = "";
  const char* colorSpaceOverrideName = nullptr;
  int transmitMetadata = 0;
  int zarp = 0;  // the transport's Zarp switch as last opened
};

class PanelServices {
 public:
  virtual ~PanelServices() = default;
  virtual void PerformCommand(int command) = 0;
  virtual void RaiseRestartEvent(const char* reason, int code) = 0;
  virtual void ScheduleStartStream() = 0;
  virtual void ScheduleStopStream() = 0;
  virtual void ApplicationExit(const char* reason) = 0;
  // Ends the program with the reboot request (the machine restarts when "EnableReboot" allows
  // it); returns only where no program is to end (the idle services, tests).
  virtual void EmergencyReboot() = 0;
  virtual int GetTargetBitrate() = 0;  // kbps
  virtual void SetTargetBitrate(int kbps) = 0;
  virtual double GetBufferSeconds() = 0;
  virtual void SetBufferSeconds(double seconds) = 0;
  virtual void SetMaxIFrameDistance(int frames) = 0;
  virtual void ApplySettingsHook() = 0;
  virtual void SetFlag(PanelFlag flag, int value) = 0;
  virtual int GetFlag(PanelFlag flag) = 0;
  virtual int GetMaxIFrameDistance() = 0;
  virtual void GetDecoderIP(int link, char* text, size_t size) = 0;
  virtual void SetDecoderIP(int link, const char* address) = 0;
  virtual int GetUdpPort(int link) = 0;
  virtual void SetUdpPort(int port) = 0;
  virtual void LoadPreset(int slot) = 0;
  virtual void SavePresetCommand(int slot) = 0;
  virtual void PresetsChangedHook() = 0;
  // The number of usable network interfaces (IPv4, not loopback).
  virtual int UsableInterfaceCount() = 0;
  virtual PanelFigures Figures() = 0;
  // The address text of usable interface n.
  virtual void InterfaceAddress(int n, char* text, size_t size) = 0;
  // The one-line input status.
  virtual void InputStatusText(char* text, size_t size) = 0;
};

// The services the panel uses; the idle ones until others are installed (null restores them).
PanelServices& ThePanelServices();
void SetPanelServices(PanelServices* services);
