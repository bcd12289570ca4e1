// Progress markers: each working thread writes the number of the step it has reached into its
// own word; stall, stop and drop lines print them, so a stalled thread shows where it stands.
// One writer per word, any number of readers.
#pragma once

#include <atomic>

extern std::atomic<int> g_ProgressVCB;  // video callbacks of the capture front
extern std::atomic<int> g_ProgressVET;  // the "VideoEncoder" thread
extern std::atomic<int> g_ProgressAET;  // the "AudioCodec" thread
extern std::atomic<int> g_ProgressPVD;  // the video encoder
extern std::atomic<int> g_ProgressNET;  // the "NetSend" thread (0 until the send layer writes it)
