/*
 * Holds the two report handlers in atomics, so one thread may replace them while another reports;
 * each callback loads once, testing and calling the same pointer.
 */
#include "plugin/FrameCallbacks.h"

#include <atomic>

namespace quorplug {

namespace {
std::atomic<FrameDoneHandler> g_ready{nullptr};
std::atomic<FrameDoneHandler> g_skip{nullptr};
}  // namespace

void SetFrameDoneHandlers(FrameDoneHandler ready, FrameDoneHandler skip) {
  g_ready = ready;
  g_skip = skip;
}

void FrameReadyCallback(QuorvelFrame* frame) {
  if (const FrameDoneHandler handler = g_ready.load()) handler(frame);
}

void FrameSkipCallback(QuorvelFrame* frame) {
  if (const FrameDoneHandler handler = g_skip.load()) handler(frame);
}

}  // namespace quorplug
