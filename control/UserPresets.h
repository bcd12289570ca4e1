// The user presets kept in settings.xml. The presets themselves are built in their own step;
// until then the rebuild's hook does nothing.
#pragma once

// Records which user preset the settings now match; the last step of every chain rebuild.
void MatchCurrentPreset();
