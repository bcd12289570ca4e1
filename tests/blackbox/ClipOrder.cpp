/*
 * Compares each received frame with the one before it, by stamp and clip frame number, to count
 * the pictures left out and to report each frame that fits no such gap.
 */
#include "ClipOrder.h"

ClipOrder ReadClipOrder(const std::vector<ReceivedFrameLine>& lines, uint32_t periodMs, int clipFrames) {
  ClipOrder order;
  for (size_t i = 1; i < lines.size(); ++i) {
    const ReceivedFrameLine& before = lines[i - 1];
    const ReceivedFrameLine& frame = lines[i];
    const uint32_t step = frame.stamp - before.stamp;
    const uint32_t periods = step / periodMs;
    const std::string where = "frame " + std::to_string(i) + ": ";
    if (step % periodMs != 0 || periods == 0) {
      order.faults.push_back(where + "stamp " + std::to_string(step) + " ms after the one before");
      continue;
    }
    // With a period of 40 ms, a step of 120 ms is 3 periods: 2 frames are left out.
    order.leftOut += int(periods - 1);
    if (periods == 1 && frame.clipFrame == before.clipFrame) {
      ++order.leftOut;
    } else if (frame.clipFrame != (before.clipFrame + periods) % clipFrames) {
      order.faults.push_back(where + "clip frame " + std::to_string(frame.clipFrame) + " " + std::to_string(periods) +
                             " period(s) after " + std::to_string(before.clipFrame));
    }
  }
  return order;
}
