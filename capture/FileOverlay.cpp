/*
 * Accepts the overlay calls without storing or drawing anything.
 */
#include "capture/FileOverlay.h"

int SetFileOverlayFile(const char*, int) { return 1; }
void ConfigureFileOverlay(const VideoFrameFormat&) {}
