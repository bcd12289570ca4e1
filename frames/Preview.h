// The preview pictures the control socket serves. The preview server is not built yet: previews
// keep only what they were last configured for (format, aspect ratio, the first sample of each
// plane), and finishing changes nothing.
#pragma once

#include <cstdint>

#include "frames/VideoFormat.h"

struct CVideoFrame;

// Configures the previews for a picture and shows it.
void PreviewConfigureFor(const CVideoFrame* frame, double aspectRatio);
// Completes every preview being filled.
void PreviewFinish();

// What the previews were last configured for; count 0 when never.
struct PreviewRecord {
  int count = 0;
  VideoFrameFormat format;
  double aspectRatio = 0.0;
  uint16_t firstSamples[3] = {};  // top-left sample of planes Y (or G), U (or B), V (or R)
};
PreviewRecord PreviewLastConfigured();
