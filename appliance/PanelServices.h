// What the front panel's actions call outside the panel and the settings profile: the command
// dispatcher, the restart protocol and stream schedules, the stream settings and the presets. The
// program installs services that forward to those units; tests install a recording fake; until
// then the idle services answer, which apply nothing.
#pragma once

#include <cstddef>

// The ON/OFF flags that the panel writes before running a command.
enum class PanelFlag { kVanc, kIFrameRecycling, kPreferQuality };

class PanelServices {
 public:
  virtual ~PanelServices() = default;
  virtual void PerformCommand(int command) = 0;
  virtual void RaiseRestartEvent(const char* reason, int code) = 0;
  virtual void ScheduleStartStream() = 0;
  virtual void ScheduleStopStream() = 0;
  virtual void ApplicationExit(const char* reason) = 0;
  // Reboots the machine when "EnableReboot" allows it; returns only when it does not.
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
};

// The services the panel uses; the idle ones until others are installed (null restores them).
PanelServices& ThePanelServices();
void SetPanelServices(PanelServices* services);
