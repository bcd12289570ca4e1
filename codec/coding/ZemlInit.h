// The codec's one-time initialisation: kernel selection and the tables every slice relies on.
#pragma once

// Runs once per process: the first call sets the once-flag, then probes the processor and
// selects the codec kernels with their half-pel tables (InitCodecKernels, which logs under
// "OX86" and ends the program without usable AVX) and fills the codec's tables: bit lengths,
// clipping, and the noise filter's gains and offsets. Later calls
// do nothing and return the flag (1). Call it on the main thread at start-up, before any
// slice is coded; the flag is a plain word, not safe against two threads initialising at once.
int ZemlInit();

// The same steps, whatever the once-flag says (which it leaves alone); returns 0.
int ZemlInitAlways();
