// How a received clip kept its order. The clip's pictures play round and round, one each frame
// period. An encoder that falls behind on a loaded machine leaves frames out, each with a log line
// (a full capture queue, a skip or a drop of the rate control): a skipped frame is not sent, so
// the next comes as many periods later and as many clip frames on; a dropped one is sent as a
// repeat of the picture before.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ReceiverOutput.h"

struct ClipOrder {
  int leftOut = 0;                  // frames skipped or dropped, as the stamps and pictures show
  std::vector<std::string> faults;  // one line for each frame out of that order
};

ClipOrder ReadClipOrder(const std::vector<ReceivedFrameLine>& lines, uint32_t periodMs, int clipFrames);
