// Connects the bandwidth negotiation to the application: its stream, restart and settings
// operations and the capture's detected format.
#pragma once

#include <string>

// Installs the application's answers to the negotiation; before the first negotiation starts.
void ConnectBandwidthNegotiation();
// The folder of the negotiation's preset files: "conf" beside the settings file at that path
// (the default folder without one).
std::string PresetFolderBeside(const char* settingsPath);
