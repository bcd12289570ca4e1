// The front panel's services in the running program: the command dispatcher, the restart
// protocol, the settings accessors, the presets and the figures of the capture, encoder and
// transport units.
#pragma once

#include "appliance/PanelServices.h"

// Never destroyed: the key reader and the control socket may use it while the process exits.
PanelServices& ProgramPanelServices();
