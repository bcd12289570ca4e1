// Command-line overrides of the stream settings, copied into the profile at start so that they
// persist and the first chain rebuild uses them.
#pragma once

// TimingFileDescriptor, CloseTimingFile and PsnrMeasurementRequested, which the video encoder
// reads.
#include "capture/ChainState.h"

class CArgList;

// Applies the overrides; returns the number of main-loop passes ("ttl", 0: run until told to stop,
// negative: skip the loop).
int ApplyCommandLine(const CArgList& arguments);
