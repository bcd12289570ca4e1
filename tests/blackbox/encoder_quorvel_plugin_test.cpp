#include <gtest/gtest.h>

#include "QuorvelClipRun.h"
#include "common/ProgramPaths.h"

namespace {

// The plug-in's transport client and processor packer (quorplugwriter) post the clip, rendered as
// a host's float RGB images and packed as 'RGBA' in two bands, beside a real encoder in its
// private /dev/shm; the receiver decodes what arrives, in order and whole. The clip goes through
// float RGB, 'RGBA' and the encoder's RGB matrix and range, which the writer does not model
// exactly (about 23.7 dB measured): the pictures still resemble the clip.
TEST(EncoderQuorvelPlugin, ThePluginsPackedClipArrivesInOrderAndDecodesWhole) {
  QuorvelClipRun run;
  run.writer = QuorplugwriterProgram();
  run.width = 640;
  run.height = 480;
  run.psnrMinimum = 20.0;
  RunQuorvelClipAndCheck(run);
}

}  // namespace
