/*
 * Takes the whole block by returning its frame count, while times and depth stay 0.
 */
#include "capture/AudioEncoder.h"

int PushAudioSamples(const int16_t*, int, int, int frames, double) { return frames; }
double AudioQueueTime() { return 0.0; }
double AudioEncodeHorizon() { return 0.0; }
int AudioBufferedSamples() { return 0; }
