#include "control/UserPresets.h"

void MatchCurrentPreset() {}
