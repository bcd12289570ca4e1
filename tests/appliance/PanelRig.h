// A front panel for the panel tests: an emulated panel on a pseudo-terminal, an appliance root in
// a temporary folder whose path file names it, and the settings in memory. The panel unit is
// stopped when the rig ends.
#pragma once

#include <string>

#include "common/MemoryProfile.h"
#include "common/PanelEmulator.h"
#include "common/TempDir.h"

class PanelRig {
 public:
  PanelRig();
  ~PanelRig();
  PanelRig(const PanelRig&) = delete;
  PanelRig& operator=(const PanelRig&) = delete;

  // Replaces the path file's contents.
  void WritePathFile(const std::string& contents);
  // InitLCD with these settings (the menu tree set up first).
  void Start(int newPanel = 1, int useLcd = 1);
  // Starts the panel without a port or key reader (for its generation), then opens the port.
  bool OpenPortOnly(int newPanel = 1);

  PanelEmulator panel;
  MemoryProfile profile;
  TempDir root;
};
