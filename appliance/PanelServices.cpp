/*
 * Holds the pointer to the services in use and answers with a do-nothing object while it is null.
 * ThePanelServices reads the pointer at each call, so a reference fetched earlier still names the
 * old object after SetPanelServices. Nothing here deletes an installed object, so it must outlive
 * those references.
 */
#include "appliance/PanelServices.h"

#include <atomic>

#include "framework/system/SystemStrings.h"

namespace {

class IdlePanelServices : public PanelServices {
 public:
  void PerformCommand(int) override {}
  void RaiseRestartEvent(const char*, int) override {}
  void ScheduleStartStream() override {}
  void ScheduleStopStream() override {}
  void ApplicationExit(const char*) override {}
  void EmergencyReboot() override {}
  int GetTargetBitrate() override { return 0; }
  void SetTargetBitrate(int) override {}
  double GetBufferSeconds() override { return 0; }
  void SetBufferSeconds(double) override {}
  void SetMaxIFrameDistance(int) override {}
  void ApplySettingsHook() override {}
  void SetFlag(PanelFlag, int) override {}
  int GetFlag(PanelFlag) override { return 0; }
  int GetMaxIFrameDistance() override { return 0; }
  void GetDecoderIP(int, char* text, size_t size) override { Clear(text, size); }
  void SetDecoderIP(int, const char*) override {}
  int GetUdpPort(int) override { return 0; }
  void SetUdpPort(int) override {}
  void LoadPreset(int) override {}
  void SavePresetCommand(int) override {}
  void PresetsChangedHook() override {}
  int UsableInterfaceCount() override { return 0; }
  // Empty braces keep the struct's own defaults, so the resolution class is 8 and the scaling mode
  // 3, not 0.
  PanelFigures Figures() override { return {}; }
  void InterfaceAddress(int, char* text, size_t size) override { Clear(text, size); }
  void InputStatusText(char* text, size_t size) override { Clear(text, size); }

 private:
  static void Clear(char* text, size_t size) {
    if (size) text[0] = '\0';
  }
};

PanelServices& Idle() {
  // Never deleted, so the reference stays valid during static destruction at exit.
  static IdlePanelServices& idle = *new IdlePanelServices;
  return idle;
}

std::atomic<PanelServices*> g_services{nullptr};

}  // namespace

PanelServices& ThePanelServices() {
  // One load serves both the test and the dereference, so a null stored in between does no harm.
  PanelServices* services = g_services.load();
  return services ? *services : Idle();
}

void SetPanelServices(PanelServices* services) { g_services.store(services); }
