// How many frame sets an encoder opening uses, the sound's delay in frames and the payload of an
// encrypted stream: the rules of Encoder_Open that depend only on their arguments. Both log their corrections (tag "ENCR").
#pragma once

// The frames the audio codec's delay spans at the process rate: ceil(fps x delay + 0.49), at
// least 1, and at most one set less than the pool holds ("AudioDelay =%2.3fsec => %d Frames at
// %.2ffps").
unsigned AudioDelayFrames(double processFps, double delaySeconds);

struct FrameSetPlan {
  unsigned sets = 0;           // MAX_VBUFFERS
  double bufferSeconds = 0.0;  // codecBufferSizeSeconds after the corrections
};
// The sets for a buffer of bufferSeconds: |round(fps x B - 1)|, at most 10 x fps and the pool,
// at least the audio delay (plus one unless the chain is audio-only) and at least 6. A capture
// rate above the process rate (decimation) first raises B to one decimation step; a set count
// above B raises B to match.
FrameSetPlan PlanFrameSets(double processFps, double captureFps, int decimation, double bufferSeconds,
                           unsigned audioDelay, bool audioOnly);

// The packet payload while the stream is encrypted: the cipher's trailer taken off, then whole
// cipher blocks of 16 bytes less one byte.
int EncryptedPayloadSize(int payload, int trailerBytes);
