// The file overlay: a picture file blended over the coded video. The overlay module is not built
// yet: these calls only answer as it will.
#pragma once

#include "frames/VideoFormat.h"

// Sets (non-empty path) or clears the overlay file; keep 1 keeps it across format changes.
// Returns 1.
int SetFileOverlayFile(const char* path, int keep);
// The format the overlay picture must have (the encoder's process format).
void ConfigureFileOverlay(const VideoFrameFormat& target);
