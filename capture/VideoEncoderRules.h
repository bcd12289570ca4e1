// Rate and worker rules of the video encoder that depend only on their arguments.
#pragma once

// Search workers per slice for c processors and s slices: s = 0 gives min(c, 4); c / s > 3
// gives 4; s <= 4 gives c / s + c mod s; else (c / 2) / (s / 2) + (c / 2) mod (s / 2).
int CpusPerSlice(int cpuCount, int sliceCount);
// Frames of one intra-refresh sweep: 299 for the "no intra" distance 100000000, else
// max(distance - 1, 1).
int FramesPerRefresh(int maxIFrameDistance);
// The stream buffer's free room in bytes for the next frame: with a buffer time B (seconds),
// X = trunc(B x target x 128), Y = B x audio x 128, V = trunc((X - predicted - sendBytes) x
// efficiency - Y), less sendBytes / 2 above half a second; without a buffer time
// trunc(planned x 128 / fps x 5) - sendBytes.
int FreeSpaceBytes(double bufferSeconds, int targetKbps, int audioKbps, int plannedKbps, double efficiency,
                   double fps, int predictedBytes, int sendBytes);
