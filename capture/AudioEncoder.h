// The audio encoder's queue as the capture front feeds it. The encoder itself is built in its
// own step; until then the queue takes every sample and holds none.
#pragma once

#include <cstdint>

// Queues sample frames (interleaved, bytesPerSample each) with the time of the first; returns
// the frames taken.
int PushAudioSamples(const int16_t* samples, int channels, int bytesPerSample, int frames, double time);
// First-sample time of the oldest queued block, 0 when none.
double AudioQueueTime();
// The time up to which blocks may be coded.
double AudioEncodeHorizon();
// Sample frames waiting in the queue.
int AudioBufferedSamples();
