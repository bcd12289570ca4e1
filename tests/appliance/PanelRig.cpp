/*
 * Wires an emulated panel, in-memory settings and a temporary root into the program-wide panel
 * state, and unwires them again at the end. Tests construct the rig, may replace the path file,
 * and then call Start or OpenPortOnly.
 */
#include "PanelRig.h"

#include <sys/stat.h>

#include "appliance/ApplianceRoot.h"
#include "appliance/LcdMenu.h"
#include "appliance/LcdPanel.h"
#include "framework/xml/Profile.h"

PanelRig::PanelRig() {
  // mkdir makes one level only, so parents come first.
  mkdir((root.Path() + "/var").c_str(), 0755);
  mkdir((root.Path() + "/var/lib").c_str(), 0755);
  mkdir((root.Path() + "/var/lib/velmor").c_str(), 0755);
  WritePathFile(panel.SlaveName() + "\n");
  ApplianceSetRoot(root.Path().c_str());
  g_ProfSect.Attach(&profile, "KV_HD_ENCODER", nullptr);
  SetLcdMenuCallbacks(nullptr, nullptr);
}

PanelRig::~PanelRig() {
  // The panel is closed first, while the emulator, settings and root still exist. The global
  // pointers to them are cleared before the members are destroyed.
  CloseLCD1();
  SetLcdMenuCallbacks(nullptr, nullptr);
  g_ProfSect.Attach(nullptr, nullptr, nullptr);
  ApplianceSetRoot(nullptr);
}

void PanelRig::WritePathFile(const std::string& contents) {
  WriteWholeFile(root.Path() + kLcdPortPathFile, contents);
}

void PanelRig::Start(int newPanel, int useLcd) {
  profile.SetString("KV_HD_ENCODER", "NEWLCD", std::to_string(newPanel).c_str());
  profile.SetString("KV_HD_ENCODER", "USELCD", std::to_string(useLcd).c_str());
  LcdMenuSetup();
  InitLCD();
}

bool PanelRig::OpenPortOnly(int newPanel) {
  Start(newPanel, 0);
  return LcdOpenPort("") == 0;
}
