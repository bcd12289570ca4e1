// How a GPU packer reports a transport frame it finished: ready (packed and copied back) or
// skipped (not packed). Each frame handed to a GPU path is reported exactly once, from the GPU
// runtime's thread or at once from the render call. The effect installs its handlers; until then
// (and in tests) the handlers set here are called, and none means the report is dropped.
#pragma once

namespace quorplug {

struct QuorvelFrame;

using FrameDoneHandler = void (*)(QuorvelFrame* frame);
void SetFrameDoneHandlers(FrameDoneHandler ready, FrameDoneHandler skip);

void FrameReadyCallback(QuorvelFrame* frame);
void FrameSkipCallback(QuorvelFrame* frame);

}  // namespace quorplug
